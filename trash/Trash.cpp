#include "trash/Trash.h"

#include <string>

#include <QDateTime>
#include <QDir>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include "files/FileRecords.h"
#include "files/FileSystem.h"

namespace trash {

namespace {

// Names stay within the usual limit of 255 bytes, with room for ".trashinfo".
constexpr size_t kMaxName = 255;
const std::string kInfoSuffix = ".trashinfo";

Text Join(const Text& folder, const std::string& name) {
    return ConcatText(folder, U8("/"), TextFromPath(name).value_or(Text()));
}

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Text DataHome() {
    return fsys::UserFolderPath(fsys::UserFolder::Data);
}

// The device of a path, or of its nearest ancestor that exists.
std::optional<std::uint64_t> DeviceNear(const Text& path) {
    QString p = TextToQString(path);
    for (;;) {
        if (const std::optional<std::uint64_t> device = fsys::DeviceOf(TextFromQString(p)))
            return device;
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return fsys::DeviceOf(U8("/"));
        p.truncate(slash);
    }
}

// A trash folder the user may use: the user's own real folder, not a link.
bool IsOwnFolder(const Text& path) {
    const std::optional<fsys::EntryInfo> info = fsys::EntryAt(path);
    return info && info->folder && !info->link && info->owner == ::getuid();
}

// Where a file goes: the trash folder, and the top folder the info file's path is relative to
// (empty for the home trash, whose info files hold absolute paths).
struct Place {
    Text root;
    Text top;
};

// The absolute path of the file at `path`: its folder resolved, its own name kept (a link is
// trashed as the link).
struct Original {
    Text folder; // resolved, no "/" at its end
    std::string name;
    Text path;
};

std::optional<Original> OriginalOf(const Text& path) {
    const std::string p = TextToPath(path);
    const std::string name = p.substr(p.rfind('/') + 1); // the whole path when it has no "/"
    const Text folder = fsys::FolderOfPath(path);
    if (name.empty() || name == "." || name == ".." || folder.isEmpty())
        return std::nullopt;
    const std::optional<Text> resolved = fsys::ResolvedFolder(folder);
    if (!resolved)
        return std::nullopt;
    Original original;
    original.folder = *resolved;
    original.name = name;
    const std::string base = TextToPath(*resolved);
    original.path = Join(base == "/" ? Text() : *resolved, name);
    return original;
}

// The trash for a file on `device` in `folder`; with `create`, missing trash folders are made
// (as the rules allow) and every folder is checked.
std::optional<Place> FindPlace(std::uint64_t device, const Text& folder, bool create) {
    const Text home = ConcatText(DataHome(), U8("/Trash"));
    if (DeviceNear(home) == device) {
        if (!create)
            return Place{home, Text()};
        if (fsys::MakeFolders(ConcatText(home, U8("/files"))) &&
            fsys::MakeFolders(ConcatText(home, U8("/info"))) && fsys::DeviceOf(home) == device)
            return Place{home, Text()};
        return std::nullopt;
    }
    const Text top = fsys::MountTopOf(folder);
    const Text topBase = TextToPath(top) == "/" ? Text() : top;
    const Text uid = TextFromQString(QString::number(::getuid()));
    const Text shared = ConcatText(topBase, U8("/.Trash"));
    const std::optional<fsys::EntryInfo> sharedInfo = fsys::EntryAt(shared);
    std::optional<Text> root;
    // The administrator's shared trash, only when it is a real folder with the sticky bit.
    if (sharedInfo && sharedInfo->folder && !sharedInfo->link && (sharedInfo->mode & S_ISVTX)) {
        const Text mine = ConcatText(shared, U8("/"), uid);
        if (!create) {
            if (IsOwnFolder(mine) || fsys::FolderTakesName(mine))
                return Place{mine, top};
        } else if (fsys::MakeFolders(mine) && IsOwnFolder(mine)) {
            root = mine;
        }
    }
    if (!root) {
        const Text own = ConcatText(topBase, U8("/.Trash-"), uid);
        if (!create)
            return IsOwnFolder(own) || (!fsys::Exists(own) && fsys::FolderTakesName(own))
                       ? std::optional<Place>(Place{own, top})
                       : std::nullopt;
        if (fsys::MakeFolders(own) && IsOwnFolder(own))
            root = own;
    }
    if (!root)
        return std::nullopt;
    const Text files = ConcatText(*root, U8("/files"));
    const Text info = ConcatText(*root, U8("/info"));
    if (fsys::MakeFolders(files) && fsys::MakeFolders(info) && IsOwnFolder(files) &&
        IsOwnFolder(info) && fsys::DeviceOf(*root) == device)
        return Place{*root, top};
    return std::nullopt;
}

// The name tried at `attempt` (0: the file's own name; then "stem.2.ext", ...), cut so that it
// and its info file's name fit, never within a UTF-8 character.
std::string TrashName(const std::string& name, int attempt) {
    const size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? std::string() : name.substr(dot);
    std::string counter;
    if (attempt > 0)
        counter.append(".").append(std::to_string(attempt + 1));
    const size_t room = kMaxName - kInfoSuffix.size() - ext.size() - counter.size();
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + counter + ext;
}

QByteArray InfoContent(const Original& original, const Text& top) {
    std::string path = TextToPath(original.path);
    if (!top.isEmpty()) {
        // Relative to the top of the mount, as the info files of such a trash hold it.
        const std::string base = TextToPath(top);
        path = base == "/" ? path.substr(1) : path.substr(base.size() + 1);
    }
    // The path's bytes, percent-encoded as info files hold them.
    const QByteArray encoded =
        QByteArray::fromStdString(path).toPercentEncoding(QByteArrayLiteral("/"));
    const QByteArray date =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8();
    return "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + date + "\n";
}

} // namespace

std::optional<Slot> Reserve(const Text& path) {
    const std::optional<fsys::EntryInfo> entry = fsys::EntryAt(path);
    if (!entry || entry->folder)
        return std::nullopt;
    const std::optional<Original> original = OriginalOf(path);
    if (!original)
        return std::nullopt;
    const std::optional<Place> place = FindPlace(entry->device, original->folder, true);
    if (!place)
        return std::nullopt;
    const QByteArray content = InfoContent(*original, place->top);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::string name = TrashName(original->name, attempt);
        Slot slot;
        slot.inode = entry->inode;
        slot.size = entry->size;
        slot.file = Join(ConcatText(place->root, U8("/files")), name);
        slot.info = Join(ConcatText(place->root, U8("/info")), name + kInfoSuffix);
        if (fsys::Exists(slot.file))
            continue;
        switch (fsys::CreateNewFile(slot.info, content)) {
        case fsys::NewFile::Created:
            // A file of that name may have come meanwhile without an info file of its own.
            if (!fsys::Exists(slot.file))
                return slot;
            fsys::RemoveEntry(slot.info);
            break;
        case fsys::NewFile::NameTaken:
            break;
        case fsys::NewFile::Failed:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool MoveIn(const Text& path, const Slot& slot) {
    if (fsys::RenameNoReplace(path, slot.file) && !fsys::Exists(path))
        return true;
    Release(slot);
    return false;
}

void Release(const Slot& slot) {
    fsys::RemoveEntry(slot.info);
}

std::optional<Slot> MoveToTrash(const Text& path) {
    const std::optional<Slot> slot = Reserve(path);
    if (slot && MoveIn(path, *slot))
        return slot;
    return std::nullopt;
}

bool WouldTrash(const Text& path) {
    const std::optional<fsys::EntryInfo> entry = fsys::EntryAt(path);
    if (!entry || entry->folder)
        return false;
    const std::optional<Original> original = OriginalOf(path);
    return original && FindPlace(entry->device, original->folder, false).has_value();
}

bool IsOwnSlot(const Slot& slot, const Text& original) {
    const std::string file = TextToPath(slot.file);
    const std::string info = TextToPath(slot.info);
    const std::string marker = "/files/";
    const size_t at = file.rfind(marker);
    if (at == std::string::npos || at == 0)
        return false;
    const std::string root = file.substr(0, at);
    const std::string name = file.substr(at + marker.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        info != root + "/info/" + name + kInfoSuffix)
        return false;
    // The trash must be one the batch could have used: the home trash, or the user's trash at
    // the top of a mount, whose info files hold paths relative to that top.
    const std::optional<Text> rootText = TextFromPath(root);
    if (!rootText)
        return false;
    std::string top;
    bool relative = false;
    const std::string uid = std::to_string(::getuid());
    const auto endsWith = [&](const std::string& tail) {
        return root.size() > tail.size() &&
               root.compare(root.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (root == TextToPath(DataHome()) + "/Trash") {
        if (!IsOwnFolder(*rootText))
            return false;
    } else if (endsWith("/.Trash-" + uid) || endsWith("/.Trash/" + uid)) {
        const bool shared = endsWith("/.Trash/" + uid);
        top = root.substr(0, root.size() - std::string("/.Trash-").size() - uid.size());
        const std::optional<Text> topText = TextFromPath(top.empty() ? "/" : top);
        if (!topText || fsys::MountTopOf(*topText) != *topText || !IsOwnFolder(*rootText))
            return false;
        if (shared) {
            const std::optional<fsys::EntryInfo> sharedInfo =
                fsys::EntryAt(ConcatText(*topText, U8("/.Trash")));
            if (!sharedInfo || !sharedInfo->folder || sharedInfo->link ||
                !(sharedInfo->mode & S_ISVTX))
                return false;
        }
        relative = true;
    } else {
        return false;
    }
    if (!IsOwnFolder(ConcatText(*rootText, U8("/files"))) ||
        !IsOwnFolder(ConcatText(*rootText, U8("/info"))))
        return false;
    // The info file, the user's own and small, must name the file's old place.
    QByteArray content;
    if (fsys::ReadOwnFile(slot.info, 64 * 1024, content, false) != fsys::Trust::Trusted)
        return false;
    const QList<QByteArray> lines = content.split('\n');
    if (lines.value(0).trimmed() != "[Trash Info]")
        return false;
    for (const QByteArray& line : lines) {
        if (!line.startsWith("Path="))
            continue;
        std::string path = QByteArray::fromPercentEncoding(line.mid(5).trimmed()).toStdString();
        if (path.empty() || (path[0] == '/') == relative)
            return false;
        if (relative)
            path = top + "/" + path;
        const std::optional<Original> place = OriginalOf(original);
        return place && path == TextToPath(place->path);
    }
    return false;
}

bool IsSlotFile(const Slot& slot, const Text& path) {
    if (slot.inode == 0)
        return false;
    const std::optional<fsys::EntryInfo> entry = fsys::EntryAt(path);
    return entry && !entry->folder && entry->inode == slot.inode &&
           (slot.size < 0 || entry->size == slot.size);
}

void DropUnused(const Slot& slot, const Text& original) {
    if (!fsys::EntryAt(slot.file) && IsOwnSlot(slot, original))
        fsys::RemoveEntry(slot.info);
}

Restored WouldRestore(const Slot& slot, const Text& path) {
    if (!fsys::EntryAt(slot.file))
        return Restored::NotInTrash;
    if (!IsOwnSlot(slot, path))
        return Restored::NotOurs;
    if (slot.inode != 0 && !IsSlotFile(slot, slot.file))
        return Restored::NotInTrash;
    if (fsys::Exists(path))
        return Restored::NameTaken;
    return fsys::FolderTakesName(path) ? Restored::Done : Restored::Failed;
}

Restored Restore(const Slot& slot, const Text& path) {
    const Restored foreseen = WouldRestore(slot, path);
    if (foreseen != Restored::Done)
        return foreseen;
    if (!fsys::MoveNoReplace(slot.file, path))
        return fsys::Exists(path) ? Restored::NameTaken : Restored::Failed;
    fsys::RemoveEntry(slot.info);
    return Restored::Done;
}

} // namespace trash

/*
 * Implements, with POSIX calls, the file work that the trash and the batch journal rely on. Trust
 * checks look at an entry through lstat or through one open descriptor, then walk its resolved
 * ancestors with ChainTrust. Private folders and must-be-new files are created with 0700 and 0600
 * modes. Copies and moves end in RenameNoReplace, so an existing target is never replaced. Digests
 * are read piece by piece, and LineFile appends whole lines. Every function treats an empty OsPath
 * result as naming nothing, and ownership is always compared with the effective user id.
 */
#include "files/FileRecords.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/FileSystem.h"
#include "files/Os.h"

namespace fsys {

namespace {

// The home folder: $HOME when absolute, else the password database's entry for the user.
QString HomeFolder() {
    // HOME counts only when absolute; unset or relative, the password entry is asked, and when
    // that fails too the home is "/".
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(home);
    // getpwuid_r copies the entry's strings into this buffer; when they do not fit, the call fails
    // and the home falls to "/".
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return QDir::cleanPath(QFile::decodeName(found->pw_dir));
    return QStringLiteral("/");
}

// A folder above a record of the user's: it belongs to the user or to root, and no one else may
// write it unless its sticky bit keeps them from renaming or removing what it holds.
bool SafeAbove(const struct stat& st) {
    // The mask 022 is the group and other write bits: a root folder of mode 01777 passes through
    // its sticky bit, while a user folder of 0775 fails.
    const bool owned = st.st_uid == ::geteuid() || st.st_uid == 0;
    return owned && ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The folder (links resolved) and every folder above it, up to "/", pass SafeAbove.
Trust ChainTrust(const std::string& folder) {
    // realpath resolves every link first, so the walk checks the folders the path really lies in
    // rather than those holding a link to it.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return errno == ENOENT ? Trust::Missing : Trust::Unreadable;
    std::string at(resolved);
    std::free(resolved);
    for (;;) {
        struct stat st;
        if (::stat(at.c_str(), &st) != 0)
            return Trust::Unreadable;
        if (!S_ISDIR(st.st_mode))
            return Trust::NotPlain;
        // Ownership is tested apart from SafeAbove so that a foreign owner is reported as NotOwned
        // rather than OpenToOthers.
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return Trust::NotOwned;
        if (!SafeAbove(st))
            return Trust::OpenToOthers;
        // The root itself is checked before the loop ends; each other step moves to the parent of
        // an absolute resolved path.
        if (at == "/")
            return Trust::Trusted;
        at = FolderOf(at);
    }
}

} // namespace

// Data is the default, since the variable and the fallback start as its values. With
// XDG_CACHE_HOME unset and HOME=/home/u, Cache gives "/home/u/.cache".
Text UserFolderPath(UserFolder which) {
    const char* variable = "XDG_DATA_HOME";
    QString fallback = QStringLiteral("/.local/share");
    switch (which) {
    case UserFolder::Data:
        break;
    case UserFolder::State:
        variable = "XDG_STATE_HOME";
        fallback = QStringLiteral("/.local/state");
        break;
    case UserFolder::Cache:
        variable = "XDG_CACHE_HOME";
        fallback = QStringLiteral("/.cache");
        break;
    }
    const QString xdg = qEnvironmentVariable(variable);
    if (xdg.startsWith(QLatin1Char('/')))
        return TextFromQString(QDir::cleanPath(xdg));
    return TextFromQString(QDir::cleanPath(HomeFolder() + fallback));
}

// lstat keeps a link in the folder's place from passing; it becomes NotPlain.
Trust FolderTrust(const Text& folder) {
    const std::string p = OsPath(folder);
    struct stat st;
    if (p.empty())
        return Trust::Missing;
    if (::lstat(p.c_str(), &st) != 0)
        return errno == ENOENT ? Trust::Missing : Trust::Unreadable;
    if (!S_ISDIR(st.st_mode))
        return Trust::NotPlain;
    // The folder itself must be the user's own, which is stricter than its ancestors, where root
    // is allowed too.
    if (st.st_uid != ::geteuid())
        return Trust::NotOwned;
    if ((st.st_mode & 022) != 0)
        return Trust::OpenToOthers;
    // Appending "/.." lets ChainTrust resolve and check the parent and everything above it.
    return ChainTrust(p + "/..");
}

Trust PlaceTrust(const Text& folder) {
    std::string p = OsPath(folder);
    if (p.empty())
        return Trust::Missing;
    struct stat st;
    // An existing folder goes the stricter FolderTrust way.
    if (::lstat(p.c_str(), &st) == 0)
        return FolderTrust(folder);
    // The folders to be made go into the nearest one that exists, which must pass as a folder
    // above a record.
    while (p != "/" && p != "." && ::lstat(p.c_str(), &st) != 0) {
        // Only a missing entry lets the climb go on; any other lstat failure, such as a denied
        // search, ends it as Unreadable.
        if (errno != ENOENT)
            return Trust::Unreadable;
        p = FolderOf(p);
    }
    return ChainTrust(p);
}

Trust OwnFileTrust(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) != 0)
        return !p.empty() && errno != ENOENT ? Trust::Unreadable : Trust::Missing;
    if (!S_ISREG(st.st_mode))
        return Trust::NotPlain;
    if (st.st_uid != ::geteuid())
        return Trust::NotOwned;
    return (st.st_mode & 022) != 0 ? Trust::OpenToOthers : Trust::Trusted;
}

Trust ReadOwnFile(const Text& path, std::int64_t maxBytes, QByteArray& content, bool folders) {
    // Clearing first leaves content empty on every return that is not Trusted.
    content.clear();
    const std::string p = OsPath(path);
    if (p.empty())
        return Trust::Missing;
    // No link followed, and no waiting on a pipe put in the file's place.
    const Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return errno == ENOENT ? Trust::Missing
                               : (errno == ELOOP ? Trust::NotPlain : Trust::Unreadable);
    struct stat st;
    Trust trust = Trust::Trusted;
    // The checks use fstat on the very descriptor that is read, so a name swapped after opening
    // cannot change what is checked.
    if (::fstat(fd.get(), &st) != 0)
        trust = Trust::Unreadable;
    else if (!S_ISREG(st.st_mode))
        trust = Trust::NotPlain;
    else if (st.st_uid != ::geteuid())
        trust = Trust::NotOwned;
    else if ((st.st_mode & 022) != 0)
        trust = Trust::OpenToOthers;
    else if (st.st_size > maxBytes)
        trust = Trust::TooLarge;
    // The folder chain is checked only for a file that passed, and only when asked.
    if (trust == Trust::Trusted && folders)
        trust = ChainTrust(FolderOf(p));
    if (trust == Trust::Trusted) {
        // Read to its end, but never beyond the bound, whatever the file grew to meanwhile.
        content.resize(static_cast<qsizetype>(st.st_size) + 1);
        qsizetype filled = 0;
        for (;;) {
            if (filled == content.size()) {
                // If the file grew, the buffer grows up to maxBytes + 1. With maxBytes 1000 and a
                // stated size of 100, 101 bytes fill, the buffer grows to min(4298, 1001), and
                // once 1001 bytes are filled the result is TooLarge.
                if (filled > maxBytes) {
                    trust = Trust::TooLarge;
                    break;
                }
                content.resize(std::min<qsizetype>(filled * 2 + 4096, maxBytes + 1));
            }
            const ssize_t n = ::read(fd.get(), content.data() + filled,
                                     static_cast<size_t>(content.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                trust = Trust::Unreadable;
                break;
            }
            if (n == 0)
                break;
            filled += n;
        }
        // Any failure leaves content empty rather than partly read.
        content.resize(trust == Trust::Trusted ? filled : 0);
    }
    return trust;
}

std::optional<EntryInfo> EntryAt(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    EntryInfo info;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    // Only permission, setuid, setgid and sticky bits are kept; the type shows in folder and link.
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.size = static_cast<std::int64_t>(st.st_size);
    info.folder = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    return info;
}

std::optional<std::uint64_t> DeviceOf(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    // stat follows links here, unlike EntryAt.
    if (p.empty() || ::stat(p.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

std::optional<Text> ResolvedFolder(const Text& folder) {
    // An empty folder stands for the current directory.
    const std::string p = folder.isEmpty() ? std::string(".") : OsPath(folder);
    if (p.empty())
        return std::nullopt;
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    const std::string absolute(resolved);
    std::free(resolved);
    struct stat st;
    // realpath also resolves a file's path, so this stat keeps anything but a folder out.
    if (::stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return TextFromPath(absolute);
}

Text MountTopOf(const Text& absoluteFolder) {
    std::string top = OsPath(absoluteFolder);
    struct stat st;
    // A start that cannot be read is returned unchanged.
    if (top.empty() || ::stat(top.c_str(), &st) != 0)
        return absoluteFolder;
    while (top != "/") {
        const std::string parent = FolderOf(top);
        struct stat up;
        // The climb stops below the first parent on another device: with /mnt/usb mounted apart
        // from /, "/mnt/usb/pics" gives "/mnt/usb".
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        top = parent;
    }
    return TextFromPath(top).value_or(absoluteFolder);
}

bool MakeFolders(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty())
        return false;
    struct stat st;
    // An existing link to a folder gives false, since lstat does not follow it.
    if (::lstat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(p);
    // The parent is made first, recursively; parent != p stops the recursion at the root.
    if (parent != p && ::lstat(parent.c_str(), &st) != 0) {
        const std::optional<Text> up = TextFromPath(parent);
        if (!up || !MakeFolders(*up))
            return false;
    }
    // EEXIST is accepted because another process may make the folder meanwhile; the lstat after it
    // confirms a real folder.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePrivateFolder(const Text& absoluteFolder) {
    const std::string path = OsPath(absoluteFolder);
    if (path.empty() || path[0] != '/')
        return false;
    // Each prefix ending before a "/" is made, then the whole path. For "/a/b" that is "/a", then
    // "/a/b".
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Only the user's own folder is narrowed, to its owner bits; the chmod result does not change
    // the return value.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), st.st_mode & 0700);
    return true;
}

NewFile CreateNewFile(const Text& path, const QByteArray& content) {
    const std::string p = OsPath(path);
    if (p.empty())
        return NewFile::Failed;
    // With O_EXCL any entry already bearing the name, a link included, makes this NameTaken.
    Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return errno == EEXIST ? NewFile::NameTaken : NewFile::Failed;
    const bool ok = WriteAll(fd.get(), content.constData(), static_cast<size_t>(content.size())) &&
                    ::fsync(fd.get()) == 0;
    // The descriptor is closed before a failed file's name is removed.
    fd = Fd();
    if (!ok) {
        ::unlink(p.c_str());
        return NewFile::Failed;
    }
    return NewFile::Created;
}

bool RemoveEntry(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    // lstat means a link is removed itself, never its target; folders are refused.
    return !p.empty() && ::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           ::unlink(p.c_str()) == 0;
}

bool CopyNoReplace(const Text& source, const Text& target) {
    const std::string to = OsPath(target);
    // The Exists test only ends early; RenameNoReplace is what keeps the target from being
    // replaced.
    if (to.empty() || Exists(target))
        return false;
    // A free temporary name beside the target holds the copy until it takes the name.
    std::string temp = FolderOf(to) + "/.pf-copy-XXXXXX";
    // mkostemp fills in the X's and creates the file exclusively; it is closed at once and filled
    // by name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    const std::optional<Text> tempText = TextFromPath(temp);
    const bool ok = tempText && CopyFile(source, *tempText) && FlushFile(*tempText) &&
                    RenameNoReplace(*tempText, target);
    // The temporary file is removed on any failure, including a target name taken meanwhile.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool MoveNoReplace(const Text& source, const Text& target) {
    if (!IsRenameSource(source))
        return false;
    // Source and target already being the same entry counts as done, with nothing moved.
    if (SameEntry(source, target))
        return true;
    if (Exists(target))
        return false;
    const std::string to = OsPath(target);
    const std::optional<Text> folder = TextFromPath(FolderOf(to));
    const std::optional<std::uint64_t> from = DeviceOf(source);
    if (!folder || !from)
        return false;
    // On the target folder's device a rename suffices; otherwise the content is copied.
    if (DeviceOf(*folder) == from)
        return RenameNoReplace(source, target);
    // The identity is taken before the copy. The source is deleted only when the target is another
    // file and the source still has that identity, and true is returned either way.
    const std::optional<FileId> copied = IdentityOf(source);
    if (!copied || !CopyNoReplace(source, target))
        return false;
    if (!SameFile(source, target) && IdentityOf(source) == copied)
        DeleteFile(source);
    return true;
}

std::optional<ContentDigest> DigestOf(const Text& path) {
    std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(path);
    if (!file)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    std::int64_t offset = 0;
    for (;;) {
        // Reads go by offset in 1 MiB pieces, and the digest's size is the count of bytes hashed.
        const std::int64_t n = file->readAt(offset, buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), static_cast<qsizetype>(n)));
        offset += n;
    }
    ContentDigest digest;
    digest.size = static_cast<std::uint64_t>(offset);
    digest.hash = hash.result().toHex();
    return digest;
}

std::optional<LineFile> LineFile::Create(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty())
        return std::nullopt;
    // O_APPEND sends every write to the end; O_EXCL requires the name to be free.
    const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        RecordError(errno);
        return std::nullopt;
    }
    SyncFolder(FolderOf(p)); // the new name itself survives a crash
    return LineFile(fd);
}

std::optional<LineFile> LineFile::OpenExisting(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty())
        return std::nullopt;
    // O_NOFOLLOW refuses a link in the file's place, and without O_CREAT a missing file fails.
    const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        RecordError(errno);
        return std::nullopt;
    }
    return LineFile(fd);
}

LineFile::LineFile(LineFile&& other) noexcept : fd_(other.fd_) {
    // The moved-from object gets -1, so exactly one destructor closes the descriptor.
    other.fd_ = -1;
}

LineFile& LineFile::operator=(LineFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LineFile::~LineFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LineFile::append(const QByteArray& line) {
    if (fd_ < 0)
        return false;
    const QByteArray whole = line + '\n';
    // The length before the write is kept so that a partial line can be cut back to it.
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    if (WriteAll(fd_, whole.constData(), static_cast<size_t>(whole.size())))
        return true;
    // Cut a partly written line off again; where that fails too, readers skip a line that has
    // no end.
    [[maybe_unused]] const bool cut = before >= 0 && ::ftruncate(fd_, before) == 0;
    return false;
}

bool LineFile::sync() {
    if (fd_ < 0)
        return false;
    // fdatasync flushes the data and the file's size, not every piece of metadata.
    if (::fdatasync(fd_) != 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

} // namespace fsys

/*
 * Writes and reads back the per-batch journals. BatchJournal makes its file only at the first
 * begin: it prunes old journals, writes and syncs a header line, then writes one intent line per
 * operation and a done or failed line after it. ReadJournal parses the header, then folds every
 * later line into the entries by seq: "done" lines set the state, "reverted" lines set reverted or
 * replacedBack, and an "undone" line marks the whole batch. MarkStepUndone and MarkUndone append
 * those last two kinds of line to an existing journal. Journal names sort by creation time, which
 * Prune, JournalPaths and FindJournal rely on.
 */
#include "journal/Journal.h"

#include <algorithm>
#include <atomic>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include "files/FileSystem.h"
#include "text/JsonLine.h"

namespace {

// Marks which files in the folder are journals, and FindJournal appends it to a bare name the user
// typed.
const QString kSuffix = QStringLiteral(".jsonl");

QString Q(const Text& text) {
    return TextToQString(text);
}

Text T(const QString& s) {
    return TextFromQString(s);
}

QString TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Inode and size are written only as a pair and only for a nonzero inode; SlotFrom likewise keeps
// them only when both parse.
JsonLine SlotJson(const trash::Slot& slot) {
    JsonLine o;
    o.string("file", Q(slot.file)).string("info", Q(slot.info));
    // As texts: an inode may exceed what a JSON number holds exactly.
    if (slot.inode != 0)
        o.utf8("inode", std::to_string(slot.inode)).utf8("size", std::to_string(slot.size));
    return o;
}

// Returns nothing unless both file and info are absolute paths; a missing key reads as an empty
// string and fails that test too.
std::optional<trash::Slot> SlotFrom(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QString file = o.value(QStringLiteral("file")).toString();
    const QString info = o.value(QStringLiteral("info")).toString();
    if (!file.startsWith(QLatin1Char('/')) || !info.startsWith(QLatin1Char('/')))
        return std::nullopt;
    trash::Slot slot{T(file), T(info)};
    bool inodeOk = false;
    bool sizeOk = false;
    // Only string values parse here: a JSON number reads as an empty string, so inodeOk is false
    // and the slot keeps no inode or size.
    const std::uint64_t inode = o.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    const std::int64_t size = o.value(QStringLiteral("size")).toString().toLongLong(&sizeOk);
    if (inodeOk && sizeOk && inode != 0) {
        slot.inode = inode;
        slot.size = size;
    }
    return slot;
}

QByteArray Line(const JsonLine& o) {
    return QByteArray::fromStdString(o.text());
}

// A name that sorts by time: the UTC time to the millisecond, the process and a counter of the
// process's batches.
QString NewJournalName() {
    // Shared by every batch in the process, so two journals made in the same millisecond still get
    // different names.
    static std::atomic<int> counter{0};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Every field is fixed-width and zero-padded, running from year down to counter, so sorting
    // the names as text sorts them by time.
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
           QStringLiteral("-%1-%2")
               .arg(::getpid(), 7, 10, QLatin1Char('0'))
               .arg(++counter, 4, 10, QLatin1Char('0')) +
           kSuffix;
}

bool IsJournalName(const QString& name) {
    // A name that begins with '.' is passed over even when it ends in ".jsonl".
    return name.endsWith(kSuffix) && !name.startsWith(QLatin1Char('.'));
}

// The names of the journals, oldest first.
QStringList JournalNames() {
    QStringList names;
    for (const Text& name : fsys::ListFileNames(ConcatText(JournalFolder(), U8("/")))) {
        const QString n = Q(name);
        if (IsJournalName(n))
            names << n;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes the oldest journals so that `keep` remain.
void Prune(int keep) {
    const QStringList names = JournalNames();
    // Deletes from the oldest end. For example, with 105 names and keep 99, i runs from 0 to 5,
    // removing six and leaving 99; when keep is at least the count, nothing is removed.
    for (qsizetype i = 0; i + keep < names.size(); ++i)
        fsys::RemoveEntry(ConcatText(JournalFolder(), U8("/"), T(names[i])));
}

// A folder text as an absolute path ending in "/".
Text AbsoluteFolder(const Text& folder) {
    const std::optional<Text> resolved = fsys::ResolvedFolder(folder);
    // When the folder cannot be resolved, it is joined to the current folder without resolving any
    // links.
    const QString base = resolved ? Q(*resolved) : QDir::current().absoluteFilePath(Q(folder));
    return T(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

} // namespace

// Trash breaks out of the switch, so it and any value outside the four cases map to "trash".
const char* JournalOpKey(JournalOp op) {
    switch (op) {
    case JournalOp::Copy:
        return "copy";
    case JournalOp::Move:
        return "move";
    case JournalOp::Rename:
        return "rename";
    case JournalOp::Trash:
        break;
    }
    return "trash";
}

// Tries each of the four operations in turn; an unknown key gives nothing.
std::optional<JournalOp> JournalOpFromKey(const QString& key) {
    for (const JournalOp op :
         {JournalOp::Copy, JournalOp::Move, JournalOp::Rename, JournalOp::Trash})
        if (key == QLatin1String(JournalOpKey(op)))
            return op;
    return std::nullopt;
}

Text JournalFolder() {
    return ConcatText(fsys::UserFolderPath(fsys::UserFolder::State), U8("/picture-filter"));
}

fsys::Trust JournalFolderTrust() {
    return fsys::FolderTrust(JournalFolder());
}

// Only the folder is resolved and the last name is kept as written. For example, "a/b.jpg"
// resolves "a", "/x" resolves "/", and a bare "x" resolves ".". When the folder does not resolve,
// the whole path is cleaned against the current folder.
Text AbsoluteEntryPath(const Text& path) {
    const QString p = Q(path);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    const QString folder =
        slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : p.left(slash));
    const QString name = slash < 0 ? p : p.mid(slash + 1);
    const std::optional<Text> resolved = fsys::ResolvedFolder(T(folder));
    if (!resolved)
        return T(QDir::cleanPath(QDir::current().absoluteFilePath(p)));
    const QString base = Q(*resolved);
    // Avoids a doubled slash when the folder resolved to the root.
    return T(base == QStringLiteral("/") ? base + name : base + QLatin1Char('/') + name);
}

BatchJournal::BatchJournal(JournalOp operation, const Text& folder, const Text& destination,
                           const char* by)
    : operation_(operation), folder_(folder), destination_(destination), by_(by) {}

BatchJournal::~BatchJournal() {
    // Flushes the lines that write left unsynced within the last second.
    if (file_)
        file_->sync();
}

bool BatchJournal::open() {
    // After one failure, open does not try again; it reports the same failure each time.
    if (file_)
        return true;
    if (openFailed_) {
        // Every operation the journal refuses fails for the reason the first one did.
        fsys::RecordFailure(openFailure_.cause, openFailure_.error);
        return false;
    }
    // Set before trying, so every early return through failed() leaves it set; it is cleared only
    // on full success.
    openFailed_ = true;
    const auto failed = [this] {
        openFailure_ = fsys::LastFailure();
        return false;
    };
    const Text folder = JournalFolder();
    if (!fsys::MakeFolders(folder))
        return failed();
    // Keeps one fewer than kKeptJournals, so the new journal brings the count back to the limit.
    Prune(kKeptJournals - 1);
    // Each attempt gets a fresh name, because the counter advances even within the same
    // millisecond.
    for (int attempt = 0; attempt < 10 && !file_; ++attempt) {
        path_ = ConcatText(folder, U8("/"), T(NewJournalName()));
        file_ = fsys::LineFile::Create(path_);
    }
    if (!file_) {
        path_ = Text();
        return failed();
    }
    JsonLine header;
    header.integer("journal", 1)
        .string("time", TimeText(QDateTime::currentDateTimeUtc()))
        .utf8("operation", JournalOpKey(operation_))
        .string("folder", Q(AbsoluteFolder(folder_)));
    if (!destination_.isEmpty())
        header.string("destination", Q(AbsoluteFolder(destination_)));
    header.utf8("by", by_);
    // The header must reach the disk before any operation is recorded. Otherwise the file is
    // dropped and removed, and path_ is cleared so that path() reports no journal.
    if (!file_->append(Line(header)) || !file_->sync()) {
        file_.reset();
        fsys::RemoveEntry(path_);
        path_ = Text();
        return failed();
    }
    // Starts the one-second sync clock from the header's sync.
    synced_ = std::chrono::steady_clock::now();
    openFailed_ = false;
    return true;
}

// Only a failed append is reported; a failed periodic sync is not.
bool BatchJournal::write(const QByteArray& line) {
    if (!file_->append(line))
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - synced_ >= std::chrono::seconds(1)) {
        file_->sync();
        synced_ = now;
    }
    return true;
}

std::optional<int> BatchJournal::begin(const JournalEntry& e) {
    if (!open())
        return std::nullopt;
    JsonLine o;
    // The line carries seq_ + 1, but seq_ advances only after a successful write, so a failed
    // write reuses the number next time.
    o.integer("seq", seq_ + 1).utf8("op", JournalOpKey(e.op)).string("from", Q(e.from));
    if (!e.to.isEmpty())
        o.string("to", Q(e.to));
    if (e.content) {
        // The size is written as text, as for inodes.
        o.utf8("size", std::to_string(e.content->size))
            .string("blake2b", QString::fromLatin1(e.content->hash));
    }
    if (e.replaced)
        o.object("replaced", SlotJson(*e.replaced));
    if (e.trashed)
        o.object("trashed", SlotJson(*e.trashed));
    if (!write(Line(o)))
        return std::nullopt;
    return ++seq_;
}

void BatchJournal::finish(int seq, bool done) {
    // Does nothing when the journal never opened, and a failed write is ignored.
    if (file_)
        write(Line(JsonLine().integer("seq", seq).boolean("done", done)));
}

int RecordedBatch::doneCount() const {
    return int(std::count_if(entries.begin(), entries.end(), [](const RecordedEntry& e) {
        return e.state == RecordedEntry::State::Done;
    }));
}

std::optional<RecordedBatch> ReadJournal(const Text& path, fsys::Trust* trust) {
    QByteArray bytes;
    const fsys::Trust read = fsys::ReadOwnFile(path, kMaxJournalBytes, bytes);
    // Set before any check, so the caller learns the reason even when nothing is returned.
    if (trust)
        *trust = read;
    if (read != fsys::Trust::Trusted)
        return std::nullopt;
    // A trailing newline leaves an empty last element; it fails to parse and is skipped as a
    // non-object.
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QJsonObject header = QJsonDocument::fromJson(lines.first()).object();
    // A first line that is not an object gives an empty object, whose version reads as 0 and is
    // refused.
    if (header.value(QStringLiteral("journal")).toInt() != 1)
        return std::nullopt;
    RecordedBatch batch;
    batch.path = path;
    batch.time =
        QDateTime::fromString(header.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    batch.operation = JournalOpFromKey(header.value(QStringLiteral("operation")).toString());
    batch.folder = T(header.value(QStringLiteral("folder")).toString());
    batch.destination = T(header.value(QStringLiteral("destination")).toString());
    batch.by = header.value(QStringLiteral("by")).toString();
    // The order of tests matters: "undone" and "reverted" lines carry no seq, so they are handled
    // before the seq test would skip them.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i]);
        if (!doc.isObject())
            continue;
        const QJsonObject o = doc.object();
        if (o.contains(QStringLiteral("undone"))) {
            batch.undone = true;
            continue;
        }
        if (o.contains(QStringLiteral("reverted"))) {
            const int reverted = o.value(QStringLiteral("reverted")).toInt();
            const bool replaced =
                o.value(QStringLiteral("part")).toString() == QLatin1String("replaced");
            // Marks every entry with that seq, including duplicates; a line naming an entry not
            // yet read marks nothing.
            for (RecordedEntry& e : batch.entries)
                if (e.seq == reverted)
                    (replaced ? e.replacedBack : e.reverted) = true;
            continue;
        }
        const int seq = o.value(QStringLiteral("seq")).toInt();
        // A missing seq reads as 0, so the line is skipped.
        if (seq <= 0)
            continue;
        if (o.contains(QStringLiteral("done"))) {
            // A done line only reaches entries already read, so one that comes before its own
            // begin line is lost.
            for (RecordedEntry& e : batch.entries)
                if (e.seq == seq)
                    e.state = o.value(QStringLiteral("done")).toBool()
                                  ? RecordedEntry::State::Done
                                  : RecordedEntry::State::Failed;
            continue;
        }
        const std::optional<JournalOp> op =
            JournalOpFromKey(o.value(QStringLiteral("op")).toString());
        const QString from = o.value(QStringLiteral("from")).toString();
        if (!op || !from.startsWith(QLatin1Char('/')))
            continue;
        RecordedEntry entry;
        entry.seq = seq;
        entry.entry.op = *op;
        entry.entry.from = T(from);
        entry.entry.to = T(o.value(QStringLiteral("to")).toString());
        // Copy, move and rename need an absolute target; a trash entry may have none but must have
        // its trashed slot.
        if (*op != JournalOp::Trash && !Q(entry.entry.to).startsWith(QLatin1Char('/')))
            continue;
        if (o.contains(QStringLiteral("blake2b"))) {
            bool ok = false;
            fsys::ContentDigest digest;
            digest.size = o.value(QStringLiteral("size")).toString().toULongLong(&ok);
            digest.hash = o.value(QStringLiteral("blake2b")).toString().toLatin1();
            // The digest is kept only when its size parses; the hash text is taken as it stands.
            if (ok)
                entry.entry.content = digest;
        }
        entry.entry.replaced = SlotFrom(o.value(QStringLiteral("replaced")));
        entry.entry.trashed = SlotFrom(o.value(QStringLiteral("trashed")));
        if (*op == JournalOp::Trash && !entry.entry.trashed)
            continue;
        batch.entries.push_back(std::move(entry));
    }
    return batch;
}

std::vector<Text> JournalPaths() {
    const QStringList names = JournalNames();
    std::vector<Text> paths;
    // Walks the oldest-first names backwards to give the newest first.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        paths.push_back(ConcatText(JournalFolder(), U8("/"), T(*it)));
    return paths;
}

std::optional<Text> FindJournal(const Text& given) {
    if (given.isEmpty()) {
        for (const Text& path : JournalPaths()) {
            fsys::Trust trust = fsys::Trust::Trusted;
            const std::optional<RecordedBatch> batch = ReadJournal(path, &trust);
            // A trusted journal with no entries, and one reported Missing, are passed over; any
            // other distrust stops the search here.
            if ((batch && !batch->entries.empty()) ||
                (trust != fsys::Trust::Trusted && trust != fsys::Trust::Missing))
                return path;
        }
        return std::nullopt;
    }
    // An existing file is taken as given; whether it is a journal is left to whoever reads it.
    if (fsys::Exists(given) && !fsys::IsFolder(given))
        return given;
    QString name = Q(given);
    // A path that does not exist gives nothing rather than being looked up in the journal folder.
    if (name.contains(QLatin1Char('/')))
        return std::nullopt;
    // For example, "x" becomes "x.jsonl", while "x.jsonl" is kept as it is.
    if (!name.endsWith(kSuffix))
        name += kSuffix;
    const Text path = ConcatText(JournalFolder(), U8("/"), T(name));
    if (fsys::Exists(path))
        return path;
    return std::nullopt;
}

// ReadJournal maps "replaced" to replacedBack and "operation" to reverted. The line is synced at
// once, unlike the once-a-second syncs of a running batch.
bool MarkStepUndone(const Text& path, int seq, bool replaced) {
    std::optional<fsys::LineFile> file = fsys::LineFile::OpenExisting(path);
    return file &&
           file->append(Line(JsonLine()
                                 .integer("reverted", seq)
                                 .utf8("part", replaced ? "replaced" : "operation"))) &&
           file->sync();
}

// ReadJournal only checks that the "undone" key is present; the refused count is not read back.
bool MarkUndone(const Text& path, int refused) {
    std::optional<fsys::LineFile> file = fsys::LineFile::OpenExisting(path);
    return file &&
           file->append(Line(JsonLine()
                                 .string("undone", TimeText(QDateTime::currentDateTimeUtc()))
                                 .integer("refused", refused))) &&
           file->sync();
}

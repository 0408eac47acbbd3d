#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "files/FileRecords.h"
#include "files/FileSystem.h"
#include "text/Text.h"
#include "trash/Trash.h"

// The journal of a batch: one JSON Lines file per batch that changes files, under
// $XDG_STATE_HOME/picture-filter/ (by default ~/.local/state/picture-filter/). Its first line
// tells the batch (time, operation, folder, destination, which front end); then every operation
// writes a line of what it is about to do before it starts and a line of how it ended after it
// does, so that a batch killed at any moment leaves a journal telling which operations may have
// happened. Each line goes to the file in one write (a killed process leaves whole lines); the
// lines are written through to the disk at most once a second and when the batch ends.

// The operations a journal records.
enum class JournalOp { Copy, Move, Rename, Trash };
const char* JournalOpKey(JournalOp op);
std::optional<JournalOp> JournalOpFromKey(const QString& key);

// The folder of the journals, without "/" at its end.
Text JournalFolder();

// A journal larger than this is refused unread: no batch writes one anywhere near it.
inline constexpr std::int64_t kMaxJournalBytes = std::int64_t(64) << 20;

// The number of batches kept: starting a batch deletes the oldest journals beyond it.
inline constexpr int kKeptJournals = 100;

// One operation as recorded. Paths are absolute.
struct JournalEntry {
    JournalOp op = JournalOp::Copy;
    Text from;
    Text to; // copy, move, rename: the target
    // Copy, and a move across file systems: the content that was copied.
    std::optional<fsys::ContentDigest> content;
    std::optional<trash::Slot> replaced; // the file the target held, put in the trash
    std::optional<trash::Slot> trashed;  // trash: where the picture went
};

// The journal a running batch writes. The file is made at the first operation, so a batch
// that does nothing leaves no journal.
class BatchJournal {
public:
    BatchJournal(JournalOp operation, const Text& folder, const Text& destination, const char* by);
    BatchJournal(const BatchJournal&) = delete;
    BatchJournal& operator=(const BatchJournal&) = delete;
    ~BatchJournal();

    // Records the intent of an operation; nothing when it could not be written, and the
    // operation must not start then.
    std::optional<int> begin(const JournalEntry& entry);
    // Records how the operation ended.
    void finish(int seq, bool done);

    // The journal's file, once made.
    const Text& path() const { return path_; }

private:
    bool open();
    bool write(const QByteArray& line);

    JournalOp operation_;
    Text folder_;
    Text destination_;
    const char* by_;
    Text path_;
    std::optional<fsys::LineFile> file_;
    bool openFailed_ = false;
    fsys::Failure openFailure_; // why opening failed, told again for each later operation
    int seq_ = 0;
    std::chrono::steady_clock::time_point synced_;
};

// A journal as read back.
struct RecordedEntry {
    enum class State { Begun, Done, Failed };
    int seq = 0;
    State state = State::Begun;
    JournalEntry entry;
    // What an earlier undo recorded as undone: the operation itself, the replaced file's return.
    bool reverted = false;
    bool replacedBack = false;
};
struct RecordedBatch {
    Text path;
    QDateTime time; // UTC
    std::optional<JournalOp> operation;
    Text folder;
    Text destination;
    QString by;
    std::vector<RecordedEntry> entries; // in the order they began
    bool undone = false;
    // The operations that completed.
    int doneCount() const;
};

// Reads a journal; lines that cannot be read (a line cut short) are passed over. Nothing when
// the file cannot be read or does not start as a journal. Only a journal that is the user's own,
// which no one else may write (nor the folders above it), at most kMaxJournalBytes, is read;
// `trust` tells why another was not.
std::optional<RecordedBatch> ReadJournal(const Text& path, fsys::Trust* trust = nullptr);

// Whether the folder of the journals may be trusted (Missing when there is none yet).
fsys::Trust JournalFolderTrust();

// The journals kept, newest first.
std::vector<Text> JournalPaths();

// Finds a journal by what the user typed: a path, or a name as --journals lists it (with or
// without its ".jsonl"). An empty text gives the newest that records an operation (an empty
// journal, or one a batch left with its first line only, is passed over); a journal that cannot
// be trusted is not passed over, so that undoing refuses it.
std::optional<Text> FindJournal(const Text& given);

// Marks a journal as undone, with the number of operations that could not be undone.
bool MarkUndone(const Text& path, int refused);

// Records that one step of undoing an operation is done (the operation itself, or the return of
// the file it replaced), so that an undo tried again passes it over.
bool MarkStepUndone(const Text& path, int seq, bool replaced);

// The absolute path of an entry: its folder resolved, its name kept.
Text AbsoluteEntryPath(const Text& path);

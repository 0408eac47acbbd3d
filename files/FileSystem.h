#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>

#include "text/Text.h"

// The program's one file-system layer: every call to the operating system for files goes
// through here. Paths are texts, turned into UTF-8 paths at this edge; a relative path (an
// empty picture folder) resolves against the current directory.
namespace fsys {

// Why a file operation failed. Every operation below that fails records its cause for the
// thread that called it; one that succeeds leaves the record as it was. The window ignores it,
// the command line tells it for each picture.
enum class FailureCause {
    None,
    NoPermission,       // the system refused access
    ReadOnlyFile,       // the file has the read-only attribute, which is kept
    TargetReadOnly,     // the file at the target has the read-only attribute
    DiskFull,           // no space (or quota) left
    ReadOnlyFileSystem, // the file system is mounted read-only
    NameTaken,          // another file bears the name
    Vanished,           // the file is gone
    NameNotAllowed,     // a name that would lead out of its folder, or that no text can name
    IsFolder,           // the entry is a folder, not a file
    TargetIsFolder,     // a folder bears the target's name
    NotRegularFile,     // a pipe, a device or a socket
    SameFile,           // the target is the file itself
    Changed,            // the file is not the one measured: replaced or written to since
    System,             // another error of the system, in `error`
};
struct Failure {
    FailureCause cause = FailureCause::None;
    int error = 0; // errno, when the system gave one
    bool operator==(const Failure&) const = default;
};

// The cause the last failing operation of this thread recorded, and ways to set it: RecordFailure
// for a cause the caller found itself, RecordError for an errno.
Failure LastFailure();
void ClearFailure();
void RecordFailure(FailureCause cause, int error = 0);
void RecordError(int error);
// The cause an errno stands for (ENOENT: the file vanished).
Failure FailureFromError(int error);

// What identifies a directory entry's file: device and inode (of a link itself, not of what
// it points to).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What a path named when it was looked at: the file (device and inode) and the state of its
// content (length, last change of content and of metadata). Two stamps are equal only when the
// path still names the same, unchanged file.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file a path names now (links followed), or nothing when it names none.
std::optional<FileStamp> StampOf(const Text& path);

// True when the path still names the file of the stamp, unchanged (links followed); otherwise
// records Changed, or why nothing is there. A batch checks this just before it acts.
bool StillAsStamped(const Text& path, const FileStamp& stamp);

// The names of the entries in a folder that are not folders (a link to a folder counts as a
// folder), in the order a file manager shows them (NaturalCompare in text/NaturalOrder.h). Names
// that are not valid UTF-8 are left out: no text can name them, so no operation could reach that
// file. The empty folder text means the current directory. A folder that cannot be read gives no
// names and records why. An entry that is one of the files in leaveOut (by device and inode), or a
// link to one, is left out too.
std::vector<Text> ListFileNames(const Text& folder, const std::vector<FileId>& leaveOut = {});
// The same names in the order the folder gives them. Setting `cancel` (from another thread)
// stops the reading early; what was read by then comes back.
std::vector<Text> ReadFileNames(const Text& folder, const std::vector<FileId>& leaveOut,
                                const std::atomic<bool>* cancel);

// The path of the running program's file, or nothing when no text can name it.
std::optional<Text> RunningProgramPath();
// The running program's own file (found through /proc/self/exe, so also after the file at its
// path was replaced).
std::optional<FileId> RunningProgramId();
// The identity of the regular file a path names, links followed; nothing for anything else.
std::optional<FileId> RegularFileId(const Text& path);

// Why a path names no folder: 0 when it does (links followed), ENOTDIR when it names something
// else or passes through a file on its way, else the errno of looking it up (ENOENT, EACCES when
// a folder on the way cannot be entered).
int FolderError(const Text& path);

// Why a path names nothing: 0 when it names an entry (links followed), else the errno of looking
// it up (ENOENT when nothing bears the name; ENOENT for the empty path too).
int EntryError(const Text& path);

// The folder a path lies in, as the system reads the path: "." for a bare name, "/" for an entry
// of the root. Nothing is looked up.
Text FolderOfPath(const Text& path);

// The whole content of a regular file; empty for an empty path, a missing file, a folder, a
// file that cannot be opened or read, and a file of length 0. Never blocks on a pipe.
QByteArray ReadWholeFile(const Text& path);

// The length in bytes of a file, or nothing when it cannot be read (missing, a folder).
std::optional<std::uint64_t> FileSizeBytes(const Text& path);

// Deletes a file for good. Refuses a folder, a missing file, and a file whose permission bits
// grant write access to nobody (the read-only attribute); the bits are checked by the program
// itself, so the rule holds for root too.
// With `measured`, the file is deleted only while the path still names it unchanged (Changed).
bool DeleteFile(const Text& path, const FileStamp* measured = nullptr);

// Copies source onto target, replacing a file there. The new content is written beside the
// target (a named temporary file, see RemoveLeftoverCopies) and only then put in its place, so a
// failed copy leaves the old target as it was. Fails when source and target are the same file (by
// device and inode, so links and other spellings of one folder are caught), when either is a
// folder, when the file at the target is read-only (no write bit for anyone), which is kept as
// DeleteFile keeps it, or when the target name finds a file of another name (a folder that ignores
// letter case). With `measured`, the source is compared on the opened file and copied only when it
// is still that file, unchanged (else Changed).
bool CopyFile(const Text& source, const Text& target, const FileStamp* measured = nullptr);

// Copies source to target only while no entry bears the target's name, never replacing one
// that appears meanwhile (NameTaken). The content is written into an unnamed file in the
// target's folder (O_TMPFILE) that takes the name only when complete and on the disk, so a
// kill leaves nothing behind; on a file system without unnamed files a hidden temporary name
// beside the target is used instead. The source is checked against `measured` on the opened
// file, as with CopyFile.
bool CopyFileNoReplace(const Text& source, const Text& target, const FileStamp* measured = nullptr);

// Removes the temporary copies (".pf-copy-" and six characters) that a run killed while copying
// left in the folder: only regular files unchanged for a minute that no running copy holds
// locked. Copies into a folder do this once per folder and process. Returns how many went.
int RemoveLeftoverCopies(const Text& folder);

// Runs just before a copy or a no-replace rename gives the file its final name, with the
// target's path; for tests that write the name in that moment. Empty by default.
void SetBeforePlacingHook(std::function<void(const Text& target)> hook);

// Gives the file the new path without ever replacing a file there; a folder is refused.
// Renaming a file to the entry it already is succeeds without touching it. With `measured`, the
// source must still be that file, unchanged (Changed).
bool RenameNoReplace(const Text& source, const Text& target, const FileStamp* measured = nullptr);

// True when both paths name one existing file (same device and inode).
bool SameFile(const Text& a, const Text& b);

// The identity of the entry itself (a link is not followed).
std::optional<FileId> IdentityOf(const Text& path);

// A regular file opened for reading, read piece by piece where its bytes are, so that a reader
// takes only what it needs. Only regular files open: a folder, a pipe or a device does not.
class ReadOnlyFile {
public:
    static std::optional<ReadOnlyFile> Open(const Text& path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The file as it was when opened.
    const FileStamp& stamp() const { return stamp_; }
    std::int64_t size() const { return stamp_.size; }
    // Reads up to n bytes from offset: fewer at the end of the file, -1 on a read error.
    std::int64_t readAt(std::int64_t offset, char* data, std::int64_t n) const;

private:
    ReadOnlyFile(int fd, const FileStamp& stamp) : fd_(fd), stamp_(stamp) {}
    int fd_ = -1;
    FileStamp stamp_;
};

// Writes the file and the entry that names it through to the disk.
bool FlushFile(const Text& path);

// True when the path names an existing entry (a file, a folder, or a link).
bool Exists(const Text& path);

// True when the path names a folder (links followed).
bool IsFolder(const Text& path);

// --- What the operations above check before they act, so that a dry run can tell what they
// would do. None of these changes anything. Failures that only the attempt itself finds (a full
// disk, a read error, a name the file system refuses) are not foreseen.

// True when DeleteFile would delete the entry: it exists, it is no folder, it is not read-only.
bool WouldDelete(const Text& path);
// True when CopyFile would copy source onto target: the source is a regular file that opens,
// a file at the target may be replaced, and the target's folder takes the name.
bool WouldCopy(const Text& source, const Text& target);
// True when RenameNoReplace would take the source: an entry that is not a folder.
bool IsRenameSource(const Text& path);
// True when both paths name the same name in the same folder (by device and inode of the
// folder); RenameNoReplace counts a rename to it as done already.
bool SameEntry(const Text& a, const Text& b);
// True when the path's folder can be written and its name is within the file system's length
// limit. Whether the name is taken is not looked at.
bool FolderTakesName(const Text& path);

} // namespace fsys

#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

#include "text/Text.h"

// The calls to the operating system that the trash and the journal of a batch need: entries
// looked at without following links, folders made for the program's own records, files that
// must not exist yet, copies and moves that never replace, digests of content, and a file
// written line by line.
namespace fsys {

// An entry as it is, a link not followed.
struct EntryInfo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0; // permission bits, with the sticky bit
    std::uint32_t owner = 0;
    std::int64_t size = 0;
    bool folder = false;
    bool link = false;
};
std::optional<EntryInfo> EntryAt(const Text& path);

// The device a path lies on (links followed), or nothing when it names nothing.
std::optional<std::uint64_t> DeviceOf(const Text& path);

// The folder as an absolute path with every link resolved and no "/" at its end ("/" for the
// root), or nothing when it names no folder.
std::optional<Text> ResolvedFolder(const Text& folder);

// The top folder of the mount that holds an absolute folder path: its highest ancestor on the
// same device.
Text MountTopOf(const Text& absoluteFolder);

// Makes the folder and the missing folders above it, readable by the owner alone. True when it
// is a folder (not a link to one) afterwards.
bool MakeFolders(const Text& path);

// Makes an absolute folder and each missing folder above it, private to the user (0700). When the
// folder (links followed) turns out to be the user's own but open to others, it is closed to them.
// True when the path names a folder afterwards. What is made is not checked for trust: the caller
// checks the place before and the folder after.
bool MakePrivateFolder(const Text& absoluteFolder);

// Creates a file that must not exist yet, with the content, written through to the disk.
enum class NewFile { Created, NameTaken, Failed };
NewFile CreateNewFile(const Text& path, const QByteArray& content);

// Removes an entry that is not a folder, whatever its permission bits.
bool RemoveEntry(const Text& path);

// Copies source to target only while no entry bears the target's name: the content is written
// beside it first and takes the name only if it is still free.
bool CopyNoReplace(const Text& source, const Text& target);

// Moves source to target without ever replacing a file there: a rename, or across file
// systems a copy that never replaces, written to the disk, followed by deleting the source
// (kept when it is read-only or was replaced meanwhile; the picture is then in both places).
bool MoveNoReplace(const Text& source, const Text& target);

// The length and the BLAKE2b-256 hash of a regular file's content, read piece by piece (BLAKE2b
// rather than SHA-256: Qt computes it six times as fast, so a copy costs little more for it).
struct ContentDigest {
    std::uint64_t size = 0;
    QByteArray hash; // in hexadecimal
    bool operator==(const ContentDigest&) const = default;
};
std::optional<ContentDigest> DigestOf(const Text& path);

// The user's folders as the XDG base directory rules give them: the variable when it holds an
// absolute path, else the usual folder under the home. The home is $HOME when that is an
// absolute path, else the user's entry in the password database, so that the journals, the cache
// and the trash agree also where HOME is unset.
enum class UserFolder { Data, State, Cache };
Text UserFolderPath(UserFolder which);

// Whether a record of the program's own (a journal, its folder, the cache) can be trusted: only
// what this user owns and no one else may write. Like ssh with its keys, the folders above it
// (links resolved) must belong to the user or to root and be writable by no one else, unless
// their sticky bit keeps others from renaming what they hold (as /tmp).
enum class Trust { Trusted, Missing, NotOwned, OpenToOthers, NotPlain, TooLarge, Unreadable };

// A folder, itself no link.
Trust FolderTrust(const Text& folder);
// The place a folder would be made: the folder when it exists, else its nearest existing
// ancestor and the folders above it.
Trust PlaceTrust(const Text& folder);

// A regular file (no link) of the user's that no one else may write; Missing when absent.
Trust OwnFileTrust(const Text& path);

// Reads a regular file (no link) of the user's that no one else may write, at most maxBytes of
// it: the check and the read are on the same open file. With `folders`, the folders it lies in
// must also pass as the folders above a record.
Trust ReadOwnFile(const Text& path, std::int64_t maxBytes, QByteArray& content,
                  bool folders = true);

// A file that grows by whole lines: each line goes to the file in one write, so that a process
// killed at any moment leaves whole lines; a write that fails halfway is taken back. Opening,
// appending and syncing that fail record the system's cause (LastFailure).
class LineFile {
public:
    // A new file (the name must be free) or one that exists already.
    static std::optional<LineFile> Create(const Text& path);
    static std::optional<LineFile> OpenExisting(const Text& path);
    LineFile(LineFile&& other) noexcept;
    LineFile& operator=(LineFile&& other) noexcept;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile();

    bool append(const QByteArray& line); // the line without its "\n"
    bool sync();                         // what was written, through to the disk

private:
    explicit LineFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace fsys

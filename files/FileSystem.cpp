#include "files/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/Os.h"
#include "text/NaturalOrder.h"

namespace fsys {

namespace {

thread_local Failure lastFailure;

std::function<void(const Text&)>& BeforePlacing() {
    static std::function<void(const Text&)> hook;
    return hook;
}

void RunBeforePlacing(const std::string& target) {
    if (BeforePlacing())
        if (const std::optional<Text> text = TextFromPath(target))
            BeforePlacing()(*text);
}

FileStamp StampFrom(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// False, with Changed recorded, when an opened file is not the measured one.
bool MatchesMeasured(const struct stat& st, const FileStamp* measured) {
    if (!measured || StampFrom(st) == *measured)
        return true;
    RecordFailure(FailureCause::Changed);
    return false;
}

// The same check by path (links followed), for operations that act on the name.
bool PathMatchesMeasured(const std::string& path, const FileStamp* measured) {
    if (!measured)
        return true;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        RecordError(errno);
        return false;
    }
    return MatchesMeasured(st, measured);
}

// Opens a file for reading only when it is a regular file; O_NONBLOCK keeps a pipe from
// blocking the open, and is dropped again once the file is known to be regular.
Fd OpenRegularForReading(const std::string& path, struct stat* st) {
    if (path.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return Fd();
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid() || ::fstat(fd.get(), st) != 0) {
        RecordError(errno);
        return Fd();
    }
    if (!S_ISREG(st->st_mode)) {
        RecordFailure(S_ISDIR(st->st_mode) ? FailureCause::IsFolder : FailureCause::NotRegularFile);
        return Fd();
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool CopyContent(int from, int to, off_t size) {
    // The kernel copies without passing the bytes through the program where it can.
    off_t left = size;
    while (left > 0) {
        const ssize_t n =
            ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // not supported here: fall back to reading and writing
        }
        if (n == 0)
            break;
        left -= n;
    }
    if (left == 0) {
        // The file may have grown since it was measured; copy whatever is left.
        char probe[1];
        if (::pread(from, probe, 1, size) == 0)
            return true;
    }
    const off_t done = size - left;
    if (::lseek(from, done, SEEK_SET) != done || ::lseek(to, done, SEEK_SET) != done) {
        RecordError(errno);
        return false;
    }
    // Where the kernel cannot copy directly (across some file systems), copy through a buffer
    // that is not cleared first: every byte written to it is read in before.
    constexpr size_t kChunk = 1 << 18;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(from, buffer.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RecordError(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteAll(to, buffer.get(), static_cast<size_t>(n)))
            return false;
    }
}

// True when the folder holds an entry of exactly this name, byte for byte.
bool HasEntryNamed(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
        if (name == entry->d_name) {
            found = true;
            break;
        }
    ::closedir(dir);
    return found;
}

// The read-only attribute: permission bits that grant write access to nobody.
bool HasNoWriteBit(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// What DeleteFile checks before it unlinks: an entry that is no folder and not read-only (a
// link is never read-only itself).
bool MayDelete(const std::string& p) {
    struct stat st;
    if (p.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return false;
    }
    if (::lstat(p.c_str(), &st) != 0) {
        RecordError(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        RecordFailure(FailureCause::IsFolder);
        return false;
    }
    if (!S_ISLNK(st.st_mode) && HasNoWriteBit(st.st_mode)) {
        RecordFailure(FailureCause::ReadOnlyFile);
        return false;
    }
    return true;
}

// What CopyFile checks of the target, given the source it opened: a file there may be replaced
// only when it is neither a folder, nor the source itself, nor read-only, and has exactly the
// target's name.
bool MayCopyOnto(const struct stat& src, const std::string& to) {
    struct stat dst;
    if (::stat(to.c_str(), &dst) != 0)
        return true;
    FailureCause refused = FailureCause::None;
    if (S_ISDIR(dst.st_mode))
        refused = FailureCause::TargetIsFolder;
    else if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        refused = FailureCause::SameFile; // copying a file onto itself would only destroy it
    else if (HasNoWriteBit(dst.st_mode))
        refused = FailureCause::TargetReadOnly; // never replaced, as it is never deleted
    // On a folder that ignores letter case (a USB stick) the target name can find a file of
    // another name, such as a picture copied there a moment before; only a file of exactly this
    // name is replaced.
    else if (!HasEntryNamed(FolderOf(to), NameOf(to)))
        refused = FailureCause::NameTaken;
    if (refused == FailureCause::None)
        return true;
    RecordFailure(refused);
    return false;
}

// What RenameNoReplace checks of the source: an entry that is not a folder (a folder that took
// a file's name is not the picture).
bool MayRenameFrom(const std::string& from) {
    struct stat src;
    if (::lstat(from.c_str(), &src) != 0) {
        RecordError(errno);
        return false;
    }
    if (S_ISDIR(src.st_mode)) {
        RecordFailure(FailureCause::IsFolder);
        return false;
    }
    return true;
}

// The same name in the same folder (by device and inode, so other spellings of the folder
// count too).
bool IsSameEntry(const std::string& a, const std::string& b) {
    struct stat aDir;
    struct stat bDir;
    return NameOf(a) == NameOf(b) && ::stat(FolderOf(a).c_str(), &aDir) == 0 &&
           ::stat(FolderOf(b).c_str(), &bDir) == 0 && aDir.st_dev == bDir.st_dev &&
           aDir.st_ino == bDir.st_ino;
}

// The files of `leaveOut` an entry is, by itself or, for a link, by what it points to. The inode
// in the entry rules out all others without a look at the file.
bool IsLeftOut(DIR* dir, const dirent* entry, const struct stat* followed,
               const std::vector<FileId>& leaveOut) {
    const auto matches = [&](const struct stat& st) {
        const FileId id{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
        return std::find(leaveOut.begin(), leaveOut.end(), id) != leaveOut.end();
    };
    if (followed && matches(*followed))
        return true;
    const auto inode = static_cast<std::uint64_t>(entry->d_ino);
    if (std::none_of(leaveOut.begin(), leaveOut.end(),
                     [&](const FileId& id) { return id.inode == inode; }))
        return false;
    struct stat st;
    return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && matches(st);
}

std::optional<FileId> IdOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

Failure LastFailure() {
    return lastFailure;
}

void ClearFailure() {
    lastFailure = Failure();
}

void RecordFailure(FailureCause cause, int error) {
    lastFailure = Failure{cause, error};
}

void RecordError(int error) {
    lastFailure = FailureFromError(error);
}

Failure FailureFromError(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return {FailureCause::NoPermission, error};
    case ENOSPC:
    case EDQUOT:
        return {FailureCause::DiskFull, error};
    case EROFS:
        return {FailureCause::ReadOnlyFileSystem, error};
    case EEXIST:
    case ENOTEMPTY:
        return {FailureCause::NameTaken, error};
    case ENOENT:
        return {FailureCause::Vanished, error};
    case EISDIR:
        return {FailureCause::IsFolder, error};
    default:
        return {FailureCause::System, error};
    }
}

std::vector<Text> ListFileNames(const Text& folder, const std::vector<FileId>& leaveOut) {
    std::vector<Text> names = ReadFileNames(folder, leaveOut, nullptr);
    std::sort(names.begin(), names.end(),
              [](const Text& a, const Text& b) { return NaturalCompare(a, b) < 0; });
    return names;
}

std::vector<Text> ReadFileNames(const Text& folder, const std::vector<FileId>& leaveOut,
                                const std::atomic<bool>* cancel) {
    std::vector<Text> names;
    const std::string path = folder.isEmpty() ? std::string(".") : TextToPath(folder);
    if (path.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return names;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        RecordError(errno);
        return names;
    }
    while (!(cancel && cancel->load(std::memory_order_relaxed))) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                RecordError(errno);
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (entry->d_type == DT_DIR)
            continue;
        struct stat followed;
        bool haveFollowed = false;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            haveFollowed = ::fstatat(::dirfd(dir), name, &followed, 0) == 0;
            if (haveFollowed && S_ISDIR(followed.st_mode))
                continue;
        }
        if (!leaveOut.empty() &&
            IsLeftOut(dir, entry, haveFollowed ? &followed : nullptr, leaveOut))
            continue;
        if (std::optional<Text> text = TextFromPath(name))
            names.push_back(std::move(*text));
    }
    ::closedir(dir);
    return names;
}

Text FolderOfPath(const Text& path) {
    return TextFromPath(FolderOf(TextToPath(path))).value_or(Text());
}

QByteArray ReadWholeFile(const Text& path) {
    struct stat st;
    Fd fd = OpenRegularForReading(OsPath(path), &st);
    if (!fd.valid())
        return QByteArray();
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        if (n == 0)
            break;
        data.append(chunk, n);
    }
    return data;
}

std::optional<std::uint64_t> FileSizeBytes(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    if (p.empty() || ::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// A copy's named temporary file (where the file system has no unnamed files): this prefix and
// six characters of mkostemp, locked while it is written, so that a copy left by a killed run
// can be told from one being written.
constexpr std::string_view kTempPrefix = ".pf-copy-";
constexpr std::size_t kTempNameLength = kTempPrefix.size() + 6;
// A file written within this time may still be on its way, whatever its lock says.
constexpr time_t kLeftoverAgeSeconds = 60;

bool IsTempName(std::string_view name) {
    return name.size() == kTempNameLength && name.substr(0, kTempPrefix.size()) == kTempPrefix;
}

// Removes the temporary copies a killed run left in the folder, once per folder and process.
void RemoveLeftoversOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(folder).second)
            return;
    }
    const std::optional<Text> text = TextFromPath(folder);
    if (text)
        RemoveLeftoverCopies(*text);
}

// A named temporary file in the folder, locked for as long as it stays open.
Fd MakeLockedTemp(const std::string& folder, std::string* path) {
    *path = folder + "/" + std::string(kTempPrefix) + "XXXXXX";
    Fd fd(::mkostemp(path->data(), O_CLOEXEC));
    if (fd.valid())
        ::flock(fd.get(), LOCK_EX);
    return fd;
}

} // namespace

bool DeleteFile(const Text& path, const FileStamp* measured) {
    const std::string p = OsPath(path);
    if (!MayDelete(p) || !PathMatchesMeasured(p, measured))
        return false;
    if (::unlink(p.c_str()) != 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

// The source of a copy, opened and still the file that was measured, with the target's path for
// the system. Invalid (the cause recorded) when a path names nothing, the source does not open
// as a regular file, or it changed since it was measured.
struct CopySource {
    std::string to;
    struct stat st {};
    Fd in;
};
CopySource OpenCopySource(const Text& source, const Text& target, const FileStamp* measured) {
    CopySource copy;
    const std::string from = OsPath(source);
    copy.to = OsPath(target);
    if (from.empty() || copy.to.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return copy;
    }
    Fd in = OpenRegularForReading(from, &copy.st);
    if (in.valid() && MatchesMeasured(copy.st, measured))
        copy.in = std::move(in);
    return copy;
}

bool CopyFile(const Text& source, const Text& target, const FileStamp* measured) {
    CopySource copy = OpenCopySource(source, target, measured);
    if (!copy.in.valid())
        return false;
    const std::string& to = copy.to;
    const struct stat& src = copy.st;
    Fd& in = copy.in;
    if (!MayCopyOnto(src, to))
        return false;

    // Write beside the target under a temporary name, then put it in place in one step. The
    // temporary name is short, so a target whose name is near the length limit can be copied.
    std::string temp;
    RemoveLeftoversOnce(FolderOf(to));
    Fd out = MakeLockedTemp(FolderOf(to), &temp);
    if (!out.valid()) {
        RecordError(errno);
        return false;
    }
    bool ok = CopyContent(in.get(), out.get(), src.st_size);
    // The permission bits follow the source where the file system can hold them (FAT cannot,
    // and the copy is no less complete for that).
    if (ok)
        ::fchmod(out.get(), src.st_mode & 07777);
    // The target may have become the source itself meanwhile (a folder link swapped in).
    struct stat dst;
    if (ok && ::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev &&
        dst.st_ino == src.st_ino) {
        RecordFailure(FailureCause::SameFile);
        ok = false;
    }
    if (ok)
        RunBeforePlacing(to);
    if (ok && ::rename(temp.c_str(), to.c_str()) != 0) {
        RecordError(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool RenameNoReplace(const Text& source, const Text& target, const FileStamp* measured) {
    const std::string from = OsPath(source);
    const std::string to = OsPath(target);
    if (from.empty() || to.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return false;
    }
    if (!MayRenameFrom(from) || !PathMatchesMeasured(from, measured))
        return false;
    // The same entry under its own name: nothing to do, and the file bears the name already.
    if (IsSameEntry(from, to))
        return true;
    RunBeforePlacing(to);

    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        RecordError(errno);
        return false;
    }
    // A file system without the no-replace rename: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        RecordError(errno);
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        RecordError(errno);
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

int RemoveLeftoverCopies(const Text& folder) {
    const std::string path = OsPath(folder);
    DIR* dir = path.empty() ? nullptr : ::opendir(path.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempName(entry->d_name))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || now - st.st_mtime < kLeftoverAgeSeconds)
            continue;
        // Unlocked: no running copy holds it. Removed only while the name is still that file.
        Fd fd(
            ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held;
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstat(fd.get(), &held) == 0 && held.st_ino == st.st_ino &&
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_ino == held.st_ino && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool StillAsStamped(const Text& path, const FileStamp& stamp) {
    const std::string p = OsPath(path);
    if (p.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return false;
    }
    return PathMatchesMeasured(p, &stamp);
}

void SetBeforePlacingHook(std::function<void(const Text& target)> hook) {
    BeforePlacing() = std::move(hook);
}

bool CopyFileNoReplace(const Text& source, const Text& target, const FileStamp* measured) {
    CopySource copy = OpenCopySource(source, target, measured);
    if (!copy.in.valid())
        return false;
    const std::string& to = copy.to;
    const struct stat& src = copy.st;
    Fd& in = copy.in;
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) {
        RecordFailure(S_ISDIR(existing.st_mode) ? FailureCause::TargetIsFolder
                                                : FailureCause::NameTaken);
        return false;
    }
    const std::string folder = FolderOf(to);
    RemoveLeftoversOnce(folder);
    // An unnamed file has no name a kill could leave behind; it gets one only when linked.
    Fd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string temp;
    if (!out.valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            RecordError(errno);
            return false;
        }
        out = MakeLockedTemp(folder, &temp);
        if (!out.valid()) {
            RecordError(errno);
            return false;
        }
    }
    bool ok = CopyContent(in.get(), out.get(), src.st_size);
    if (ok) {
        // The permission bits follow the source where the file system can hold them.
        ::fchmod(out.get(), src.st_mode & 07777);
        if (::fsync(out.get()) != 0) {
            RecordError(errno);
            ok = false;
        }
    }
    if (ok) {
        RunBeforePlacing(to);
        int placed = -1;
        if (temp.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(out.get());
            placed = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
        } else {
            placed = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD,
                                                to.c_str(), RENAME_NOREPLACE));
            if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // No no-replace rename here either: a hard link cannot replace a file.
                placed = ::link(temp.c_str(), to.c_str());
            } else if (placed == 0) {
                temp.clear();
            }
        }
        if (placed != 0) {
            RecordError(errno);
            ok = false;
        }
    }
    if (!temp.empty())
        ::unlink(temp.c_str());
    if (ok)
        SyncFolder(folder);
    return ok;
}

std::optional<FileStamp> StampOf(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    if (p.empty() || ::stat(p.c_str(), &st) != 0)
        return std::nullopt;
    return StampFrom(st);
}

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const Text& path) {
    struct stat st;
    Fd fd = OpenRegularForReading(OsPath(path), &st);
    if (!fd.valid())
        return std::nullopt;
    return ReadOnlyFile(fd.release(), StampFrom(st));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stamp_(other.stamp_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        stamp_ = other.stamp_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t ReadOnlyFile::readAt(std::int64_t offset, char* data, std::int64_t n) const {
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, data + done, static_cast<size_t>(n - done), offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool SameFile(const Text& a, const Text& b) {
    const std::string x = OsPath(a);
    const std::string y = OsPath(b);
    struct stat sa;
    struct stat sb;
    return !x.empty() && !y.empty() && ::stat(x.c_str(), &sa) == 0 && ::stat(y.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FileId> IdentityOf(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool FlushFile(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty())
        return false;
    const Fd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return file.valid() && ::fsync(file.get()) == 0 && SyncFolder(FolderOf(p));
}

bool Exists(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}

bool IsFolder(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WouldDelete(const Text& path) {
    return MayDelete(OsPath(path));
}

bool WouldCopy(const Text& source, const Text& target) {
    const std::string from = OsPath(source);
    const std::string to = OsPath(target);
    if (from.empty() || to.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return false;
    }
    struct stat src;
    return OpenRegularForReading(from, &src).valid() && MayCopyOnto(src, to) &&
           FolderTakesName(target);
}

bool IsRenameSource(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return false;
    }
    return MayRenameFrom(p);
}

bool SameEntry(const Text& a, const Text& b) {
    const std::string x = OsPath(a);
    const std::string y = OsPath(b);
    return !x.empty() && !y.empty() && IsSameEntry(x, y);
}

bool FolderTakesName(const Text& path) {
    const std::string p = OsPath(path);
    const std::string name = NameOf(p);
    if (p.empty() || name.empty()) {
        RecordFailure(FailureCause::NameNotAllowed);
        return false;
    }
    const std::string folder = FolderOf(p);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit > 0 && name.size() > static_cast<size_t>(limit)) {
        RecordError(ENAMETOOLONG);
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

std::optional<Text> RunningProgramPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return std::nullopt;
    return TextFromPath(std::string(buffer, static_cast<size_t>(n)));
}

std::optional<FileId> RunningProgramId() {
    struct stat st;
    if (::stat("/proc/self/exe", &st) != 0)
        return std::nullopt;
    return IdOf(st);
}

std::optional<FileId> RegularFileId(const Text& path) {
    const std::string p = OsPath(path);
    struct stat st;
    if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return IdOf(st);
}

int FolderError(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty())
        return ENOENT;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int EntryError(const Text& path) {
    const std::string p = OsPath(path);
    if (p.empty())
        return ENOENT;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? 0 : errno;
}

} // namespace fsys

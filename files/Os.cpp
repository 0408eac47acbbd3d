/*
 * Gives the core's file code its system-level helpers: Fd closes the descriptor it holds when it
 * goes, OsPath turns a text into path bytes, FolderOf and NameOf split a path at its last slash,
 * and WriteAll and SyncFolder wrap write and fsync.
 */
#include "files/Os.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "files/FileSystem.h"

namespace fsys {

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string OsPath(const Text& path) {
    return path.isEmpty() ? std::string() : TextToPath(path);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "a/b" gives "a"; "/x" gives "/", since substr(0, 0) would leave an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop moves data on by n and writes the
        // rest.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RecordError(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed open gives false without calling fsync; the descriptor closes when fd goes out of
    // scope.
    return fd.valid() && ::fsync(fd.get()) == 0;
}

} // namespace fsys

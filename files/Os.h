#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "text/Text.h"

// What the core's file code shares to call the operating system: an owned file descriptor, the
// path bytes the system takes for a text, the folder and name parts of such a path, and whole
// writes. Only .cpp files of the core that call the system include it; the rest of the program
// goes through FileSystem.h and FileRecords.h.
namespace fsys {

// An open file descriptor, closed when it goes. It moves (taking the descriptor along), so it
// can be returned and kept without duplicating the descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A path for the operating system. The empty path and one the text cannot name give "", which
// every call refuses.
std::string OsPath(const Text& path);

// The folder a path lies in: "." for a bare name, "/" for an entry of the root.
std::string FolderOf(const std::string& path);

// The last part of a path, after its last "/".
std::string NameOf(const std::string& path);

// Writes all the bytes, again after an interruption by a signal. On failure the errno is
// recorded as the cause (see RecordError) and false returned; part of the bytes may be written.
bool WriteAll(int fd, const char* data, std::size_t size);

// Writes a folder's entries through to the disk, so that a name made in it survives a crash.
bool SyncFolder(const std::string& folder);

} // namespace fsys

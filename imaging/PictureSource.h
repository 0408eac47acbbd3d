#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QIODevice>

#include "files/FileSystem.h"

// The bytes of one picture file, read where they are: from a buffer in memory, or from an open
// file piece by piece, so that a decoder takes only the bytes it needs and a huge file costs no
// memory. A read error is remembered: the caller then treats the file as unreadable, as a failed
// whole-file read would be.
class PictureSource {
public:
    explicit PictureSource(QByteArray bytes);
    explicit PictureSource(fsys::ReadOnlyFile file);

    std::int64_t size() const { return size_; }
    // Up to n bytes from offset; fewer at the end, -1 (and failed() from then on) on a read error
    // or once the reading was cancelled.
    std::int64_t readAt(std::int64_t offset, char* data, std::int64_t n);
    // The first n bytes, or fewer when the source is shorter.
    QByteArray head(std::int64_t n);
    bool failed() const { return failed_; }

    // Reading stops (every read fails) once this flag is set: a decoder then gives up at its next
    // read. The flag must outlive the source.
    void setCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

private:
    // Small reads of a file are served from the block last read, so that a decoder reading a
    // byte at a time makes no system call per byte.
    static constexpr std::int64_t kBlock = 64 * 1024;

    QByteArray bytes_;
    std::optional<fsys::ReadOnlyFile> file_;
    QByteArray block_;
    std::int64_t blockStart_ = -1;
    std::int64_t size_ = 0;
    bool failed_ = false;
    const std::atomic<bool>* cancel_ = nullptr;
};

// A random-access, read-only device over a picture source, for Qt's image readers.
class PictureSourceDevice : public QIODevice {
public:
    explicit PictureSourceDevice(PictureSource& source);
    bool isSequential() const override { return false; }
    qint64 size() const override { return source_.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PictureSource& source_;
};

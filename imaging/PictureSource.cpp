/*
 * Reads a picture's bytes either by copying from the memory buffer or from the file, where reads
 * under one block come from a cached block aligned to a multiple of kBlock and larger reads go
 * straight to the file. A read error or cancellation sets failed_, after which every read returns
 * -1. PictureSourceDevice passes Qt's reads at its position to the same readAt.
 */
#include "imaging/PictureSource.h"

#include <algorithm>
#include <cstring>

PictureSource::PictureSource(QByteArray bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

PictureSource::PictureSource(fsys::ReadOnlyFile file)
    : file_(std::move(file)), size_(file_->size()) {}

std::int64_t PictureSource::readAt(std::int64_t offset, char* data, std::int64_t n) {
    // Checked before the arguments, so once failed even an empty or out-of-range read gives -1.
    if (failed_ || cancelled()) {
        failed_ = true;
        return -1;
    }
    if (offset < 0 || n < 0)
        return -1;
    if (offset >= size_ || n == 0)
        return 0;
    const std::int64_t wanted = std::min(n, size_ - offset);
    if (!file_) {
        std::memcpy(data, bytes_.constData() + offset, static_cast<size_t>(wanted));
        return wanted;
    }
    if (wanted >= kBlock) {
        const std::int64_t got = file_->readAt(offset, data, wanted);
        if (got < 0)
            failed_ = true;
        return got;
    }
    std::int64_t done = 0;
    while (done < wanted) {
        const std::int64_t at = offset + done;
        if (blockStart_ < 0 || at < blockStart_ || at >= blockStart_ + block_.size()) {
            block_.resize(kBlock);
            // Example: at 70000 gives start 65536, so later small reads up to 131071 need no file
            // read.
            const std::int64_t start = at - at % kBlock;
            const std::int64_t got = file_->readAt(start, block_.data(), kBlock);
            if (got < 0) {
                failed_ = true;
                blockStart_ = -1;
                return -1;
            }
            block_.resize(static_cast<qsizetype>(got));
            blockStart_ = start;
            if (at >= blockStart_ + got)
                break; // the file is shorter than it was
        }
        const std::int64_t inBlock =
            std::min<std::int64_t>(wanted - done, blockStart_ + block_.size() - at);
        std::memcpy(data + done, block_.constData() + (at - blockStart_),
                    static_cast<size_t>(inBlock));
        done += inBlock;
    }
    return done;
}

QByteArray PictureSource::head(std::int64_t n) {
    // A negative n gives an empty buffer, and a failed read truncates it to nothing.
    QByteArray out(static_cast<qsizetype>(std::max<std::int64_t>(0, std::min(n, size_))), '\0');
    const std::int64_t got = readAt(0, out.data(), out.size());
    out.truncate(static_cast<qsizetype>(std::max<std::int64_t>(got, 0)));
    return out;
}

PictureSourceDevice::PictureSourceDevice(PictureSource& source) : source_(source) {
    // Unbuffered: every read goes to the source at pos(), which keeps its own block.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 PictureSourceDevice::readData(char* data, qint64 maxSize) {
    const std::int64_t got = source_.readAt(pos(), data, maxSize);
    return got;
}

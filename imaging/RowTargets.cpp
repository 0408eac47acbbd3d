/*
 * Takes the pixel rows a decoder produces and builds an image from them. FullImageTarget copies
 * them into a QImage of the picture's own size and format, while ReducingTarget averages them into
 * the cells of a smaller preview. Each target is first given the picture size, row size and format
 * by begin, then filled by row and blank calls; ReducingTarget::take then makes the premultiplied
 * result. Large whole-picture decodes draw on a process-wide byte budget through
 * DecodeMemoryShare, which waits until its share fits and returns it when destroyed.
 */
#include "imaging/RowTargets.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "imaging/Decoders.h"

namespace {

// Only these formats differ from 4 bytes a pixel; any other format is read by PixelAt as one
// 32-bit QRgb.
int BytesPerPixel(QImage::Format format) {
    switch (format) {
    case QImage::Format_Grayscale8:
        return 1;
    case QImage::Format_Grayscale16:
        return 2;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
        return 8;
    default:
        return 4;
    }
}

// One pixel of a decoded row as non-premultiplied ARGB.
QRgb PixelAt(const uchar* pixels, int i, QImage::Format format) {
    // 16-bit channels keep their high byte, so a grey of 0xABCD gives 0xAB in each channel.
    // Premultiplied pixels are unpremultiplied because the reducer does its own alpha weighting.
    switch (format) {
    case QImage::Format_Grayscale8: {
        const int g = pixels[i];
        return qRgb(g, g, g);
    }
    case QImage::Format_Grayscale16: {
        const int g = reinterpret_cast<const quint16*>(pixels)[i] >> 8;
        return qRgb(g, g, g);
    }
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64: {
        const quint16* p = reinterpret_cast<const quint16*>(pixels) + 4 * i;
        const int alpha = format == QImage::Format_RGBX64 ? 255 : p[3] >> 8;
        return qRgba(p[0] >> 8, p[1] >> 8, p[2] >> 8, alpha);
    }
    case QImage::Format_RGB32:
        return reinterpret_cast<const QRgb*>(pixels)[i] | 0xFF000000u;
    case QImage::Format_ARGB32_Premultiplied:
        return qUnpremultiply(reinterpret_cast<const QRgb*>(pixels)[i]);
    default:
        return reinterpret_cast<const QRgb*>(pixels)[i];
    }
}

} // namespace

FullImageTarget::FullImageTarget() = default;
FullImageTarget::~FullImageTarget() = default;

bool FullImageTarget::begin(QSize picture, QSize rows, QImage::Format format) {
    picture_ = picture;
    // A decoder that offers reduced rows cannot fill a full-size image, so only rows of the
    // picture's size are accepted.
    if (rows != picture)
        return false;
    bytesPerPixel_ = BytesPerPixel(format);
    // Rows are padded to 4 bytes, as QImage stores them: 3 one-byte pixels wide and 10 high gives
    // (3+3)/4*4*10 = 40 bytes.
    const std::int64_t bytes =
        (std::int64_t(picture.width()) * bytesPerPixel_ + 3) / 4 * 4 * picture.height();
    if (!FitsSinglePictureLimit(bytes))
        return false;
    // The share is taken before the image is allocated, so any wait for the budget comes before
    // the memory is used. The target holds the share for its whole life.
    share_ = std::make_unique<DecodeMemoryShare>(bytes);
    image_ = QImage(picture, format);
    return !image_.isNull();
}

// Zeroes columns [x0,x1) of rows [y0,y1), clamped to the image.
void FullImageTarget::blank(int y0, int y1, int x0, int x1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, image_.width());
    if (x0 >= x1)
        return;
    for (int y = std::max(y0, 0); y < std::min(y1, image_.height()); ++y)
        std::memset(image_.scanLine(y) + size_t(x0) * bytesPerPixel_, 0,
                    size_t(x1 - x0) * bytesPerPixel_);
}

void FullImageTarget::row(int y, const uchar* pixels, int count, int x0, int step) {
    if (y < 0 || y >= image_.height() || count <= 0)
        return;
    uchar* line = image_.scanLine(y);
    // A step of 1 copies the row in one piece, cut at the right edge. Other steps place each pixel
    // step columns after the previous one.
    if (step == 1) {
        const int n = std::min(count, image_.width() - x0);
        std::memcpy(line + size_t(x0) * bytesPerPixel_, pixels, size_t(n) * bytesPerPixel_);
        return;
    }
    for (int i = 0, x = x0; i < count && x < image_.width(); ++i, x += step)
        std::memcpy(line + size_t(x) * bytesPerPixel_, pixels + size_t(i) * bytesPerPixel_,
                    size_t(bytesPerPixel_));
}

QSize ReducingTarget::wantedSize(QSize picture) const {
    return PlacePreview(picture.width(), picture.height(), area_.width(), area_.height()).size();
}

bool ReducingTarget::begin(QSize picture, QSize rows, QImage::Format format) {
    picture_ = picture;
    // The box size is computed here before it is bounded by the rows.
    out_ = PlacePreview(picture.width(), picture.height(), area_.width(), area_.height()).size();
    // Never larger than the rows themselves. A picture too thin to show keeps nothing, but
    // still decodes.
    out_ = out_.boundedTo(rows);
    if (out_.isEmpty() || rows.isEmpty()) {
        out_ = QSize();
        rows_ = QSize(0, 0);
        return true;
    }
    rows_ = rows;
    format_ = format;
    // Maps each source column to a cell by floor(x*outWidth/rowsWidth). Ten columns into 4 cells
    // give 0,0,0,1,1,2,2,2,3,3.
    column_.resize(size_t(rows.width()));
    for (int x = 0; x < rows.width(); ++x)
        column_[size_t(x)] = int(std::int64_t(x) * out_.width() / rows.width());
    // Gives the first source column of each cell, plus a sentinel of the row width. Walking
    // backwards leaves the lowest x, so the example gives 0,3,5,8,10.
    firstColumn_.assign(size_t(out_.width()) + 1, rows.width());
    for (int x = rows.width() - 1; x >= 0; --x)
        firstColumn_[size_t(column_[size_t(x)])] = x;
    // Each cell keeps four sums: alpha, and red, green and blue each weighted by alpha. count_
    // counts the source pixels that fall in each cell.
    sum_.assign(size_t(out_.width()) * out_.height() * 4, 0);
    count_.assign(size_t(out_.width()) * out_.height(), 0);
    converted_.resize(size_t(rows.width()));
    return true;
}

void ReducingTarget::row(int y, const uchar* pixels, int count, int x0, int step) {
    if (y < 0 || y >= rows_.height())
        return;
    // The output row is chosen the way columns are. The input is read at index i, while x gives
    // the column.
    const size_t outRow = size_t(std::int64_t(y) * out_.height() / rows_.height()) * out_.width();
    std::uint64_t* sums = sum_.data() + outRow * 4;
    std::uint32_t* counts = count_.data() + outRow;
    for (int i = 0, x = x0; i < count && x < rows_.width(); ++i, x += step) {
        const QRgb p = PixelAt(pixels, i, format_);
        const std::uint64_t a = qAlpha(p);
        const int c = column_[size_t(x)];
        std::uint64_t* s = sums + size_t(c) * 4;
        s[0] += a;
        s[1] += a * qRed(p);
        s[2] += a * qGreen(p);
        s[3] += a * qBlue(p);
        ++counts[c];
    }
}

void ReducingTarget::blank(int y0, int y1, int x0, int x1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, rows_.width());
    if (x0 >= x1)
        return;
    // Adds each cell's overlap with [x0,x1). In the example, blanking x 2 to 6 adds 1 to cell 0, 2
    // to cell 1 and 1 to cell 2.
    const int c0 = column_[size_t(x0)];
    const int c1 = column_[size_t(x1 - 1)];
    for (int y = std::max(y0, 0); y < std::min(y1, rows_.height()); ++y) {
        std::uint32_t* counts =
            count_.data() + size_t(std::int64_t(y) * out_.height() / rows_.height()) * out_.width();
        // Transparent pixels add nothing to the sums, only to how many pixels each cell holds.
        for (int c = c0; c <= c1; ++c)
            counts[c] += std::uint32_t(std::min(x1, firstColumn_[size_t(c) + 1]) -
                                       std::max(x0, firstColumn_[size_t(c)]));
    }
}

QImage ReducingTarget::take() {
    if (out_.isEmpty())
        return QImage();
    QImage out(out_, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    for (int y = 0; y < out_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out_.width(); ++x) {
            const size_t at = size_t(y) * out_.width() + x;
            const std::uint64_t n = count_[at];
            const std::uint64_t* s = sum_.data() + at * 4;
            // An empty cell, or one with only transparent pixels, stays fully transparent.
            if (n == 0 || s[0] == 0) {
                line[x] = 0;
                continue;
            }
            // Premultiplied: each colour is its alpha-weighted mean times the mean alpha. A cell
            // of one pixel (a picture not reduced) divides by a constant, which costs no division.
            if (n == 1) {
                line[x] = qRgba(int((s[1] + 127) / 255), int((s[2] + 127) / 255),
                                int((s[3] + 127) / 255), int(s[0]));
                continue;
            }
            const std::uint64_t d = 255 * n;
            // One opaque red 255 pixel with one transparent pixel gives s0=255, s1=65025 and n=2.
            // Red is then (65025+255)/510 = 128 and alpha is (255+1)/2 = 128.
            line[x] = qRgba(int((s[1] + d / 2) / d), int((s[2] + d / 2) / d),
                            int((s[3] + d / 2) / d), int((s[0] + n / 2) / n));
        }
    }
    // Releases the sums' memory once the image has been made.
    sum_ = {};
    count_ = {};
    return out;
}

namespace {

// Below this a whole-picture decode goes ahead without counting.
constexpr std::int64_t kSmallDecodeBytes = std::int64_t(4) << 20;

// The process-wide budget: the bytes held by all shares, guarded by mutex. released is signalled
// whenever a share is returned.
struct DecodeMemory {
    std::mutex mutex;
    std::condition_variable released;
    std::int64_t inUse = 0;
};

DecodeMemory& SharedDecodeMemory() {
    static DecodeMemory memory;
    return memory;
}

// What the shares of this thread add up to. A thread that already holds one does not wait for
// another (a multi-scan JPEG decoded whole takes two), so that two such threads can never wait
// for each other.
thread_local std::int64_t tHeldByThisThread = 0;

} // namespace

// Shares of up to 4 MiB take nothing. An unknown (negative) size takes the whole budget, and a
// larger size is capped at it. The call waits until nothing is held, this thread already holds a
// share, or the new share fits.
DecodeMemoryShare::DecodeMemoryShare(std::int64_t bytes) {
    if (bytes >= 0 && bytes <= kSmallDecodeBytes)
        return;
    const std::int64_t budget = SinglePictureLimitBytes();
    const std::int64_t share = bytes < 0 ? budget : std::min(bytes, budget);
    DecodeMemory& memory = SharedDecodeMemory();
    std::unique_lock lock(memory.mutex);
    memory.released.wait(lock, [&] {
        return memory.inUse == 0 || tHeldByThisThread > 0 || memory.inUse + share <= budget;
    });
    memory.inUse += share;
    held_ = share;
    tHeldByThisThread += share;
}

DecodeMemoryShare::~DecodeMemoryShare() {
    if (held_ == 0)
        return;
    DecodeMemory& memory = SharedDecodeMemory();
    {
        std::lock_guard lock(memory.mutex);
        memory.inUse -= held_;
    }
    tHeldByThisThread -= held_;
    // Wakes every waiter, since any of them may now fit.
    memory.released.notify_all();
}

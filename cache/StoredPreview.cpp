/*
 * Turns a PreviewPicture into a self-checking byte string for the cache, and back. The string is a
 * four-byte marker, the layout version and a CRC-32 of the body, followed by the body. The body
 * holds the flags and the picture's size, and, when there is an image, its format, dimensions,
 * resolution, colour table and zstd-compressed rows. Each row is stored as byte differences to the
 * pixel before. Decoding checks the marker, version and checksum, then every field against its
 * bounds and the given area, and gives nullopt on any mismatch.
 */
#include "cache/StoredPreview.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <zlib.h>
#include <zstd.h>

namespace {

constexpr char kMagic[4] = {'Y', 'L', 'P', 'V'};
// Decoding refuses any other version, so a change to the layout needs a new number or old entries
// would be misread.
constexpr std::uint32_t kLayoutVersion = 2;
// Only these two flag bits may be set; the decoder rejects any other.
constexpr std::uint32_t kFlagMovie = 1;
constexpr std::uint32_t kFlagImage = 2;
// Fast compression: storing a preview must cost little beside decoding the picture (about a
// millisecond less than zlib's fastest level, for smaller entries).
constexpr int kCompressionLevel = 1;

// Least significant byte first, matching Reader::u32: 0x01020304 is written as 04 03 02 01.
void PutU32(QByteArray& out, std::uint32_t v) {
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                           char((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

// Negative values pass through as their two's complement bits, so -1 becomes FF FF FF FF and
// Reader::i32 gives back -1.
void PutI32(QByteArray& out, std::int32_t v) {
    PutU32(out, static_cast<std::uint32_t>(v));
}

// Reads little-endian fields in order; a read past the end sets `bad` and gives 0.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
    std::uint32_t u32() {
        // Once bad is set, every later read gives 0, so a caller can check bad once after a group
        // of reads.
        if (bad || bytes_.size() - at_ < 4) {
            bad = true;
            return 0;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
        at_ += 4;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    QByteArrayView take(std::uint32_t n) {
        // The 64-bit compare keeps a length near 4 GiB from wrapping.
        if (bad || std::uint64_t(bytes_.size() - at_) < n) {
            bad = true;
            return {};
        }
        const QByteArrayView part = bytes_.sliced(at_, n);
        at_ += n;
        return part;
    }
    bool atEnd() const { return at_ == bytes_.size(); }
    bool bad = false;

private:
    QByteArrayView bytes_;
    qsizetype at_ = 0;
};

std::uint32_t Checksum(QByteArrayView bytes) {
    return std::uint32_t(::crc32(::crc32(0, nullptr, 0),
                                 reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// The bytes of one row without the padding QImage may add.
qsizetype RowBytes(const QImage& image) {
    // Rounds up to whole bytes: width 3 at depth 1 gives (3 + 7) / 8 = 1 byte, and width 10 at
    // depth 32 gives 40.
    return (qsizetype(image.width()) * image.depth() + 7) / 8;
}

bool IsIndexed(QImage::Format format) {
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB ||
           format == QImage::Format_Indexed8;
}

// Reads one byte per pixel, so it is only meaningful for Format_Indexed8, the only format it is
// used on.
int MaxIndex(const QImage& indexed) {
    int most = 0;
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar* row = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x)
            most = std::max(most, int(row[x]));
    }
    return most;
}

// The distance, in bytes, from a byte to the same byte of the pixel before it.
qsizetype PixelStep(const QImage& image) {
    // Depths below 8 give 1, so mono rows are differenced byte by byte, each byte holding eight
    // pixels. 24-bit pixels give 3 and 32-bit pixels give 4.
    return std::max(1, image.depth() / 8);
}

// Each byte of a row less the same byte of the pixel before: neighbouring pixels are alike, so
// the differences are small and compress far better. Undone by Accumulate.
void Differentiate(char* out, const uchar* row, qsizetype length, qsizetype step) {
    // The first step bytes are stored as they are, as the starting values for Accumulate.
    for (qsizetype x = 0; x < length; ++x)
        out[x] = char(x < step ? row[x] : uchar(row[x] - row[x - step]));
}

// Runs left to right, so each byte adds the byte before it that is already restored. Both sides
// wrap modulo 256: bytes 10, 5 are stored as 10, 251 and come back as 10, 5.
void Accumulate(char* row, qsizetype length, qsizetype step) {
    for (qsizetype x = step; x < length; ++x)
        row[x] =
            char(static_cast<unsigned char>(row[x]) + static_cast<unsigned char>(row[x - step]));
}

} // namespace

QByteArray EncodeStoredPreview(const PreviewPicture& preview) {
    QByteArray body;
    const QImage& image = preview.image;
    // Only whether the preview is a movie is stored, not the movie itself.
    std::uint32_t flags = preview.movie.isEmpty() ? 0 : kFlagMovie;
    if (!image.isNull())
        flags |= kFlagImage;
    PutU32(body, flags);
    PutI32(body, preview.size.width());
    PutI32(body, preview.size.height());
    if (!image.isNull()) {
        PutI32(body, static_cast<std::int32_t>(image.format()));
        PutI32(body, image.width());
        PutI32(body, image.height());
        PutI32(body, image.dotsPerMeterX());
        PutI32(body, image.dotsPerMeterY());
        const QList<QRgb> table = image.colorTable();
        // The table's length is written even when it is 0, so the decoder always reads this field.
        PutU32(body, std::uint32_t(table.size()));
        for (const QRgb colour : table)
            PutU32(body, colour);
        const qsizetype rowBytes = RowBytes(image);
        const qsizetype step = PixelStep(image);
        // Rows are packed without QImage's padding, so rawSize is exactly rowBytes times height.
        QByteArray raw(rowBytes * image.height(), Qt::Uninitialized);
        for (int y = 0; y < image.height(); ++y)
            Differentiate(raw.data() + y * rowBytes, image.constScanLine(y), rowBytes, step);
        QByteArray packed(qsizetype(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
        // One compression context per thread, kept: making one for each preview costs as much
        // as compressing it.
        thread_local const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(
            ZSTD_createCCtx(), ZSTD_freeCCtx);
        // A failed context or a compression error gives an empty array instead of a partial entry.
        if (!context)
            return QByteArray();
        const size_t packedSize =
            ZSTD_compressCCtx(context.get(), packed.data(), size_t(packed.size()), raw.constData(),
                              size_t(raw.size()), kCompressionLevel);
        if (ZSTD_isError(packedSize))
            return QByteArray();
        // The uncompressed size lets the decoder check it against the format and dimensions before
        // decompressing.
        PutU32(body, std::uint32_t(raw.size()));
        PutU32(body, std::uint32_t(packedSize));
        body.append(packed.constData(), qsizetype(packedSize));
    }
    // The header is built after the body so that the checksum covers the finished body.
    QByteArray out(kMagic, 4);
    PutU32(out, kLayoutVersion);
    PutU32(out, Checksum(body));
    out.append(body);
    return out;
}

// Gives the stored checksum from bytes 8 to 11 without checking the version or the body, or -1
// when the marker is missing or the input is too short.
std::int64_t StoredPreviewChecksum(QByteArrayView bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return -1;
    Reader header(bytes.sliced(8, 4));
    return header.u32();
}

std::optional<StoredPreview> DecodeStoredPreview(QByteArrayView bytes, QSize area) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return std::nullopt;
    // Bytes 4 to 11 are the version and then the checksum, read in that order.
    Reader header(bytes.sliced(4, 8));
    if (header.u32() != kLayoutVersion)
        return std::nullopt;
    const QByteArrayView body = bytes.sliced(12);
    // The whole body is verified before any field is trusted.
    if (header.u32() != Checksum(body))
        return std::nullopt;

    Reader in(body);
    StoredPreview out;
    const std::uint32_t flags = in.u32();
    const std::int32_t pictureWidth = in.i32();
    const std::int32_t pictureHeight = in.i32();
    // A picture with no size at all is (-1, -1), as QSize() is.
    if (in.bad || (flags & ~(kFlagMovie | kFlagImage)) != 0 || pictureWidth < -1 ||
        pictureHeight < -1)
        return std::nullopt;
    out.movie = (flags & kFlagMovie) != 0;
    out.preview.size = QSize(pictureWidth, pictureHeight);
    // With no image, nothing may follow the size.
    if ((flags & kFlagImage) == 0)
        return in.atEnd() ? std::optional(out) : std::nullopt;

    const std::int32_t format = in.i32();
    const std::int32_t width = in.i32();
    const std::int32_t height = in.i32();
    const std::int32_t dotsX = in.i32();
    const std::int32_t dotsY = in.i32();
    const std::uint32_t colours = in.u32();
    // A preview is never larger than its area; the format is one QImage knows.
    if (in.bad || format <= QImage::Format_Invalid || format >= QImage::NImageFormats ||
        width < 1 || height < 1 || width > area.width() || height > area.height() ||
        colours > 256 || (colours > 0 && !IsIndexed(QImage::Format(format))))
        return std::nullopt;
    QList<QRgb> table;
    for (std::uint32_t i = 0; i < colours; ++i)
        table.append(in.u32());
    const std::uint32_t rawSize = in.u32();
    const std::uint32_t packedSize = in.u32();
    // take sets bad when packedSize exceeds what is left, and atEnd rejects any trailing bytes.
    const QByteArrayView packed = in.take(packedSize);
    if (in.bad || !in.atEnd())
        return std::nullopt;

    // A null image here means the format or size could not be allocated.
    QImage image(width, height, QImage::Format(format));
    if (image.isNull())
        return std::nullopt;
    const qsizetype rowBytes = RowBytes(image);
    // rowBytes comes from the rebuilt image, so a format that disagrees with the stored data is
    // caught here.
    if (rawSize != std::uint64_t(rowBytes) * std::uint64_t(height))
        return std::nullopt;
    QByteArray raw(qsizetype(rawSize), Qt::Uninitialized);
    const size_t rawLength =
        ZSTD_decompress(raw.data(), size_t(raw.size()), packed.data(), size_t(packed.size()));
    // The decompressed length must match rawSize exactly; a short result would leave rows
    // uninitialised.
    if (ZSTD_isError(rawLength) || rawLength != rawSize)
        return std::nullopt;
    const qsizetype step = PixelStep(image);
    for (int y = 0; y < height; ++y) {
        char* row = raw.data() + y * rowBytes;
        Accumulate(row, rowBytes, step);
        std::memcpy(image.scanLine(y), row, size_t(rowBytes));
    }
    if (IsIndexed(image.format())) {
        // Every pixel must name a colour of the table, or drawing it would read past the table.
        const int needed = image.format() == QImage::Format_Indexed8 ? MaxIndex(image) + 1 : 2;
        if (table.size() < needed)
            return std::nullopt;
        image.setColorTable(table);
    }
    // The resolution is set last, on the finished image.
    image.setDotsPerMeterX(dotsX);
    image.setDotsPerMeterY(dotsY);
    out.preview.image = std::move(image);
    return out;
}

/*
 * Measures pictures. BMP bytes are read straight from their header, with no decode and no checks,
 * while any other bytes go through a size-only DecodePicture, whose failure gives a
 * value-initialised PictureSize. The width, height and ratio helpers each measure anew.
 */
#include "imaging/Dimensions.h"

#include <limits>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"

namespace {

// Offsets from the file's start. The info header follows the 14-byte file header, and a 12-byte
// core header holds 16-bit sides, putting its height at 20.
constexpr qsizetype kInfoHeaderSizeOffset = 14;
constexpr qsizetype kWidthOffset = 18;
constexpr qsizetype kHeightOffset = 22;
constexpr qsizetype kCoreHeightOffset = 20;
constexpr std::int32_t kCoreHeaderSize = 12;
constexpr std::int32_t kInfoHeaderSize = 40;

bool StartsWithBm(const QByteArray& picture) {
    return picture.size() >= 2 && picture[0] == 'B' && picture[1] == 'M';
}

// Up to `length` little-endian bytes from `offset`; bytes past the end count as zero.
std::int32_t ReadField(const QByteArray& bytes, qsizetype offset, int length = 4) {
    std::uint32_t value = 0;
    for (int i = 0; i < length && offset + i < bytes.size(); ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    // Four bytes keep their sign through the cast, while two bytes always read as 0 to 65535.
    return static_cast<std::int32_t>(value);
}

} // namespace

PictureSize ReadBmpSize(const QByteArray& bmp) {
    const std::int32_t headerSize = ReadField(bmp, kInfoHeaderSizeOffset);
    if (headerSize == kCoreHeaderSize)
        return {ReadField(bmp, kWidthOffset, 2), ReadField(bmp, kCoreHeightOffset, 2)};
    PictureSize size{ReadField(bmp, kWidthOffset), ReadField(bmp, kHeightOffset)};
    // A negative height (top-down rows) turns positive, so -100 gives 100. INT32_MIN, whose
    // negation would overflow, stays as it is.
    if (headerSize >= kInfoHeaderSize && size.height < 0 &&
        size.height != std::numeric_limits<std::int32_t>::min())
        size.height = -size.height;
    return size;
}

PictureSize MeasurePicture(const QByteArray& picture) {
    if (StartsWithBm(picture))
        return ReadBmpSize(picture);
    PictureSource source(picture);
    DecodeRequest request;
    request.mode = DecodeRequest::Mode::SizeOnly;
    return SizeOfDecoded(DecodePicture(source, request));
}

PictureSize SizeOfDecoded(const DecodedPicture& decoded) {
    if (!decoded.ok)
        return {};
    return {decoded.size.width(), decoded.size.height()};
}

// A height of 0 gives an infinite or NaN result.
double AspectRatioOf(PictureSize size) {
    return static_cast<double>(size.width) / static_cast<double>(size.height);
}

std::int32_t ReadPictureWidth(const QByteArray& picture) {
    return MeasurePicture(picture).width;
}

std::int32_t ReadPictureHeight(const QByteArray& picture) {
    return MeasurePicture(picture).height;
}

double AspectRatio(const QByteArray& picture) {
    return AspectRatioOf(MeasurePicture(picture));
}

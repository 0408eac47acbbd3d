#pragma once

#include <cstdint>

#include <QByteArray>

// Pixel width and height of a picture; 0 and 0 when the bytes are not a readable picture.
struct PictureSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const PictureSize&) const = default;
};

struct DecodedPicture;

// Width and height of the picture in these bytes, measured once. Bytes that begin with "BM" are
// read from their BMP header without decoding (see ReadBmpSize). Other pictures give the size
// that their BMP re-encoding (ToBmpImage, imaging/Reencode.h) carries: they are decoded (without
// keeping the rows) and measure their decoded size, or 0 by 0 when they do not decode. No BMP is
// built.
PictureSize MeasurePicture(const QByteArray& picture);
// The measure a decode gives: its size when it decoded, otherwise 0 by 0.
PictureSize SizeOfDecoded(const DecodedPicture& decoded);

// Width divided by height in IEEE double precision: a height of 0 gives +inf, -inf or NaN.
double AspectRatioOf(PictureSize size);

// The measures one at a time; each equals the matching part of MeasurePicture.
std::int32_t ReadPictureWidth(const QByteArray& picture);
std::int32_t ReadPictureHeight(const QByteArray& picture);
double AspectRatio(const QByteArray& picture);

// Width and height stored in a BMP file's header, without decoding. Fields are read
// little-endian at offsets 18 and 22; a buffer that ends inside a field gives the bytes that are
// there (unsigned), and nothing gives 0. Two layouts are read by their own rules: the 12-byte
// core header (16-bit width and height at 18 and 20), and top-down rows, stored as a negative
// height, which measure as high as the number of rows.
PictureSize ReadBmpSize(const QByteArray& bmp);

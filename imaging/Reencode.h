#pragma once

#include <cstdint>

#include <QByteArray>

#include "text/Text.h"

// The target formats of a re-encoding, by the numbers that callers pass.
enum class PictureFormat : std::int32_t { Bmp = 1, Jpeg = 2, Gif = 3, Tiff = 4, Png = 5 };

// Decodes a picture file (BMP, JPEG, PNG, GIF, TIFF or ICO, recognised by its leading bytes, the
// first frame, page or icon image; see DecodePicture) and encodes it as a complete file of the
// given format (1 to 5, see PictureFormat). On success the encoded bytes replace *result (when
// given) and the call returns true. When outputPath holds anything besides ASCII spaces and
// ideographic spaces (GBK 0xA1 0xA1), the bytes are also written to that file, replacing it whole;
// if that write fails the call fails. On failure (bytes not a readable picture, a format outside 1
// to 5, an encoder or file failure) the call returns false, *result is left as it was and no file
// changes. One call at a time: giflib's colour quantiser keeps its state in a global.
bool ReencodePicture(const QByteArray& picture, int format, const Text& outputPath = Text(),
                     QByteArray* result = nullptr);
inline bool ReencodePicture(const QByteArray& picture, PictureFormat format,
                            const Text& outputPath = Text(), QByteArray* result = nullptr) {
    return ReencodePicture(picture, static_cast<int>(format), outputPath, result);
}

// The picture as a BMP file: bytes that begin with "BM" unchanged, anything else re-encoded as
// BMP; empty when the bytes are not a readable picture.
QByteArray ToBmpImage(const QByteArray& picture);

// The UTF-16 little-endian code units of a GBK/GB18030 text, read up to its first zero byte,
// followed by a zero code unit unless dropTerminator is set. The empty text gives no bytes.
QByteArray TextToUtf16(const Text& text, bool dropTerminator = false);

#pragma once

#include <atomic>
#include <cstdint>

#include <QByteArray>

class PictureSource;
class RowTarget;

// The decoders of this library, each recognising its format by its leading bytes and decoding
// the primary image (an animation's first frame) row by row into a target.

// RIFF....WEBP.
bool IsWebp(PictureSource& source);
bool DecodeWebpRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel);
// An ISO base media file whose ftyp box names avif, avis, heic, heix, mif1 or msf1 as its major
// brand or a compatible one.
bool IsHeif(PictureSource& source);
bool DecodeHeifRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel);
// A JPEG XL codestream (FF 0A) or container (its 12-byte signature box).
bool IsJxl(PictureSource& source);
bool DecodeJxlRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel);

// Little-endian and big-endian numbers of a byte buffer.
inline std::uint32_t LeAt(const QByteArray& bytes, qsizetype at, int length) {
    std::uint32_t value = 0;
    for (int i = 0; i < length && at + i < bytes.size(); ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}
inline std::uint32_t BeAt(const QByteArray& bytes, qsizetype at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

#include "imaging/PreparedPicture.h"

// A preview as the cache stores it: the image's own pixels (every row, every format, its colour
// table and resolution) compressed without loss, the picture's size, and whether the file is
// played as a movie (its bytes are not stored: the file itself holds them). A checksum covers it
// all.
QByteArray EncodeStoredPreview(const PreviewPicture& preview);

// The checksum that stored bytes carry (of all that follows it), or -1 when they carry none.
std::int64_t StoredPreviewChecksum(QByteArrayView bytes);

// The preview back from stored bytes, which are not trusted: anything that does not check out
// (checksum, sizes, format, an image larger than `area`) gives nothing.
struct StoredPreview {
    PreviewPicture preview;
    bool movie = false;
};
std::optional<StoredPreview> DecodeStoredPreview(QByteArrayView bytes, QSize area);

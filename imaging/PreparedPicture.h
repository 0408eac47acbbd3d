#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSize>

#include "files/FileSystem.h"
#include "imaging/Dimensions.h"
#include "text/Text.h"

// The area inside the preview box's border that a picture is placed in.
inline constexpr QSize kPreviewArea(254, 158);

// What the preview box shows for a picture file's bytes.
struct PreviewPicture {
    QImage image;     // the picture at the size it is drawn (its own size when it fits)
    QSize size;       // the picture's own size, by which it is placed
    QByteArray movie; // an animated GIF's bytes, which the box plays; empty for a still picture

    bool isEmpty() const { return image.isNull() && movie.isEmpty(); }
    std::int64_t bytes() const { return image.sizeInBytes() + movie.size(); }
};

// What the preview shows for these bytes (a file's whole content): a picture decoded at the
// size it is drawn, or nothing for bytes that are no picture the program reads.
PreviewPicture PreparePreview(const QByteArray& bytes, QSize area = kPreviewArea);

// One picture file read, decoded once for the preview and measured: everything a walk over the
// list needs of the file itself. It depends on the file alone, never on the window, so it can be
// prepared ahead on another thread; and it is exactly what reading the file whole and then
// previewing and measuring those bytes would give.
struct PreparedPicture {
    Text path;
    // The file as it was read; nothing when the path named no readable file.
    std::optional<fsys::FileStamp> stamp;
    PictureSize size;       // as MeasurePicture of the file's bytes
    PreviewPicture preview; // as PreparePreview of the file's bytes
    // False when the file was only measured (MeasurePictureFile): the preview was not prepared.
    bool previewed = false;

    std::int64_t bytes() const { return preview.bytes(); }
};

// Reads, decodes and measures the file at path. A path that names no readable regular file,
// and a file that cannot be read to the end, give what empty bytes give: 0 by 0 and no preview.
// Setting `cancel` makes a running preparation stop early; its result then does not count.
PreparedPicture PreparePicture(const Text& path, const std::atomic<bool>* cancel = nullptr);

// The same reading and measuring without the preview: the size is exactly PreparePicture's, the
// preview stays empty. For walks that only judge pictures.
PreparedPicture MeasurePictureFile(const Text& path, const std::atomic<bool>* cancel = nullptr);

// True while the path still names the very file, unchanged, that the picture was prepared from
// (or still names no file, when it named none).
bool IsStillCurrent(const PreparedPicture& picture);

// A memory of files prepared before, which PreparePicture and MeasurePictureFile ask first, so
// that a file unchanged since is not decoded again. What it recalls must be exactly what
// preparing that file afresh gives; anything it is unsure of, it does not recall. Every method
// may be called on several threads at once, and none may fail: a memory that cannot answer or
// keep something simply does not.
class PreparedPictureMemory {
public:
    struct Recalled {
        PictureSize size;
        PreviewPicture preview; // with no movie bytes: `movie` says whether the file is played
        bool movie = false;
    };

    virtual ~PreparedPictureMemory() = default;
    // What preparing the file at path, as it is now (its stamp, taken when it was opened), gave
    // for a preview of `area`; an empty area asks for the size alone.
    virtual std::optional<Recalled> recall(const Text& path, const fsys::FileStamp& stamp,
                                           QSize area) = 0;
    // What preparing the file gave. `openedAtNs` is the real time just before it was opened.
    virtual void remember(const Text& path, const fsys::FileStamp& stamp, QSize area,
                          const PictureSize& size, const PreviewPicture& preview,
                          std::int64_t openedAtNs) = 0;
    // The file at path has gone (deleted, moved away, replaced): nothing of it is kept.
    virtual void forget(const Text& path) = 0;
};

// The memory the preparations ask, or none (the default). Set it before any preparation runs;
// it must outlive them all.
void SetPreparedPictureMemory(PreparedPictureMemory* memory);
PreparedPictureMemory* CurrentPreparedPictureMemory();
// Tells the memory, if any, that the file at path has gone.
void ForgetPreparedPicture(const Text& path);

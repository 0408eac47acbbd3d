#include "imaging/PreparedPicture.h"

#include <ctime>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"

namespace {

std::atomic<PreparedPictureMemory*> g_memory{nullptr};

// An animated GIF plays in the box, which decodes its frames one at a time as they show. The player
// holds the file's bytes and two screens of 4 bytes a pixel (the frame shown and the one being
// built); a GIF for which these exceed this bound (about 30 megapixels) shows its first frame
// still, so that no file can make the box take more than that.
constexpr std::int64_t kMovieMemoryBound = std::int64_t(256) << 20;

bool MoviePlays(std::int64_t fileBytes, QSize screen) {
    return fileBytes + 2 * 4 * std::int64_t(screen.width()) * screen.height() <= kMovieMemoryBound;
}

struct Prepared {
    PictureSize size;
    PreviewPicture preview;
};

// Decodes for the preview, or only to measure when `area` is empty.
Prepared PrepareFrom(PictureSource& source, QSize area, const std::atomic<bool>* cancel) {
    Prepared out;
    const QByteArray head = source.head(26);
    if (head.isEmpty())
        return out;
    const bool bmp = head.startsWith("BM");
    // A BMP measures by its header alone: nothing to decode when no preview is wanted.
    if (bmp && area.isEmpty()) {
        out.size = ReadBmpSize(head);
        return source.failed() ? Prepared() : out;
    }
    DecodeRequest request;
    request.mode = area.isEmpty() ? DecodeRequest::Mode::SizeOnly : DecodeRequest::Mode::Preview;
    request.area = area;
    request.cancel = cancel;
    const DecodedPicture decoded = DecodePicture(source, request);
    // A BMP measures by its header alone, whether or not its pixels decode.
    out.size = bmp ? ReadBmpSize(head) : SizeOfDecoded(decoded);
    if (decoded.ok && !area.isEmpty()) {
        out.preview.image = decoded.image;
        out.preview.size = decoded.size;
        if (decoded.animated && MoviePlays(source.size(), decoded.size)) {
            QByteArray movie(static_cast<qsizetype>(source.size()), '\0');
            if (source.readAt(0, movie.data(), movie.size()) == movie.size())
                out.preview.movie = std::move(movie);
        }
    }
    // A file that could not be read to the end counts as unreadable, as a failed whole-file
    // read leaves no bytes at all.
    if (source.failed())
        return Prepared();
    return out;
}

} // namespace

PreviewPicture PreparePreview(const QByteArray& bytes, QSize area) {
    PictureSource source(bytes);
    return PrepareFrom(source, area, nullptr).preview;
}

namespace {

std::int64_t RealTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The picture as the memory recalls it. An animated GIF's bytes are read from the open file
// again, as preparing it does; false when they cannot be.
bool TakeRecalled(PreparedPictureMemory::Recalled recalled, const fsys::ReadOnlyFile& file,
                  PreparedPicture& picture) {
    if (recalled.movie) {
        // Only a file that preparing it would play: what the cache says is not trusted.
        if (!MoviePlays(file.size(), recalled.preview.size))
            return false;
        QByteArray movie(static_cast<qsizetype>(file.size()), '\0');
        if (file.readAt(0, movie.data(), movie.size()) != movie.size())
            return false;
        recalled.preview.movie = std::move(movie);
    }
    picture.size = recalled.size;
    picture.preview = std::move(recalled.preview);
    return true;
}

PreparedPicture PrepareFile(const Text& path, QSize area, const std::atomic<bool>* cancel) {
    PreparedPicture picture;
    picture.path = path;
    picture.previewed = !area.isEmpty();
    PreparedPictureMemory* const memory = g_memory.load();
    // Taken before the file is opened: the memory keeps only files whose last change is older
    // than this by a safe margin, so that a change after the opening shows in the stamp.
    const std::int64_t openedAt = memory ? RealTimeNs() : 0;
    std::optional<fsys::ReadOnlyFile> file = fsys::ReadOnlyFile::Open(path);
    if (!file) {
        // Nothing readable there (missing, a folder, a pipe): remember what the path names, so
        // that a file appearing there later is noticed.
        picture.stamp = fsys::StampOf(path);
        return picture;
    }
    picture.stamp = file->stamp();
    if (memory) {
        std::optional<PreparedPictureMemory::Recalled> recalled =
            memory->recall(path, *picture.stamp, area);
        if (recalled && TakeRecalled(std::move(*recalled), *file, picture))
            return picture;
    }
    PictureSource source(std::move(*file));
    Prepared prepared = PrepareFrom(source, area, cancel);
    picture.size = prepared.size;
    picture.preview = std::move(prepared.preview);
    // Kept only when the file was read to the end and the work was not cut short.
    if (memory && !source.failed() && !(cancel && cancel->load()))
        memory->remember(path, *picture.stamp, area, picture.size, picture.preview, openedAt);
    return picture;
}

} // namespace

PreparedPicture PreparePicture(const Text& path, const std::atomic<bool>* cancel) {
    return PrepareFile(path, kPreviewArea, cancel);
}

PreparedPicture MeasurePictureFile(const Text& path, const std::atomic<bool>* cancel) {
    return PrepareFile(path, QSize(), cancel);
}

bool IsStillCurrent(const PreparedPicture& picture) {
    return fsys::StampOf(picture.path) == picture.stamp;
}

void SetPreparedPictureMemory(PreparedPictureMemory* memory) {
    g_memory.store(memory);
}

PreparedPictureMemory* CurrentPreparedPictureMemory() {
    return g_memory.load();
}

void ForgetPreparedPicture(const Text& path) {
    if (PreparedPictureMemory* memory = g_memory.load())
        memory->forget(path);
}

// HEIC and AVIF: libheif reads the file through the picture source, decodes the primary image
// whole with the rotation, mirroring and crop of its header applied (as libheif shows it by
// default), and the rows are handed on from there.

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include <libheif/heif.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"
#include "moreformats/FormatDecoders.h"

namespace {

// The widest and tallest image libheif is allowed to take; larger ones are refused before any
// of their pixels are allocated.
constexpr int kMaxSide = 65535;
// The most bytes a pixel takes while libheif decodes and converts it: the decoded planes (three
// colour samples and alpha, two bytes each above 8 bits), the 8-bit RGBA it converts them to,
// and the copy that a rotation or mirroring makes.
constexpr std::int64_t kBytesPerPixel = 8 + 4 + 4;

struct Reader {
    PictureSource* source = nullptr;
    std::int64_t position = 0;
};

std::int64_t Position(void* userdata) {
    return static_cast<Reader*>(userdata)->position;
}

int Read(void* data, size_t size, void* userdata) {
    auto* reader = static_cast<Reader*>(userdata);
    if (std::int64_t(size) > reader->source->size() - reader->position)
        return 1;
    if (reader->source->readAt(reader->position, static_cast<char*>(data), std::int64_t(size)) !=
        std::int64_t(size))
        return 1;
    reader->position += std::int64_t(size);
    return 0;
}

int Seek(std::int64_t position, void* userdata) {
    auto* reader = static_cast<Reader*>(userdata);
    if (position < 0 || position > reader->source->size())
        return 1;
    reader->position = position;
    return 0;
}

heif_reader_grow_status WaitForFileSize(std::int64_t target, void* userdata) {
    return target <= static_cast<Reader*>(userdata)->source->size()
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader{1, Position, Read, Seek, WaitForFileSize};

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

} // namespace

bool IsHeif(PictureSource& source) {
    // The ftyp box: size, "ftyp", the major brand, a minor version, then compatible brands.
    const QByteArray head = source.head(16);
    if (head.size() < 16 || head.mid(4, 4) != "ftyp")
        return false;
    const std::int64_t boxSize = BeAt(head, 0);
    if (boxSize < 16)
        return false;
    const QByteArray box = source.head(std::min<std::int64_t>(boxSize, 4096));
    const auto isBrand = [](const QByteArray& brand) {
        for (const char* known : {"avif", "avis", "heic", "heix", "mif1", "msf1"})
            if (brand == known)
                return true;
        return false;
    };
    if (isBrand(box.mid(8, 4)))
        return true;
    for (qsizetype at = 16; at + 4 <= box.size(); at += 4)
        if (isBrand(box.mid(at, 4)))
            return true;
    return false;
}

bool DecodeHeifRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel) {
    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context)
        return false;
    heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
    // Tiles are decoded on the calling worker: the workers already use every core.
    heif_context_set_max_decoding_threads(context.get(), 0);
    Reader reader{&source, 0};
    if (heif_context_read_from_reader(context.get(), &kReader, &reader, nullptr).code !=
        heif_error_Ok)
        return false;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // HEVC and AV1 code a flat block in a small fraction of a bit, so the file's bytes bound no
    // honest size; the decode, which holds the whole image, is held to the memory limit instead.
    const std::int64_t bytes = std::int64_t(width) * height * kBytesPerPixel;
    if (!FitsSinglePictureLimit(bytes) || (cancel && cancel->load(std::memory_order_relaxed)))
        return false;
    const DecodeMemoryShare share(bytes);

    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        heif_decoding_options_alloc());
    if (!options)
        return false;
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, options.get())
            .code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    const QSize size(heif_image_get_width(image.get(), heif_channel_interleaved),
                     heif_image_get_height(image.get(), heif_channel_interleaved));
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || size.isEmpty() || source.failed())
        return false;
    if (!target.begin(size, size, QImage::Format_ARGB32))
        return false;
    std::vector<QRgb> line(size_t(size.width()));
    for (int y = 0; y < size.height(); ++y) {
        if (cancel && (y & 63) == 0 && cancel->load(std::memory_order_relaxed))
            return false;
        const uint8_t* p = plane + std::int64_t(y) * stride;
        for (int x = 0; x < size.width(); ++x, p += 4)
            line[size_t(x)] = qRgba(p[0], p[1], p[2], p[3]);
        target.row(y, reinterpret_cast<const uchar*>(line.data()), size.width(), 0, 1);
    }
    return true;
}

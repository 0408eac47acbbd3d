// TIFF pictures, the first page, decoded through libtiff's RGBA interface one band of strips or
// tiles at a time: a band holds one strip, or one row of tiles, never the whole picture (unless
// the file stores it as a single strip).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QtGlobal>

#include <tiffio.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"

namespace {

struct TiffInput {
    PictureSource* source = nullptr;
    std::int64_t position = 0;
};

tmsize_t ReadTiff(thandle_t handle, void* data, tmsize_t size) {
    auto* input = static_cast<TiffInput*>(handle);
    const std::int64_t got = input->source->readAt(input->position, static_cast<char*>(data),
                                                   static_cast<std::int64_t>(size));
    if (got < 0)
        return -1;
    input->position += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t WriteTiff(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<TiffInput*>(handle);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = input->position;
    else if (whence == SEEK_END)
        base = input->source->size();
    // Offsets are unsigned; a seek before the start is refused rather than wrapped.
    const std::uint64_t target = std::uint64_t(base) + offset;
    if (target > std::uint64_t(INT64_MAX))
        return toff_t(-1);
    input->position = std::int64_t(target);
    return target;
}

int CloseTiff(thandle_t) {
    return 0;
}

toff_t TiffSize(thandle_t handle) {
    return toff_t(static_cast<TiffInput*>(handle)->source->size());
}

int MapTiff(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapTiff(thandle_t, void*, toff_t) {}

// The most bytes one byte of a strip or tile can decode to under each compression, derived from
// the coding itself:
//   none: one; PackBits: 128 from a two-byte run, 64;
//   LZW: a code of at least 9 bits stands for a string of at most 4096 bytes, about 3641;
//   deflate: 258 bytes from a two-bit match, 1032;
//   JPEG: a block of 64 samples (of up to 16 bits) costs at least one bit, 1024;
//   any other scheme (LZMA, Zstandard, WebP, ...): 32768, Zstandard's largest run block per byte.
// CCITT fax codes are bounded per row instead (see FitsStoredBytes).
std::int64_t MaxExpansion(int compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 4096 * 8 / 9;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 1024;
    default:
        return 32768;
    }
}

bool IsFaxCoded(int compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// Every strip or tile lies inside the file, and its stored bytes could decode to what it must
// hold: an honest file always has them, a file that claims more pixels than its bytes could code
// is refused here, before any buffer is allocated for them.
bool FitsStoredBytes(TIFF* tiff, PictureSource& source, std::uint32_t height) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (count == 0)
        return false;
    std::uint32_t rowsPerStrip = height;
    if (!tiled) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    }
    const std::int64_t stripsPerPlane = (std::int64_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    const std::int64_t scanline = std::int64_t(TIFFScanlineSize64(tiff));
    const std::int64_t fullSize =
        tiled ? std::int64_t(TIFFTileSize64(tiff)) : std::int64_t(TIFFStripSize64(tiff));
    if (fullSize <= 0 || scanline <= 0)
        return false;
    const std::int64_t expansion = MaxExpansion(compression);
    for (std::uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
        const std::uint64_t stored = error ? 0 : TIFFGetStrileByteCountWithErr(tiff, i, &error);
        if (error || stored == 0 || offset > std::uint64_t(source.size()) ||
            stored > std::uint64_t(source.size()) - offset)
            return false;
        std::int64_t decoded = fullSize;
        std::int64_t rows = rowsPerStrip;
        if (!tiled && (i % stripsPerPlane) == stripsPerPlane - 1) {
            rows = height - (stripsPerPlane - 1) * std::int64_t(rowsPerStrip);
            decoded = std::int64_t(TIFFVStripSize64(tiff, std::uint32_t(rows)));
        }
        if (IsFaxCoded(compression)) {
            // Each row takes at least one bit, however plain.
            if (std::int64_t(stored) * 8 < rows)
                return false;
        } else if (std::int64_t(stored) * expansion < decoded) {
            return false;
        }
    }
    return true;
}

struct TiffState {
    TIFF* tiff = nullptr;
    TIFFRGBAImage image{};
    bool begun = false;
    TIFFOpenOptions* options = nullptr;
    ~TiffState() {
        if (begun)
            TIFFRGBAImageEnd(&image);
        if (tiff)
            TIFFClose(tiff);
        if (options)
            TIFFOpenOptionsFree(options);
    }
};

} // namespace

bool DecodeTiffRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel) {
    TiffInput input;
    input.source = &source;
    TiffState state;
    state.options = TIFFOpenOptionsAlloc();
    if (!state.options)
        return false;
    // No single allocation of libtiff's may exceed what one picture may take.
    TIFFOpenOptionsSetMaxSingleMemAlloc(state.options, tmsize_t(SinglePictureLimitBytes()));
    // "m": no memory mapping; "O": strip and tile positions read when asked for, so a directory
    // that claims millions of them costs nothing until they are checked.
    state.tiff = TIFFClientOpenExt("picture", "rmO", &input, ReadTiff, WriteTiff, SeekTiff,
                                   CloseTiff, TiffSize, MapTiff, UnmapTiff, state.options);
    if (!state.tiff)
        return false;
    TIFF* tiff = state.tiff;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
        width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        !FitsSinglePictureLimit(std::int64_t(width) * height * 4))
        return false;
    char message[1024];
    if (!TIFFRGBAImageOK(tiff, message) || !FitsStoredBytes(tiff, source, height))
        return false;
    if (!TIFFRGBAImageBegin(&state.image, tiff, 0, message))
        return false;
    state.begun = true;
    // Rows in the order they are stored: the orientation tag is not applied (as a JPEG's is not).
    state.image.req_orientation = state.image.orientation;

    // A band is one strip or one row of tiles: libtiff decodes each of them once.
    std::uint32_t band = height;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, height);
    const std::int64_t rasterBytes = std::int64_t(band) * width * 4;
    const std::int64_t stripBytes = TIFFIsTiled(tiff) ? std::int64_t(TIFFTileRowSize64(tiff)) * band
                                                      : std::int64_t(TIFFStripSize64(tiff));
    if (!FitsSinglePictureLimit(rasterBytes + stripBytes))
        return false;
    // A band that holds much of a large picture counts against the shared budget.
    const DecodeMemoryShare share(rasterBytes + stripBytes);

    const bool alpha = state.image.alpha != 0;
    const QSize size{int(width), int(height)};
    if (!target.begin(size, size,
                      alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32))
        return false;
    std::vector<std::uint32_t> raster(size_t(band) * width);
    std::vector<QRgb> line(width);
    for (std::uint32_t y = 0; y < height; y += band) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const std::uint32_t rows = std::min(band, height - y);
        state.image.row_offset = int(y);
        state.image.col_offset = 0;
        if (!TIFFRGBAImageGet(&state.image, raster.data(), width, rows) || source.failed())
            return false;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* in = raster.data() + size_t(r) * width;
            // libtiff's pixels are A B G R from the high byte down, alpha premultiplied.
            for (std::uint32_t x = 0; x < width; ++x)
                line[x] = qRgba(int(TIFFGetR(in[x])), int(TIFFGetG(in[x])), int(TIFFGetB(in[x])),
                                int(TIFFGetA(in[x])));
            target.row(int(y + r), reinterpret_cast<const uchar*>(line.data()), int(width), 0, 1);
        }
    }
    return true;
}

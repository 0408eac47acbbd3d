// PNG pictures, decoded row by row through libpng.

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <QSysInfo>

#include <png.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"

namespace {

struct PngReading {
    PictureSource* source = nullptr;
    std::int64_t position = 0;
    // Set once the image rows are read and libpng reads the chunks up to the end.
    bool readingEnd = false;
};

void ReadPngBytes(png_structp png, png_bytep data, size_t length) {
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    const std::int64_t left = reading->source->size() - reading->position;
    // Some writers leave out the last checksum of the file. Once the rows are read, a four-byte
    // read that the file can no longer fill is given the checksum of an empty IEND chunk, so
    // such a file still decodes.
    if (reading->readingEnd && length == 4 && left >= 0 && left < 4) {
        static const png_byte kEndCrc[4] = {0xAE, 0x42, 0x60, 0x82};
        std::memcpy(data, kEndCrc, 4);
        reading->position = reading->source->size();
        return;
    }
    const std::int64_t got = reading->source->readAt(
        reading->position, reinterpret_cast<char*>(data), static_cast<std::int64_t>(length));
    if (got != static_cast<std::int64_t>(length))
        png_error(png, "Read Error");
    reading->position += got;
}

[[noreturn]] void PngFailed(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Ancillary chunks whose content the program never uses; they are skipped unread, so that no
// chunk, whatever length it claims, makes the decoder allocate memory for it.
const png_byte kSkippedChunks[] = {'t', 'E', 'X', 't', 0,   'z', 'T', 'X', 't', 0,   'i', 'T',
                                   'X', 't', 0,   'i', 'C', 'C', 'P', 0,   's', 'P', 'L', 'T',
                                   0,   'e', 'X', 'I', 'f', 0,   'p', 'C', 'A', 'L', 0,   's',
                                   'C', 'A', 'L', 0,   'h', 'I', 'S', 'T', 0};

// The layout the rows are decoded into, and the bytes a whole picture of it takes; the same
// transformations are set whatever the target, so every target sees the same decode.
QImage::Format SetTransformations(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (colourType == PNG_COLOR_TYPE_GRAY && !transparency) {
        if (bitDepth == 16) {
            if (littleEndian)
                png_set_swap(png);
            return QImage::Format_Grayscale16;
        }
        png_set_expand_gray_1_2_4_to_8(png);
        return QImage::Format_Grayscale8;
    }
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    png_set_expand(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if (bitDepth == 16) {
        if (!alpha)
            png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
        if (littleEndian)
            png_set_swap(png);
        return alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
    }
    // QRgb in memory: blue, green, red, alpha on a little-endian machine.
    if (littleEndian)
        png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xFF, littleEndian ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    else if (!littleEndian)
        png_set_swap_alpha(png);
    return alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// Bytes of a whole decoded picture, counted at 32 bits a pixel or more, as Qt's readers count.
std::int64_t WholePictureBytes(std::int64_t width, std::int64_t height, int bitsPerPixel) {
    const std::int64_t bits = std::max(bitsPerPixel, 32);
    return ((width * bits + 31) / 32) * 4 * height;
}

// Deflate codes at most 258 bytes in two bits (a match of the longest length at the nearest
// distance), so a stream of n bytes inflates to at most about 1032 n: the image data of an
// honest PNG is never smaller than its pixels' bytes divided by that.
constexpr std::int64_t kDeflateMaxExpansion = 1032;

// The bytes of the image data (every IDAT chunk) of the PNG in the source, whose chunks are known
// to lie in it.
std::int64_t ImageDataBytes(PictureSource& source) {
    std::int64_t total = 0;
    std::int64_t at = 8;
    unsigned char header[8];
    while (at + 8 <= source.size()) {
        if (source.readAt(at, reinterpret_cast<char*>(header), 8) != 8)
            break;
        const std::int64_t length =
            std::int64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        if (std::memcmp(header + 4, "IDAT", 4) == 0)
            total += length;
        else if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        at += 12 + length;
    }
    return total;
}

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    ~PngState() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    }
};

// Everything that runs between setjmp and longjmp lives in this function and keeps no object
// with a destructor, so that an error jump skips nothing.
bool DecodeWithin(PngState& state, PngReading& reading, RowTarget& target,
                  std::vector<png_byte>& rowBuffer, const std::atomic<bool>* cancel) {
    png_structp png = state.png;
    png_infop info = state.info;
    if (setjmp(png_jmpbuf(png)))
        return false;

    png_set_read_fn(png, &reading, ReadPngBytes);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const std::int64_t fileBitsPerPixel =
        std::int64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    const QImage::Format format = SetTransformations(png, info);
    png_read_update_info(png, info);

    const int bitsPerPixel =
        (format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64) ? 64 : 32;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        !FitsSinglePictureLimit(WholePictureBytes(width, height, bitsPerPixel)))
        return false;
    // The image data must be able to inflate to every pixel the header claims.
    const std::int64_t pixelBytes = std::int64_t(width) * height * fileBitsPerPixel / 8;
    if ((ImageDataBytes(*reading.source) + 16) * kDeflateMaxExpansion < pixelBytes)
        return false;
    const QSize size{int(width), int(height)};
    if (!target.begin(size, size, format))
        return false;

    rowBuffer.resize(png_get_rowbytes(png, info));
    // Adam7 passes are read as the small pictures they are and their pixels put in place, so a
    // reduced target never needs whole rows of the full picture.
    const int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (columns == 0 || rows == 0)
            continue; // libpng skips an empty pass as well
        for (png_uint_32 r = 0; r < rows; ++r) {
            if (cancel && (r & 63) == 0 && cancel->load(std::memory_order_relaxed))
                return false;
            png_read_row(png, rowBuffer.data(), nullptr);
            const int y = int(interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r);
            const int x0 = int(interlaced ? PNG_COL_FROM_PASS_COL(0, pass) : 0);
            const int step = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
            target.row(y, rowBuffer.data(), int(columns), x0, step);
        }
    }
    reading.readingEnd = true;
    png_read_end(png, state.endInfo);
    return true;
}

} // namespace

bool DecodePngRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel) {
    PngState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarning);
    if (!state.png)
        return false;
    state.info = png_create_info_struct(state.png);
    state.endInfo = png_create_info_struct(state.png);
    if (!state.info || !state.endInfo)
        return false;
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    // Accepts the "too far back" distances some writers produce, as other viewers do.
    png_set_option(state.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                int(sizeof kSkippedChunks / 5));
    PngReading reading;
    reading.source = &source;
    std::vector<png_byte> rowBuffer;
    return DecodeWithin(state, reading, target, rowBuffer, cancel);
}

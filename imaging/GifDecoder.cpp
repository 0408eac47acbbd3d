// GIF pictures: the first frame placed on the logical screen, decoded line by line through
// giflib. The picture is the logical screen (that is its size; a side of 0 takes the first
// frame's extent instead); what the first frame leaves uncovered is transparent, and so are the
// lines of a frame whose data ends early. The screen itself is never allocated, so a small file
// that claims a large screen costs no more than its frame.

#include <algorithm>
#include <array>
#include <vector>

#include <gif_lib.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"

namespace {

// The most pixels one byte of a frame's data can code: an LZW code of at least 3 bits stands for
// at most 4096 of them. A frame larger than the bytes left in the file could code is refused
// before it is decoded; an honest GIF's data, even cut short, is far larger than that.
constexpr std::int64_t kLzwPixelsPerByte = 4096 * 8 / 3;

struct GifInput {
    PictureSource* source = nullptr;
    std::int64_t position = 0;
};

int ReadGif(GifFileType* gif, GifByteType* data, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const std::int64_t got =
        input->source->readAt(input->position, reinterpret_cast<char*>(data), length);
    if (got <= 0)
        return 0;
    input->position += got;
    return int(got);
}

struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        int error = 0;
        if (gif)
            DGifCloseFile(gif, &error);
    }
};

// The colours of the frame as ARGB: its own table, else the screen's, else a grey ramp. Indices
// beyond the table show its first colour, and the transparent index is fully transparent.
std::array<QRgb, 256> Palette(const GifFileType* gif, int transparent) {
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    std::array<QRgb, 256> colours{};
    for (int i = 0; i < 256; ++i)
        colours[size_t(i)] = qRgb(i, i, i);
    if (map && map->ColorCount > 0 && map->Colors) {
        const int count = std::min(map->ColorCount, 256);
        for (int i = 0; i < 256; ++i) {
            const GifColorType c = map->Colors[i < count ? i : 0];
            colours[size_t(i)] = qRgb(c.Red, c.Green, c.Blue);
        }
    }
    if (transparent >= 0 && transparent < 256)
        colours[size_t(transparent)] = 0;
    return colours;
}

// The screen row of the i-th stored line of an interlaced frame of h lines: every eighth from 0,
// every eighth from 4, every fourth from 2, then every second from 1.
int InterlacedRow(int i, int h) {
    const int pass1 = (h + 7) / 8;
    const int pass2 = (h + 3) / 8;
    const int pass3 = (h + 1) / 4;
    if (i < pass1)
        return i * 8;
    i -= pass1;
    if (i < pass2)
        return 4 + i * 8;
    i -= pass2;
    if (i < pass3)
        return 2 + i * 4;
    i -= pass3;
    return 1 + i * 2;
}

// After the first frame: whether another one follows before the end of the file.
bool AnotherFrameFollows(GifFileType* gif) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            return true;
        if (type != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
    }
}

} // namespace

bool DecodeGifRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel,
                   bool* animated) {
    GifInput input;
    input.source = &source;
    GifHandle handle;
    int error = 0;
    handle.gif = DGifOpen(&input, ReadGif, &error);
    if (!handle.gif)
        return false;
    GifFileType* gif = handle.gif;

    // The records up to the first frame; the last graphic control block before it gives its
    // transparent colour.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            return false; // the end of the file, or garbage, before any frame
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
        }
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return false;
    const GifImageDesc frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
        (source.size() - input.position) * kLzwPixelsPerByte <
            std::int64_t(frame.Width) * frame.Height)
        return false;
    const int screenWidth = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
    const int screenHeight = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
    if (!FitsSinglePictureLimit(std::int64_t(screenWidth) * screenHeight * 4))
        return false;
    const std::array<QRgb, 256> colours = Palette(gif, transparent);

    const QSize size(screenWidth, screenHeight);
    if (!target.begin(size, size, QImage::Format_ARGB32))
        return false;
    // The part of the screen the frame covers; the frame's lines are read whole whatever is cut.
    const int left = std::min(frame.Left, screenWidth);
    const int right =
        int(std::min<std::int64_t>(std::int64_t(frame.Left) + frame.Width, screenWidth));
    const int top = std::min(frame.Top, screenHeight);
    const int bottom =
        int(std::min<std::int64_t>(std::int64_t(frame.Top) + frame.Height, screenHeight));
    target.blank(0, top, 0, screenWidth);
    target.blank(bottom, screenHeight, 0, screenWidth);
    target.blank(top, bottom, 0, left);
    target.blank(top, bottom, right, screenWidth);

    std::vector<GifPixelType> indices(size_t(frame.Width));
    std::vector<QRgb> line(size_t(std::max(right - left, 0)));
    int decoded = 0;
    for (; decoded < frame.Height; ++decoded) {
        if (cancel && (decoded & 63) == 0 && cancel->load(std::memory_order_relaxed))
            return false;
        if (DGifGetLine(gif, indices.data(), frame.Width) == GIF_ERROR)
            break;
        const int y =
            frame.Top + (frame.Interlace ? InterlacedRow(decoded, frame.Height) : decoded);
        if (y >= bottom || line.empty())
            continue;
        for (int x = left; x < right; ++x)
            line[size_t(x - left)] = colours[indices[size_t(x - frame.Left)]];
        target.row(y, reinterpret_cast<const uchar*>(line.data()), right - left, left, 1);
    }
    if (source.failed() || decoded == 0)
        return false;
    if (decoded < frame.Height) {
        // The data ended early or broke off: the lines not decoded stay transparent, as a
        // viewer shows a GIF cut short.
        for (int i = decoded; i < frame.Height; ++i) {
            const int y = frame.Top + (frame.Interlace ? InterlacedRow(i, frame.Height) : i);
            if (y < bottom)
                target.blank(y, y + 1, left, right);
        }
        return true;
    }
    *animated = AnotherFrameFollows(gif);
    return true;
}

// WebP: the file's chunks are walked here to find the image (an animation's first frame) and
// hold its claimed size to its bytes; libwebp's incremental decoder then takes the image's bytes
// a piece at a time, scaling while it decodes when the target wants fewer rows.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <webp/decode.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"
#include "moreformats/FormatDecoders.h"

namespace {

constexpr std::int64_t kPiece = 64 * 1024;

// Where the image to decode lies and how it is placed.
struct WebpLayout {
    int canvasWidth = 0;
    int canvasHeight = 0;
    int x = 0; // the frame on the canvas: an animation's first frame may cover part of it
    int y = 0;
    int width = 0;
    int height = 0;
    bool animated = false;
    bool lossless = false;
    std::int64_t feedStart = 0; // the bytes the decoder is given
    std::int64_t feedEnd = 0;
    std::int64_t imageBytes = 0; // the VP8 or VP8L chunk's payload as stored in the file
    bool alphaChunk = false;
};

struct Chunk {
    std::string_view tag;
    char raw[8];
    std::int64_t start = 0; // its payload
    std::int64_t size = 0;  // as claimed
    std::int64_t next = 0;  // where the next chunk begins (payloads are padded to even)
};

bool ReadChunk(PictureSource& source, std::int64_t at, std::int64_t end, Chunk& chunk) {
    if (at + 8 > end || source.readAt(at, chunk.raw, 8) != 8)
        return false;
    chunk.tag = std::string_view(chunk.raw, 4);
    chunk.size = LeAt(QByteArray::fromRawData(chunk.raw, 8), 4, 4);
    chunk.start = at + 8;
    chunk.next = chunk.start + chunk.size + (chunk.size & 1);
    return true;
}

// The size a VP8 (lossy) or VP8L (lossless) bitstream states, from its first bytes.
bool BitstreamSize(PictureSource& source, const Chunk& chunk, int& width, int& height) {
    char raw[10];
    if (chunk.size < 10 || source.readAt(chunk.start, raw, 10) != 10)
        return false;
    const QByteArray b = QByteArray::fromRawData(raw, 10);
    if (chunk.tag == "VP8L") {
        if (static_cast<unsigned char>(raw[0]) != 0x2F)
            return false;
        const std::uint32_t bits = LeAt(b, 1, 4);
        width = int(bits & 0x3FFF) + 1;
        height = int((bits >> 14) & 0x3FFF) + 1;
        return true;
    }
    // A key frame: 3 bytes of frame tag, the start code 9D 01 2A, then 14-bit width and height.
    if (std::string_view(raw + 3, 3) != "\x9D\x01\x2A")
        return false;
    width = int(LeAt(b, 6, 2) & 0x3FFF);
    height = int(LeAt(b, 8, 2) & 0x3FFF);
    return width > 0 && height > 0;
}

// The image chunks from `at` on: an optional ALPH, then VP8 or VP8L; other chunks are skipped.
bool FindImage(PictureSource& source, std::int64_t at, std::int64_t end, WebpLayout& layout,
               int& width, int& height) {
    Chunk chunk;
    while (ReadChunk(source, at, end, chunk)) {
        if (chunk.tag == "ALPH")
            layout.alphaChunk = true;
        if (chunk.tag == "VP8 " || chunk.tag == "VP8L") {
            layout.lossless = chunk.tag == "VP8L";
            layout.imageBytes = std::min(chunk.size, end - chunk.start);
            return BitstreamSize(source, chunk, width, height);
        }
        if (chunk.tag == "ANMF")
            return false;
        at = chunk.next;
    }
    return false;
}

bool ReadLayout(PictureSource& source, WebpLayout& layout) {
    const QByteArray head = source.head(12);
    if (head.size() < 12)
        return false;
    // The file must hold all the RIFF says it holds, as dwebp requires: a file cut short does
    // not decode, even when its first image is whole.
    const std::int64_t end = 8 + std::int64_t(LeAt(head, 4, 4));
    if (end > source.size())
        return false;
    Chunk first;
    if (!ReadChunk(source, 12, end, first))
        return false;
    layout.feedStart = 0;
    layout.feedEnd = end;
    if (first.tag == "VP8 " || first.tag == "VP8L") {
        if (!FindImage(source, 12, end, layout, layout.width, layout.height))
            return false;
        layout.canvasWidth = layout.width;
        layout.canvasHeight = layout.height;
        return true;
    }
    if (first.tag != "VP8X" || first.size < 10)
        return false;
    char raw[10];
    if (source.readAt(first.start, raw, 10) != 10)
        return false;
    const QByteArray vp8x = QByteArray::fromRawData(raw, 10);
    layout.canvasWidth = int(LeAt(vp8x, 4, 3)) + 1;
    layout.canvasHeight = int(LeAt(vp8x, 7, 3)) + 1;
    layout.animated = (raw[0] & 0x02) != 0;
    if (!layout.animated) {
        if (!FindImage(source, first.next, end, layout, layout.width, layout.height))
            return false;
        // The decoder refuses an image whose size is not the canvas's.
        return layout.width == layout.canvasWidth && layout.height == layout.canvasHeight;
    }
    // An animation: its first ANMF chunk, whose 16-byte header places the frame on the canvas;
    // the frame's own chunks follow it and go to the decoder alone.
    Chunk chunk;
    for (std::int64_t at = first.next; ReadChunk(source, at, end, chunk); at = chunk.next) {
        if (chunk.tag != "ANMF")
            continue;
        char frame[16];
        if (chunk.size < 16 || source.readAt(chunk.start, frame, 16) != 16)
            return false;
        const QByteArray f = QByteArray::fromRawData(frame, 16);
        layout.x = 2 * int(LeAt(f, 0, 3));
        layout.y = 2 * int(LeAt(f, 3, 3));
        const int width = int(LeAt(f, 6, 3)) + 1;
        const int height = int(LeAt(f, 9, 3)) + 1;
        const std::int64_t frameEnd = std::min(chunk.start + chunk.size, end);
        layout.feedStart = chunk.start + 16;
        layout.feedEnd = frameEnd;
        if (!FindImage(source, layout.feedStart, frameEnd, layout, layout.width, layout.height))
            return false;
        return layout.width == width && layout.height == height &&
               std::int64_t(layout.x) + width <= layout.canvasWidth &&
               std::int64_t(layout.y) + height <= layout.canvasHeight;
    }
    return false;
}

// Whether the image chunk's bytes can hold the image it claims. A lossy key frame codes every
// 16 x 16 macroblock's luma mode with the fixed probability 145/256 in its first partition, at
// least 0.82 bit a block; half a bit a block is allowed, with 64 blocks to spare. A lossless
// image can code any size in a few bytes (a constant picture takes no bit a pixel), so only its
// format's limit of 16384 x 16384 holds it.
bool BytesHoldImage(const WebpLayout& layout) {
    if (layout.lossless)
        return true;
    const std::int64_t blocks =
        (std::int64_t(layout.width) + 15) / 16 * ((std::int64_t(layout.height) + 15) / 16);
    return blocks <= 16 * layout.imageBytes + 64;
}

struct IdecDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

} // namespace

bool IsWebp(PictureSource& source) {
    const QByteArray head = source.head(12);
    return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
}

bool DecodeWebpRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel) {
    WebpLayout layout;
    if (!ReadLayout(source, layout) || !BytesHoldImage(layout))
        return false;
    const QSize canvas(layout.canvasWidth, layout.canvasHeight);
    // The canvas is what the picture measures and what a whole decode holds.
    if (!FitsSinglePictureLimit(std::int64_t(canvas.width()) * canvas.height() * 4))
        return false;

    // A still image is scaled while it decodes to the rows the target wants; an animation's
    // frame is decoded at its own size and placed on the canvas.
    QSize rows = layout.animated ? canvas : target.wantedSize(canvas).boundedTo(canvas);
    if (rows.isEmpty())
        rows = QSize(1, 1);
    const QSize output = layout.animated ? QSize(layout.width, layout.height) : rows;
    // Held at once: a lossless image's pixels and its alpha plane, and the decoded output.
    std::int64_t held = std::int64_t(output.width()) * output.height() * 4;
    if (layout.lossless || layout.alphaChunk)
        held += std::int64_t(layout.width) * layout.height * (layout.lossless ? 4 : 1);
    const DecodeMemoryShare share(held);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return false;
    config.output.colorspace = MODE_BGRA; // the byte order of QImage::Format_ARGB32
    if (output != QSize(layout.width, layout.height)) {
        config.options.use_scaling = 1;
        config.options.scaled_width = output.width();
        config.options.scaled_height = output.height();
    }
    const std::unique_ptr<WebPIDecoder, IdecDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        return false;
    const auto freeOutput = std::unique_ptr<WebPDecBuffer, decltype(&WebPFreeDecBuffer)>(
        &config.output, WebPFreeDecBuffer);
    if (!target.begin(canvas, rows, QImage::Format_ARGB32))
        return false;

    std::vector<char> piece(size_t(std::min(kPiece, layout.feedEnd - layout.feedStart) + 1));
    VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
    for (std::int64_t at = layout.feedStart; at < layout.feedEnd;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const std::int64_t n =
            source.readAt(at, piece.data(), std::min(kPiece, layout.feedEnd - at));
        if (n <= 0)
            return false;
        status =
            WebPIAppend(decoder.get(), reinterpret_cast<const uint8_t*>(piece.data()), size_t(n));
        if (status != VP8_STATUS_SUSPENDED)
            break;
        at += n;
    }
    if (status != VP8_STATUS_OK)
        return false;
    int lastY = 0, width = 0, height = 0, stride = 0;
    const uint8_t* pixels = WebPIDecGetRGB(decoder.get(), &lastY, &width, &height, &stride);
    if (!pixels || width != output.width() || height != output.height() || lastY != height)
        return false;

    // Around the frame the canvas stays transparent, as an animation starts.
    if (layout.animated) {
        target.blank(0, layout.y, 0, canvas.width());
        target.blank(layout.y + height, canvas.height(), 0, canvas.width());
        target.blank(layout.y, layout.y + height, 0, layout.x);
        target.blank(layout.y, layout.y + height, layout.x + width, canvas.width());
    }
    const int x0 = layout.animated ? layout.x : 0;
    const int y0 = layout.animated ? layout.y : 0;
    for (int y = 0; y < height; ++y) {
        if (cancel && (y & 63) == 0 && cancel->load(std::memory_order_relaxed))
            return false;
        target.row(y0 + y, pixels + std::int64_t(y) * stride, width, x0, 1);
    }
    return !source.failed();
}

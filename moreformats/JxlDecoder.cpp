// JPEG XL: libjxl takes the file a piece at a time and hands the first frame's pixels over as
// it decodes them, through its image-out callback, with the codestream's orientation applied.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <jxl/decode.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"
#include "moreformats/FormatDecoders.h"

namespace {

constexpr std::int64_t kPiece = 1 << 20;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

struct Output {
    RowTarget* target = nullptr;
    std::vector<QRgb> line;
};

// Pixels of one row, RGBA bytes, from column x on.
void TakePixels(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
    auto* output = static_cast<Output*>(opaque);
    if (count > output->line.size())
        return;
    const auto* p = static_cast<const uint8_t*>(pixels);
    for (size_t i = 0; i < count; ++i, p += 4)
        output->line[i] = qRgba(p[0], p[1], p[2], p[3]);
    output->target->row(int(y), reinterpret_cast<const uchar*>(output->line.data()), int(count),
                        int(x), 1);
}

} // namespace

bool IsJxl(PictureSource& source) {
    const QByteArray head = source.head(12);
    return head.startsWith("\xFF\x0A") || head == QByteArray("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12);
}

bool DecodeJxlRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel) {
    const std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder || JxlDecoderSubscribeEvents(
                        decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        return false;

    // The bytes given to the decoder and not yet taken by it, then the next piece of the file.
    std::vector<uint8_t> input;
    std::int64_t read = 0;
    Output output;
    output.target = &target;
    std::optional<DecodeMemoryShare> share;
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        switch (status) {
        case JXL_DEC_NEED_MORE_INPUT: {
            const size_t left = JxlDecoderReleaseInput(decoder.get());
            if (read >= source.size())
                return false; // the file ends before its first frame does
            input.erase(input.begin(), input.end() - std::ptrdiff_t(left));
            const std::int64_t n = std::min(kPiece, source.size() - read);
            const size_t kept = input.size();
            input.resize(kept + size_t(n));
            if (source.readAt(read, reinterpret_cast<char*>(input.data() + kept), n) != n)
                return false;
            read += n;
            if (JxlDecoderSetInput(decoder.get(), input.data(), input.size()) != JXL_DEC_SUCCESS)
                return false;
            break;
        }
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return false;
            // Orientations 5 to 8 turn the picture a quarter, which swaps its sides.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const std::int64_t width = turned ? info.ysize : info.xsize;
            const std::int64_t height = turned ? info.xsize : info.ysize;
            // A constant picture of any size codes in a few bytes, so the bytes bound no honest
            // size. The decoder keeps the frame in floats (three colours and each extra channel,
            // four bytes a sample) and about one more plane of work space, which is held to the
            // memory limit before it begins (a 24-megapixel picture peaks at 15 bytes a pixel).
            // The claim is compared by division: huge sides would overflow the product.
            if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
                return false;
            const std::int64_t pixels = width * height;
            const std::int64_t perPixel = 4 * (4 + std::int64_t(info.num_extra_channels));
            if (pixels > SinglePictureLimitBytes() / perPixel)
                return false;
            const std::int64_t held = pixels * perPixel;
            share.emplace(held);
            const QSize size{int(width), int(height)};
            if (!target.begin(size, size, QImage::Format_ARGB32))
                return false;
            output.line.resize(size_t(width));
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            if (JxlDecoderSetImageOutCallback(decoder.get(), &format, TakePixels, &output) !=
                JXL_DEC_SUCCESS)
                return false;
            break;
        case JXL_DEC_FULL_IMAGE:
            // The first frame is complete; the rest of an animation is not read.
            return !source.failed();
        default:
            // An error, or the end of the file without a frame.
            return false;
        }
    }
}

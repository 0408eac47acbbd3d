// Measuring: whatever the bytes, measuring gives what the BMP re-encoding carries, and the
// decode for the preview agrees with it. The command line's added decoders (WebP, HEIC/AVIF,
// JPEG XL) take part, as they do there.

#include "fuzz/FuzzSupport.h"
#include "imaging/Decoders.h"
#include "imaging/Dimensions.h"
#include "imaging/PictureSource.h"
#include "imaging/PreparedPicture.h"
#include "imaging/Reencode.h"
#include "moreformats/MoreFormats.h"

namespace {

// Re-encoding a picture of this many pixels costs too long for a fuzzing run (a few kilobytes
// can claim a gigabyte of pixels); larger ones are compared with the preview's decode instead.
constexpr std::int64_t kReencodedPixels = std::int64_t(4) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StartFuzzing(false);
    AddMoreFormats();
    const QByteArray bytes = BytesOf(data, size);
    const PictureSize measured = MeasurePicture(bytes);
    if (std::int64_t(measured.width) * measured.height <= kReencodedPixels ||
        bytes.startsWith("BM"))
        FUZZ_CHECK(measured == ReadBmpSize(ToBmpImage(bytes)));

    PictureSource source(bytes);
    DecodeRequest request;
    request.mode = DecodeRequest::Mode::Preview;
    request.area = kPreviewArea;
    const DecodedPicture preview = DecodePicture(source, request);
    if (!bytes.startsWith("BM"))
        FUZZ_CHECK(SizeOfDecoded(preview) == measured);
    // A decoded picture is shown at its placed size (nothing when too thin to draw); one that
    // does not decode shows nothing.
    const QRect placed = PlacePreview(preview.size.width(), preview.size.height(),
                                      kPreviewArea.width(), kPreviewArea.height());
    FUZZ_CHECK(preview.image.size() ==
               (preview.ok && !placed.isEmpty() ? placed.size() : QSize(0, 0)));
    return 0;
}

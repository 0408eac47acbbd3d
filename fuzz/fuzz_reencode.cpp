// Re-encoding into each format: a failure leaves the result untouched, a success gives a file
// of that format with the picture's own size.

#include "fuzz/FuzzSupport.h"
#include "imaging/Dimensions.h"
#include "imaging/Reencode.h"

namespace {

// Encoding is exercised on small pictures; a large one only costs time.
constexpr std::int64_t kEncodedPixels = std::int64_t(1) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StartFuzzing(false);
    const QByteArray bytes = BytesOf(data, size);
    const PictureSize measured = MeasurePicture(bytes);
    if (std::int64_t(measured.width) * measured.height > kEncodedPixels)
        return 0;
    for (int format = 0; format <= 6; ++format) {
        QByteArray result("untouched");
        const bool ok = ReencodePicture(bytes, format, Text(), &result);
        if (!ok) {
            FUZZ_CHECK(result == "untouched");
            continue;
        }
        FUZZ_CHECK(format >= 1 && format <= 5 && !result.isEmpty());
        const PictureSize again = MeasurePicture(result);
        // Every format keeps the size, but a BMP read by its header keeps what it states.
        if (!bytes.startsWith("BM"))
            FUZZ_CHECK(again.width == std::abs(measured.width) &&
                       again.height == std::abs(measured.height));
    }
    return 0;
}

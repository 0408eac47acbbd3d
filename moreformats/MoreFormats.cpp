/*
 * Registers the WebP, HEIC/AVIF and JPEG XL decoders with the core's decoding, each with its name,
 * its extensions, a version text built from the library it uses, a header test and a row decoder.
 */
#include "moreformats/MoreFormats.h"

#include <string>

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <webp/decode.h>

#include "imaging/Decoders.h"
#include "moreformats/FormatDecoders.h"

namespace {

std::string DottedVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

} // namespace

void AddMoreFormats() {
    // The WebP version packs major, minor and patch a byte each from bit 16 down, so 0x010203
    // gives "1.2.3".
    const int webp = WebPGetDecoderVersion();
    AddDecoder(
        {"WebP", ".webp",
         "webp " + DottedVersion(std::uint32_t(webp) >> 16, (std::uint32_t(webp) >> 8) & 0xFF,
                                 std::uint32_t(webp) & 0xFF),
         IsWebp, DecodeWebpRows});
    AddDecoder({"HEIC/AVIF", ".heic .heif .avif", std::string("heif ") + heif_get_version(), IsHeif,
                DecodeHeifRows});
    // The JPEG XL version packs the parts in decimal thousands: 11001 gives 0, 11 and 1, so
    // "0.11.1".
    const std::uint32_t jxl = JxlDecoderVersion();
    AddDecoder({"JPEG XL", ".jxl",
                "jxl " + DottedVersion(jxl / 1000000, jxl / 1000 % 1000, jxl % 1000), IsJxl,
                DecodeJxlRows});
}

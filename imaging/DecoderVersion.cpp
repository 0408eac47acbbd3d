/*
 * Builds one text from the decoding version and the versions of Qt, libpng, libjpeg (and
 * libjpeg-turbo when its macro is defined), libtiff and each added decoder's library, separated by
 * semicolons.
 */
#include "imaging/DecoderVersion.h"

#include <cstdio>

#include <QtGlobal>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "imaging/Decoders.h"

std::string DecodingFingerprint() {
    std::string text = "decoders " + std::to_string(kDecoderVersion);
    text += "; qt " + std::string(qVersion());
    text += "; png " + std::to_string(png_access_version_number());
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    text += "; jpeg-turbo " + std::to_string(LIBJPEG_TURBO_VERSION_NUMBER);
#endif
    text += "; jpeg " + std::to_string(JPEG_LIB_VERSION);
    // The first line of libtiff's version text names its release.
    const std::string tiff = TIFFGetVersion();
    // With no newline, find gives npos and substr keeps the whole text.
    text += "; " + tiff.substr(0, tiff.find('\n'));
    for (const AddedDecoder& decoder : AddedDecoders())
        text += "; " + decoder.library;
    return text;
}

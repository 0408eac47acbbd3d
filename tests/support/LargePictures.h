/*
 * Writes large test pictures in TIFF, JPEG, GIF, BMP and 16-bit PNG through libtiff, libjpeg,
 * giflib, libpng or QFile, one row (or one band of tiles) at a time, so memory stays small
 * whatever the picture's size. Every writer draws the same picture: FillRow, or Quarter and Ripple
 * directly as palette indices for the GIF, gives each pixel its quarter's colour plus a ripple of
 * 0 to 7. A file that cannot be opened stops the test program through qFatal, as do the failed
 * writes the TIFF, GIF and PNG writers check.
 */
#pragma once

// Large pictures written piece by piece with the format libraries, for the tests and benchmarks
// that need honest pictures of tens of megapixels without committing any.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

// Each quarter of a test picture has a colour of its own, with a faint pattern of 16-pixel
// squares that compresses as a photo's smooth areas do.
inline constexpr QRgb kQuarters[4] = {qRgb(200, 30, 30), qRgb(30, 180, 40), qRgb(20, 40, 190),
                                      qRgb(230, 230, 230)};

// Index 0 is top left, 1 top right, 2 bottom left, 3 bottom right; with w = h = 100, x = 60 and y
// = 10 give 1. For an odd width of 5, w / 2 is 2, so column 2 already counts as the right half.
inline int Quarter(int x, int y, int w, int h) {
    return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
}

// Steps every 16 pixels along both axes and wraps at 8: x = 40, y = 20 give (2 + 1) & 7 = 3.
inline int Ripple(int x, int y) {
    return ((x >> 4) + (y >> 4)) & 7;
}

// The 8-bit RGB samples of row y.
inline void FillRow(std::vector<std::uint8_t>& row, int y, int w, int h) {
    // Three bytes a pixel, in R, G, B order.
    row.resize(size_t(w) * 3);
    for (int x = 0; x < w; ++x) {
        const QRgb c = kQuarters[Quarter(x, y, w, h)];
        const int r = Ripple(x, y);
        // The largest channel in kQuarters is 230, so adding at most 7 never wraps the byte.
        row[size_t(x) * 3] = std::uint8_t(qRed(c) + r);
        row[size_t(x) * 3 + 1] = std::uint8_t(qGreen(c) + r);
        row[size_t(x) * 3 + 2] = std::uint8_t(qBlue(c) + r);
    }
}

// An RGB TIFF of 8 or 16 bits a sample, in strips or 256 x 256 tiles, with horizontal
// differencing as raw converters write it.
inline void WriteTiff(const QString& path, int w, int h, int bits, bool tiled, int compression) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        qFatal("cannot write %s", qPrintable(path));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, std::uint16_t(compression));
    if (compression != COMPRESSION_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    const int tile = 256;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(tile));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(tile));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    }
    // One byte a sample for 8 bits, two for 16.
    const int bytes = bits / 8;
    std::vector<std::uint8_t> row;
    // Rows of samples at the file's depth; a band of tile rows when tiled.
    const int bandRows = tiled ? tile : 1;
    // For w = 1000 at 16 bits, tiled, the band takes 1000 * 3 * 2 * 256 = 1,536,000 bytes.
    std::vector<std::uint8_t> band(size_t(w) * 3 * bytes * bandRows);
    for (int y0 = 0; y0 < h; y0 += bandRows) {
        // The last band is shorter: with h = 600 and tiles, bands start at 0, 256 and 512 and hold
        // 256, 256 and 88 rows.
        const int rows = std::min(bandRows, h - y0);
        for (int r = 0; r < rows; ++r) {
            FillRow(row, y0 + r, w, h);
            std::uint8_t* out = band.data() + size_t(r) * w * 3 * bytes;
            for (size_t i = 0; i < row.size(); ++i) {
                if (bytes == 1) {
                    out[i] = row[i];
                } else {
                    // Multiplying by 257 spreads 0..255 over the full 16-bit range (255 * 257 =
                    // 65535); memcpy stores it in the host's byte order.
                    const std::uint16_t v = std::uint16_t(row[i] * 257);
                    std::memcpy(out + i * 2, &v, 2);
                }
            }
        }
        if (!tiled) {
            // Strips use bands of one row, so the band is exactly row y0.
            if (TIFFWriteScanline(tiff, band.data(), std::uint32_t(y0), 0) < 0)
                qFatal("cannot write a TIFF row");
            continue;
        }
        std::vector<std::uint8_t> tileBuffer(size_t(tile) * tile * 3 * bytes, 0);
        for (int x0 = 0; x0 < w; x0 += tile) {
            // Cleared for every tile, so an edge tile's part beyond the width or the last row
            // holds zeros rather than the previous tile's pixels.
            std::fill(tileBuffer.begin(), tileBuffer.end(), 0);
            // With w = 600, the tile at x0 = 512 takes 88 columns.
            const int columns = std::min(tile, w - x0);
            for (int r = 0; r < rows; ++r)
                std::memcpy(tileBuffer.data() + size_t(r) * tile * 3 * bytes,
                            band.data() + (size_t(r) * w + x0) * 3 * bytes,
                            size_t(columns) * 3 * bytes);
            if (TIFFWriteTile(tiff, tileBuffer.data(), std::uint32_t(x0), std::uint32_t(y0), 0, 0) <
                0)
                qFatal("cannot write a TIFF tile");
        }
    }
    TIFFClose(tiff);
}

inline void WriteJpeg(const QString& path, int w, int h, bool progressive, bool subsampled) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        qFatal("cannot write %s", qPrintable(path));
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set first.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    const int factor = subsampled ? 2 : 1;
    // The defaults sample luma at 2 x 2 against the chroma's 1 x 1; setting 1 here keeps chroma at
    // full resolution.
    info.comp_info[0].h_samp_factor = factor;
    info.comp_info[0].v_samp_factor = factor;
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row;
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and names the row to
    // fill.
    while (info.next_scanline < info.image_height) {
        FillRow(row, int(info.next_scanline), w, h);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// A GIF of 64 colours: 16 shades of each quarter's colour.
inline void WriteGif(const QString& path, int w, int h) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        qFatal("cannot write %s", qPrintable(path));
    // Entry q * 16 + r matches the index Quarter * 16 + Ripple written below; Ripple stays within
    // 0..7, so only the first 8 shades of each quarter appear in the pixels.
    GifColorType colours[64];
    for (int q = 0; q < 4; ++q)
        for (int r = 0; r < 16; ++r)
            colours[q * 16 + r] = GifColorType{GifByteType(qRed(kQuarters[q]) + r),
                                               GifByteType(qGreen(kQuarters[q]) + r),
                                               GifByteType(qBlue(kQuarters[q]) + r)};
    ColorMapObject* map = GifMakeMapObject(64, colours);
    bool ok = EGifPutScreenDesc(gif, w, h, 6, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; ok && y < h; ++y) {
        for (int x = 0; x < w; ++x)
            line[size_t(x)] = GifPixelType(Quarter(x, y, w, h) * 16 + Ripple(x, y));
        ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
    // The file is closed even after a failed line so the handle is freed; the trailing ok keeps an
    // earlier failure.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok)
        qFatal("cannot write the GIF");
}

// A 24-bit BMP, bottom row first.
inline void WriteBmp(const QString& path, int w, int h) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // BMP rows are padded to a multiple of 4 bytes: w = 5 gives 15 bytes, rounded to 16.
    const qint64 rowBytes = (qint64(w) * 3 + 3) / 4 * 4;
    QByteArray header(54, '\0');
    const auto put = [&header](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    header[0] = 'B';
    header[1] = 'M';
    // File size: the 54-byte header plus all padded rows.
    put(2, quint32(54 + rowBytes * h));
    put(10, 54);
    put(14, 40);
    put(18, quint32(w));
    put(22, quint32(h));
    // One 32-bit write sets the planes field (1) at offset 26 and the bits per pixel (24) at
    // offset 28.
    put(26, 1 | 24 << 16);
    file.write(header);
    std::vector<std::uint8_t> rgb;
    QByteArray row(rowBytes, '\0');
    // A positive height in the header means rows are stored bottom-up, hence the last row first.
    for (int y = h - 1; y >= 0; --y) {
        FillRow(rgb, y, w, h);
        for (int x = 0; x < w; ++x) {
            // BMP stores each pixel as blue, green, red.
            row[3 * x] = char(rgb[size_t(x) * 3 + 2]);
            row[3 * x + 1] = char(rgb[size_t(x) * 3 + 1]);
            row[3 * x + 2] = char(rgb[size_t(x) * 3]);
        }
        file.write(row);
    }
}

// An RGB PNG of 16 bits a sample, written row by row.
inline void WritePng16(const QString& path, int w, int h) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A later libpng error jumps back to this setjmp with a nonzero result, which reaches qFatal.
    if (!file || !png || !info || setjmp(png_jmpbuf(png)))
        qFatal("cannot write %s", qPrintable(path));
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 16, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> row(size_t(w) * 6);
    for (int y = 0; y < h; ++y) {
        FillRow(rgb, y, w, h);
        // Big-endian samples, the low byte a copy of the high one.
        for (size_t i = 0; i < rgb.size(); ++i)
            row[i * 2] = row[i * 2 + 1] = rgb[i];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

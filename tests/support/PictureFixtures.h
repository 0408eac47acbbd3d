#pragma once

#include <functional>
#include <random>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageIOHandler>
#include <QImageWriter>
#include <QtEndian>

#include <gif_lib.h>

// Pictures made in memory for the tests: encoded by Qt where Qt writes the format, assembled by
// hand or by giflib where the test needs bytes Qt does not write.

// The image in the given format. A fixture that cannot be written stops the test program, so
// that no test runs on an empty file it did not ask for.
inline QByteArray
Encoded(const QImage& image, const char* format, bool progressive = false,
        QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setTransformation(transformation);
    if (!writer.write(image))
        qFatal("could not write the %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// A picture with noise in it, so that every pixel matters and compression saves little.
inline QImage Noise(int width, int height, unsigned seed,
                    QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, QImage::Format_ARGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(int(random() & 255), int(random() & 255), int(random() & 255),
                            200 + int(random() % 56));
    }
    return image.convertToFormat(format);
}

// A width x height picture of one colour in the given format. Without a colour, the colour
// follows the size, so that pictures of different sizes have different bytes.
inline QByteArray EncodedPicture(int width, int height, const char* format,
                                 const QColor& fill = QColor()) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill.isValid() ? fill : QColor(width % 256, height % 256, 90));
    return Encoded(image, format);
}

// The 54 bytes of a BMP file header and a 40-byte info header: width x height (a negative height
// stores the rows top-down), `bits` a pixel, the given compression, pixels at `pixelOffset`, and
// `fileSize` in the file header's size field. Alone, with the defaults, it is a BMP that states a
// size and has no pixels: it measures, but shows nothing.
inline QByteArray BmpHeader(qint32 width, qint32 height, int bits = 24, quint32 compression = 0,
                            quint32 pixelOffset = 54, quint32 fileSize = 54) {
    QByteArray bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian<quint32>(fileSize, bmp.data() + 2);
    qToLittleEndian<quint32>(pixelOffset, bmp.data() + 10);
    qToLittleEndian<quint32>(40, bmp.data() + 14);
    qToLittleEndian<qint32>(width, bmp.data() + 18);
    qToLittleEndian<qint32>(height, bmp.data() + 22);
    qToLittleEndian<quint16>(1, bmp.data() + 26);
    qToLittleEndian<quint16>(quint16(bits), bmp.data() + 28);
    qToLittleEndian<quint32>(compression, bmp.data() + 30);
    return bmp;
}

// A 2 x 2 GIF89a of one or two frames (red, then blue), looping. Each pixel code is followed by
// a clear code, so the LZW codes all stay 3 bits wide and the bytes can be written out by hand.
inline QByteArray TinyGif(int frames) {
    const unsigned char head[] = {
        'G',  'I',  'F',  '8',  '9', 'a', 2,   0,   2,    0,
        0x80, 0,    0,    0xFF, 0,   0,   0,   0,   0xFF, // palette: red, blue
        0x21, 0xFF, 0x0B, 'N',  'E', 'T', 'S', 'C', 'A',  'P',
        'E',  '2',  '.',  '0',  3,   1,   0,   0,   0};
    const unsigned char red[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0,    0x2C, 0,    0,    0, 0,
                                 2,    0,    2, 0, 0,  2, 4, 0x04, 0x41, 0x10, 0x05, 0};
    const unsigned char blue[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0,    0x2C, 0,    0,    0, 0,
                                  2,    0,    2, 0, 0,  2, 4, 0x0C, 0xC3, 0x30, 0x05, 0};
    QByteArray gif(reinterpret_cast<const char*>(head), sizeof head);
    gif.append(reinterpret_cast<const char*>(red), sizeof red);
    if (frames > 1)
        gif.append(reinterpret_cast<const char*>(blue), sizeof blue);
    gif.append(char(0x3B));
    return gif;
}

struct GifFrame {
    int left, top, width, height;
};

// The colour index (0 or 1) of a pixel of a frame, given x, y and the frame's number.
using GifPixels = std::function<int(int x, int y, int frame)>;

// A GIF of the given frames on a logical screen, in two colours (black and yellow), written by
// giflib. By default the frames are a checkerboard of single pixels.
inline QByteArray GifOfFrames(
    int screenWidth, int screenHeight, const std::vector<GifFrame>& frames,
    const GifPixels& pixel = [](int x, int y, int) { return (x + y) & 1; }) {
    const auto append = [](GifFileType* gif, const GifByteType* data, int length) {
        static_cast<QByteArray*>(gif->UserData)
            ->append(reinterpret_cast<const char*>(data), length);
        return length;
    };
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, append, &error);
    GifColorType colours[] = {{0, 0, 0}, {255, 255, 0}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    bool ok = gif && EGifPutScreenDesc(gif, screenWidth, screenHeight, 1, 0, map) == GIF_OK;
    int number = 0;
    for (const GifFrame& f : frames) {
        ok =
            ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr) == GIF_OK;
        std::vector<GifPixelType> row(static_cast<size_t>(f.width));
        for (int y = 0; ok && y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x)
                row[static_cast<size_t>(x)] = static_cast<GifPixelType>(pixel(x, y, number));
            ok = EGifPutLine(gif, row.data(), f.width) == GIF_OK;
        }
        ++number;
    }
    ok = gif && EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok)
        qFatal("could not make the GIF fixture");
    return out;
}

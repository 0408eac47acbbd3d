// Large honest pictures, made at test time, measure their true size and get a preview without
// being held whole (a progressive JPEG excepted, whose coefficients are); small files that claim
// the same sizes are refused at once, in a few megabytes.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

#include "files/FileSystem.h"
#include "imaging/Decoders.h"
#include "imaging/PreparedPicture.h"
#include "support/PeakMemory.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Each quarter of a test picture has a colour of its own, with a faint pattern of 16-pixel
// squares that compresses as a photo's smooth areas do.
constexpr QRgb kQuarters[4] = {qRgb(200, 30, 30), qRgb(30, 180, 40), qRgb(20, 40, 190),
                               qRgb(230, 230, 230)};

int Quarter(int x, int y, int w, int h) {
    return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
}

int Ripple(int x, int y) {
    return ((x >> 4) + (y >> 4)) & 7;
}

// The 8-bit RGB samples of row y.
void FillRow(std::vector<std::uint8_t>& row, int y, int w, int h) {
    row.resize(size_t(w) * 3);
    for (int x = 0; x < w; ++x) {
        const QRgb c = kQuarters[Quarter(x, y, w, h)];
        const int r = Ripple(x, y);
        row[size_t(x) * 3] = std::uint8_t(qRed(c) + r);
        row[size_t(x) * 3 + 1] = std::uint8_t(qGreen(c) + r);
        row[size_t(x) * 3 + 2] = std::uint8_t(qBlue(c) + r);
    }
}

// An RGB TIFF of 8 or 16 bits a sample, in strips or 256 x 256 tiles, with horizontal
// differencing as raw converters write it.
void WriteTiff(const QString& path, int w, int h, int bits, bool tiled, int compression) {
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
    const int bytes = bits / 8;
    std::vector<std::uint8_t> row;
    // Rows of samples at the file's depth; a band of tile rows when tiled.
    const int bandRows = tiled ? tile : 1;
    std::vector<std::uint8_t> band(size_t(w) * 3 * bytes * bandRows);
    for (int y0 = 0; y0 < h; y0 += bandRows) {
        const int rows = std::min(bandRows, h - y0);
        for (int r = 0; r < rows; ++r) {
            FillRow(row, y0 + r, w, h);
            std::uint8_t* out = band.data() + size_t(r) * w * 3 * bytes;
            for (size_t i = 0; i < row.size(); ++i) {
                if (bytes == 1) {
                    out[i] = row[i];
                } else {
                    const std::uint16_t v = std::uint16_t(row[i] * 257);
                    std::memcpy(out + i * 2, &v, 2);
                }
            }
        }
        if (!tiled) {
            if (TIFFWriteScanline(tiff, band.data(), std::uint32_t(y0), 0) < 0)
                qFatal("cannot write a TIFF row");
            continue;
        }
        std::vector<std::uint8_t> tileBuffer(size_t(tile) * tile * 3 * bytes, 0);
        for (int x0 = 0; x0 < w; x0 += tile) {
            std::fill(tileBuffer.begin(), tileBuffer.end(), 0);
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

void WriteJpeg(const QString& path, int w, int h, bool progressive, bool subsampled) {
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
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    const int factor = subsampled ? 2 : 1;
    info.comp_info[0].h_samp_factor = factor;
    info.comp_info[0].v_samp_factor = factor;
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row;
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
void WriteGif(const QString& path, int w, int h) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        qFatal("cannot write %s", qPrintable(path));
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
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok)
        qFatal("cannot write the GIF");
}

// A 24-bit BMP, bottom row first.
void WriteBmp(const QString& path, int w, int h) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const qint64 rowBytes = (qint64(w) * 3 + 3) / 4 * 4;
    QByteArray header(54, '\0');
    const auto put = [&header](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    header[0] = 'B';
    header[1] = 'M';
    put(2, quint32(54 + rowBytes * h));
    put(10, 54);
    put(14, 40);
    put(18, quint32(w));
    put(22, quint32(h));
    put(26, 1 | 24 << 16);
    file.write(header);
    std::vector<std::uint8_t> rgb;
    QByteArray row(rowBytes, '\0');
    for (int y = h - 1; y >= 0; --y) {
        FillRow(rgb, y, w, h);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = char(rgb[size_t(x) * 3 + 2]);
            row[3 * x + 1] = char(rgb[size_t(x) * 3 + 1]);
            row[3 * x + 2] = char(rgb[size_t(x) * 3]);
        }
        file.write(row);
    }
}

void CutFile(const QString& from, const QString& to, qint64 bytes) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        qFatal("cannot cut %s", qPrintable(from));
    out.write(in.read(bytes));
}

struct ChildResult {
    PictureSize size;
    QSize drawn;
    double peakMb = -1;
    qint64 ms = 0;
};

// Prepares the file in a process of its own, so that only its preparation counts in the peak.
ChildResult PrepareInChild(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--prepare", path});
    if (!child.waitForFinished(300000))
        return {};
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 5)
        return {};
    ChildResult result;
    result.size = {fields[0].toInt(), fields[1].toInt()};
    result.drawn = QSize(fields[2].toInt(), fields[3].toInt());
    result.peakMb = fields[4].toDouble();
    result.ms = timer.elapsed();
    return result;
}

} // namespace

class TestLargePictures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void honestPicturesAreExact_data();
    void honestPicturesAreExact();
    void smallFilesClaimingThemAreRefused_data();
    void smallFilesClaimingThemAreRefused();

private:
    QTemporaryDir dir_;
    QString path(const char* name) const { return dir_.filePath(name); }
};

void TestLargePictures::initTestCase() {
    QVERIFY(dir_.isValid());
    QElapsedTimer timer;
    timer.start();
    WriteTiff(path("16-bit-lzw-strips.tif"), 6720, 4480, 16, false, COMPRESSION_LZW);
    WriteTiff(path("8-bit-lzw-tiles.tif"), 10000, 8000, 8, true, COMPRESSION_LZW);
    WriteTiff(path("16-bit-deflate-tiles.tif"), 3000, 2000, 16, true, COMPRESSION_ADOBE_DEFLATE);
    WriteTiff(path("8-bit-uncompressed-strips.tif"), 3000, 2000, 8, false, COMPRESSION_NONE);
    WriteJpeg(path("progressive-444.jpg"), 7360, 4912, true, false);
    WriteJpeg(path("baseline-420.jpg"), 7360, 4912, false, true);
    WriteGif(path("64-colours.gif"), 8000, 7000);
    WriteBmp(path("24-bit.bmp"), 9000, 7000);
    qInfo("the pictures took %lld ms to make", qint64(timer.elapsed()));
}

void TestLargePictures::honestPicturesAreExact_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    // The most the preparation may take, the program's own 15 MB or so included.
    QTest::addColumn<double>("peakMb");
    const auto row = [](const char* file, QSize size, double peakMb) {
        QTest::newRow(file) << QString(file) << size << peakMb;
    };
    row("16-bit-lzw-strips.tif", {6720, 4480}, 60);
    row("8-bit-lzw-tiles.tif", {10000, 8000}, 60);
    row("16-bit-deflate-tiles.tif", {3000, 2000}, 60);
    row("8-bit-uncompressed-strips.tif", {3000, 2000}, 60);
    // Its coefficients, 128 bytes a block, are held whole: 7360 x 4912 x 3 / 64 x 128 = 217 MB.
    row("progressive-444.jpg", {7360, 4912}, 260);
    row("baseline-420.jpg", {7360, 4912}, 60);
    row("64-colours.gif", {8000, 7000}, 60);
    row("24-bit.bmp", {9000, 7000}, 60);
}

// Each measures its true size and is shown at the preview's size in its own colours, from the
// window's preparation and from the measuring alone.
void TestLargePictures::honestPicturesAreExact() {
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(double, peakMb);
    const QString picture = path(qPrintable(file));
    const PictureSize expected{size.width(), size.height()};
    const QSize drawn =
        PlacePreview(size.width(), size.height(), kPreviewArea.width(), kPreviewArea.height())
            .size();

    const ChildResult child = PrepareInChild(picture);
    QCOMPARE(child.size, expected);
    QCOMPARE(child.drawn, drawn);
    qInfo("%s: prepared in %lld ms, peak %.1f MB", qPrintable(file), child.ms, child.peakMb);
    if (!kSanitized)
        QVERIFY2(child.peakMb < peakMb, qPrintable(QString("peak %1 MB").arg(child.peakMb)));

    QCOMPARE(MeasurePictureFile(TextFromQString(picture)).size, expected);
    const PreparedPicture prepared = PreparePicture(TextFromQString(picture));
    QCOMPARE(prepared.size, expected);
    const QImage shown = prepared.preview.image;
    QCOMPARE(shown.size(), drawn);
    // The middle of each quarter shows that quarter's colour (the pattern adds up to 7).
    for (int q = 0; q < 4; ++q) {
        const QRgb pixel = shown.pixel(shown.width() / 4 + (q % 2) * shown.width() / 2,
                                       shown.height() / 4 + (q / 2) * shown.height() / 2);
        const QRgb want = kQuarters[q];
        QVERIFY2(qAbs(qRed(pixel) - qRed(want) - 3) <= 6 &&
                     qAbs(qGreen(pixel) - qGreen(want) - 3) <= 6 &&
                     qAbs(qBlue(pixel) - qBlue(want) - 3) <= 6 && qAlpha(pixel) == 255,
                 qPrintable(QString("quarter %1 shows %2").arg(q).arg(pixel, 8, 16)));
    }
}

void TestLargePictures::smallFilesClaimingThemAreRefused_data() {
    QTest::addColumn<QString>("file");
    const auto row = [this](const char* from, const char* name, qint64 bytes) {
        CutFile(path(from), path(name), bytes);
        QTest::newRow(name) << QString(name);
    };
    // The header and the first strips or tiles, whose neighbours lie beyond the end.
    row("16-bit-lzw-strips.tif", "tiff-strips-16-kb.tif", 16 << 10);
    row("8-bit-lzw-tiles.tif", "tiff-tiles-16-kb.tif", 16 << 10);
    row("8-bit-uncompressed-strips.tif", "tiff-uncompressed-64-kb.tif", 64 << 10);
    // The header and the start of the first scan: far fewer bits than blocks.
    row("progressive-444.jpg", "jpeg-progressive-4-kb.jpg", 4 << 10);
    row("baseline-420.jpg", "jpeg-baseline-4-kb.jpg", 4 << 10);
    // The screen and a frame of 56 megapixels, with 1 KB of its data.
    row("64-colours.gif", "gif-1-kb.gif", 1 << 10);
}

void TestLargePictures::smallFilesClaimingThemAreRefused() {
    QFETCH(QString, file);
    const ChildResult child = PrepareInChild(path(qPrintable(file)));
    QCOMPARE(child.size, PictureSize{});
    QCOMPARE(child.drawn, QSize(0, 0));
    qInfo("%s: refused in %lld ms, peak %.1f MB", qPrintable(file), child.ms, child.peakMb);
    if (!kSanitized)
        QVERIFY2(child.peakMb < 40, qPrintable(QString("peak %1 MB").arg(child.peakMb)));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--prepare") == 0) {
        const PreparedPicture picture =
            PreparePicture(TextFromQString(QString::fromLocal8Bit(argv[2])));
        std::printf("%d %d %d %d %.1f\n", picture.size.width, picture.size.height,
                    picture.preview.image.width(), picture.preview.image.height(),
                    PeakResidentMb());
        return 0;
    }
    TestLargePictures test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_large_pictures.moc"

// The decoders behind measuring, the preview and the re-encoding: they agree with each other on
// every input, damaged and hostile ones included, and no input can make them take more memory
// than the budget or show bytes that were never decoded.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <gif_lib.h>
#include <png.h>

#include "files/FileSystem.h"
#include "imaging/Decoders.h"
#include "imaging/Dimensions.h"
#include "imaging/PictureSource.h"
#include "imaging/PreparedPicture.h"
#include "imaging/Reencode.h"
#include "support/PeakMemory.h"
#include "support/PictureFixtures.h"
#include "support/TestHome.h"

#ifndef HOSTILE_PICTURES_DIR
#error "HOSTILE_PICTURES_DIR must name the folder of the hostile pictures"
#endif

namespace {

// Whether this build runs under AddressSanitizer, whose shadow memory and quarantine make the
// resident size no measure of what the program itself holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

QImage Photo(int w, int h, bool alpha = false) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba((x * 255) / w, (y * 255) / h, ((x * y) >> 4) & 0xFF,
                            alpha ? (x + y) % 256 : 255);
    }
    return image;
}

QByteArray Reencoded(const QByteArray& picture, PictureFormat format) {
    QByteArray out;
    if (!ReencodePicture(picture, format, Text(), &out))
        qFatal("could not re-encode a fixture");
    return out;
}

void AppendToPng(png_structp png, png_bytep data, size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// An Adam7-interlaced RGBA PNG, which Qt's writer cannot make.
QByteArray InterlacedPng(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        qFatal("could not write the interlaced PNG fixture");
    png_set_write_fn(png, &out, AppendToPng, nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height(); ++y)
        rows.push_back(const_cast<png_bytep>(image.constScanLine(y)));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A TIFF whose compression tag names a scheme no reader knows.
QByteArray TiffWithUnknownCompression(const QByteArray& tiff) {
    QByteArray out = tiff;
    const auto u16 = [&](qsizetype at) {
        return quint16(uchar(out[at]) | uchar(out[at + 1]) << 8);
    };
    const quint32 ifd =
        quint32(uchar(out[4]) | uchar(out[5]) << 8 | uchar(out[6]) << 16 | uchar(out[7]) << 24);
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (u16(entry) == 259) { // Compression
            out[entry + 8] = char(0x50);
            out[entry + 9] = char(0xC3); // 50000
            return out;
        }
    }
    qFatal("the TIFF fixture has no compression tag");
}

// A GIF whose image data is broken: the LZW codes after the first sub-block are garbage.
QByteArray GifWithBrokenData(const QByteArray& gif) {
    QByteArray out = gif;
    const qsizetype descriptor = out.indexOf(',');
    for (qsizetype i = descriptor + 14; i < out.size() - 2 && i < descriptor + 400; i += 3)
        out[i] = char(0xFF);
    return out;
}

// A GIF of `frames` frames of w x h on a screen of sw x sh, in two colours.
QByteArray AnimatedGif(int sw, int sh, int w, int h, int frames) {
    return GifOfFrames(sw, sh, std::vector<GifFrame>(size_t(frames), GifFrame{0, 0, w, h}),
                       [](int x, int y, int f) { return ((x + y + f) >> 3) & 1; });
}

struct Damage {
    QString name;
    std::function<QByteArray(const QByteArray&)> apply;
};

QByteArray Overwritten(const QByteArray& b, double at, int length, char value) {
    QByteArray out = b;
    const qsizetype start = qsizetype(b.size() * at);
    for (qsizetype i = start; i < start + length && i < out.size(); ++i)
        out[i] = value;
    return out;
}

QList<Damage> Damages() {
    QList<Damage> list;
    for (double at : {0.05, 0.25, 0.5, 0.75, 0.95})
        list.append(
            {QString(QStringLiteral("cut at %1 %")).arg(at * 100), [at](const QByteArray& b) {
                 return b.left(qsizetype(b.size() * at));
             }});
    list.append({QStringLiteral("last byte cut"), [](const QByteArray& b) {
                     return b.chopped(1);
                 }});
    list.append({QStringLiteral("last 12 bytes cut"), [](const QByteArray& b) {
                     return b.chopped(12);
                 }});
    list.append({QStringLiteral("bytes overwritten at 40 %"), [](const QByteArray& b) {
                     return Overwritten(b, 0.4, 16, char(0xFF));
                 }});
    list.append({QStringLiteral("bytes overwritten at 70 %"), [](const QByteArray& b) {
                     return Overwritten(b, 0.7, 7, char(0x5A));
                 }});
    list.append({QStringLiteral("block zeroed at 50 %"), [](const QByteArray& b) {
                     return Overwritten(b, 0.5, 256, '\0');
                 }});
    list.append({QStringLiteral("middle removed, end kept"), [](const QByteArray& b) {
                     return b.left(b.size() * 3 / 10) + b.right(b.size() * 3 / 10);
                 }});
    return list;
}

// Bytes of a picture as the preview shows it, to compare two previews exactly.
QByteArray PixelsOf(const PreviewPicture& preview) {
    if (preview.image.isNull())
        return {};
    return QByteArray(reinterpret_cast<const char*>(preview.image.constBits()),
                      qsizetype(preview.image.sizeInBytes()));
}

DecodedPicture Decode(const QByteArray& bytes, DecodeRequest::Mode mode) {
    PictureSource source(bytes);
    DecodeRequest request;
    request.mode = mode;
    request.area = kPreviewArea;
    return DecodePicture(source, request);
}

// In a process of its own (see main): prepares one file and reports what it gave and the peak
// resident size, so that no earlier test's memory counts.
int PrepareOne(const QString& path) {
    const PreparedPicture picture = PreparePicture(TextFromQString(path));
    std::printf("%d %d %d %d %.1f\n", picture.size.width, picture.size.height,
                picture.preview.image.width(), picture.preview.image.height(), PeakResidentMb());
    return 0;
}

} // namespace

class TestDecoding : public QObject {
    Q_OBJECT

private slots:
    void damagedCorpus_data();
    void damagedCorpus();
    void interlacedPngDecodesAsPlain();
    void fileAndBytesGiveTheSamePicture();
    void previewIsReducedNotEnlarged_data();
    void previewIsReducedNotEnlarged();
    void onlyTheProgramsFormatsArePreviewed_data();
    void onlyTheProgramsFormatsArePreviewed();
    void hostilePictures_data();
    void hostilePictures();
    void truncatedBmpIsRefusedEverywhere();
    void plainBmpRowsAreReadAsQtReadsThem_data();
    void plainBmpRowsAreReadAsQtReadsThem();
    void runLengthGapsShowColourZero();
    void indicesBeyondTheColourTableShowColourZero();
    void hugeFileIsReadOnlyAsFarAsNeeded();
    void cancelledPreparationStops();
    void animatedGifPlaysWithinItsMemoryBound_data();
    void animatedGifPlaysWithinItsMemoryBound();
};

void TestDecoding::damagedCorpus_data() {
    QTest::addColumn<QByteArray>("picture");
    const QImage photo = Photo(300, 200);
    const QByteArray png = Encoded(photo, "png");
    const QByteArray tiff = Encoded(photo, "tiff");
    const QList<std::pair<QString, QByteArray>> bases = {
        {QStringLiteral("PNG"), png},
        {QStringLiteral("PNG interlaced"), InterlacedPng(Photo(120, 90, true))},
        {QStringLiteral("JPEG"), Encoded(photo, "jpeg")},
        {QStringLiteral("JPEG progressive"), Encoded(photo, "jpeg", true)},
        {QStringLiteral("GIF"), Reencoded(png, PictureFormat::Gif)},
        {QStringLiteral("TIFF"), tiff},
        {QStringLiteral("ICO"), Encoded(Photo(48, 48, true), "ico")},
        {QStringLiteral("BMP"), Encoded(photo, "bmp")},
    };
    for (const auto& [name, bytes] : bases) {
        QTest::newRow(qPrintable(name + QStringLiteral(", whole"))) << bytes;
        for (const Damage& damage : Damages())
            QTest::newRow(qPrintable(name + QStringLiteral(", ") + damage.name))
                << damage.apply(bytes);
    }
    QTest::newRow("TIFF, unknown compression") << TiffWithUnknownCompression(tiff);
    QTest::newRow("GIF, broken image data")
        << GifWithBrokenData(Reencoded(png, PictureFormat::Gif));
}

// Measuring equals the BMP re-encoding's size, input by input, and every way of decoding a
// picture (whole, for the preview, for its size only) succeeds or fails alike.
void TestDecoding::damagedCorpus() {
    QFETCH(QByteArray, picture);
    const PictureSize measured = MeasurePicture(picture);
    QCOMPARE(measured, ReadBmpSize(ToBmpImage(picture)));

    const DecodedPicture full = Decode(picture, DecodeRequest::Mode::Full);
    const DecodedPicture preview = Decode(picture, DecodeRequest::Mode::Preview);
    const DecodedPicture sizeOnly = Decode(picture, DecodeRequest::Mode::SizeOnly);
    QCOMPARE(preview.ok, full.ok);
    QCOMPARE(sizeOnly.ok, full.ok);
    QCOMPARE(preview.size, full.size);
    QCOMPARE(sizeOnly.size, full.size);
    if (!picture.startsWith("BM"))
        QCOMPARE(measured,
                 (full.ok ? PictureSize{full.size.width(), full.size.height()} : PictureSize{}));
    QCOMPARE(PreparePreview(picture).image.isNull(), !full.ok);
}

// Adam7 passes are put in place pixel by pixel: the picture is the one the plain PNG gives.
void TestDecoding::interlacedPngDecodesAsPlain() {
    const QImage photo = Photo(37, 23, true);
    const DecodedPicture interlaced = Decode(InterlacedPng(photo), DecodeRequest::Mode::Full);
    QVERIFY(interlaced.ok);
    QCOMPARE(interlaced.image.convertToFormat(QImage::Format_ARGB32),
             photo.convertToFormat(QImage::Format_ARGB32));
    const PreviewPicture a = PreparePreview(InterlacedPng(photo));
    const PreviewPicture b = PreparePreview(Encoded(photo, "png"));
    QCOMPARE(PixelsOf(a), PixelsOf(b));
}

// Reading the file piece by piece gives exactly what its whole content in memory gives.
void TestDecoding::fileAndBytesGiveTheSamePicture() {
    QTemporaryDir dir;
    const QList<QByteArray> pictures = {
        Encoded(Photo(900, 700), "jpeg"),      Encoded(Photo(900, 700), "jpeg", true),
        Encoded(Photo(640, 480, true), "png"), Encoded(Photo(300, 200), "bmp"),
        Encoded(Photo(300, 200), "tiff"),      Encoded(Photo(300, 200), "png").left(4000)};
    for (const QByteArray& bytes : pictures) {
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const PreparedPicture prepared = PreparePicture(TextFromQString(path));
        QCOMPARE(prepared.size, MeasurePicture(bytes));
        const PreviewPicture preview = PreparePreview(bytes);
        QCOMPARE(prepared.preview.size, preview.size);
        QCOMPARE(PixelsOf(prepared.preview), PixelsOf(preview));
        QVERIFY(IsStillCurrent(prepared));
    }
}

void TestDecoding::previewIsReducedNotEnlarged_data() {
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QSize>("drawn");
    QTest::newRow("small PNG, own size") << Encoded(Photo(100, 50), "png") << QSize(100, 50);
    QTest::newRow("wide JPEG") << Encoded(Photo(508, 158), "jpeg") << QSize(254, 79);
    QTest::newRow("tall PNG") << Encoded(Photo(508, 632), "png") << QSize(127, 158);
    QTest::newRow("large JPEG") << Encoded(Photo(4000, 3000), "jpeg") << QSize(210, 158);
    QTest::newRow("too thin to draw") << Encoded(Photo(5000, 1), "png") << QSize();
}

void TestDecoding::previewIsReducedNotEnlarged() {
    QFETCH(QByteArray, picture);
    QFETCH(QSize, drawn);
    const PreviewPicture preview = PreparePreview(picture);
    QCOMPARE(preview.image.size(), drawn.isValid() ? drawn : QSize(0, 0));
    // A picture too thin to draw still decodes and measures.
    QVERIFY(MeasurePicture(picture).width > 0);
}

void TestDecoding::onlyTheProgramsFormatsArePreviewed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("XPM") << Encoded(Photo(8, 8), "xpm");
    QTest::newRow("PPM") << Encoded(Photo(8, 8), "ppm");
    QTest::newRow("XBM") << Encoded(Photo(8, 8).convertToFormat(QImage::Format_Mono), "xbm");
    QTest::newRow("WebP header") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16);
    QTest::newRow("text") << QByteArray("just some text");
}

// The preview reads what measuring reads and nothing more: bytes that no decoder of the
// program takes show nothing, whatever other decoders Qt has.
void TestDecoding::onlyTheProgramsFormatsArePreviewed() {
    QFETCH(QByteArray, bytes);
    QVERIFY(PreparePreview(bytes).isEmpty());
    QCOMPARE(MeasurePicture(bytes), PictureSize{});
}

void TestDecoding::hostilePictures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("measured");
    QTest::addColumn<QSize>("drawn");
    const auto row = [](const char* file, QSize measured, QSize drawn) {
        QTest::newRow(file) << QString::fromUtf8(file) << measured << drawn;
    };
    row("F1-png-chunk-claims-2GB.png", {0, 0}, {});
    row("F1b-png-chunk-claims-2GB-after-idat.png", {0, 0}, {});
    row("F2-gif-30B-canvas-963MB.gif", {0, 0}, {});
    // A BMP measures by its header whatever it holds; this one cannot be shown.
    row("F2b-bmp-81B-6666x32758.bmp", {-2146821622, 1572865}, {});
    // A GIF measures its logical screen, which is never allocated: this 16000 x 16000 one with a
    // 1 x 1 frame is measured and shown in a few megabytes.
    row("F2c-gif-39B-screen-16000.gif", {16000, 16000}, {158, 158});
    row("F3-bmp-truncated-uninit-pixels.bmp", {8, 8}, {});
    row("F4-gif-frame-without-data.gif", {0, 0}, {});
    row("F4-jpeg-header-only.jpg", {0, 0}, {});
    row("F4-png-bad-idat.png", {0, 0}, {});
    row("F4-tiff-15120-bit-samples.tif", {0, 0}, {});
    // Shown at its logical screen's size, as measured: 4000 x 3000 drawn at 210 x 158.
    row("F5-gif-preview-drawn-1x1.gif", {4000, 3000}, {210, 158});
    row("F6-xpm-previewed-but-measured-0.xpm", {0, 0}, {});
}

// Each hostile picture gives its expected outcome, the same from the file and from memory and
// by the literal BMP re-encoding, in a few megabytes beyond the program's own.
void TestDecoding::hostilePictures() {
    QFETCH(QString, file);
    QFETCH(QSize, measured);
    QFETCH(QSize, drawn);
    const QString path = QDir(QString::fromUtf8(HOSTILE_PICTURES_DIR)).filePath(file);
    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();

    const PictureSize expected{measured.width(), measured.height()};
    const PreparedPicture prepared = PreparePicture(TextFromQString(path));
    QCOMPARE(prepared.size, expected);
    QCOMPARE(prepared.preview.image.size(), drawn.isValid() ? drawn : QSize(0, 0));
    QCOMPARE(MeasurePicture(bytes), expected);
    QCOMPARE(PixelsOf(PreparePreview(bytes)), PixelsOf(prepared.preview));
    // The literal re-encoding holds the whole picture: as in the measuring fuzz harness, it is
    // compared for pictures of up to 4 megapixels.
    if (!bytes.startsWith("BM") && std::int64_t(measured.width()) * measured.height() <= 1 << 22)
        QCOMPARE(ReadBmpSize(ToBmpImage(bytes)), expected);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prepare"), path});
    QVERIFY(child.waitForFinished(60000));
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields[0].toInt(), measured.width());
    QCOMPARE(fields[1].toInt(), measured.height());
    const double peakMb = fields[4].toDouble();
    qInfo("%s: peak %.1f MB", qPrintable(file), peakMb);
    if (!kSanitized)
        QVERIFY2(peakMb < 100, qPrintable(QString(QStringLiteral("peak %1 MB")).arg(peakMb)));
}

// Rows a truncated uncompressed BMP does not hold would be whatever the allocator left: it is
// refused as undecodable by the preview and by every re-encoding alike.
void TestDecoding::truncatedBmpIsRefusedEverywhere() {
    QFile in(QDir(QString::fromUtf8(HOSTILE_PICTURES_DIR))
                 .filePath(QStringLiteral("F3-bmp-truncated-uninit-pixels.bmp")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bmp = in.readAll();
    QVERIFY(PreparePreview(bmp).isEmpty());
    for (int format = 1; format <= 5; ++format) {
        QByteArray out = "untouched";
        QVERIFY(!ReencodePicture(bmp, format, Text(), &out));
        QCOMPARE(out, QByteArray("untouched"));
    }
    // The same picture whole is shown.
    const QByteArray whole = Encoded(Photo(8, 8), "bmp");
    QVERIFY(!PreparePreview(whole).isEmpty());
    QVERIFY(PreparePreview(whole.chopped(1)).isEmpty());
}

// A BMP of `bits` bits a pixel whose pixel data is `rows` (stored order), with an optional
// info header tail: colour masks (compression 3) or a colour table.
QByteArray HandmadeBmp(int w, int h, int bits, int compression, const QByteArray& extra,
                       const QByteArray& rows) {
    return BmpHeader(w, h, bits, quint32(compression), quint32(54 + extra.size()), 0) + extra +
           rows;
}

QByteArray Le32s(std::initializer_list<quint32> values) {
    QByteArray out;
    for (quint32 v : values)
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

void TestDecoding::plainBmpRowsAreReadAsQtReadsThem_data() {
    QTest::addColumn<QByteArray>("bmp");
    const QImage photo = Photo(37, 23);
    QTest::newRow("1 bit") << Encoded(photo.convertToFormat(QImage::Format_Mono), "bmp");
    QTest::newRow("8 bits") << Encoded(photo.convertToFormat(QImage::Format_Indexed8), "bmp");
    QTest::newRow("24 bits") << Encoded(photo, "bmp");
    QTest::newRow("32 bits with alpha") << Encoded(Photo(37, 23, true), "bmp");
    // Two rows of 3 pixels, stored top row first.
    QTest::newRow("top-down 24 bits")
        << HandmadeBmp(3, -2, 24, 0, {},
                       QByteArray("\x10\x20\x30\x40\x50\x60\x70\x80\x90\0\0\0"
                                  "\xA0\xB0\xC0\xD0\xE0\xF0\x01\x02\x03\0\0\0",
                                  24));
    QTest::newRow("16 bits, 5-6-5 masks")
        << HandmadeBmp(2, 2, 16, 3, Le32s({0xF800, 0x07E0, 0x001F}),
                       QByteArray("\x1F\x00\xE0\x07\x00\xF8\xFF\xFF", 8));
    QTest::newRow("16 bits, 5-5-5")
        << HandmadeBmp(2, 1, 16, 0, {}, QByteArray("\x1F\x00\xE0\x03", 4));
    QTest::newRow("4 bits, table of 2")
        << HandmadeBmp(3, 1, 4, 0, Le32s({0x00102030, 0x00405060}), QByteArray("\x01\x50\0\0", 4))
               .replace(46, 4, Le32s({2}));
}

// Rows stored plainly are decoded by the program one at a time: the picture is the one Qt's own
// reader gives (an index past the colour table showing colour 0).
void TestDecoding::plainBmpRowsAreReadAsQtReadsThem() {
    QFETCH(QByteArray, bmp);
    QImage expected = QImage::fromData(bmp, "bmp");
    QVERIFY(!expected.isNull());
    if (expected.colorCount() > 0) {
        QList<QRgb> table = expected.colorTable();
        while (table.size() < 256)
            table.append(table.first());
        expected.setColorTable(table);
    }
    const DecodedPicture full = Decode(bmp, DecodeRequest::Mode::Full);
    QVERIFY(full.ok);
    const QImage got = full.image.convertToFormat(QImage::Format_ARGB32);
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(got.size(), expected.size());
    // Qt widens a channel of fewer than 8 bits by shifting it (31 becomes 248); the program
    // scales it to the full range (31 becomes 255). Nothing else may differ.
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            QVERIFY2(qAbs(qRed(a) - qRed(b)) <= 7 && qAbs(qGreen(a) - qGreen(b)) <= 7 &&
                         qAbs(qBlue(a) - qBlue(b)) <= 7 && qAlpha(a) == qAlpha(b),
                     qPrintable(QString(QStringLiteral("(%1, %2): %3 against %4"))
                                    .arg(x)
                                    .arg(y)
                                    .arg(a, 8, 16)
                                    .arg(b, 8, 16)));
        }
}

// A run-length coded BMP may skip pixels (a delta, an early end of the picture): they show the
// first colour of its table, the same at every decode.
void TestDecoding::runLengthGapsShowColourZero() {
    const int w = 6;
    const int h = 4;
    QByteArray bmp(54 + 8, '\0');
    const auto put = [&bmp](int at, quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            bmp[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(10, 54 + 8, 4);
    put(14, 40, 4);
    put(18, w, 4);
    put(22, h, 4);
    put(26, 1, 2);
    put(28, 8, 2);
    put(30, 1, 4); // RLE8
    put(46, 2, 4); // two colours
    put(54, qRgb(10, 20, 30), 4);
    put(58, qRgb(200, 100, 50), 4);
    // One run of three pixels of colour 1 on the bottom row, then the end of the picture.
    bmp.append(QByteArray("\x03\x01\x00\x01", 4));
    const PreviewPicture first = PreparePreview(bmp);
    QCOMPARE(first.image.size(), QSize(w, h));
    QCOMPARE(PixelsOf(PreparePreview(bmp)), PixelsOf(first));
    const QImage image = first.image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            QCOMPARE(image.pixel(x, y),
                     y == h - 1 && x < 3 ? qRgb(200, 100, 50) : qRgb(10, 20, 30));
}

// A BMP of six colours whose runs use indices far beyond them: every encoder and the preview
// see its table completed with colour 0 instead of reading past it.
void TestDecoding::indicesBeyondTheColourTableShowColourZero() {
    QFile in(QDir(QString::fromUtf8(HOSTILE_PICTURES_DIR))
                 .filePath(QStringLiteral("rle8-index-beyond-colour-table.bmp")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bmp = in.readAll();
    for (int format = 1; format <= 5; ++format) {
        QByteArray out;
        QVERIFY(ReencodePicture(bmp, format, Text(), &out));
        QCOMPARE(MeasurePicture(out), (PictureSize{6, 4}));
    }
    const DecodedPicture full = Decode(bmp, DecodeRequest::Mode::Full);
    QVERIFY(full.ok);
    QCOMPARE(full.image.colorCount(), 256);
    for (int i = 6; i < 256; ++i)
        QCOMPARE(full.image.color(i), full.image.color(0));
    QVERIFY(!PreparePreview(bmp).isEmpty());
}

// A 2 GB file named like a picture: a small JPEG followed by zeros. Only the JPEG is read.
void TestDecoding::hugeFileIsReadOnlyAsFarAsNeeded() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Encoded(Photo(320, 240), "jpeg"));
    QVERIFY(file.resize(qint64(2) << 30)); // sparse: no disk space taken
    file.close();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prepare"), path});
    QVERIFY(child.waitForFinished(60000));
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields[0].toInt(), 320);
    QCOMPARE(fields[1].toInt(), 240);
    if (!kSanitized)
        QVERIFY2(fields[4].toDouble() < 100, fields[4].constData());
}

// A preparation asked to stop gives up at its next row instead of decoding to the end.
void TestDecoding::cancelledPreparationStops() {
    const QByteArray png = Encoded(Photo(2000, 1500), "png");
    PictureSource source(png);
    std::atomic<bool> cancel{true};
    DecodeRequest request;
    request.mode = DecodeRequest::Mode::Preview;
    request.area = kPreviewArea;
    request.cancel = &cancel;
    QVERIFY(!DecodePicture(source, request).ok);
    cancel = false;
    PictureSource again(png);
    QVERIFY(DecodePicture(again, request).ok);
}

void TestDecoding::animatedGifPlaysWithinItsMemoryBound_data() {
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<bool>("plays");
    QTest::newRow("two frames") << AnimatedGif(60, 40, 60, 40, 2) << true;
    QTest::newRow("one frame") << AnimatedGif(60, 40, 60, 40, 1) << false;
    // Larger than the old 2048 x 2048 cut-off; its player holds 2 x 4 x 12 MP = 96 MB.
    QTest::newRow("3000 x 4000, two frames") << AnimatedGif(3000, 4000, 3000, 4000, 2) << true;
    // Two screens of 36 MP would take 288 MB: shown still, whatever the file claims.
    QTest::newRow("6000 x 6000 screen, small frames") << AnimatedGif(6000, 6000, 8, 8, 3) << false;
}

// An animated GIF plays while the player's memory (its bytes and two screens) fits the bound;
// above it, its first frame shows still, at the same size either way.
void TestDecoding::animatedGifPlaysWithinItsMemoryBound() {
    QFETCH(QByteArray, gif);
    QFETCH(bool, plays);
    const PreviewPicture preview = PreparePreview(gif);
    QVERIFY(!preview.image.isNull());
    QCOMPARE(!preview.movie.isEmpty(), plays);
    if (plays)
        QCOMPARE(preview.movie, gif);
}

int main(int argc, char** argv) {
    TestHome home; // a home of its own, also when run by hand
    if (argc == 3 && std::strcmp(argv[1], "--prepare") == 0) {
        QCoreApplication app(argc, argv);
        ConfigurePictureDecoding();
        return PrepareOne(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestDecoding test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_decoding.moc"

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

#include <tiffio.h>

#include "files/FileSystem.h"
#include "imaging/Decoders.h"
#include "imaging/PreparedPicture.h"
#include "support/LargePictures.h"
#include "support/PeakMemory.h"
#include "support/TestHome.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Under AddressSanitizer, where the peak memory is no measure and every pixel costs several
// times as much, the pictures are made at half their sides: the same code runs on each piece.
constexpr int kDivisor = kSanitized ? 2 : 1;

QSize Sides(int w, int h) {
    return QSize(w / kDivisor, h / kDivisor);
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
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prepare"), path});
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
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
};

void TestLargePictures::initTestCase() {
    QVERIFY(dir_.isValid());
    QElapsedTimer timer;
    timer.start();
    WriteTiff(path("16-bit-lzw-strips.tif"), 6720 / kDivisor, 4480 / kDivisor, 16, false,
              COMPRESSION_LZW);
    WriteTiff(path("8-bit-lzw-tiles.tif"), 10000 / kDivisor, 8000 / kDivisor, 8, true,
              COMPRESSION_LZW);
    WriteTiff(path("16-bit-deflate-tiles.tif"), 3000 / kDivisor, 2000 / kDivisor, 16, true,
              COMPRESSION_ADOBE_DEFLATE);
    WriteTiff(path("8-bit-uncompressed-strips.tif"), 3000 / kDivisor, 2000 / kDivisor, 8, false,
              COMPRESSION_NONE);
    WriteJpeg(path("progressive-444.jpg"), 7360 / kDivisor, 4912 / kDivisor, true, false);
    WriteJpeg(path("baseline-420.jpg"), 7360 / kDivisor, 4912 / kDivisor, false, true);
    WriteGif(path("64-colours.gif"), 8000 / kDivisor, 7000 / kDivisor);
    WriteBmp(path("24-bit.bmp"), 9000 / kDivisor, 7000 / kDivisor);
    WritePng16(path("16-bit.png"), 4000 / kDivisor, 3000 / kDivisor);
    qInfo("the pictures took %lld ms to make", qint64(timer.elapsed()));
}

void TestLargePictures::honestPicturesAreExact_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    // The most the preparation may take, the program's own 15 MB or so included.
    QTest::addColumn<double>("peakMb");
    const auto row = [](const char* file, QSize size, double peakMb) {
        QTest::newRow(file) << QString::fromUtf8(file) << size << peakMb;
    };
    row("16-bit-lzw-strips.tif", Sides(6720, 4480), 60);
    row("8-bit-lzw-tiles.tif", Sides(10000, 8000), 60);
    row("16-bit-deflate-tiles.tif", Sides(3000, 2000), 60);
    row("8-bit-uncompressed-strips.tif", Sides(3000, 2000), 60);
    // Its coefficients, 128 bytes a block, are held whole: 7360 x 4912 x 3 / 64 x 128 = 217 MB.
    row("progressive-444.jpg", Sides(7360, 4912), 260);
    row("baseline-420.jpg", Sides(7360, 4912), 60);
    row("64-colours.gif", Sides(8000, 7000), 60);
    row("24-bit.bmp", Sides(9000, 7000), 60);
    row("16-bit.png", Sides(4000, 3000), 60);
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
        QVERIFY2(child.peakMb < peakMb,
                 qPrintable(QString(QStringLiteral("peak %1 MB")).arg(child.peakMb)));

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
        QVERIFY2(
            qAbs(qRed(pixel) - qRed(want) - 3) <= 6 &&
                qAbs(qGreen(pixel) - qGreen(want) - 3) <= 6 &&
                qAbs(qBlue(pixel) - qBlue(want) - 3) <= 6 && qAlpha(pixel) == 255,
            qPrintable(QString(QStringLiteral("quarter %1 shows %2")).arg(q).arg(pixel, 8, 16)));
    }
}

void TestLargePictures::smallFilesClaimingThemAreRefused_data() {
    QTest::addColumn<QString>("file");
    const auto row = [this](const char* from, const char* name, qint64 bytes) {
        CutFile(path(from), path(name), bytes);
        QTest::newRow(name) << QString::fromUtf8(name);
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
        QVERIFY2(child.peakMb < 40,
                 qPrintable(QString(QStringLiteral("peak %1 MB")).arg(child.peakMb)));
}

int main(int argc, char** argv) {
    TestHome home; // a home of its own, also when run by hand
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

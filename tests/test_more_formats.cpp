// WebP, HEIC/AVIF and JPEG XL: pictures made by the Debian encoders at test time, measured by
// the decoders the command line adds, and the command line listing them.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "imaging/DecoderVersion.h"
#include "imaging/Decoders.h"
#include "imaging/Dimensions.h"
#include "imaging/PictureSource.h"
#include "imaging/Reencode.h"
#include "moreformats/MoreFormats.h"
#include "picturelist/PicturePaths.h"
#include "support/CliProcess.h"
#include "support/FileFixtures.h"
#include "support/LargePictures.h"
#include "support/TestMain.h"

namespace {

// QVERIFY and QCOMPARE return only from this helper, so a failed write marks the test failed while
// the caller goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Wraps two sides as a PictureSize to compare with what MeasurePicture returns; 0 x 0 is the
// refusal the tests expect.
PictureSize SizeOf(int w, int h) {
    return PictureSize{w, h};
}

// A WebP of 40 bytes whose bitstream claims 16383 x 16383: lossy (a key frame header and no
// data) or lossless (a VP8L header and no data).
QByteArray HostileWebp(bool lossless) {
    // The bitstream holds only a header, so a decoder that trusts the claimed sides finds no pixel
    // data behind it.
    QByteArray stream;
    if (lossless) {
        // Two 14-bit fields sit side by side, the first in the low bits, and are then written low
        // byte first.
        const std::uint32_t bits = 16382u | 16382u << 14;
        stream.append('\x2F');
        for (int i = 0; i < 4; ++i)
            stream.append(char(bits >> (8 * i)));
    } else {
        stream.append(QByteArray("\x50\x01\x00\x9D\x01\x2A\xFF\x3F\xFF\x3F", 10));
    }
    // The bitstream is always 20 bytes: the lossless branch writes 5 and the lossy one 10, and
    // zero padding fills the rest.
    stream.append(QByteArray(20 - stream.size(), '\0'));
    // The chunk is the form type, the four-letter chunk name, a little-endian size of 20 and those
    // 20 bytes: 32 bytes in all.
    QByteArray riff = "WEBP";
    riff += lossless ? "VP8L" : "VP8 ";
    for (int i = 0; i < 4; ++i)
        riff.append(char(stream.size() >> (8 * i)));
    riff += stream;
    // The RIFF size, 32, counts everything after itself, so the whole file is 4 + 4 + 32 = 40
    // bytes.
    QByteArray file = "RIFF";
    for (int i = 0; i < 4; ++i)
        file.append(char(riff.size() >> (8 * i)));
    return file + riff;
}

} // namespace

class TestMoreFormats : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Every file of the test lives in this one temporary folder, which is removed when the object
    // goes.
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Runs an encoder; the test is skipped when the encoder is not installed.
    bool Encode(const QString& program, const QStringList& arguments) {
        // A missing program returns false without running anything, and the callers turn that into
        // a skip.
        if (QStandardPaths::findExecutable(program).isEmpty())
            return false;
        QProcess process;
        // The encoder's error output goes straight to the test's own, so its complaints show up in
        // the log.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        // Waits up to ten minutes; a crash, a time-out or a non-zero exit code all count as
        // failure.
        return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private slots:
    // Runs before every other slot, so the sources it writes and the decoders it adds serve all of
    // them.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Sources at odd sizes: opaque, with alpha, and two frames of an animation.
        QImage opaque(333, 217, QImage::Format_RGB32);
        QImage alpha(151, 97, QImage::Format_ARGB32);
        // Each channel of the opaque source varies with position, so the encoders get a picture
        // that is not flat.
        for (int y = 0; y < 217; ++y)
            for (int x = 0; x < 333; ++x) {
                opaque.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
                // The alpha image takes only the pixels inside its 151 x 97 corner, with alpha (x
                // + y) % 256, so its transparency varies across it.
                if (x < 151 && y < 97)
                    alpha.setPixel(x, y, qRgba(x, y, 90, (x + y) % 256));
            }
        QVERIFY(opaque.save(Path(QStringLiteral("opaque.png"))));
        QVERIFY(alpha.save(Path(QStringLiteral("alpha.png"))));
        // Both frames share one size, 101 x 77, which the animated row expects as its picture's
        // size.
        QImage frame(101, 77, QImage::Format_RGB32);
        frame.fill(qRgb(200, 30, 30));
        QVERIFY(frame.save(Path(QStringLiteral("frame1.png"))));
        frame.fill(qRgb(30, 30, 200));
        QVERIFY(frame.save(Path(QStringLiteral("frame2.png"))));
        // At 6001 x 4001, just over 24 million pixels, this source feeds the JPEG XL row that lies
        // above the one-million limit in measures.
        WritePng16(Path(QStringLiteral("large.png")), 6001, 4001);

        // Before the decoders are added, these formats are no pictures: the window, which never
        // adds them, keeps reading only its own formats.
        if (Encode(QStringLiteral("cwebp"),
                   {QStringLiteral("-quiet"), Path(QStringLiteral("opaque.png")),
                    QStringLiteral("-o"), Path(QStringLiteral("window.webp"))}))
            QCOMPARE(MeasurePicture(ReadFile(Path(QStringLiteral("window.webp")))), SizeOf(0, 0));
        // The cache, which the window and the command line share, keeps their measurements
        // apart by this text: a WebP named .png must not reach the window as measured.
        const std::string windowDecoding = DecodingFingerprint();
        // No slot below undoes this, so every later slot runs with the added decoders.
        AddMoreFormats();
        QVERIFY(DecodingFingerprint() != windowDecoding);
    }

    // Each row names the encoder, its arguments, the source picture and the size the result must
    // measure.
    void measures_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // {in} and {out} stand for the files
        QTest::addColumn<QString>("source");
        QTest::addColumn<QSize>("expected");
        const QString in = QStringLiteral("{in}"), out = QStringLiteral("{out}");
        QTest::newRow("webp lossy")
            << "cwebp" << QStringList{QStringLiteral("-quiet"), QStringLiteral("-q"),
                                      QStringLiteral("50"),     in,
                                      QStringLiteral("-o"),     out}
            << "opaque.png" << QSize(333, 217);
        QTest::newRow("webp lossless with alpha") << "cwebp"
                                                  << QStringList{QStringLiteral("-quiet"),
                                                                 QStringLiteral("-lossless"),
                                                                 QStringLiteral("-z"),
                                                                 QStringLiteral("0"),
                                                                 in,
                                                                 QStringLiteral("-o"),
                                                                 out}
                                                  << "alpha.png" << QSize(151, 97);
        QTest::newRow("webp lossy with alpha")
            << "cwebp" << QStringList{QStringLiteral("-quiet"), QStringLiteral("-q"),
                                      QStringLiteral("60"),     in,
                                      QStringLiteral("-o"),     out}
            << "alpha.png" << QSize(151, 97);
        // frame1.png comes in through {in} and frame2.png by its full path; the animation measures
        // as its frames' common size.
        QTest::newRow("webp animated") << "img2webp"
                                       << QStringList{QStringLiteral("-loop"),
                                                      QStringLiteral("0"),
                                                      in,
                                                      QStringLiteral("-d"),
                                                      QStringLiteral("100"),
                                                      QStringLiteral("-lossy"),
                                                      Path(QStringLiteral("frame2.png")),
                                                      QStringLiteral("-o"),
                                                      out}
                                       << "frame1.png" << QSize(101, 77);
        QTest::newRow("avif") << "avifenc"
                              << QStringList{QStringLiteral("-s"), QStringLiteral("10"), in, out}
                              << "opaque.png" << QSize(333, 217);
        QTest::newRow("avif with alpha")
            << "avifenc" << QStringList{QStringLiteral("-s"), QStringLiteral("10"), in, out}
            << "alpha.png" << QSize(151, 97);
        // Rotated a quarter turn, and mirrored too: measured as displayed.
        QTest::newRow("avif rotated") << "avifenc" << QStringList{QStringLiteral("-s"),
                                                                  QStringLiteral("10"),
                                                                  QStringLiteral("--irot"),
                                                                  QStringLiteral("1"),
                                                                  in,
                                                                  out}
                                      << "opaque.png" << QSize(217, 333);
        // With the mirror added, the sides still only swap: 151 x 97 becomes 97 x 151, just as 333
        // x 217 becomes 217 x 333 in the row before.
        QTest::newRow("avif rotated and mirrored") << "avifenc"
                                                   << QStringList{QStringLiteral("-s"),
                                                                  QStringLiteral("10"),
                                                                  QStringLiteral("--irot"),
                                                                  QStringLiteral("3"),
                                                                  QStringLiteral("--imir"),
                                                                  QStringLiteral("1"),
                                                                  in,
                                                                  out}
                                                   << "alpha.png" << QSize(97, 151);
        QTest::newRow("heic") << "heif-enc"
                              << QStringList{QStringLiteral("-q"), QStringLiteral("50"), in,
                                             QStringLiteral("-o"), out}
                              << "opaque.png" << QSize(333, 217);
        QTest::newRow("jxl lossy") << "cjxl" << QStringList{QStringLiteral("-e"),
                                                            QStringLiteral("1"),
                                                            QStringLiteral("-q"),
                                                            QStringLiteral("80"),
                                                            in,
                                                            out}
                                   << "opaque.png" << QSize(333, 217);
        QTest::newRow("jxl lossless with alpha") << "cjxl" << QStringList{QStringLiteral("-e"),
                                                                          QStringLiteral("1"),
                                                                          QStringLiteral("-d"),
                                                                          QStringLiteral("0"),
                                                                          in,
                                                                          out}
                                                 << "alpha.png" << QSize(151, 97);
        // The only row too large for the re-encoding check in measures.
        QTest::newRow("jxl 24 megapixels") << "cjxl" << QStringList{QStringLiteral("-e"),
                                                                    QStringLiteral("1"),
                                                                    QStringLiteral("-d"),
                                                                    QStringLiteral("2"),
                                                                    in,
                                                                    out}
                                           << "large.png" << QSize(6001, 4001);
    }

    // Each picture measures its encoder's size; the measurement agrees with the re-encoding;
    // and a copy cut in half does not decode, in every mode alike.
    void measures() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, source);
        QFETCH(QSize, expected);
        // The output is named after the row's tag, with an extension that names no format;
        // commandLineListsThem later reads three of these files, which works because QtTest runs
        // slots in the order they are declared.
        const QString output =
            Path(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".pic"));
        // Replaces the placeholders in place; every other argument passes through unchanged.
        for (QString& argument : arguments)
            argument = argument == QStringLiteral("{in}")    ? Path(source)
                       : argument == QStringLiteral("{out}") ? output
                                                             : argument;
        // Skips rather than fails when the encoder is missing or exits badly, so the other rows
        // still run on a machine that lacks some encoders.
        if (!Encode(program, arguments))
            QSKIP(qPrintable(program + QStringLiteral(" is not installed or failed")));
        const QByteArray bytes = ReadFile(output);
        QVERIFY(!bytes.isEmpty());

        // The size comes from the bytes alone, with no name to hint at the format.
        const PictureSize measured = MeasurePicture(bytes);
        QCOMPARE(measured, SizeOf(expected.width(), expected.height()));
        PictureSource reading(bytes);
        DecodeRequest preview;
        preview.mode = DecodeRequest::Mode::Preview;
        // For a 254 x 158 area, the preview must have the size PlacePreview gives for the picture,
        // while the reported size stays that of the full picture.
        preview.area = QSize(254, 158);
        const DecodedPicture shown = DecodePicture(reading, preview);
        QVERIFY(shown.ok);
        QCOMPARE(shown.size, expected);
        QCOMPARE(shown.image.size(),
                 PlacePreview(expected.width(), expected.height(), 254, 158).size());
        // The product is taken in 64 bits; only pictures under one million pixels are re-encoded,
        // so the 24-megapixel row skips this, and the BMP's header must state the same size as the
        // measurement.
        if (std::int64_t(expected.width()) * expected.height() < 1000000)
            QCOMPARE(ReadBmpSize(ToBmpImage(bytes)), measured);

        // Half of the bytes must be refused twice over: measured as 0 x 0 and re-encoded to
        // nothing.
        const QByteArray cut = bytes.left(bytes.size() / 2);
        QCOMPARE(MeasurePicture(cut), SizeOf(0, 0));
        QVERIFY(ToBmpImage(cut).isEmpty());
    }

    // An animation whose first frame covers part of its canvas: the canvas is the picture's size,
    // the frame sits at its offset, and the rest is transparent.
    void animationFrameOnItsCanvas() {
        // This 57 x 33 frame is placed at offset 10, 20 next to frame1's 101 x 77 frame, and the
        // picture measures 101 x 77.
        QImage small(57, 33, QImage::Format_RGB32);
        small.fill(qRgb(20, 40, 220));
        QVERIFY(small.save(Path(QStringLiteral("small.png"))));
        if (!Encode(QStringLiteral("cwebp"),
                    {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                     Path(QStringLiteral("small.png")), QStringLiteral("-o"),
                     Path(QStringLiteral("small.webp"))}) ||
            !Encode(QStringLiteral("cwebp"),
                    {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                     Path(QStringLiteral("frame1.png")), QStringLiteral("-o"),
                     Path(QStringLiteral("frame1.webp"))}) ||
            !Encode(QStringLiteral("webpmux"),
                    {QStringLiteral("-frame"), Path(QStringLiteral("small.webp")),
                     QStringLiteral("+100+10+20"), QStringLiteral("-frame"),
                     Path(QStringLiteral("frame1.webp")), QStringLiteral("+100"),
                     QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-o"),
                     Path(QStringLiteral("off.webp"))}))
            QSKIP("cwebp or webpmux is not installed");
        const QByteArray bytes = ReadFile(Path(QStringLiteral("off.webp")));
        QCOMPARE(MeasurePicture(bytes), SizeOf(101, 77));
        PictureSource source(bytes);
        // A default request decodes the whole picture; converting to ARGB32 lets each pixel be
        // compared together with its alpha.
        const QImage whole =
            DecodePicture(source, DecodeRequest{}).image.convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(whole.size(), QSize(101, 77));
        // The corner lies outside the small frame, so it must be fully transparent.
        QCOMPARE(whole.pixel(0, 0), qRgba(0, 0, 0, 0) | 0u);
        // Pixel 9, 25 is one column left of the frame, which starts at 10, 20.
        QCOMPARE(whole.pixel(9, 25), whole.pixel(0, 0));
        // Pixels 10, 20 and 66, 52 are the frame's first and last, since 10 + 57 - 1 = 66 and 20 +
        // 33 - 1 = 52; pixel 67, 52 is one past its right edge.
        QCOMPARE(whole.pixel(10, 20), qRgb(20, 40, 220));
        QCOMPARE(whole.pixel(66, 52), qRgb(20, 40, 220));
        QCOMPARE(whole.pixel(67, 52), whole.pixel(0, 0));
    }

    // A file whose header claims far more than its bytes hold.
    void refusesClaims_data() {
        // Each row is a whole file; none is a real picture, and each must be refused.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("40-byte lossy webp, 16383 x 16383") << HostileWebp(false);
        QTest::newRow("40-byte lossless webp, 16383 x 16383") << HostileWebp(true);
        // The explicit length keeps exactly these 25 bytes.
        QTest::newRow("webp chunk beyond the file")
            << QByteArray("RIFF\xFF\xFF\xFF\x7FWEBPVP8L\xFF\xFF\xFF\x7F\x2F\xFF\xFF\xFF\x0F", 25);
        // The literal is split in two so that the hex escape \x14 does not swallow the following
        // f, which is itself a hex digit; the length 20 keeps the zero bytes.
        QTest::newRow("ftyp alone") << QByteArray("\0\0\0\x14"
                                                  "ftypheic\0\0\0\0mif1",
                                                  20);
        QTest::newRow("jxl signature alone") << QByteArray("\xFF\x0A", 2);
        // Sides so large that the memory they need overflows a 64-bit product.
        QTest::newRow("11-byte jxl, huge sides")
            << QByteArray("\xFF\x0A\x46\x02\x00\xFF\xFF\x4D\xD3\x77\x63", 11);
        // The length 12 keeps the leading zero bytes, which a plain literal would cut off.
        QTest::newRow("jxl box alone") << QByteArray("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12);
    }

    void refusesClaims() {
        QFETCH(QByteArray, bytes);
        // Both the measuring and the re-encoding must give nothing for any of these.
        QCOMPARE(MeasurePicture(bytes), SizeOf(0, 0));
        QVERIFY(ToBmpImage(bytes).isEmpty());
    }

    void commandLineNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listed");
        // Extensions match in any letter case, and the window's own formats are included.
        for (const char* name : {"a.webp", "b.WEBP", "c.avif", "d.Heic", "e.heif", "f.JXL", "g.jpg",
                                 "h.TIF", "i.tiff"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Near misses: a longer or shorter extension, a picture extension followed by another, no
        // extension, an empty one, and a name made only of a dot and a longer extension.
        for (const char* name : {"a.webp2", "b.jx", "c.heic.txt", "d", "e.", ".webpx", "f.jp"})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }

    void commandLineNames() {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        QCOMPARE(IsCommandLinePictureName(TextFromQString(name)), listed);
    }

    // The real command line lists the new formats in any letter case and measures them by their
    // bytes, whatever their name says; its list of formats names them.
    void commandLineListsThem() {
        // Relies on measures having written the webp, heic and jxl outputs first; without them
        // this slot skips.
        const QString folder = Path(QStringLiteral("listed"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray webp = ReadFile(Path(QStringLiteral("webp lossy.pic")));
        const QByteArray heic = ReadFile(Path(QStringLiteral("heic.pic")));
        const QByteArray jxl = ReadFile(Path(QStringLiteral("jxl lossy.pic")));
        if (webp.isEmpty() || heic.isEmpty() || jxl.isEmpty())
            QSKIP("the encoders are not installed");
        WriteAll(folder + QStringLiteral("/A.WEBP"), webp);
        WriteAll(folder + QStringLiteral("/b.Heic"), heic);
        WriteAll(folder + QStringLiteral("/c.jxl"), jxl);
        // Listed under its .png name, and still measured as WebP by its bytes.
        WriteAll(folder + QStringLiteral("/d.png"), webp); // WebP bytes under another name
        // Left out: .webp2 is not a picture name, whatever the bytes hold.
        WriteAll(folder + QStringLiteral("/e.webp2"), webp);
        const CliResult result = RunCli({QStringLiteral("--no-cache"), folder});
        QCOMPARE(result.exitCode, 0);
        // The compared list is ordered, so the command line must give the four names in exactly
        // this order and leave e.webp2 out.
        QCOMPARE(result.names(), QStringList({QStringLiteral("A.WEBP"), QStringLiteral("b.Heic"),
                                              QStringLiteral("c.jxl"), QStringLiteral("d.png")}));
        // From the third tab-separated field on, every line must show the sides of opaque.png, the
        // source of all three files.
        for (const QString& line : result.outLines())
            QCOMPARE(line.section(QLatin1Char('\t'), 2), QString::fromUtf8("333×217"));

        const CliResult formats = RunCli({QStringLiteral("--formats")});
        QCOMPARE(formats.exitCode, 0);
        const QStringList lines = formats.outLines();
        // Each format's line is its name, a tab, and its extensions separated by spaces.
        for (const char* name : {"WebP\t.webp", "HEIC/AVIF\t.heic .heif .avif", "JPEG XL\t.jxl"})
            QVERIFY2(lines.contains(QString::fromLatin1(name)), name);
        // Every extension the list names, with x in front to make a file name, must also be one
        // the command line lists.
        for (const QString& line : lines)
            for (const QString& extension :
                 line.section(QLatin1Char('\t'), 1).split(QLatin1Char(' ')))
                QVERIFY2(IsCommandLinePictureName(TextFromQString(QStringLiteral("x") + extension)),
                         qPrintable(extension));
    }
};

YL_TEST_GUILESS_MAIN(TestMoreFormats)
#include "test_more_formats.moc"

// Times measuring and previewing large honest pictures, beside plain reading of the file, with
// the peak memory of each: every way runs in a process of its own.
//
//   large-bench [--keep FOLDER]
//
// It makes the pictures first (in a temporary folder, or in FOLDER, which is kept so that
// filter-bench can run the filter pass over it): a 16-bit LZW TIFF of 6720 x 4480, an 8-bit LZW
// TIFF of 10000 x 8000 in strips, the same in 256 x 256 tiles, a progressive 4:4:4 JPEG of
// quality 92 and 7360 x 4912, a 64-colour GIF of 8000 x 7000, a 24-bit BMP of 9000 x 7000 and a
// 16-bit PNG of 8000 x 6000.

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "files/FileSystem.h"
#include "imaging/Decoders.h"
#include "imaging/PreparedPicture.h"
#include "tests/support/LargePictures.h"
#include "tests/support/PeakMemory.h"

namespace {

const char* const kWays[] = {"plain reading", "measuring", "preview and measure"};

// In the child: one way over one file; prints the milliseconds, the peak resident MB and the
// measured size.
int RunWay(int way, const QString& path) {
    QElapsedTimer timer;
    timer.start();
    PictureSize size;
    switch (way) {
    case 0: {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            size.width = int(file.readAll().size() > 0);
        break;
    }
    case 1:
        size = MeasurePictureFile(TextFromQString(path)).size;
        break;
    default:
        size = PreparePicture(TextFromQString(path)).size;
        break;
    }
    std::printf("%.1f %.1f %d %d\n", double(timer.nsecsElapsed()) / 1e6, PeakResidentMb(),
                size.width, size.height);
    return 0;
}

struct Picture {
    const char* name;
    std::function<void(const QString&)> make;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--way") == 0) {
        ConfigurePictureDecoding();
        return RunWay(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QTemporaryDir temporary;
    QString folder = temporary.path();
    if (argc == 3 && std::strcmp(argv[1], "--keep") == 0) {
        folder = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(folder);
    }
    const std::vector<Picture> pictures = {
        {"tiff-16-bit-lzw-6720x4480.tif",
         [](const QString& p) {
             WriteTiff(p, 6720, 4480, 16, false, COMPRESSION_LZW);
         }},
        {"tiff-8-bit-lzw-10000x8000.tif",
         [](const QString& p) {
             WriteTiff(p, 10000, 8000, 8, false, COMPRESSION_LZW);
         }},
        {"tiff-8-bit-lzw-tiled-10000x8000.tif",
         [](const QString& p) {
             WriteTiff(p, 10000, 8000, 8, true, COMPRESSION_LZW);
         }},
        {"jpeg-progressive-444-7360x4912.jpg",
         [](const QString& p) {
             WriteJpeg(p, 7360, 4912, true, false);
         }},
        {"gif-64-colours-8000x7000.gif",
         [](const QString& p) {
             WriteGif(p, 8000, 7000);
         }},
        {"bmp-24-bit-9000x7000.bmp",
         [](const QString& p) {
             WriteBmp(p, 9000, 7000);
         }},
        {"png-16-bit-8000x6000.png",
         [](const QString& p) {
             WritePng16(p, 8000, 6000);
         }},
    };
    std::printf("pictures in %s\n", qPrintable(folder));
    for (const Picture& picture : pictures) {
        const QString path = QDir(folder).filePath(QString::fromUtf8(picture.name));
        if (!QFileInfo::exists(path)) {
            QElapsedTimer timer;
            timer.start();
            picture.make(path);
            std::printf("  made %s (%.1f MB) in %.1f s\n", picture.name,
                        double(QFileInfo(path).size()) / (1 << 20), timer.elapsed() / 1000.0);
        }
    }
    std::printf("\n%-38s %-20s %10s %10s  %s\n", "picture", "way", "time ms", "peak MB",
                "measured");
    for (const Picture& picture : pictures) {
        const QString path = QDir(folder).filePath(QString::fromUtf8(picture.name));
        for (int way = 0; way < 3; ++way) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--way"), QString::number(way), path});
            child.waitForFinished(-1);
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            if (fields.size() != 4) {
                std::printf("%-38s %-20s failed\n", picture.name, kWays[way]);
                continue;
            }
            std::printf("%-38s %-20s %10.1f %10.1f  %s\n", way == 0 ? picture.name : "", kWays[way],
                        fields[0].toDouble(), fields[1].toDouble(),
                        way == 0 ? ""
                                 : qPrintable(QString(QStringLiteral("%1 x %2"))
                                                  .arg(QString::fromUtf8(fields[2].constData()))
                                                  .arg(QString::fromUtf8(fields[3].constData()))));
        }
    }
    return 0;
}

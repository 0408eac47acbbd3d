// Times the filter pass on an offscreen window beside what it cannot beat, per row, and the peak
// memory of each, every way measured in a process of its own:
//
//   plain reading     reading each file whole, nothing more
//   one-thread floor  reading and decoding each file once at the preview's size, on one thread
//   pass, 1 worker    the real pass (button click), pictures prepared ahead on one worker
//   pass, N workers   the same with one worker per core (the default)
//   walk alone        the pass with every picture prepared beforehand: the per-row work of the
//                     window itself (selecting, scrolling, showing, waiting events, judging)
//   first pass        the default pass with an empty cache of prepared pictures, which it fills
//   second pass       the default pass again, in a new process, with the cache the first filled
//   second, big cache the same with the cache grown by 2000 entries of other files first: peak
//                     memory must not follow the cache's size
//   command line      picture-filter-cli over the folder without the cache, then its first and
//                     second run with a cache of its own
//
//   filter-bench [--runs N] [FOLDER]   the pictures of FOLDER (its subfolders too), copied
//   filter-bench --generated           40 JPEGs of 12 megapixels and 100 PNGs of 640 x 480
//   filter-bench --huge                one PNG and one JPEG of 10000 x 10000 pixels
//
// The width condition is ticked (">" 1000). Each timed way runs --runs times (default 3) and the
// fastest counts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "app/Bindings.h"
#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"
#include "bench/WindowBench.h"
#include "cache/PictureCache.h"
#include "files/FileSystem.h"
#include "imaging/Decoders.h"
#include "imaging/PreparedPicture.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"
#include "tests/support/PeakMemory.h"

namespace {

// A picture with the texture of a photo: smooth gradients, shapes and some grain, so that the
// encoder and decoder do about the work a real photo gives them.
QImage PhotoLike(int width, int height, unsigned seed) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random() % 24);
            line[x] = qRgb((x * 255 / width + grain) & 255, (y * 255 / height + grain) & 255,
                           ((x + y) * 127 / (width + height) + seed * 40 + grain) & 255);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(int(random() % 360), 160, 200, 140));
        painter.setPen(Qt::NoPen);
        const int r = int(random() % (width / 8)) + 20;
        painter.drawEllipse(QPoint(int(random() % width), int(random() % height)), r, r);
    }
    return image;
}

bool Save(const QImage& image, const QString& path, const char* format, int quality) {
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    return writer.write(image);
}

bool Generate(const QString& folder) {
    constexpr int kDistinct = 4;
    for (int k = 0; k < kDistinct; ++k) {
        const QImage photo = PhotoLike(4000, 3000, k + 1);
        for (int i = k; i < 40; i += kDistinct)
            if (!Save(photo,
                      QString(QStringLiteral("%1/photo%2.jpg"))
                          .arg(folder)
                          .arg(i + 1, 4, 10, QLatin1Char('0')),
                      "jpeg", 90))
                return false;
        const QImage small = PhotoLike(640, 480, k + 11);
        for (int i = k; i < 100; i += kDistinct)
            if (!Save(small,
                      QString(QStringLiteral("%1/small%2.png"))
                          .arg(folder)
                          .arg(i + 1, 4, 10, QLatin1Char('0')),
                      "png", -1))
                return false;
    }
    return true;
}

bool GenerateHuge(const QString& folder) {
    QImage image = PhotoLike(10000, 10000, 7);
    return Save(image, folder + QStringLiteral("/huge.png"), "png", -1) &&
           Save(image, folder + QStringLiteral("/huge.jpg"), "jpeg", 90);
}

// Copies the picture files of a folder and its subfolders into the work folder, flat.
int CopyPictures(const QString& from, const QString& to) {
    int copied = 0;
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const Text name = TextFromQString(it.fileName());
        QFile file(path);
        if (!IsPictureName(name) || !file.open(QIODevice::ReadOnly) ||
            DetectPictureKind(file.peek(8)) == PictureKind::None)
            continue;
        const QString target = QString(QStringLiteral("%1/%2 %3"))
                                   .arg(to)
                                   .arg(copied, 4, 10, QLatin1Char('0'))
                                   .arg(it.fileName());
        if (QFile::copy(path, target))
            ++copied;
    }
    return copied;
}

struct Window {
    MainWindow w;
    explicit Window(const QString& folder) {
        BindHandlers(w);
        w.setDialogs(std::make_unique<SilentDialogs>());
        w.show();
        QCoreApplication::processEvents();
        SetControlText(w.controls().编辑框_图片路径, ConcatText(TextFromQString(folder), U8("/")));
        for (QCheckBox* box : {w.controls().选择框2, w.controls().选择框3, w.controls().选择框4})
            box->setChecked(false);
        w.controls().选择框1->setChecked(true);
        w.controls().组合框1->setCurrentIndex(1);
        SetControlText(w.controls().编辑框_宽度, U8("1000"));
    }
    void rescan() {
        w.RunCommand([this] { FillPictureList(w); });
    }
    std::vector<Text> paths() {
        std::vector<Text> out;
        for (int row = 0; row < w.RowCount(); ++row)
            out.push_back(ConcatText(PictureFolder(w), w.GetCellText(row, 0)));
        return out;
    }
};

// Grows the cache by entries of files that do not exist, each with a preview of noise.
void PadCache(PictureCache& cache, int entries) {
    QImage noise(254, 158, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(5);
    for (int i = 0; i < entries; ++i) {
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = qRgb(int(random() & 255), int(random() & 255), int(random() & 255));
        }
        PreviewPicture preview;
        preview.image = noise;
        preview.size = noise.size();
        fsys::FileStamp stamp;
        stamp.inode = std::uint64_t(i) + 1;
        stamp.size = 1000;
        cache.remember(U8("/nonexistent/padding-" + std::to_string(i) + ".png"), stamp,
                       kPreviewArea, PictureSize{254, 158}, preview,
                       std::int64_t(1) << 62); // read long after its last change
    }
}

// Passes everything to the cache and adds up the time spent in it, on every thread.
class TimedMemory : public PreparedPictureMemory {
public:
    explicit TimedMemory(PreparedPictureMemory& memory) : memory_(memory) {}
    std::optional<Recalled> recall(const Text& path, const fsys::FileStamp& stamp,
                                   QSize area) override {
        const auto start = Clock::now();
        std::optional<Recalled> found = memory_.recall(path, stamp, area);
        spent += (Clock::now() - start).count();
        return found;
    }
    void remember(const Text& path, const fsys::FileStamp& stamp, QSize area,
                  const PictureSize& size, const PreviewPicture& preview,
                  std::int64_t openedAtNs) override {
        const auto start = Clock::now();
        memory_.remember(path, stamp, area, size, preview, openedAtNs);
        spent += (Clock::now() - start).count();
    }
    void forget(const Text& path) override { memory_.forget(path); }
    std::atomic<Clock::rep> spent{0};

private:
    PreparedPictureMemory& memory_;
};

// The processor time this process has used, on all its threads.
double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

// One way, in this process: prints "rows ms-per-row kept peak-MB cache-ms-per-row
// cpu-ms-per-row", cache-ms being the time the cache took (looking up, compressing, storing),
// added over the workers; the processor time is less disturbed by other programs than the
// elapsed time.
int RunWay(const QString& way, const QString& folder, int runs, const QString& cacheFolder) {
    Window win(folder);
    win.rescan();
    const std::vector<Text> paths = win.paths();
    const int rows = int(paths.size());
    if (rows == 0)
        return 1;
    Clock::duration best = Clock::duration::max();
    Clock::duration bestInCache{};
    double bestCpuMs = 0;
    int kept = 0;
    for (int run = 0; run < runs; ++run) {
        const double cpuBefore = CpuMs();
        Clock::duration spent{};
        if (way == QStringLiteral("read")) {
            const auto start = Clock::now();
            for (const Text& path : paths)
                (void)fsys::ReadWholeFile(path);
            spent = Clock::now() - start;
        } else if (way == QStringLiteral("floor")) {
            const auto start = Clock::now();
            for (const Text& path : paths)
                (void)PreparePicture(path);
            spent = Clock::now() - start;
        } else if (way == QStringLiteral("cold") || way == QStringLiteral("warm") ||
                   way == QStringLiteral("warm-big")) {
            // The first pass starts from an empty cache every run; the second finds it full.
            if (way == QStringLiteral("cold") && !ClearPictureCache(cacheFolder))
                return 3;
            PictureCacheSettings settings;
            settings.folder = cacheFolder;
            PictureCache cache(settings);
            if (way == QStringLiteral("warm-big") && run == 0) {
                PadCache(cache, 2000);
                std::fprintf(stderr, "cache padded: %lld entries, %.1f MB\n",
                             static_cast<long long>(cache.entryCount()),
                             double(cache.databaseBytes()) / 1e6);
            }
            TimedMemory timed(cache);
            SetPreparedPictureMemory(&timed);
            win.rescan();
            FilterPassSteps steps = FilterPassSteps::Real();
            const auto start = Clock::now();
            win.w.RunCommand([&] { RunFilterPassWith(win.w, steps); });
            spent = Clock::now() - start;
            kept = win.w.RowCount();
            SetPreparedPictureMemory(nullptr);
            if (spent < best)
                bestInCache = Clock::duration(timed.spent.load());
        } else if (way.startsWith(QStringLiteral("pass"))) {
            win.rescan();
            FilterPassSteps steps = FilterPassSteps::Real();
            const int workers = way.mid(4).toInt();
            if (workers > 0)
                steps.workers = workers;
            const auto start = Clock::now();
            win.w.RunCommand([&] { RunFilterPassWith(win.w, steps); });
            spent = Clock::now() - start;
            kept = win.w.RowCount();
        } else if (way == QStringLiteral("walk")) {
            std::map<std::string, PreparedPicture> ready;
            for (const Text& path : paths)
                ready.emplace(path.bytes(), PreparePicture(path));
            win.rescan();
            FilterPassSteps steps = FilterPassSteps::Real();
            steps.workers = 0;
            steps.prepare = [&ready](const Text& path, const std::atomic<bool>*) {
                return ready.at(path.bytes());
            };
            const auto start = Clock::now();
            win.w.RunCommand([&] { RunFilterPassWith(win.w, steps); });
            spent = Clock::now() - start;
            kept = win.w.RowCount();
        } else {
            return 2;
        }
        if (spent < best)
            bestCpuMs = CpuMs() - cpuBefore;
        best = std::min(best, spent);
    }
    std::printf("%d %.3f %d %.1f %.3f %.3f\n", rows, Ms(best) / rows, kept, PeakResidentMb(),
                Ms(bestInCache) / rows, bestCpuMs / rows);
    return 0;
}

struct WayResult {
    int rows = 0;
    double msPerRow = 0;
    int kept = 0;
    double peakMb = 0;
    double cacheMsPerRow = 0;
    double cpuMsPerRow = 0;
    bool ok = false;
};

WayResult RunChild(const QString& way, const QString& folder, int runs,
                   const QString& cacheFolder) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--way"), way, QStringLiteral("--runs"), QString::number(runs),
                 QStringLiteral("--cache"), cacheFolder, folder});
    child.waitForFinished(-1);
    WayResult r;
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || f.size() != 6)
        return r;
    r.rows = f[0].toInt();
    r.msPerRow = f[1].toDouble();
    r.kept = f[2].toInt();
    r.peakMb = f[3].toDouble();
    r.cacheMsPerRow = f[4].toDouble();
    r.cpuMsPerRow = f[5].toDouble();
    r.ok = true;
    return r;
}

// The command line over the folder, in ms per picture (the fastest of `runs`), with its cache in
// cacheHome, or without any.
double CliMsPerRow(const QString& folder, int rows, int runs, const QString& cacheHome,
                   bool clearFirst) {
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QStringList arguments{QStringLiteral("--json"), folder};
        if (cacheHome.isEmpty())
            arguments.prepend(QStringLiteral("--no-cache"));
        else if (clearFirst)
            arguments.prepend(QStringLiteral("--clear-cache"));
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        cli.setProcessEnvironment(environment);
        const auto start = Clock::now();
        cli.start(QStringLiteral(CLI_PROGRAM), arguments);
        if (!cli.waitForFinished(-1) || cli.exitCode() != 0)
            return -1;
        const double ms = Ms(Clock::now() - start) / rows;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

qint64 FolderBytes(const QString& folder) {
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ConfigurePictureDecoding();
    QApplication app(argc, argv);

    QString way;
    QString sourceFolder;
    QString cacheFolder;
    bool generated = false;
    bool huge = false;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--way") && i + 1 < args.size())
            way = args[++i];
        else if (args[i] == QStringLiteral("--cache") && i + 1 < args.size())
            cacheFolder = args[++i];
        else if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--generated"))
            generated = true;
        else if (args[i] == QStringLiteral("--huge"))
            huge = true;
        else if (args[i] == QStringLiteral("--make-huge") && i + 1 < args.size())
            return GenerateHuge(args[++i]) ? 0 : 1;
        else if (!args[i].startsWith(QStringLiteral("-")))
            sourceFolder = args[i];
        else {
            std::fprintf(stderr,
                         "usage: filter-bench [--runs N] [--generated | --huge | FOLDER]\n");
            return 2;
        }
    }
    if (!way.isEmpty())
        return RunWay(way, sourceFolder, runs, cacheFolder);

    QTemporaryDir work;
    QTemporaryDir cacheHome;
    if (!work.isValid() || !cacheHome.isValid())
        return 1;
    const QString cachePath = QDir(cacheHome.path()).filePath(QStringLiteral("picture-filter"));
    QElapsedTimer timer;
    timer.start();
    if (huge) {
        // Made by a process of its own, so that no full-size picture counts in these figures.
        if (QProcess::execute(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--make-huge"), work.path()}) != 0)
            return 1;
        runs = 1;
    } else if (generated || sourceFolder.isEmpty()) {
        if (!Generate(work.path()))
            return 1;
    } else if (CopyPictures(sourceFolder, work.path()) == 0) {
        std::fprintf(stderr, "no picture in %s\n", qPrintable(sourceFolder));
        return 1;
    }
    std::printf("folder ready in %.1f s: %.1f MB\n", timer.elapsed() / 1000.0,
                double(FolderBytes(work.path())) / 1e6);

    const int cores = PicturesAhead::DefaultWorkers();
    const QList<std::pair<QString, QString>> ways = {
        {QStringLiteral("read"), QStringLiteral("plain reading")},
        {QStringLiteral("floor"), QStringLiteral("one-thread floor")},
        {QStringLiteral("pass1"), QStringLiteral("pass, 1 worker")},
        {QStringLiteral("pass") + QString::number(cores),
         QString(QStringLiteral("pass, %1 workers (default)")).arg(cores)},
        {QStringLiteral("walk"), QStringLiteral("walk alone")},
        {QStringLiteral("cold"), QStringLiteral("first pass, empty cache")},
        {QStringLiteral("warm"), QStringLiteral("second pass, cache filled")},
        {QStringLiteral("warm-big"), QStringLiteral("second pass, cache +2000 entries")},
    };
    std::map<QString, WayResult> results;
    std::printf("%-34s %10s %10s %9s %6s %16s\n", "", "ms/row", "CPU ms/row", "peak MB", "kept",
                "in cache ms/row");
    for (const auto& [key, label] : ways) {
        // A file changed in the last two seconds is not kept: the copies must be older.
        if (key == QStringLiteral("cold"))
            while (timer.elapsed() < 2500)
                QThread::msleep(100);
        const WayResult r = RunChild(key, work.path(), runs, cachePath);
        results[key] = r;
        if (!r.ok) {
            std::printf("%-34s failed\n", qPrintable(label));
            continue;
        }
        const bool cached = key == QStringLiteral("cold") || key.startsWith(QStringLiteral("warm"));
        std::printf("%-34s %10.2f %10.2f %9.1f %6s %16s\n", qPrintable(label), r.msPerRow,
                    r.cpuMsPerRow, r.peakMb,
                    key == QStringLiteral("read") || key == QStringLiteral("floor")
                        ? ""
                        : qPrintable(QString::number(r.kept)),
                    cached ? qPrintable(QString::number(r.cacheMsPerRow, 'f', 3)) : "");
    }
    const WayResult& floor = results[QStringLiteral("floor")];
    const WayResult& passN = results[QStringLiteral("pass") + QString::number(cores)];
    if (floor.ok && passN.ok && floor.msPerRow > 0)
        std::printf("%d rows; default pass / one-thread floor = %.2f; pass, 1 worker / floor = "
                    "%.2f\n",
                    floor.rows, passN.msPerRow / floor.msPerRow,
                    results[QStringLiteral("pass1")].msPerRow / floor.msPerRow);
    const WayResult& cold = results[QStringLiteral("cold")];
    const WayResult& warm = results[QStringLiteral("warm")];
    if (cold.ok && warm.ok && passN.ok && passN.msPerRow > 0 && cold.msPerRow > 0 &&
        passN.cpuMsPerRow > 0 && cold.cpuMsPerRow > 0)
        std::printf("first pass / no cache = %.3f (processor time %.3f); second pass / first "
                    "pass = %.3f (processor time %.3f)\n",
                    cold.msPerRow / passN.msPerRow, cold.cpuMsPerRow / passN.cpuMsPerRow,
                    warm.msPerRow / cold.msPerRow, warm.cpuMsPerRow / cold.cpuMsPerRow);

    // The command line: no cache, then a first and a second run with a cache of its own.
    const int rows = floor.rows;
    QTemporaryDir cliCache;
    if (rows > 0 && cliCache.isValid()) {
        const double none = CliMsPerRow(work.path(), rows, runs, QString(), false);
        const double first = CliMsPerRow(work.path(), rows, runs, cliCache.path(), true);
        const double second = CliMsPerRow(work.path(), rows, runs, cliCache.path(), false);
        std::printf("%-34s %10.2f\n%-34s %10.2f\n%-34s %10.2f\n", "command line, no cache", none,
                    "command line, first run", first, "command line, second run", second);
        if (none > 0 && first > 0 && second > 0)
            std::printf("command line: first / no cache = %.3f; second / first = %.3f\n",
                        first / none, second / first);
    }
    return 0;
}

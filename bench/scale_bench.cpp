// Times what a file costs beside its decoding, on folders of many small real pictures (a few
// dozen pictures of 0.2 to 35 KB, hard-linked under as many names as wanted), each way in a
// process of its own:
//
//   window    the real window, offscreen: the rescan (listing) and then the filter pass with
//             width > 1000, which removes every row; time per row and peak memory; then, in
//             two more processes, the window closed halfway through the listing and halfway
//             through the pass: how long until it took the close, ended its loop and the
//             program ended
//   cli       picture-filter-cli --min-width 1000 with --no-cache, then with an empty cache of
//             its own and a second time with that cache; time, peak memory, and whether the
//             three printed the same
//
//   scale-bench [--sizes 10000,100000,1000000] [--work DIR] [--skip-window] [--skip-cli]
//   scale-bench --cli-folder DIR      only the command line's three runs over an existing folder
//
// The folders are made under DIR (default the temporary folder) and removed afterwards. The
// ratios the figures are judged by are printed for each size, and across sizes the cost per row
// against that of the smallest size.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include "app/Bindings.h"
#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"
#include "bench/WindowBench.h"
#include "imaging/Reencode.h"

extern char** environ;

namespace {

// Small pictures of every listed format, from a few hundred bytes to some tens of kilobytes.
bool MakeSources(const QString& folder, QStringList& made) {
    const char* formats[] = {"png", "jpg", "gif", "bmp", "tiff", "ico"};
    const int sides[] = {8, 24, 48, 96, 160, 220};
    int n = 0;
    for (const char* format : formats)
        for (int side : sides) {
            const int w = std::string(format) == "ico" ? std::min(side, 128) : side + n % 7;
            const int h = std::string(format) == "ico" ? w : side * 3 / 4 + 1;
            QImage image(w, h, QImage::Format_RGB32);
            QPainter p(&image);
            p.fillRect(image.rect(), QColor::fromHsv((n * 37) % 360, 160, 200));
            p.setPen(Qt::black);
            p.drawEllipse(image.rect().adjusted(2, 2, -2, -2));
            p.end();
            const QString path = QString(QStringLiteral("%1/source%2.%3"))
                                     .arg(folder)
                                     .arg(n++)
                                     .arg(QString::fromUtf8(format));
            // Qt writes no GIF; the program's own encoder does.
            const bool gif = std::string(format) == "gif";
            QByteArray png;
            QBuffer buffer(&png);
            const bool saved =
                gif ? buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "png") &&
                          ReencodePicture(png, PictureFormat::Gif, TextFromQString(path))
                    : image.save(path, format, 85);
            if (!saved) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return false;
            }
            made << path;
        }
    return true;
}

// A folder of `count` names, hard links to the sources in turn (ext4 allows 65,000 links to a
// file, so 36 sources serve two million names).
bool MakeFolder(const QString& folder, const QStringList& sources, int count) {
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const QString& source = sources[i % sources.size()];
        const QString suffix = source.mid(source.lastIndexOf(QLatin1Char('.')));
        const QByteArray target = QFile::encodeName(QString(QStringLiteral("%1/图片%2%3"))
                                                        .arg(folder)
                                                        .arg(i, 7, 10, QLatin1Char('0'))
                                                        .arg(suffix));
        if (::link(QFile::encodeName(source).constData(), target.constData()) != 0) {
            std::fprintf(stderr, "link: %s\n", std::strerror(errno));
            return false;
        }
    }
    return true;
}

struct Run {
    bool ok = false;
    double ms = 0;
    double peakMb = 0;
    double cpuMs = 0; // user and system time, which a busy machine disturbs less than the clock
    QByteArray out;
    Clock::time_point ended;
};

// Runs a program with its output (and its error output too, when asked) in a file, timing it and
// taking its peak memory from wait4.
Run Spawn(const QStringList& arguments, const std::vector<std::string>& extraEnvironment,
          const QString& outputFile, bool withErrors = false) {
    Run run;
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a).toStdString());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& e : extraEnvironment)
        env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outputFile);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.ended = Clock::now();
    run.ms = Ms(run.ended - start);
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.cpuMs = 1000.0 * double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        run.out = file.readAll();
    return run;
}

// In the child: lists the folder and runs the pass as the buttons do; prints
// "rows listMs passMs rowsLeft".
int WindowWay(const QString& folder) {
    MainWindow w;
    BindHandlers(w);
    w.setDialogs(std::make_unique<SilentDialogs>());
    w.show();
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(folder + QStringLiteral("/")));
    w.controls().选择框1->setChecked(true);
    w.controls().选择框2->setChecked(false);
    w.controls().选择框3->setChecked(false);
    w.controls().选择框4->setChecked(false);
    w.controls().组合框1->setCurrentIndex(1);
    SetControlText(w.controls().编辑框_宽度, U8("1000"));
    auto start = Clock::now();
    w.RunCommand([&] { FillPictureList(w); });
    const double listMs = Ms(Clock::now() - start);
    const int rows = w.RowCount();
    start = Clock::now();
    w.RunCommand([&] { RunFilterPass(w); });
    const double passMs = Ms(Clock::now() - start);
    std::printf("%d %.1f %.1f %d\n", rows, listMs, passMs, w.RowCount());
    return 0;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// In the child: the user closes the window `afterMs` into the listing (or into the pass, the
// folder listed first); prints "askedNs handledNs returnedNs" on the steady clock: when the close
// was asked for, when the window got it, and when the loop returned. The program then ends.
int WindowCloseWay(const QString& folder, bool duringPass, int afterMs) {
    MainWindow w;
    BindHandlers(w);
    w.setDialogs(std::make_unique<SilentDialogs>());
    w.show();
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(folder + QStringLiteral("/")));
    w.controls().选择框1->setChecked(true);
    w.controls().选择框2->setChecked(false);
    w.controls().选择框3->setChecked(false);
    w.controls().选择框4->setChecked(false);
    w.controls().组合框1->setCurrentIndex(1);
    SetControlText(w.controls().编辑框_宽度, U8("1000"));
    if (duringPass)
        w.RunCommand([&] { FillPictureList(w); });
    std::int64_t handled = 0;
    const std::int64_t asked = NowNs() + std::int64_t(afterMs) * 1000000;
    // Precise: a coarse timer of several seconds may fire a good part of a second early.
    QTimer::singleShot(afterMs, Qt::PreciseTimer, &w, [&] {
        handled = NowNs();
        w.close();
    });
    w.RunCommand([&] {
        if (duringPass)
            RunFilterPass(w);
        else
            FillPictureList(w);
    });
    const std::int64_t returned = NowNs();
    std::printf("%lld %lld %lld\n", static_cast<long long>(asked), static_cast<long long>(handled),
                static_cast<long long>(returned));
    std::fflush(stdout);
    return 0;
}

// Closes the window halfway through the listing or the pass (by the times measured before) and
// prints how long the window took to take the close, to end its loop and to end the program.
bool CloseTimes(const QString& folder, const QString& scratch, bool duringPass, double loopMs) {
    const int afterMs = std::max(1, static_cast<int>(loopMs / 2));
    const Run run = Spawn(
        {QCoreApplication::applicationFilePath(), QStringLiteral("--way"),
         duringPass ? QStringLiteral("window-close-pass") : QStringLiteral("window-close-list"),
         folder, QString::number(afterMs)},
        {"PICTURE_FILTER_NO_CACHE=1"}, scratch + QStringLiteral("/close.out"));
    const QList<QByteArray> v = run.out.trimmed().split(' ');
    if (!run.ok || v.size() != 3 || v[1].toLongLong() == 0) {
        std::fprintf(stderr, "the close run failed: %s\n", run.out.constData());
        return false;
    }
    const double asked = static_cast<double>(v[0].toLongLong());
    const double ended = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(run.ended.time_since_epoch()).count());
    std::printf("  window closed %s  %5d ms in: taken after %6.1f ms, loop ended after %6.1f "
                "ms, program after %6.1f ms\n",
                duringPass ? "mid-pass   " : "mid-listing", afterMs,
                (static_cast<double>(v[1].toLongLong()) - asked) / 1e6,
                (static_cast<double>(v[2].toLongLong()) - asked) / 1e6, (ended - asked) / 1e6);
    return true;
}

struct Figures {
    int size = 0;
    double listUs = 0, passUs = 0, windowPeak = 0;
    double noCache = 0, first = 0, second = 0, cliPeak = 0;
    bool windowDone = false, cliDone = false;
};

bool CliWays(const QString& cli, const QString& folder, const QString& scratch, int rows,
             Figures& f) {
    const QString cacheHome = scratch + QStringLiteral("/cache-home");
    QDir(cacheHome).removeRecursively();
    QDir().mkpath(cacheHome);
    const std::vector<std::string> env{"XDG_CACHE_HOME=" + cacheHome.toStdString(),
                                       "XDG_STATE_HOME=" + cacheHome.toStdString()};
    const Run plain = Spawn({cli, QStringLiteral("--no-cache"), QStringLiteral("--min-width"),
                             QStringLiteral("1000"), folder},
                            env, scratch + QStringLiteral("/plain.out"), true);
    const Run first = Spawn({cli, QStringLiteral("--min-width"), QStringLiteral("1000"), folder},
                            env, scratch + QStringLiteral("/first.out"), true);
    const Run second = Spawn({cli, QStringLiteral("--min-width"), QStringLiteral("1000"), folder},
                             env, scratch + QStringLiteral("/second.out"), true);
    if (!plain.ok || !first.ok || !second.ok) {
        std::fprintf(stderr, "the command line failed\n");
        return false;
    }
    const double n = std::max(rows, 1);
    f.noCache = plain.ms;
    f.first = first.ms;
    f.second = second.ms;
    f.cliPeak = std::max({plain.peakMb, first.peakMb, second.peakMb});
    f.cliDone = true;
    const bool same = plain.out == first.out && first.out == second.out;
    std::printf("  cli --no-cache      %9.0f ms  %7.1f us/row  peak %6.1f MB\n", plain.ms,
                1000 * plain.ms / n, plain.peakMb);
    std::printf("  cli, empty cache    %9.0f ms  %7.1f us/row  peak %6.1f MB   first/no-cache  "
                "%.2f\n",
                first.ms, 1000 * first.ms / n, first.peakMb, first.ms / plain.ms);
    std::printf("  cli, second run     %9.0f ms  %7.1f us/row  peak %6.1f MB   second/no-cache "
                "%.2f  second/first %.2f\n",
                second.ms, 1000 * second.ms / n, second.peakMb, second.ms / plain.ms,
                second.ms / first.ms);
    std::printf("  cpu time: --no-cache %.0f ms, empty cache %.0f ms, second run %.0f ms   "
                "first/no-cache %.2f  second/no-cache %.2f\n",
                plain.cpuMs, first.cpuMs, second.cpuMs, first.cpuMs / plain.cpuMs,
                second.cpuMs / plain.cpuMs);
    std::printf("  same output every time: %s\n", same ? "yes" : "NO");
    return same;
}

int Count(const QString& folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::Files).size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--way") == 0 && std::strcmp(argv[2], "window") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return WindowWay(QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 5 && std::strcmp(argv[1], "--way") == 0 &&
        (std::strcmp(argv[2], "window-close-list") == 0 ||
         std::strcmp(argv[2], "window-close-pass") == 0)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return WindowCloseWay(QString::fromLocal8Bit(argv[3]),
                              std::strcmp(argv[2], "window-close-pass") == 0, std::atoi(argv[4]));
    }
    QCoreApplication app(argc, argv);
    QList<int> sizes{10000, 100000};
    QString work = QDir::tempPath();
    QString cliFolder;
    bool window = true, cliToo = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& s : args[++i].split(QLatin1Char(',')))
                sizes << s.toInt();
        } else if (args[i] == QStringLiteral("--work") && i + 1 < args.size()) {
            work = args[++i];
        } else if (args[i] == QStringLiteral("--cli-folder") && i + 1 < args.size()) {
            cliFolder = args[++i];
        } else if (args[i] == QStringLiteral("--skip-window")) {
            window = false;
        } else if (args[i] == QStringLiteral("--skip-cli")) {
            cliToo = false;
        } else {
            std::fprintf(stderr, "usage: scale-bench [--sizes N,...] [--work DIR] [--skip-window] "
                                 "[--skip-cli] | --cli-folder DIR\n");
            return 2;
        }
    }
    const QString cli = QStringLiteral(CLI_PROGRAM);
    QTemporaryDir scratch(work + QStringLiteral("/scale-bench-XXXXXX"));
    if (!scratch.isValid())
        return 1;

    if (!cliFolder.isEmpty()) {
        Figures f;
        std::printf("%s (%d files)\n", qPrintable(cliFolder), Count(cliFolder));
        return CliWays(cli, cliFolder, scratch.path(), Count(cliFolder), f) ? 0 : 1;
    }

    QStringList sources;
    if (!QDir().mkpath(scratch.path() + QStringLiteral("/sources")) ||
        !MakeSources(scratch.path() + QStringLiteral("/sources"), sources))
        return 1;
    std::vector<Figures> all;
    bool fine = true;
    for (int size : sizes) {
        Figures f;
        f.size = size;
        const QString folder = scratch.path() + QString(QStringLiteral("/folder-%1")).arg(size);
        if (!MakeFolder(folder, sources, size))
            return 1;
        std::printf("%d pictures\n", size);
        std::fflush(stdout);
        if (window) {
            const Run run = Spawn({QCoreApplication::applicationFilePath(), QStringLiteral("--way"),
                                   QStringLiteral("window"), folder},
                                  {"PICTURE_FILTER_NO_CACHE=1"},
                                  scratch.path() + QStringLiteral("/window.out"));
            const QList<QByteArray> v = run.out.trimmed().split(' ');
            if (!run.ok || v.size() != 4 || v[0].toInt() != size || v[3].toInt() != 0) {
                std::fprintf(stderr, "the window run failed: %s\n", run.out.constData());
                return 1;
            }
            f.listUs = 1000 * v[1].toDouble() / size;
            f.passUs = 1000 * v[2].toDouble() / size;
            f.windowPeak = run.peakMb;
            f.windowDone = true;
            std::fflush(stdout);
            std::printf("  window listing      %9.0f ms  %7.1f us/row\n", v[1].toDouble(),
                        f.listUs);
            std::printf("  window filter pass  %9.0f ms  %7.1f us/row  peak %6.1f MB\n",
                        v[2].toDouble(), f.passUs, f.windowPeak);
            std::fflush(stdout);
            if (!CloseTimes(folder, scratch.path(), false, v[1].toDouble()) ||
                !CloseTimes(folder, scratch.path(), true, v[2].toDouble()))
                return 1;
        }
        if (cliToo)
            fine = CliWays(cli, folder, scratch.path(), size, f) && fine;
        if (f.windowDone && f.cliDone)
            std::printf("  listing/no-cache %.2f   pass/no-cache %.2f\n",
                        f.listUs * size / 1000 / f.noCache, f.passUs * size / 1000 / f.noCache);
        all.push_back(f);
        QDir(folder).removeRecursively();
        std::fflush(stdout);
    }
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].windowDone && all[0].windowDone)
            std::printf("per row at %d against %d: listing %.2f, pass %.2f\n", all[i].size,
                        all[0].size, all[i].listUs / all[0].listUs, all[i].passUs / all[0].passUs);
    return fine ? 0 : 1;
}

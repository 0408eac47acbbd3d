// Times the batch copy, move and rename of the window over generated files, beside cp and mv
// of the same files. Usage: batch-bench [file count] [bytes per file]
//        batch-bench --journaled [file count] [bytes per file] (default 30 files of 10 MB): the
// journaled copy as batches make it now, beside the placement through a named temporary file
// that it replaced, in one run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/Bindings.h"
#include "app/MainWindow.h"
#include "batch/PictureFiles.h"
#include "files/FileRecords.h"
#include "files/FileSystem.h"
#include "journal/Journal.h"

namespace {

// Answers every folder question from a queue and every message with OK.
class BenchDialogs : public Dialogs {
public:
    std::deque<QString> folders;
    int ShowMessage(const Text&, int, const Text&) override { return ButtonOk; }
    Text BrowseForFolder(const Text&) override {
        const QString f = folders.front();
        folders.pop_front();
        return TextFromQString(f);
    }
};

int CountFiles(const QString& folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}

void Report(const char* what, double seconds, int files, int expected) {
    std::printf("%-34s %8.3f s %10.0f files/s%s\n", what, seconds, files / seconds,
                files == expected ? "" : "   (file count is wrong!)");
}

// Runs a shell command in a folder and returns the seconds it took.
double TimeShell(const QString& folder, const QString& command) {
    QProcess p;
    p.setWorkingDirectory(folder);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    if (p.exitCode() != 0)
        std::printf("   (%s failed)\n", qPrintable(command));
    return s;
}

// Copies every file of src into a fresh folder of `into`, journaled, and returns the seconds it
// took; `viaTemporaryName` places each copy the other way, for comparison: a hidden named temporary
// file, flushed, then renamed without replacing.
double JournaledCopies(const QString& src, const QStringList& names, const QString& into,
                       bool viaTemporaryName) {
    QDir(into).removeRecursively();
    QDir().mkpath(into);
    const Text folder = TextFromQString(src + QStringLiteral("/"));
    const Text dest = TextFromQString(into + QStringLiteral("/"));
    BatchJournal journal(JournalOp::Copy, folder, dest, "bench");
    int failed = 0;
    QElapsedTimer t;
    t.start();
    if (viaTemporaryName) {
        for (const QString& n : names) {
            const Text from = TextFromQString(src + QStringLiteral("/") + n);
            const Text to = TextFromQString(into + QStringLiteral("/") + n);
            JournalEntry entry;
            entry.from = from;
            entry.to = to;
            entry.content = fsys::DigestOf(from);
            const std::optional<int> seq = journal.begin(entry);
            const bool ok = seq && fsys::CopyNoReplace(from, to);
            if (seq)
                journal.finish(*seq, ok);
            failed += ok ? 0 : 1;
        }
    } else {
        const PictureFileOperations files = PictureFileOperations::Recorded(journal, true, false);
        for (const QString& n : names)
            failed +=
                CopyPictureNamed(files, folder, TextFromQString(n), dest,
                                 fsys::StampOf(TextFromQString(src + QStringLiteral("/") + n)))
                    ? 0
                    : 1;
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    if (failed > 0 || CountFiles(into) != names.size())
        std::printf("   (%d copies failed, or files are left over)\n", failed);
    return seconds;
}

int JournaledBench(const QString& base, int count, int size) {
    // The journals go into the run's own folder, not into the user's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(base + QStringLiteral("/state")));
    const QString src = base + QStringLiteral("/src");
    QDir().mkpath(src);
    QStringList names;
    QByteArray content(size, '\0');
    for (int i = 0; i < size; i += 4096)
        content[i] = static_cast<char>(i / 4096);
    for (int i = 0; i < count; ++i) {
        names << QString(QStringLiteral("picture_%1.jpg")).arg(i, 5, 10, QLatin1Char('0'));
        content[0] = static_cast<char>(i);
        QFile f(src + QStringLiteral("/") + names.last());
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != size) {
            std::printf("cannot write the files\n");
            return 1;
        }
    }
    std::printf("%d journaled copies of %d bytes on %s; best of three rounds each\n", count, size,
                qPrintable(base));
    double before = 1e300;
    double now = 1e300;
    for (int round = 0; round < 3; ++round) {
        before =
            std::min(before, JournaledCopies(src, names, base + QStringLiteral("/before"), true));
        now = std::min(now, JournaledCopies(src, names, base + QStringLiteral("/now"), false));
    }
    Report("named temporary file (before)", before, count, count);
    Report("unnamed file, stamps checked (now)", now, count, count);
    std::printf("now / before: %.2f\n", now / before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--journaled") {
        QTemporaryDir base;
        return JournaledBench(base.path(), argc > 2 ? std::atoi(argv[2]) : 30,
                              argc > 3 ? std::atoi(argv[3]) : 10 * 1000 * 1000);
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int size = argc > 2 ? std::atoi(argv[2]) : 32 * 1024;

    QTemporaryDir disk;
    QTemporaryDir shm(QStringLiteral("/dev/shm/batch-bench-XXXXXX"));
    const QString src = disk.path() + QStringLiteral("/src");
    const QString copyDest = disk.path() + QStringLiteral("/copy");
    const QString cpDest = disk.path() + QStringLiteral("/cp");
    const QString moveDest = disk.path() + QStringLiteral("/move");
    const QString shmDest = shm.path() + QStringLiteral("/move");
    for (const QString& f : {src, copyDest, cpDest, moveDest, shmDest})
        QDir().mkpath(f);

    QStringList names;
    QByteArray content(size, '\0');
    for (int i = 0; i < count; ++i) {
        names << QString(QStringLiteral("picture_%1.jpg")).arg(i, 5, 10, QLatin1Char('0'));
        content[0] = static_cast<char>(i);
        QFile f(src + QStringLiteral("/") + names.last());
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != size) {
            std::printf("cannot write the files\n");
            return 1;
        }
    }
    std::printf("%d files of %d bytes; pictures on %s, /dev/shm for the cross-device move\n", count,
                size, qPrintable(disk.path()));

    MainWindow w;
    BindHandlers(w);
    auto dialogs = std::make_unique<BenchDialogs>();
    BenchDialogs& d = *dialogs;
    w.setDialogs(std::move(dialogs));
    w.show();
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(src + QStringLiteral("/")));
    auto fillList = [&] {
        w.ClearRows();
        for (const QString& n : names)
            w.InsertRow(TextFromQString(n));
    };
    auto runBatch = [&](QRadioButton* operation) {
        operation->setChecked(true);
        QElapsedTimer t;
        t.start();
        w.controls().按钮_执行->click();
        return t.nsecsElapsed() / 1e9;
    };

    // Each figure is taken before the files are counted: arguments have no order of evaluation.
    double seconds = 0;
    fillList();
    d.folders.push_back(copyDest);
    seconds = runBatch(w.controls().单选框2);
    Report("copy (batch)", seconds, CountFiles(copyDest), count);
    seconds = TimeShell(src, QStringLiteral("cp -- * ") + cpDest + QStringLiteral("/"));
    Report("cp", seconds, CountFiles(cpDest), count);

    d.folders.push_back(moveDest);
    seconds = runBatch(w.controls().单选框3);
    Report("move, same file system (batch)", seconds, CountFiles(moveDest), count);
    seconds = TimeShell(moveDest, QStringLiteral("mv -- * ") + src + QStringLiteral("/"));
    Report("mv, same file system", seconds, CountFiles(src), count);

    if (shm.isValid()) {
        fillList();
        d.folders.push_back(shmDest);
        seconds = runBatch(w.controls().单选框3);
        Report("move, across file systems (batch)", seconds, CountFiles(shmDest), count);
        // mv the same files in the same direction: back first, untimed, then across again.
        TimeShell(shmDest, QStringLiteral("mv -- * ") + src + QStringLiteral("/"));
        seconds = TimeShell(src, QStringLiteral("mv -- * ") + shmDest + QStringLiteral("/"));
        Report("mv, across file systems", seconds, CountFiles(shmDest), count);
        TimeShell(shmDest, QStringLiteral("mv -- * ") + src + QStringLiteral("/"));
    }

    fillList();
    seconds = runBatch(w.controls().单选框4);
    Report("rename (batch)", seconds, count - w.RowCount(), count);
    return 0;
}

#include <atomic>
#include <functional>
#include <optional>
#include <random>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/handlers/BatchOperation.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"
#include "batch/PictureFiles.h"
#include "cache/PictureCache.h"
#include "cache/StoredPreview.h"
#include "files/FileRecords.h"
#include "files/FileSystem.h"
#include "filter/PicturesAhead.h"
#include "imaging/Decoders.h"
#include "journal/Journal.h"
#include "messages/Messages.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"
#include "support/CacheFixtures.h"
#include "support/CliProcess.h"
#include "support/FileFixtures.h"
#include "support/PictureFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TextFixtures.h"

namespace {

// The window over a picture folder, with scripted dialogs.
struct Window {
    ProgramWindow w;
    ScriptedDialogs& d;

    explicit Window(const QString& folder) : d(InstallScriptedDialogs(w)) {
        w.show();
        SetControlText(w.controls().编辑框_图片路径, T(folder + QStringLiteral("/")));
        for (QCheckBox* box : {w.controls().选择框2, w.controls().选择框3, w.controls().选择框4})
            box->setChecked(false);
        w.controls().选择框1->setChecked(true);
        w.controls().组合框1->setCurrentIndex(1); // at least
        SetControlText(w.controls().编辑框_宽度, U8("3"));
    }
};

// What a user sees of one filter pass and the clicks on the rows left after it.
struct PassSeen {
    QStringList rows;
    QString caption;
    QStringList messages;
    QList<PreparedPicture> shown;   // per row judged, as the pass showed it
    QList<QImage> drawn;            // the preview box as drawn for each row
    QList<PreparedPicture> clicked; // per row left, as a click shows it
    QList<QImage> clickedDrawn;
};

PassSeen RunPassAndClicks(const QString& folder) {
    PassSeen seen;
    Window win(folder);
    win.w.RunCommand([&] { FillPictureList(win.w); });
    FilterPassSteps steps = FilterPassSteps::Real();
    const auto show = steps.show;
    steps.show = [&](MainWindow& w, const PreparedPicture& picture) {
        show(w, picture);
        seen.shown << picture;
        seen.drawn << w.controls().图片框1->grab().toImage();
    };
    win.w.RunCommand([&] { RunFilterPassWith(win.w, steps); });
    for (int row = 0; row < win.w.RowCount(); ++row) {
        seen.rows << TextToQString(win.w.GetCellText(row, 0)) + QStringLiteral("\t") +
                         TextToQString(win.w.GetCellText(row, 1));
        win.w.SelectRow(row);
        const Text path = ConcatText(PictureFolder(win.w), win.w.GetCellText(row, 0));
        PreviewClickedRow(win.w);
        seen.clicked << PreparePicture(path);
        seen.clickedDrawn << win.w.controls().图片框1->grab().toImage();
    }
    seen.caption = win.w.controls().分组框1->title();
    for (const ScriptedDialogs::Message& m : win.d.messages)
        seen.messages << m.caption + QStringLiteral(": ") + m.text;
    return seen;
}

void CompareSeen(const PassSeen& got, const PassSeen& want) {
    QCOMPARE(got.rows, want.rows);
    QCOMPARE(got.caption, want.caption);
    QCOMPARE(got.messages, want.messages);
    QCOMPARE(got.shown.size(), want.shown.size());
    for (int i = 0; i < got.shown.size(); ++i) {
        CompareExactly(got.shown[i], want.shown[i]);
        QCOMPARE(got.drawn[i], want.drawn[i]);
    }
    QCOMPARE(got.clicked.size(), want.clicked.size());
    for (int i = 0; i < got.clicked.size(); ++i) {
        CompareExactly(got.clicked[i], want.clicked[i]);
        QCOMPARE(got.clickedDrawn[i], want.clickedDrawn[i]);
    }
}

} // namespace

class TestCache : public QObject {
    Q_OBJECT

private slots:
    void init();

    void passSameColdWarmAndWithout();

private:
    QTemporaryDir home_;
};

void TestCache::init() {
    // Nothing here may reach the user's own cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.path()));
    SetPreparedPictureMemory(nullptr);
}

// The window's filter pass and the clicks after it see exactly the same with no cache, with an
// empty one and with a full one, also after files have changed in ways the stamp must catch.
void TestCache::passSameColdWarmAndWithout() {
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QStringList paths = WriteSamplePictures(pictures.path());
    QVERIFY(paths.size() >= 8);
    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);

    const PassSeen without = RunPassAndClicks(pictures.path());
    QCOMPARE(without.shown.size(), paths.size());
    QVERIFY(without.rows.size() < paths.size()); // some were filtered out
    PassSeen cold;
    PassSeen warm;
    {
        const MemoryInUse use(&counting);
        cold = RunPassAndClicks(pictures.path());
        QCOMPARE(cache.entryCount(), qint64(paths.size()));
        counting.reset();
        warm = RunPassAndClicks(pictures.path());
        QCOMPARE(counting.misses.load(), 0);
        QCOMPARE(counting.remembered.load(), 0);
    }
    CompareSeen(cold, without);
    CompareSeen(warm, without);

    // Changed in place: the same file and length, new bytes.
    const QString inPlace = pictures.filePath(QStringLiteral("a.bmp"));
    ChangeUntilStampDiffers(inPlace, [&] {
        OverwriteInPlace(inPlace, 54, Encoded(Noise(300, 200, 11), "bmp").mid(54, 3000));
    });
    // Replaced by another file of the same name.
    const QString replaced = pictures.filePath(QStringLiteral("b.jpg"));
    ChangeUntilStampDiffers(replaced, [&] {
        QVERIFY(WriteFile(replaced + QStringLiteral(".new"), Encoded(Noise(300, 400, 12), "jpeg")));
        QVERIFY(::rename(QFile::encodeName(replaced + QStringLiteral(".new")).constData(),
                         QFile::encodeName(replaced).constData()) == 0);
    });
    // Changed in place, then given back its old modification time; only the change time shows.
    const QString touched = pictures.filePath(QStringLiteral("c.bmp"));
    struct stat old;
    QCOMPARE(::stat(QFile::encodeName(touched).constData(), &old), 0);
    ChangeUntilStampDiffers(touched, [&] {
        OverwriteInPlace(touched, 54, Encoded(Noise(40, 30, 13), "bmp").mid(54, 1000));
        const timespec times[2] = {old.st_atim, old.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(touched).constData(), times, 0), 0);
    });
    const std::optional<fsys::FileStamp> touchedNow = fsys::StampOf(T(touched));
    QVERIFY(touchedNow);
    QCOMPARE(touchedNow->modifiedNs, qint64(old.st_mtim.tv_sec) * 1000000000 + old.st_mtim.tv_nsec);

    const PassSeen withoutAfter = RunPassAndClicks(pictures.path());
    QVERIFY(withoutAfter.shown[0].preview.image != without.shown[0].preview.image);
    PassSeen warmAfter;
    {
        const MemoryInUse use(&counting);
        counting.reset();
        warmAfter = RunPassAndClicks(pictures.path());
        // The three changed files were decoded again (once in the pass), the others were not.
        QCOMPARE(counting.remembered.load(), 3);
    }
    CompareSeen(warmAfter, withoutAfter);
}

int main(int argc, char** argv) {
    TestHome home; // a home of its own, also when run by hand
    ConfigurePictureDecoding();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    TestCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cache.moc"

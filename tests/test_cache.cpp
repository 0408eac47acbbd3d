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
#include "support/CliProcess.h"
#include "support/FileFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"

namespace {

Text T(const QString& s) {
    return TextFromQString(s);
}

// A picture with noise in it, so that every pixel matters and compression saves little.
QImage Noise(int width, int height, unsigned seed, QImage::Format format = QImage::Format_RGB32) {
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

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

// A 2 x 2 GIF89a of two frames (red, then blue); each pixel code is followed by a clear code,
// so the LZW codes all stay 3 bits wide.
QByteArray AnimatedGif() {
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
    gif.append(reinterpret_cast<const char*>(blue), sizeof blue);
    gif.append(char(0x3B));
    return gif;
}

// A BMP header that states a size, with no pixels: it measures, but shows nothing.
QByteArray BmpHeaderOnly(qint32 width, qint32 height) {
    QByteArray bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian<quint32>(54, bmp.data() + 2);
    qToLittleEndian<quint32>(54, bmp.data() + 10);
    qToLittleEndian<quint32>(40, bmp.data() + 14);
    qToLittleEndian<qint32>(width, bmp.data() + 18);
    qToLittleEndian<qint32>(height, bmp.data() + 22);
    qToLittleEndian<quint16>(1, bmp.data() + 26);
    qToLittleEndian<quint16>(24, bmp.data() + 28);
    return bmp;
}

// Everything of a prepared picture that the window and the command line use, compared exactly:
// the preview's pixels and format too.
void CompareExactly(const PreparedPicture& got, const PreparedPicture& want) {
    QCOMPARE(got.path, want.path);
    QVERIFY(got.stamp == want.stamp);
    QCOMPARE(got.size.width, want.size.width);
    QCOMPARE(got.size.height, want.size.height);
    QCOMPARE(got.preview.size, want.preview.size);
    QCOMPARE(got.preview.image.format(), want.preview.image.format());
    QCOMPARE(got.preview.image, want.preview.image);
    QCOMPARE(got.preview.movie, want.preview.movie);
}

// Passes everything to a cache and counts what it found.
class CountingMemory : public PreparedPictureMemory {
public:
    explicit CountingMemory(PreparedPictureMemory& memory) : memory_(memory) {}
    std::optional<Recalled> recall(const Text& path, const fsys::FileStamp& stamp,
                                   QSize area) override {
        std::optional<Recalled> found = memory_.recall(path, stamp, area);
        ++(found ? hits : misses);
        return found;
    }
    void remember(const Text& path, const fsys::FileStamp& stamp, QSize area,
                  const PictureSize& size, const PreviewPicture& preview,
                  std::int64_t openedAtNs) override {
        ++remembered;
        memory_.remember(path, stamp, area, size, preview, openedAtNs);
    }
    void forget(const Text& path) override { memory_.forget(path); }
    void reset() { hits = misses = remembered = 0; }

    std::atomic<int> hits{0};
    std::atomic<int> misses{0};
    std::atomic<int> remembered{0};

private:
    PreparedPictureMemory& memory_;
};

// Makes a memory the preparations' memory for a scope.
class MemoryInUse {
public:
    explicit MemoryInUse(PreparedPictureMemory* memory) { SetPreparedPictureMemory(memory); }
    ~MemoryInUse() { SetPreparedPictureMemory(nullptr); }
    MemoryInUse(const MemoryInUse&) = delete;
    MemoryInUse& operator=(const MemoryInUse&) = delete;
};

// A cache in a folder of its own that keeps files however recently they changed: the tests write
// their pictures just before they read them.
PictureCacheSettings Settings(const QString& folder, std::int64_t maxBytes = kDefaultCacheBytes) {
    PictureCacheSettings settings;
    settings.folder = folder;
    settings.maxBytes = maxBytes;
    settings.settleNs = 0;
    return settings;
}

PreparedPicture Fresh(const QString& path) {
    PreparedPictureMemory* was = CurrentPreparedPictureMemory();
    SetPreparedPictureMemory(nullptr);
    PreparedPicture picture = PreparePicture(T(path));
    SetPreparedPictureMemory(was);
    return picture;
}

QString DatabaseFile(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("pictures.sqlite3"));
}

// Runs SQL on a cache's database from outside, as another program (or damage) would.
bool Sql(const QString& folder, const QString& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(DatabaseFile(folder)).constData(), &db,
                              SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 5000);
        ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ok;
}

std::int64_t SqlNumber(const QString& folder, const QString& sql) {
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(QFile::encodeName(DatabaseFile(folder)).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

QString EntriesFor(const QString& path) {
    return QStringLiteral("SELECT count(*) FROM pictures WHERE path=x'%1'")
        .arg(QString::fromLatin1(QByteArray::fromStdString(T(path).bytes()).toHex()));
}

// Changes a file until its stamp shows it: a change within the file system's clock step would
// leave the change time as it was.
void ChangeUntilStampDiffers(const QString& path, const std::function<void()>& change) {
    const std::optional<fsys::FileStamp> before = fsys::StampOf(T(path));
    QVERIFY(before);
    QTRY_VERIFY((change(), fsys::StampOf(T(path)) != before));
}

// Overwrites bytes of a file in place: same file, same length, new content.
void OverwriteInPlace(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The window over a picture folder, with scripted dialogs.
struct Window {
    ProgramWindow w;
    ScriptedDialogs& d;

    explicit Window(const QString& folder) : d(InstallScriptedDialogs(w)) {
        w.show();
        SetControlText(w.controls().编辑框_图片路径, T(folder + "/"));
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
        seen.rows << TextToQString(win.w.GetCellText(row, 0)) + "\t" +
                         TextToQString(win.w.GetCellText(row, 1));
        win.w.SelectRow(row);
        const Text path = ConcatText(PictureFolder(win.w), win.w.GetCellText(row, 0));
        PreviewClickedRow(win.w);
        seen.clicked << PreparePicture(path);
        seen.clickedDrawn << win.w.controls().图片框1->grab().toImage();
    }
    seen.caption = win.w.controls().分组框1->title();
    for (const ScriptedDialogs::Message& m : win.d.messages)
        seen.messages << m.caption + ": " + m.text;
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

// A tmpfs mounted on a temporary folder, for failures that root cannot get around (a full disk,
// a read-only one). Not mounted where the test may not mount.
class Tmpfs {
public:
    explicit Tmpfs(const char* options) {
        mounted_ = dir_.isValid() && ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(),
                                             "tmpfs", 0, options) == 0;
    }
    ~Tmpfs() {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        return ::mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Writes a few pictures of different kinds into the folder and gives their paths.
QStringList WriteSamplePictures(const QString& folder) {
    const QList<std::pair<QString, QByteArray>> files = {
        {"a.bmp", Encoded(Noise(300, 200, 1), "bmp")},
        {"b.jpg", Encoded(Noise(400, 300, 2), "jpeg")},
        {"c.bmp", Encoded(Noise(40, 30, 3), "bmp")},
        {"d.png", Encoded(Noise(500, 100, 4, QImage::Format_ARGB32), "png")},
        {"e.gif", AnimatedGif()},
        {"f.png", QByteArray("not a picture at all")},
        {"g.bmp", BmpHeaderOnly(640, 480)},
        {"h.tif", Encoded(Noise(120, 90, 5), "tiff")},
        {"i.png", Encoded(Noise(60, 60, 6, QImage::Format_Grayscale8), "png")},
    };
    QStringList paths;
    for (const auto& [name, bytes] : files) {
        const QString path = QDir(folder).filePath(name);
        if (!bytes.isEmpty() && WriteFile(path, bytes))
            paths << path;
    }
    return paths;
}

} // namespace

class TestCache : public QObject {
    Q_OBJECT

private slots:
    void init();

    void storedPreviewRoundTrip_data();
    void storedPreviewRoundTrip();
    void storedPreviewRefusesDamage_data();
    void storedPreviewRefusesDamage();

    void passSameColdWarmAndWithout();
    void batchedWritesKeepEveryEntry_data();
    void batchedWritesKeepEveryEntry();
    void measuringUsesTheCache();
    void measuringFoldersMatchesFresh_data();
    void measuringFoldersMatchesFresh();
    void recentlyChangedFileIsNotKept_data();
    void recentlyChangedFileIsNotKept();
    void damagedDatabase_data();
    void damagedDatabase();
    void unusableCacheFolder_data();
    void unusableCacheFolder();
    void twoProcessesFillAtOnce();
    void evictsLeastRecentlyUsed();
    void forgetsPicturesTheProgramRemoves_data();
    void forgetsPicturesTheProgramRemoves();
    void clearEmptiesTheCache_data();
    void clearEmptiesTheCache();
    void cacheFolderFromEnvironment_data();
    void cacheFolderFromEnvironment();
    void untrustedCacheIsNotUsed_data();
    void untrustedCacheIsNotUsed();

private:
    QTemporaryDir home_;
};

void TestCache::init() {
    // Nothing here may reach the user's own cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.path()));
    SetPreparedPictureMemory(nullptr);
}

void TestCache::storedPreviewRoundTrip_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("movie");

    const QImage noise = Noise(200, 120, 7, QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("premultiplied ARGB") << noise << QSize(2000, 1200) << false;
    QTest::newRow("RGB32") << noise.convertToFormat(QImage::Format_RGB32) << QSize(200, 120)
                           << false;
    QTest::newRow("grey 8") << noise.convertToFormat(QImage::Format_Grayscale8) << QSize(200, 120)
                            << false;
    QTest::newRow("grey 16") << noise.convertToFormat(QImage::Format_Grayscale16) << QSize(200, 120)
                             << false;
    QTest::newRow("RGBA64") << noise.convertToFormat(QImage::Format_RGBA64) << QSize(200, 120)
                            << false;
    QImage dots = noise.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    dots.setDotsPerMeterX(1234);
    dots.setDotsPerMeterY(4321);
    QTest::newRow("resolution kept") << dots << QSize(200, 120) << false;
    QTest::newRow("palette") << noise.convertToFormat(QImage::Format_Indexed8) << QSize(200, 120)
                             << false;
    QTest::newRow("one bit, odd width")
        << noise.copy(0, 0, 13, 7).convertToFormat(QImage::Format_Mono) << QSize(13, 7) << false;
    QTest::newRow("one pixel") << noise.copy(0, 0, 1, 1) << QSize(1, 100000) << false;
    QTest::newRow("movie's first frame") << noise.copy(0, 0, 2, 2) << QSize(2, 2) << true;
    QTest::newRow("decoded, too thin to draw") << QImage() << QSize(100000, 1) << false;
    QTest::newRow("nothing") << QImage() << QSize() << false;
}

void TestCache::storedPreviewRoundTrip() {
    QFETCH(QImage, image);
    QFETCH(QSize, size);
    QFETCH(bool, movie);
    PreviewPicture preview;
    preview.image = image;
    preview.size = size;
    if (movie)
        preview.movie = "GIF89a...";
    const QByteArray stored = EncodeStoredPreview(preview);
    QVERIFY(!stored.isEmpty());
    const std::optional<StoredPreview> back = DecodeStoredPreview(stored, kPreviewArea);
    QVERIFY(back);
    QCOMPARE(back->movie, movie);
    QVERIFY(back->preview.movie.isEmpty()); // the file itself holds a movie's bytes
    QCOMPARE(back->preview.size, size);
    QCOMPARE(back->preview.image.format(), image.format());
    QCOMPARE(back->preview.image, image);
    QCOMPARE(back->preview.image.colorTable(), image.colorTable());
    QCOMPARE(back->preview.image.dotsPerMeterX(), image.dotsPerMeterX());
    QCOMPARE(back->preview.image.dotsPerMeterY(), image.dotsPerMeterY());
}

void TestCache::storedPreviewRefusesDamage_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QSize>("area");

    PreviewPicture preview;
    preview.image = Noise(100, 80, 9, QImage::Format_ARGB32_Premultiplied);
    preview.size = QSize(1000, 800);
    const QByteArray good = EncodeStoredPreview(preview);
    QVERIFY(DecodeStoredPreview(good, kPreviewArea));

    QTest::newRow("empty") << QByteArray() << kPreviewArea;
    QTest::newRow("header only") << good.left(12) << kPreviewArea;
    QTest::newRow("cut short") << good.left(good.size() - 1) << kPreviewArea;
    QTest::newRow("a byte more") << good + '\0' << kPreviewArea;
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    QTest::newRow("a bit flipped in the pixels") << flipped << kPreviewArea;
    QByteArray size = good;
    size[16] = char(size[16] ^ 1);
    QTest::newRow("a bit flipped in the size") << size << kPreviewArea;
    QByteArray magic = good;
    magic[0] = 'X';
    QTest::newRow("another kind of bytes") << magic << kPreviewArea;
    QByteArray layout = good;
    layout[4] = char(99);
    QTest::newRow("another layout") << layout << kPreviewArea;
    // Sound checksums, but what they say cannot be a preview.
    QTest::newRow("larger than the area") << good << QSize(99, 80);
    QImage palette(4, 1, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6)});
    palette.fill(0);
    palette.scanLine(0)[3] = 200; // beyond the table of two colours
    PreviewPicture beyond;
    beyond.image = palette;
    beyond.size = palette.size();
    QTest::newRow("pixels beyond the colour table") << EncodeStoredPreview(beyond) << kPreviewArea;
}

void TestCache::storedPreviewRefusesDamage() {
    QFETCH(QByteArray, stored);
    QFETCH(QSize, area);
    QVERIFY(!DecodeStoredPreview(stored, area));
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
    const QString inPlace = pictures.filePath("a.bmp");
    ChangeUntilStampDiffers(inPlace, [&] {
        OverwriteInPlace(inPlace, 54, Encoded(Noise(300, 200, 11), "bmp").mid(54, 3000));
    });
    // Replaced by another file of the same name.
    const QString replaced = pictures.filePath("b.jpg");
    ChangeUntilStampDiffers(replaced, [&] {
        QVERIFY(WriteFile(replaced + ".new", Encoded(Noise(300, 400, 12), "jpeg")));
        QVERIFY(::rename(QFile::encodeName(replaced + ".new").constData(),
                         QFile::encodeName(replaced).constData()) == 0);
    });
    // Changed in place, then given back its old modification time; only the change time shows.
    const QString touched = pictures.filePath("c.bmp");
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

// The command line measures only: a preview entry serves it, and a measurement alone never
// serves a preview.
void TestCache::batchedWritesKeepEveryEntry_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("changedWhileWaiting");
    QTest::newRow("one entry, recalled while it waits") << 1 << false;
    QTest::newRow("more entries than one batch holds") << 1300 << false;
    QTest::newRow("a file changed while its entry waits") << 3 << true;
}

// Entries are written a batch at a time. The same cache finds an entry still waiting, a new one
// on the same folder finds every entry once the first is gone, and each gives what preparing
// the file afresh gives.
void TestCache::batchedWritesKeepEveryEntry() {
    QFETCH(int, files);
    QFETCH(bool, changedWhileWaiting);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << pictures.filePath(QString("p%1.png").arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(6 + i % 5, 4 + i % 3, unsigned(i)), "png")));
    }
    {
        PictureCache cache(Settings(cacheFolder.path()));
        CountingMemory counting(cache);
        const MemoryInUse use(&counting);
        for (const QString& path : paths)
            PreparePicture(T(path));
        if (changedWhileWaiting)
            ChangeUntilStampDiffers(
                paths[1], [&] { QVERIFY(WriteFile(paths[1], Encoded(Noise(30, 20, 99), "png"))); });
        counting.reset();
        for (const QString& path : paths)
            CompareExactly(PreparePicture(T(path)), Fresh(path));
        QCOMPARE(counting.misses.load(), changedWhileWaiting ? 1 : 0);
    }
    PictureCache cache(Settings(cacheFolder.path()));
    QCOMPARE(cache.entryCount(), qint64(files));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    for (const QString& path : paths)
        CompareExactly(PreparePicture(T(path)), Fresh(path));
    QCOMPARE(counting.misses.load(), 0);
    QCOMPARE(counting.hits.load(), files);
}

void TestCache::measuringUsesTheCache() {
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QStringList paths = WriteSamplePictures(pictures.path());
    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);

    const QString measuredFirst = paths[0];
    const QString previewedFirst = paths[1];
    for (const QString& path : {measuredFirst, previewedFirst}) {
        SetPreparedPictureMemory(nullptr);
        const PreparedPicture freshSize = MeasurePictureFile(T(path));
        const PreparedPicture freshPreview = PreparePicture(T(path));
        SetPreparedPictureMemory(&counting);
        if (path == measuredFirst) {
            CompareExactly(MeasurePictureFile(T(path)), freshSize);
            counting.reset();
            CompareExactly(MeasurePictureFile(T(path)), freshSize);
            QCOMPARE(counting.hits.load(), 1);
            counting.reset();
            CompareExactly(PreparePicture(T(path)), freshPreview);
            QCOMPARE(counting.misses.load(), 1);
        } else {
            CompareExactly(PreparePicture(T(path)), freshPreview);
        }
        counting.reset();
        CompareExactly(MeasurePictureFile(T(path)), freshSize);
        CompareExactly(PreparePicture(T(path)), freshPreview);
        QCOMPARE(counting.hits.load(), 2);
        QCOMPARE(counting.remembered.load(), 0);
    }
}

void TestCache::measuringFoldersMatchesFresh_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("whileInUse"); // between two rounds of the same cache, or before it
    QTest::addColumn<int>("misses");
    QTest::newRow("nothing") << "" << false << 0;
    QTest::newRow("a file changed") << "change file" << false << 1;
    // A measurement alone does not replace the entry of an unchanged file, so the altered entry
    // is refused in both rounds.
    QTest::newRow("an entry's width altered") << "alter entry" << false << 2;
    QTest::newRow("a file changed while in use") << "change file" << true << 1;
    QTest::newRow("an entry forgotten while in use") << "forget" << true << 1;
}

// Measurements are looked up a folder at a time. Whatever happened since an entry was kept, each
// measurement is what measuring the file afresh gives, in a folder, in the folder below it and in
// a folder whose name only adds to the first's; and a folder is found again when it comes back.
void TestCache::measuringFoldersMatchesFresh() {
    QFETCH(QString, change);
    QFETCH(bool, whileInUse);
    QFETCH(int, misses);
    QTemporaryDir root;
    QTemporaryDir cacheFolder;
    const QStringList folders = {root.filePath("p"), root.filePath("p/below"), root.filePath("p0")};
    QStringList paths;
    for (int i = 0; i < 5; ++i)
        for (int f = 0; f < folders.size(); ++f) {
            QVERIFY(QDir().mkpath(folders[f]));
            paths << folders[f] + QString("/m%1.png").arg(i);
            QVERIFY(WriteFile(paths.last(),
                              Encoded(Noise(10 + i + 7 * f, 5 + i, unsigned(i + 10 * f)), "png")));
        }
    const auto fresh = [](const QString& path) {
        PreparedPictureMemory* was = CurrentPreparedPictureMemory();
        SetPreparedPictureMemory(nullptr);
        PreparedPicture picture = MeasurePictureFile(T(path));
        SetPreparedPictureMemory(was);
        return picture;
    };
    const QString changed = paths[0];
    const auto apply = [&](PictureCache& cache) {
        if (change == "change file")
            ChangeUntilStampDiffers(
                changed, [&] { QVERIFY(WriteFile(changed, Encoded(Noise(33, 22, 99), "png"))); });
        else if (change == "alter entry")
            QVERIFY(Sql(cacheFolder.path(),
                        EntriesFor(changed).replace("SELECT count(*) FROM pictures",
                                                    "UPDATE pictures SET width = width + 1")));
        else if (change == "forget")
            cache.forget(T(changed));
    };
    {
        PictureCache cache(Settings(cacheFolder.path()));
        const MemoryInUse use(&cache);
        for (const QString& path : paths)
            CompareExactly(MeasurePictureFile(T(path)), fresh(path));
        QCOMPARE(cache.entryCount(), qint64(paths.size()));
    }
    PictureCache cache(Settings(cacheFolder.path()));
    if (!whileInUse)
        apply(cache);
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    for (int round = 0; round < 2; ++round) {
        for (const QString& path : paths)
            CompareExactly(MeasurePictureFile(T(path)), fresh(path));
        if (round == 0 && whileInUse)
            apply(cache);
    }
    QCOMPARE(counting.misses.load(), misses);
    QCOMPARE(counting.hits.load(), 2 * int(paths.size()) - misses);
}

void TestCache::recentlyChangedFileIsNotKept_data() {
    QTest::addColumn<qint64>("settleNs");
    QTest::addColumn<bool>("kept");
    QTest::newRow("unchanged long enough") << qint64(0) << true;
    QTest::newRow("changed within the last hour") << qint64(3600) * 1000000000 << false;
}

void TestCache::recentlyChangedFileIsNotKept() {
    QFETCH(qint64, settleNs);
    QFETCH(bool, kept);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QString path = pictures.filePath("p.png");
    QVERIFY(WriteFile(path, Encoded(Noise(50, 50, 1), "png")));
    PictureCacheSettings settings = Settings(cacheFolder.path());
    settings.settleNs = settleNs;
    PictureCache cache(settings);
    const MemoryInUse use(&cache);
    CompareExactly(PreparePicture(T(path)), Fresh(path));
    QCOMPARE(cache.entryCount(), qint64(kept ? 1 : 0));
}

void TestCache::damagedDatabase_data() {
    // Whether the cache works afterwards: 1 yes, 0 no, -1 either (it depends on where SQLite
    // finds the damage).
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("usableAfter");
    QTest::newRow("not a database") << "garbage" << 1;
    QTest::newRow("cut in half") << "truncate" << -1;
    QTest::newRow("preview bytes flipped") << "flip preview" << 1;
    QTest::newRow("measurement changed") << "change width" << 1;
    QTest::newRow("previews of files swapped") << "swap previews" << 1;
    QTest::newRow("another version's layout") << "layout" << 0;
    QTest::newRow("table missing") << "drop table" << 0;
}

// A damaged cache gives the fresh result for every file, never an error; a file that is no
// database at all is replaced by a new one.
void TestCache::damagedDatabase() {
    QFETCH(QString, damage);
    QFETCH(int, usableAfter);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << pictures.filePath(QString("p%1.png").arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(300, 150 + i, i), "png")));
    }
    {
        PictureCache cache(Settings(cacheFolder.path()));
        const MemoryInUse use(&cache);
        for (const QString& path : paths)
            PreparePicture(T(path));
        QCOMPARE(cache.entryCount(), qint64(paths.size()));
    }
    const QString database = DatabaseFile(cacheFolder.path());
    if (damage == "garbage") {
        QVERIFY(WriteFile(database, QByteArray(65536, 'x')));
    } else if (damage == "truncate") {
        QVERIFY(QFile::resize(database, QFileInfo(database).size() / 2));
    } else if (damage == "flip preview") {
        QVERIFY(Sql(cacheFolder.path(),
                    "UPDATE pictures SET preview = CAST(substr(preview, 1, 2000) || "
                    "x'55' || substr(preview, 2002) AS BLOB)"));
    } else if (damage == "change width") {
        QVERIFY(Sql(cacheFolder.path(), "UPDATE pictures SET width = width + 1"));
    } else if (damage == "swap previews") {
        QVERIFY(Sql(cacheFolder.path(),
                    "UPDATE pictures SET preview = (SELECT p.preview FROM pictures p WHERE "
                    "p.id = 1 + (pictures.id % 12)), preview_check = (SELECT p.preview_check FROM "
                    "pictures p WHERE p.id = 1 + (pictures.id % 12))"));
    } else if (damage == "layout") {
        QVERIFY(Sql(cacheFolder.path(), "PRAGMA user_version = 99"));
    } else if (damage == "drop table") {
        QVERIFY(Sql(cacheFolder.path(), "DROP TABLE pictures"));
    }
    const QByteArray damaged = ReadFile(database);

    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    for (int round = 0; round < 2; ++round)
        for (const QString& path : paths) {
            CompareExactly(PreparePicture(T(path)), Fresh(path));
            CompareExactly(MeasurePictureFile(T(path)), [&] {
                SetPreparedPictureMemory(nullptr);
                PreparedPicture p = MeasurePictureFile(T(path));
                SetPreparedPictureMemory(&counting);
                return p;
            }());
        }
    if (usableAfter >= 0)
        QCOMPARE(cache.usable(), usableAfter == 1);
    if (usableAfter == 1) {
        // Every damaged entry was found out and replaced in the first round.
        QVERIFY(counting.hits.load() >= paths.size() * 2);
        QCOMPARE(cache.entryCount(), qint64(paths.size()));
    }
    if (damage == "layout")
        QCOMPARE(ReadFile(database), damaged); // another version's cache is left alone
    if (damage == "truncate" && !cache.usable()) {
        // Found damaged while in use: the next run starts a new cache.
        PictureCache next(Settings(cacheFolder.path()));
        QVERIFY(next.usable());
        QCOMPARE(next.entryCount(), qint64(0));
    }
}

void TestCache::unusableCacheFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file where the folder should be") << "file";
    QTest::newRow("a folder where the database should be") << "folder";
    QTest::newRow("a read-only disk") << "read-only";
    QTest::newRow("a full disk") << "full";
}

// A cache that cannot be written gives the fresh result and no error; the pictures are prepared
// as without it.
void TestCache::unusableCacheFolder() {
    QFETCH(QString, kind);
    QTemporaryDir pictures;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << pictures.filePath(QString("p%1.png").arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(254, 158, 20 + i), "png")));
    }
    QTemporaryDir place;
    std::optional<Tmpfs> disk;
    QString folder = place.filePath("cache");
    if (kind == "file") {
        QVERIFY(WriteFile(folder, "a file"));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(DatabaseFile(folder)));
    } else if (kind == "read-only" || kind == "full") {
        disk.emplace(kind == "full" ? "size=96k,mode=0700" : "size=8m,mode=0700");
        if (!disk->mounted())
            QSKIP("no tmpfs can be mounted here");
        folder = QDir(disk->path()).filePath("cache");
        if (kind == "read-only") {
            // A cache with an entry in it, on a disk that is then made read-only.
            {
                PictureCache cache(Settings(folder));
                const MemoryInUse use(&cache);
                PreparePicture(T(paths[0]));
                QCOMPARE(cache.entryCount(), qint64(1));
            }
            QVERIFY(disk->makeReadOnly());
        }
    }
    PictureCache cache(Settings(folder));
    const MemoryInUse use(&cache);
    for (int round = 0; round < 2; ++round)
        for (const QString& path : paths)
            CompareExactly(PreparePicture(T(path)), Fresh(path));
    if (kind == "full")
        QVERIFY(cache.entryCount() <= 0);
    else if (kind != "read-only") // SQLite may still read a read-only cache
        QVERIFY(!cache.usable());
}

// Two processes prepare the same folder on two workers each, at the same time, into one cache:
// each gets exactly the fresh pictures, and the database stays sound.
void TestCache::twoProcessesFillAtOnce() {
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    QStringList paths;
    for (int i = 0; i < 24; ++i) {
        paths << pictures.filePath(QString("p%1.%2").arg(i).arg(i % 2 ? "png" : "jpg"));
        QVERIFY(
            WriteFile(paths.last(), Encoded(Noise(400 + i, 300, 40 + i), i % 2 ? "png" : "jpeg")));
    }
    QProcess first;
    QProcess second;
    for (QProcess* child : {&first, &second}) {
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {"--fill-cache", cacheFolder.path(), pictures.path()});
    }
    for (QProcess* child : {&first, &second}) {
        QVERIFY(child->waitForFinished(300000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
    }
    QCOMPARE(
        SqlNumber(cacheFolder.path(), "SELECT integrity_check = 'ok' FROM pragma_integrity_check"),
        qint64(1));
    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    for (const QString& path : paths)
        CompareExactly(PreparePicture(T(path)), Fresh(path));
    QVERIFY(counting.hits.load() > 0);
}

// Entries beyond the size limit go, the least recently used first.
void TestCache::evictsLeastRecentlyUsed() {
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    constexpr std::int64_t kLimit = std::int64_t(1) << 20;
    // Previews of noise take about 160 KB each: the limit holds six.
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        paths << pictures.filePath(QString("p%1.png").arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(254, 158, 60 + i), "png")));
    }
    PictureCache cache(Settings(cacheFolder.path(), kLimit));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    PreparePicture(T(paths[0]));
    for (int i = 1; i < paths.size(); ++i) {
        PreparePicture(T(paths[i]));
        QVERIFY(cache.storedBytes() <= kLimit);
        // The first picture is looked at again and again.
        counting.reset();
        CompareExactly(PreparePicture(T(paths[0])), Fresh(paths[0]));
        QCOMPARE(counting.hits.load(), 1);
    }
    QVERIFY(cache.entryCount() >= 3);
    QVERIFY(cache.entryCount() < paths.size() / 2);
    // The file does not grow past the limit and what one entry adds.
    QVERIFY(cache.databaseBytes() <= kLimit + 256 * 1024);
    counting.reset();
    CompareExactly(PreparePicture(T(paths.last())), Fresh(paths.last()));
    CompareExactly(PreparePicture(T(paths[1])), Fresh(paths[1]));
    QCOMPARE(counting.hits.load(), 1);   // the last one kept
    QCOMPARE(counting.misses.load(), 1); // an early one, unused since, evicted
}

void TestCache::forgetsPicturesTheProgramRemoves_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("delete") << "delete";
    QTest::newRow("move") << "move";
    QTest::newRow("move to another disk") << "move across";
    QTest::newRow("rename") << "rename";
    QTest::newRow("copy onto another picture") << "copy";
}

// No preview of a picture the program deleted, moved or replaced stays in the cache.
void TestCache::forgetsPicturesTheProgramRemoves() {
    QFETCH(QString, operation);
    QTemporaryDir pictures;
    QTemporaryDir destination;
    QTemporaryDir cacheFolder;
    std::optional<Tmpfs> otherDisk;
    QString to = destination.path();
    if (operation == "move across") {
        otherDisk.emplace("size=8m");
        if (!otherDisk->mounted())
            QSKIP("no tmpfs can be mounted here");
        to = otherDisk->path();
    }
    const QString source = pictures.filePath("a.png");
    const QString other = pictures.filePath("b.png");
    QVERIFY(WriteFile(source, Encoded(Noise(80, 60, 1), "png")));
    QVERIFY(WriteFile(other, Encoded(Noise(60, 80, 2), "png")));
    PictureCache cache(Settings(cacheFolder.path()));
    const MemoryInUse use(&cache);
    PreparePicture(T(source));
    PreparePicture(T(other));
    cache.flush();
    QCOMPARE(SqlNumber(cacheFolder.path(), EntriesFor(source)), qint64(1));
    QCOMPARE(SqlNumber(cacheFolder.path(), EntriesFor(other)), qint64(1));

    const PictureFileOperations& files = PictureFileOperations::Real();
    QString gone = source;
    if (operation == "delete")
        QVERIFY(files.remove(T(source)));
    else if (operation == "move" || operation == "move across")
        QVERIFY(files.move(T(source), T(QDir(to).filePath("a.png"))));
    else if (operation == "rename")
        QVERIFY(files.rename(T(source), T(pictures.filePath("c.png"))));
    else if (operation == "copy") {
        QVERIFY(files.copy(T(source), T(other)));
        gone = other;
    }
    QCOMPARE(SqlNumber(cacheFolder.path(), EntriesFor(gone)), qint64(0));
    QCOMPARE(cache.entryCount(), qint64(1));
}

void TestCache::clearEmptiesTheCache_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("entries in it") << "entries";
    QTest::newRow("no cache yet") << "none";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("another version's layout") << "layout";
    QTest::newRow("in use by a window") << "open";
}

void TestCache::clearEmptiesTheCache() {
    QFETCH(QString, state);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QString path = pictures.filePath("a.png");
    QVERIFY(WriteFile(path, Encoded(Noise(80, 60, 1), "png")));
    if (state != "none") {
        PictureCache cache(Settings(cacheFolder.path()));
        const MemoryInUse use(&cache);
        PreparePicture(T(path));
        QCOMPARE(cache.entryCount(), qint64(1));
    }
    if (state == "garbage")
        QVERIFY(WriteFile(DatabaseFile(cacheFolder.path()), QByteArray(8192, 'x')));
    if (state == "layout")
        QVERIFY(Sql(cacheFolder.path(), "PRAGMA user_version = 99"));
    // A window that has the cache open goes on with it, emptied under it.
    std::optional<PictureCache> window;
    if (state == "open") {
        window.emplace(Settings(cacheFolder.path()));
        QCOMPARE(window->entryCount(), qint64(1));
    }

    QVERIFY(ClearPictureCache(cacheFolder.path()));
    if (window) {
        QCOMPARE(window->entryCount(), qint64(0));
        const MemoryInUse use(&*window);
        CompareExactly(PreparePicture(T(path)), Fresh(path));
        QCOMPARE(window->entryCount(), qint64(1));
        window.reset();
        QVERIFY(ClearPictureCache(cacheFolder.path()));
    }
    const QByteArray left = ReadFile(DatabaseFile(cacheFolder.path()));
    QVERIFY(!left.contains(QByteArray::fromStdString(T(path).bytes())));
    PictureCache cache(Settings(cacheFolder.path()));
    QCOMPARE(cache.entryCount(), qint64(0));
}

void TestCache::cacheFolderFromEnvironment_data() {
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("noCache");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("off");
    QTest::newRow("XDG_CACHE_HOME")
        << QByteArray("/x/c") << QByteArray("/h") << QByteArray() << "/x/c/picture-filter" << false;
    QTest::newRow("HOME") << QByteArray() << QByteArray("/h") << QByteArray()
                          << "/h/.cache/picture-filter" << false;
    // A relative XDG_CACHE_HOME is not valid and is ignored.
    QTest::newRow("relative XDG_CACHE_HOME")
        << QByteArray("c") << QByteArray("/h") << QByteArray("0") << "/h/.cache/picture-filter"
        << false;
    // Without HOME, the home comes from the password database, as for the journals and trash.
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user && user->pw_dir);
    QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray()
                             << QDir::cleanPath(QFile::decodeName(user->pw_dir)) +
                                    "/.cache/picture-filter"
                             << false;
    QTest::newRow("turned off") << QByteArray("/x/c") << QByteArray("/h") << QByteArray("1")
                                << "/x/c/picture-filter" << true;
}

void TestCache::cacheFolderFromEnvironment() {
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, noCache);
    QFETCH(QString, folder);
    QFETCH(bool, off);
    const QByteArray oldHome = qgetenv("HOME");
    const auto set = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    set("XDG_CACHE_HOME", xdg);
    set("HOME", home);
    set("PICTURE_FILTER_NO_CACHE", noCache);
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("XDG_DATA_HOME");
    const QString got = DefaultCacheFolder();
    const bool gotOff = CacheTurnedOffByEnvironment();
    const QString journals = TextToQString(JournalFolder());
    const QString data = TextToQString(fsys::UserFolderPath(fsys::UserFolder::Data));
    set("HOME", oldHome);
    set("XDG_STATE_HOME", oldState);
    set("XDG_DATA_HOME", oldData);
    qunsetenv("PICTURE_FILTER_NO_CACHE");
    QCOMPARE(got, folder);
    QCOMPARE(gotOff, off);
    // The journals and the trash are found in the same home as the cache.
    if (folder.endsWith("/.cache/picture-filter")) {
        const QString userHome = folder.chopped(int(qstrlen("/.cache/picture-filter")));
        QCOMPARE(journals, userHome + "/.local/state/picture-filter");
        QCOMPARE(data, userHome + "/.local/share");
    }
}

void TestCache::untrustedCacheIsNotUsed_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("a folder of another user") << "folder nobody";
    QTest::newRow("a folder the group may write") << "folder 0770";
    QTest::newRow("a folder anyone may write") << "folder 0777";
    QTest::newRow("a database of another user") << "database nobody";
    QTest::newRow("a database anyone may write") << "database 0666";
    QTest::newRow("a link to another user's folder") << "folder link";
    QTest::newRow("not made yet, in another user's folder") << "home nobody";
    QTest::newRow("not made yet, through a link into another user's folder") << "home link";
}

// A cache folder or database that another user owns or may write, or that leads into another
// user's folder, is never read nor written nor made; the command line says so once.
void TestCache::untrustedCacheIsNotUsed() {
    QFETCH(QString, setup);
    QTemporaryDir pictures;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << pictures.filePath(QString("p%1.png").arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(254, 158, 40 + i), "png")));
    }
    QTemporaryDir place;
    const QString cacheHome = place.filePath("home");
    const QString folder = cacheHome + "/picture-filter";
    const QString foreign = place.filePath("nobody");
    QVERIFY(QDir().mkpath(cacheHome));
    QVERIFY(QDir().mkpath(foreign));
    const auto own = [](const QString& path) {
        return ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    };
    const auto mode = [](const QString& path, mode_t bits) {
        return ::chmod(QFile::encodeName(path).constData(), bits) == 0;
    };
    QVERIFY(own(foreign));
    if (!setup.startsWith("home")) {
        // A cache filled by this user first: its entries would be found.
        PictureCache cache(Settings(folder));
        MemoryInUse use(&cache);
        for (const QString& path : paths)
            PreparePicture(T(path));
        QCOMPARE(cache.entryCount(), std::int64_t(paths.size()));
    }
    const QString database = DatabaseFile(folder);
    if (setup == "folder nobody") {
        QVERIFY(own(folder));
    } else if (setup == "folder 0770") {
        QVERIFY(mode(folder, 0770));
    } else if (setup == "folder 0777") {
        QVERIFY(mode(folder, 0777));
    } else if (setup == "database nobody") {
        QVERIFY(own(database));
    } else if (setup == "database 0666") {
        QVERIFY(mode(database, 0666));
    } else if (setup == "folder link") {
        QVERIFY(QDir().rename(folder, foreign + "/picture-filter"));
        QVERIFY(QFile::link(foreign + "/picture-filter", folder));
    } else if (setup == "home nobody") {
        QVERIFY(own(cacheHome));
    } else {
        QVERIFY(QDir(cacheHome).removeRecursively());
        QVERIFY(QFile::link(foreign, cacheHome));
    }
    const auto before = Snapshot(place.path());

    {
        PictureCache cache(Settings(folder));
        CountingMemory counting(cache);
        MemoryInUse use(&counting);
        for (const QString& path : paths)
            CompareExactly(PreparePicture(T(path)), Fresh(path));
        QCOMPARE(counting.hits.load(), 0);
        QVERIFY(!cache.usable());
    }
    QCOMPARE(Snapshot(place.path()), before);

    const CliResult run =
        RunCli({"--json", pictures.path()}, {}, RunAs{{"XDG_CACHE_HOME=" + cacheHome}, false});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json().size(), paths.size());
    QCOMPARE(run.errLines().filter(QString::fromUtf8("不用缓存")).size(), 1);
    QCOMPARE(Snapshot(place.path()), before);
}

namespace {

// The child of twoProcessesFillAtOnce: prepares every picture of the folder twice on the workers
// that prepare rows ahead, with the cache, and checks each against the fresh picture.
int FillCache(const QString& cacheFolder, const QString& pictureFolder) {
    std::vector<Text> paths;
    QList<PreparedPicture> fresh;
    for (const QString& name : QDir(pictureFolder).entryList(QDir::Files, QDir::Name)) {
        paths.push_back(T(QDir(pictureFolder).filePath(name)));
        fresh << PreparePicture(paths.back());
    }
    PictureCache cache(Settings(cacheFolder));
    SetPreparedPictureMemory(&cache);
    int wrong = 0;
    for (int round = 0; round < 2; ++round) {
        PicturesAhead ahead(paths, 2);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const PreparedPicture got = ahead.take(paths[i]);
            const PreparedPicture& want = fresh[qsizetype(i)];
            if (got.stamp != want.stamp || !(got.size == want.size) ||
                got.preview.size != want.preview.size ||
                got.preview.image.format() != want.preview.image.format() ||
                got.preview.image != want.preview.image || got.preview.movie != want.preview.movie)
                ++wrong;
        }
    }
    SetPreparedPictureMemory(nullptr);
    return wrong == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    ConfigurePictureDecoding();
    if (argc == 4 && qstrcmp(argv[1], "--fill-cache") == 0) {
        QCoreApplication app(argc, argv);
        return FillCache(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    TestCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cache.moc"

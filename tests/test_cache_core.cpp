/*
 * Tests the picture cache on its own: a codec for stored previews is checked by round trips and by
 * damaged bytes, then a PictureCache is checked by preparing and measuring files through it and
 * comparing each result with one made with no memory installed. Each test installs the cache,
 * directly or wrapped in a CountingMemory, through MemoryInUse, so PreparePicture and
 * MeasurePictureFile consult it, and then checks the hit, miss and remembered counts that the
 * scenario implies. Small helpers open the SQLite file directly to damage it or count its rows
 * from outside. Started with --fill-cache, the same executable acts as the child process of
 * twoProcessesFillAtOnce.
 */
#include <atomic>
#include <functional>
#include <optional>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "support/TestHome.h"
#include "support/TextFixtures.h"
#include "support/Tmpfs.h"

// The picture cache without the window: the stored previews, what the cache keeps and gives
// back, its database's damage and its folder's failures, two processes at once, eviction, and
// where the cache lives.

namespace {

// Prepares the picture with no memory installed, so the result comes from decoding the file
// itself, then puts back whatever memory was current; the reference value thus neither reads nor
// fills the test's cache.
PreparedPicture Fresh(const QString& path) {
    PreparedPictureMemory* was = CurrentPreparedPictureMemory();
    SetPreparedPictureMemory(nullptr);
    PreparedPicture picture = PreparePicture(T(path));
    SetPreparedPictureMemory(was);
    return picture;
}

// The database's name inside a cache folder; the damage, count and clear checks all reach the file
// through this path.
QString DatabaseFile(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("pictures.sqlite3"));
}

// Runs SQL on a cache's database from outside, as another program (or damage) would.
bool Sql(const QString& folder, const QString& sql) {
    sqlite3* db = nullptr;
    // Opened read-write without SQLITE_OPEN_CREATE, so a missing database makes this fail instead
    // of leaving a new empty file behind.
    bool ok = sqlite3_open_v2(QFile::encodeName(DatabaseFile(folder)).constData(), &db,
                              SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        // Lets the statement wait up to five seconds for a lock held by a cache that is still open
        // in this process.
        sqlite3_busy_timeout(db, 5000);
        ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Called whether or not opening succeeded, because sqlite3_open_v2 can return a handle even on
    // failure; closing a null handle does nothing.
    sqlite3_close(db);
    // False if opening or any of the statements failed; the error text is not kept.
    return ok;
}

// Returns the first column of the first row as an integer, or -1 if the database cannot be opened,
// the query cannot be prepared, or no row comes back; a count of zero and a failure therefore stay
// distinct.
std::int64_t SqlNumber(const QString& folder, const QString& sql) {
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    // Read-only, so a count taken from outside cannot change the file it inspects.
    if (sqlite3_open_v2(QFile::encodeName(DatabaseFile(folder)).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int64(s, 0);
        // Runs even when prepare failed; finalizing a null statement does nothing.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

// Builds a count of the rows whose path equals the file's raw name bytes, written as a hex blob
// literal: the bytes of "/a" become x'2f61'. The match is byte for byte whatever the name's
// encoding, and tests rewrite the leading SELECT into an UPDATE of the same rows.
QString EntriesFor(const QString& path) {
    return QStringLiteral("SELECT count(*) FROM pictures WHERE path=x'%1'")
        .arg(QString::fromLatin1(QByteArray::fromStdString(T(path).bytes()).toHex()));
}

} // namespace

// Each private slot is one scenario, and each _data slot supplies rows for the slot of the same
// name; the QTest runner calls init before every one of them.
class TestCacheCore : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, once per data row.
    void init();

    void storedPreviewRoundTrip_data();
    void storedPreviewRoundTrip();
    void storedPreviewRefusesDamage_data();
    void storedPreviewRefusesDamage();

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
    // Lives as long as the test object and serves as XDG_CACHE_HOME, so a cache opened at its
    // default place during any test lands inside it.
    QTemporaryDir home_;
};

void TestCacheCore::init() {
    // Nothing here may reach the user's own cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.path()));
    // A memory left installed by an earlier test would otherwise be consulted by the next one's
    // reference pictures.
    SetPreparedPictureMemory(nullptr);
}

// Each row pairs an image with the picture size that the preview records, which may differ from
// the image's own size: 2000x1200 for a 200x120 image, or 1x100000 for a single pixel.
void TestCacheCore::storedPreviewRoundTrip_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("movie");

    // One noise image in premultiplied ARGB serves as the source; the other rows convert or crop
    // it, so only the format differs between them.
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
    // Thirteen pixels at one bit each do not fill whole bytes, so each row carries padding bits
    // that must survive.
    QTest::newRow("one bit, odd width")
        << noise.copy(0, 0, 13, 7).convertToFormat(QImage::Format_Mono) << QSize(13, 7) << false;
    QTest::newRow("one pixel") << noise.copy(0, 0, 1, 1) << QSize(1, 100000) << false;
    QTest::newRow("movie's first frame") << noise.copy(0, 0, 2, 2) << QSize(2, 2) << true;
    // A null image with a size stands for a picture that decoded but is too thin to draw; the last
    // row has neither image nor size.
    QTest::newRow("decoded, too thin to draw") << QImage() << QSize(100000, 1) << false;
    QTest::newRow("nothing") << QImage() << QSize() << false;
}

// Besides the pixels, the decoded preview must keep the format, colour table and resolution; of a
// movie, only the flag comes back.
void TestCacheCore::storedPreviewRoundTrip() {
    QFETCH(QImage, image);
    QFETCH(QSize, size);
    QFETCH(bool, movie);
    PreviewPicture preview;
    preview.image = image;
    preview.size = size;
    // Any non-empty bytes mark a movie; the round trip only needs the flag to be set.
    if (movie)
        preview.movie = "GIF89a...";
    const QByteArray stored = EncodeStoredPreview(preview);
    QVERIFY(!stored.isEmpty());
    // kPreviewArea bounds what the decoder accepts; storedPreviewRefusesDamage passes a smaller
    // area to test that bound.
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

// Every row but the last two is a single change to one good encoding, and each must be refused.
void TestCacheCore::storedPreviewRefusesDamage_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QSize>("area");

    PreviewPicture preview;
    preview.image = Noise(100, 80, 9, QImage::Format_ARGB32_Premultiplied);
    preview.size = QSize(1000, 800);
    const QByteArray good = EncodeStoredPreview(preview);
    // Confirms the unchanged encoding decodes, so each refusal below comes from its change alone.
    QVERIFY(DecodeStoredPreview(good, kPreviewArea));

    QTest::newRow("empty") << QByteArray() << kPreviewArea;
    // Only the first 12 bytes, too few to hold any image.
    QTest::newRow("header only") << good.left(12) << kPreviewArea;
    QTest::newRow("cut short") << good.left(good.size() - 1) << kPreviewArea;
    QTest::newRow("a byte more") << good + '\0' << kPreviewArea;
    QByteArray flipped = good;
    // XOR with 0x10 flips one bit of the middle byte, which the row takes to lie among the pixels
    // of this 100x80 image.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    QTest::newRow("a bit flipped in the pixels") << flipped << kPreviewArea;
    QByteArray size = good;
    // Byte 16 is the one the row treats as part of the stored size; one low bit is flipped there.
    size[16] = char(size[16] ^ 1);
    QTest::newRow("a bit flipped in the size") << size << kPreviewArea;
    QByteArray magic = good;
    magic[0] = 'X';
    QTest::newRow("another kind of bytes") << magic << kPreviewArea;
    QByteArray layout = good;
    // Byte 4 is set to 99, the field the row treats as the layout.
    layout[4] = char(99);
    QTest::newRow("another layout") << layout << kPreviewArea;
    // Sound checksums, but what they say cannot be a preview.
    QTest::newRow("larger than the area") << good << QSize(99, 80);
    // A 4x1 indexed image with a table of two colours, so only indexes 0 and 1 are valid.
    QImage palette(4, 1, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6)});
    palette.fill(0);
    palette.scanLine(0)[3] = 200; // beyond the table of two colours
    PreviewPicture beyond;
    beyond.image = palette;
    beyond.size = palette.size();
    QTest::newRow("pixels beyond the colour table") << EncodeStoredPreview(beyond) << kPreviewArea;
}

// For every row the decoder must give nothing at all, never a partial preview.
void TestCacheCore::storedPreviewRefusesDamage() {
    QFETCH(QByteArray, stored);
    QFETCH(QSize, area);
    QVERIFY(!DecodeStoredPreview(stored, area));
}

// The command line measures only: a preview entry serves it, and a measurement alone never
// serves a preview.
void TestCacheCore::batchedWritesKeepEveryEntry_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("changedWhileWaiting");
    // A single entry is read back by the same cache before a batch could have filled.
    QTest::newRow("one entry, recalled while it waits") << 1 << false;
    // 1300 files are more entries than one batch holds, so entries from several batches must all
    // reach the database.
    QTest::newRow("more entries than one batch holds") << 1300 << false;
    // The second file is rewritten after its entry was made and before the reads below, so a
    // waiting entry must still be checked against the file's stamp.
    QTest::newRow("a file changed while its entry waits") << 3 << true;
}

// Entries are written a batch at a time. The same cache finds an entry still waiting, a new one
// on the same folder finds every entry once the first is gone, and each gives what preparing
// the file afresh gives.
void TestCacheCore::batchedWritesKeepEveryEntry() {
    QFETCH(int, files);
    QFETCH(bool, changedWhileWaiting);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << pictures.filePath(QString(QStringLiteral("p%1.png")).arg(i));
        // Sizes cycle over 6 to 10 by 4 to 6 with seed i, so files differ; i = 7 gives 8x5.
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(6 + i % 5, 4 + i % 3, unsigned(i)), "png")));
    }
    {
        PictureCache cache(Settings(cacheFolder.path()));
        CountingMemory counting(cache);
        // Installs the counting memory only for this block; the cache it wraps is closed at the
        // block's end.
        const MemoryInUse use(&counting);
        for (const QString& path : paths)
            PreparePicture(T(path));
        if (changedWhileWaiting)
            ChangeUntilStampDiffers(
                paths[1], [&] { QVERIFY(WriteFile(paths[1], Encoded(Noise(30, 20, 99), "png"))); });
        // Clears the counts of the filling pass, so only the read-back pass below is counted.
        counting.reset();
        for (const QString& path : paths)
            CompareExactly(PreparePicture(T(path)), Fresh(path));
        // Only the rewritten file may miss; every other entry must be served while it waits.
        QCOMPARE(counting.misses.load(), changedWhileWaiting ? 1 : 0);
    }
    PictureCache cache(Settings(cacheFolder.path()));
    // The new cache must find every entry, so closing the first one left none unwritten. In the
    // changed row the count is still files, so the rewritten file's entry replaced the old one
    // rather than adding a second.
    QCOMPARE(cache.entryCount(), qint64(files));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    for (const QString& path : paths)
        CompareExactly(PreparePicture(T(path)), Fresh(path));
    QCOMPARE(counting.misses.load(), 0);
    // Each file is served exactly once from the reopened cache.
    QCOMPARE(counting.hits.load(), files);
}

// Two orders are tried: the first path is measured before it is previewed, the second is previewed
// first.
void TestCacheCore::measuringUsesTheCache() {
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QStringList paths = WriteSamplePictures(pictures.path());
    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);

    const QString measuredFirst = paths[0];
    const QString previewedFirst = paths[1];
    for (const QString& path : {measuredFirst, previewedFirst}) {
        // Both reference values are made with no memory, then the counting memory is put back.
        SetPreparedPictureMemory(nullptr);
        const PreparedPicture freshSize = MeasurePictureFile(T(path));
        const PreparedPicture freshPreview = PreparePicture(T(path));
        SetPreparedPictureMemory(&counting);
        if (path == measuredFirst) {
            // The first measurement fills an entry, and the next one must be served from it.
            CompareExactly(MeasurePictureFile(T(path)), freshSize);
            counting.reset();
            CompareExactly(MeasurePictureFile(T(path)), freshSize);
            QCOMPARE(counting.hits.load(), 1);
            counting.reset();
            CompareExactly(PreparePicture(T(path)), freshPreview);
            // A measurement alone cannot serve a preview, so the first preview after only a
            // measurement must miss.
            QCOMPARE(counting.misses.load(), 1);
        } else {
            CompareExactly(PreparePicture(T(path)), freshPreview);
        }
        // Once a preview has been kept, both a measurement and a preview are served from it, and
        // nothing new is remembered.
        counting.reset();
        CompareExactly(MeasurePictureFile(T(path)), freshSize);
        CompareExactly(PreparePicture(T(path)), freshPreview);
        QCOMPARE(counting.hits.load(), 2);
        QCOMPARE(counting.remembered.load(), 0);
    }
}

void TestCacheCore::measuringFoldersMatchesFresh_data() {
    QTest::addColumn<QString>("change");
    // With whileInUse the change is applied between the two rounds of one cache; without it,
    // before the first round.
    QTest::addColumn<bool>("whileInUse"); // between two rounds of the same cache, or before it
    QTest::addColumn<int>("misses");
    // The misses column is the exact number of lookups over both rounds that may not be served.
    QTest::newRow("nothing") << "" << false << 0;
    QTest::newRow("a file changed") << "change file" << false << 1;
    // A measurement alone does not replace the entry of an unchanged file, so the altered entry
    // is refused in both rounds.
    QTest::newRow("an entry's width altered") << "alter entry" << false << 2;
    // The entries are all served in the first round; the changed file misses once in the second.
    QTest::newRow("a file changed while in use") << "change file" << true << 1;
    QTest::newRow("an entry forgotten while in use") << "forget" << true << 1;
}

// Measurements are looked up a folder at a time. Whatever happened since an entry was kept, each
// measurement is what measuring the file afresh gives, in a folder, in the folder below it and in
// a folder whose name only adds to the first's; and a folder is found again when it comes back.
void TestCacheCore::measuringFoldersMatchesFresh() {
    QFETCH(QString, change);
    QFETCH(bool, whileInUse);
    QFETCH(int, misses);
    QTemporaryDir root;
    QTemporaryDir cacheFolder;
    // The three folders share a leading "p": the lookup of p must give its own files'
    // measurements, never those of p/below or of p0.
    const QStringList folders = {root.filePath(QStringLiteral("p")),
                                 root.filePath(QStringLiteral("p/below")),
                                 root.filePath(QStringLiteral("p0"))};
    QStringList paths;
    // Five files in each of three folders, fifteen in all, interleaved by folder; the width grows
    // by 7 per folder, so i = 0 in p0 is 24x5.
    for (int i = 0; i < 5; ++i)
        for (int f = 0; f < folders.size(); ++f) {
            QVERIFY(QDir().mkpath(folders[f]));
            paths << folders[f] + QString(QStringLiteral("/m%1.png")).arg(i);
            QVERIFY(WriteFile(paths.last(),
                              Encoded(Noise(10 + i + 7 * f, 5 + i, unsigned(i + 10 * f)), "png")));
        }
    // Like Fresh, but measuring only, with no memory installed while it runs.
    const auto fresh = [](const QString& path) {
        PreparedPictureMemory* was = CurrentPreparedPictureMemory();
        SetPreparedPictureMemory(nullptr);
        PreparedPicture picture = MeasurePictureFile(T(path));
        SetPreparedPictureMemory(was);
        return picture;
    };
    // The first file, p/m0.png, is the one every change acts on.
    const QString changed = paths[0];
    // Applies the row's change to the file, to its database row, or to the open cache; the row
    // without a change leaves everything as it is.
    const auto apply = [&](PictureCache& cache) {
        if (change == QStringLiteral("change file"))
            ChangeUntilStampDiffers(
                changed, [&] { QVERIFY(WriteFile(changed, Encoded(Noise(33, 22, 99), "png"))); });
        else if (change == QStringLiteral("alter entry"))
            QVERIFY(Sql(cacheFolder.path(),
                        EntriesFor(changed).replace(
                            QStringLiteral("SELECT count(*) FROM pictures"),
                            QStringLiteral("UPDATE pictures SET width = width + 1"))));
        else if (change == QStringLiteral("forget"))
            cache.forget(T(changed));
    };
    {
        // A first cache measures all fifteen files and is closed, so every entry is in the
        // database before the counted rounds.
        PictureCache cache(Settings(cacheFolder.path()));
        const MemoryInUse use(&cache);
        for (const QString& path : paths)
            CompareExactly(MeasurePictureFile(T(path)), fresh(path));
        QCOMPARE(cache.entryCount(), qint64(paths.size()));
    }
    PictureCache cache(Settings(cacheFolder.path()));
    // The change comes before the counting memory sees any lookup.
    if (!whileInUse)
        apply(cache);
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    // Round 0, then the change when whileInUse is set, then round 1 with the same cache.
    for (int round = 0; round < 2; ++round) {
        for (const QString& path : paths)
            CompareExactly(MeasurePictureFile(T(path)), fresh(path));
        if (round == 0 && whileInUse)
            apply(cache);
    }
    // One miss for a changed file or a forgotten entry shows the new measurement was kept and
    // served in the later round.
    QCOMPARE(counting.misses.load(), misses);
    // Every lookup that is not a miss must be a hit: for the altered entry that is 2 × 15 − 2 =
    // 28.
    QCOMPARE(counting.hits.load(), 2 * int(paths.size()) - misses);
}

void TestCacheCore::recentlyChangedFileIsNotKept_data() {
    QTest::addColumn<qint64>("settleNs");
    QTest::addColumn<bool>("kept");
    // With a settle time of zero, a file is kept however recently it was written.
    QTest::newRow("unchanged long enough") << qint64(0) << true;
    // 3600 × 1000000000 ns is one hour, built as qint64 so the product does not overflow int; the
    // just-written file is newer than that.
    QTest::newRow("changed within the last hour") << qint64(3600) * 1000000000 << false;
}

void TestCacheCore::recentlyChangedFileIsNotKept() {
    QFETCH(qint64, settleNs);
    QFETCH(bool, kept);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QString path = pictures.filePath(QStringLiteral("p.png"));
    QVERIFY(WriteFile(path, Encoded(Noise(50, 50, 1), "png")));
    PictureCacheSettings settings = Settings(cacheFolder.path());
    settings.settleNs = settleNs;
    PictureCache cache(settings);
    const MemoryInUse use(&cache);
    // The prepared picture must match the fresh one either way; only whether it is kept differs.
    CompareExactly(PreparePicture(T(path)), Fresh(path));
    QCOMPARE(cache.entryCount(), qint64(kept ? 1 : 0));
}

void TestCacheCore::damagedDatabase_data() {
    // Whether the cache works afterwards: 1 yes, 0 no, -1 either (it depends on where SQLite
    // finds the damage).
    QTest::addColumn<QString>("damage");
    // The column uses the 1, 0 and -1 explained above; the check on usability is skipped for -1.
    QTest::addColumn<int>("usableAfter");
    QTest::newRow("not a database") << "garbage" << 1;
    QTest::newRow("cut in half") << "truncate" << -1;
    // Byte 2001 of every preview becomes 0x55, leaving the bytes before and after it as they were.
    QTest::newRow("preview bytes flipped") << "flip preview" << 1;
    QTest::newRow("measurement changed") << "change width" << 1;
    // With ids 1 to 12, row n takes the preview and its check from row 1 + (n % 12), so id 1 gets
    // id 2's and id 12 gets id 1's; each check still fits its bytes, and only the pairing to the
    // file is wrong.
    QTest::newRow("previews of files swapped") << "swap previews" << 1;
    // A user_version other than the cache's own marks a database laid out by another version.
    QTest::newRow("another version's layout") << "layout" << 0;
    QTest::newRow("table missing") << "drop table" << 0;
}

// A damaged cache gives the fresh result for every file, never an error; a file that is no
// database at all is replaced by a new one.
void TestCacheCore::damagedDatabase() {
    QFETCH(QString, damage);
    QFETCH(int, usableAfter);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    QStringList paths;
    // Twelve files 300 wide with heights 150 to 161, so each row holds a different preview.
    for (int i = 0; i < 12; ++i) {
        paths << pictures.filePath(QString(QStringLiteral("p%1.png")).arg(i));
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
    if (damage == QStringLiteral("garbage")) {
        // 64 KiB of the letter x, with no database header at all.
        QVERIFY(WriteFile(database, QByteArray(65536, 'x')));
    } else if (damage == QStringLiteral("truncate")) {
        // Keeps the first half of the database's bytes.
        QVERIFY(QFile::resize(database, QFileInfo(database).size() / 2));
    } else if (damage == QStringLiteral("flip preview")) {
        QVERIFY(Sql(cacheFolder.path(),
                    QStringLiteral("UPDATE pictures SET preview = CAST(substr(preview, 1, 2000) || "
                                   "x'55' || substr(preview, 2002) AS BLOB)")));
    } else if (damage == QStringLiteral("change width")) {
        QVERIFY(Sql(cacheFolder.path(), QStringLiteral("UPDATE pictures SET width = width + 1")));
    } else if (damage == QStringLiteral("swap previews")) {
        QVERIFY(
            Sql(cacheFolder.path(),
                QStringLiteral(
                    "UPDATE pictures SET preview = (SELECT p.preview FROM pictures p WHERE "
                    "p.id = 1 + (pictures.id % 12)), preview_check = (SELECT p.preview_check FROM "
                    "pictures p WHERE p.id = 1 + (pictures.id % 12))")));
    } else if (damage == QStringLiteral("layout")) {
        QVERIFY(Sql(cacheFolder.path(), QStringLiteral("PRAGMA user_version = 99")));
    } else if (damage == QStringLiteral("drop table")) {
        QVERIFY(Sql(cacheFolder.path(), QStringLiteral("DROP TABLE pictures")));
    }
    // Kept to show that a database with a foreign layout is not written to.
    const QByteArray damaged = ReadFile(database);

    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    // The first round meets the damage; the second shows what the cache kept in its place.
    for (int round = 0; round < 2; ++round)
        for (const QString& path : paths) {
            CompareExactly(PreparePicture(T(path)), Fresh(path));
            // The reference measurement is made with no memory, then the counting memory is put
            // back before the next lookup.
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
        // Exactly twelve entries remain, so the replacements took the damaged entries' places
        // instead of adding to them.
        QCOMPARE(cache.entryCount(), qint64(paths.size()));
    }
    if (damage == QStringLiteral("layout"))
        QCOMPARE(ReadFile(database), damaged); // another version's cache is left alone
    if (damage == QStringLiteral("truncate") && !cache.usable()) {
        // Found damaged while in use: the next run starts a new cache.
        PictureCache next(Settings(cacheFolder.path()));
        QVERIFY(next.usable());
        QCOMPARE(next.entryCount(), qint64(0));
    }
}

// Each row makes the cache folder unusable in a different way; the pictures must come out as
// without a cache.
void TestCacheCore::unusableCacheFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file where the folder should be") << "file";
    QTest::newRow("a folder where the database should be") << "folder";
    QTest::newRow("a read-only disk") << "read-only";
    QTest::newRow("a full disk") << "full";
}

// A cache that cannot be written gives the fresh result and no error; the pictures are prepared
// as without it.
void TestCacheCore::unusableCacheFolder() {
    QFETCH(QString, kind);
    QTemporaryDir pictures;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << pictures.filePath(QString(QStringLiteral("p%1.png")).arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(254, 158, 20 + i), "png")));
    }
    QTemporaryDir place;
    std::optional<Tmpfs> disk;
    QString folder = place.filePath(QStringLiteral("cache"));
    if (kind == QStringLiteral("file")) {
        // A plain file named cache stands where the folder would have to be made.
        QVERIFY(WriteFile(folder, "a file"));
    } else if (kind == QStringLiteral("folder")) {
        // Making a folder at the database's path leaves the folder usable but the database
        // impossible to open.
        QVERIFY(QDir().mkpath(DatabaseFile(folder)));
    } else if (kind == QStringLiteral("read-only") || kind == QStringLiteral("full")) {
        // A 96k tmpfs fills up with the first previews; the 8m one is for the read-only row. Mode
        // 0700 keeps the mount point owned and private.
        disk.emplace(kind == QStringLiteral("full") ? "size=96k,mode=0700" : "size=8m,mode=0700");
        // Mounting needs privileges; without them the row is skipped rather than failed.
        if (!disk->mounted())
            QSKIP("no tmpfs can be mounted here");
        folder = QDir(disk->path()).filePath(QStringLiteral("cache"));
        // The cache gets one entry while the disk can be written, then the disk is made read-only
        // under it.
        if (kind == QStringLiteral("read-only")) {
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
    // Two rounds, so failures met while writing in the first must not disturb the second.
    for (int round = 0; round < 2; ++round)
        for (const QString& path : paths)
            CompareExactly(PreparePicture(T(path)), Fresh(path));
    if (kind == QStringLiteral("full"))
        QVERIFY(cache.entryCount() <= 0);
    else if (kind != QStringLiteral("read-only")) // SQLite may still read a read-only cache
        QVERIFY(!cache.usable());
}

// Two processes prepare the same folder on two workers each, at the same time, into one cache:
// each gets exactly the fresh pictures, and the database stays sound.
void TestCacheCore::twoProcessesFillAtOnce() {
    // Twenty-four files alternating JPEG (even i) and PNG (odd i), 400 to 423 pixels wide.
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    QStringList paths;
    for (int i = 0; i < 24; ++i) {
        paths << pictures.filePath(QString(QStringLiteral("p%1.%2"))
                                       .arg(i)
                                       .arg(i % 2 ? QStringLiteral("png") : QStringLiteral("jpg")));
        QVERIFY(
            WriteFile(paths.last(), Encoded(Noise(400 + i, 300, 40 + i), i % 2 ? "png" : "jpeg")));
    }
    QProcess first;
    QProcess second;
    for (QProcess* child : {&first, &second}) {
        // The children's output goes straight to this test's output, so a failure in a child can
        // be read there.
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        // Each child is this same executable started in --fill-cache mode, which main sends to
        // FillCache.
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--fill-cache"), cacheFolder.path(), pictures.path()});
    }
    for (QProcess* child : {&first, &second}) {
        // Each child gets up to 300000 ms, five minutes, to finish.
        QVERIFY(child->waitForFinished(300000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        // FillCache returns 0 only when every picture it got matched the fresh one, and 3
        // otherwise.
        QCOMPARE(child->exitCode(), 0);
    }
    QCOMPARE(SqlNumber(cacheFolder.path(),
                       QStringLiteral("SELECT integrity_check = 'ok' FROM pragma_integrity_check")),
             qint64(1));
    PictureCache cache(Settings(cacheFolder.path()));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    for (const QString& path : paths)
        CompareExactly(PreparePicture(T(path)), Fresh(path));
    // At least one hit shows this process used entries written by the children.
    QVERIFY(counting.hits.load() > 0);
}

// Entries beyond the size limit go, the least recently used first.
void TestCacheCore::evictsLeastRecentlyUsed() {
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    // The limit is 1 << 20 = 1048576 bytes.
    constexpr std::int64_t kLimit = std::int64_t(1) << 20;
    // Previews of noise take about 160 KB each: the limit holds six.
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        paths << pictures.filePath(QString(QStringLiteral("p%1.png")).arg(i));
        // At about 160 KB per 254x158 preview, six make about 960 KB and a seventh would pass the
        // limit.
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(254, 158, 60 + i), "png")));
    }
    PictureCache cache(Settings(cacheFolder.path(), kLimit));
    CountingMemory counting(cache);
    const MemoryInUse use(&counting);
    // The first picture is kept first and looked up after every new one, so it never becomes the
    // least recently used.
    PreparePicture(T(paths[0]));
    for (int i = 1; i < paths.size(); ++i) {
        PreparePicture(T(paths[i]));
        // The stored total must stay within the limit after each insertion, not only at the end.
        QVERIFY(cache.storedBytes() <= kLimit);
        // The first picture is looked at again and again.
        counting.reset();
        CompareExactly(PreparePicture(T(paths[0])), Fresh(paths[0]));
        QCOMPARE(counting.hits.load(), 1);
    }
    // Between three and nine entries remain of the twenty.
    QVERIFY(cache.entryCount() >= 3);
    QVERIFY(cache.entryCount() < paths.size() / 2);
    // The file does not grow past the limit and what one entry adds.
    QVERIFY(cache.databaseBytes() <= kLimit + 256 * 1024);
    // The picture kept last is served; paths[1] has not been looked up since it was kept, so it
    // must have been evicted.
    counting.reset();
    CompareExactly(PreparePicture(T(paths.last())), Fresh(paths.last()));
    CompareExactly(PreparePicture(T(paths[1])), Fresh(paths[1]));
    QCOMPARE(counting.hits.load(), 1);   // the last one kept
    QCOMPARE(counting.misses.load(), 1); // an early one, unused since, evicted
}

void TestCacheCore::forgetsPicturesTheProgramRemoves_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("delete") << "delete";
    QTest::newRow("move") << "move";
    QTest::newRow("move to another disk") << "move across";
    QTest::newRow("rename") << "rename";
    QTest::newRow("copy onto another picture") << "copy";
}

// No preview of a picture the program deleted, moved or replaced stays in the cache.
void TestCacheCore::forgetsPicturesTheProgramRemoves() {
    QFETCH(QString, operation);
    QTemporaryDir pictures;
    QTemporaryDir destination;
    QTemporaryDir cacheFolder;
    // A second file system, so that moving the picture there needs more than a rename.
    std::optional<Tmpfs> otherDisk;
    QString to = destination.path();
    if (operation == QStringLiteral("move across")) {
        otherDisk.emplace("size=8m");
        if (!otherDisk->mounted())
            QSKIP("no tmpfs can be mounted here");
        to = otherDisk->path();
    }
    const QString source = pictures.filePath(QStringLiteral("a.png"));
    const QString other = pictures.filePath(QStringLiteral("b.png"));
    QVERIFY(WriteFile(source, Encoded(Noise(80, 60, 1), "png")));
    QVERIFY(WriteFile(other, Encoded(Noise(60, 80, 2), "png")));
    PictureCache cache(Settings(cacheFolder.path()));
    const MemoryInUse use(&cache);
    PreparePicture(T(source));
    PreparePicture(T(other));
    // Writes out waiting entries, so the count from outside sees both pictures.
    cache.flush();
    QCOMPARE(SqlNumber(cacheFolder.path(), EntriesFor(source)), qint64(1));
    QCOMPARE(SqlNumber(cacheFolder.path(), EntriesFor(other)), qint64(1));

    // The program's own file operations, which must drop the cache entry of every picture they
    // remove or overwrite.
    const PictureFileOperations& files = PictureFileOperations::Real();
    QString gone = source;
    if (operation == QStringLiteral("delete"))
        QVERIFY(files.remove(T(source)));
    else if (operation == QStringLiteral("move") || operation == QStringLiteral("move across"))
        QVERIFY(files.move(T(source), T(QDir(to).filePath(QStringLiteral("a.png")))));
    else if (operation == QStringLiteral("rename"))
        QVERIFY(files.rename(T(source), T(pictures.filePath(QStringLiteral("c.png")))));
    else if (operation == QStringLiteral("copy")) {
        // Copying a.png onto b.png replaces b.png's contents, so b.png's entry is the one that
        // must go while a.png's stays.
        QVERIFY(files.copy(T(source), T(other)));
        gone = other;
    }
    QCOMPARE(SqlNumber(cacheFolder.path(), EntriesFor(gone)), qint64(0));
    // One entry remains: b.png's after a delete, move or rename, a.png's after the copy.
    QCOMPARE(cache.entryCount(), qint64(1));
}

void TestCacheCore::clearEmptiesTheCache_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("entries in it") << "entries";
    QTest::newRow("no cache yet") << "none";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("another version's layout") << "layout";
    // A cache opened by a window stays open while the cache is cleared.
    QTest::newRow("in use by a window") << "open";
}

void TestCacheCore::clearEmptiesTheCache() {
    QFETCH(QString, state);
    QTemporaryDir pictures;
    QTemporaryDir cacheFolder;
    const QString path = pictures.filePath(QStringLiteral("a.png"));
    QVERIFY(WriteFile(path, Encoded(Noise(80, 60, 1), "png")));
    // Every row but "none" first fills one entry and closes the cache.
    if (state != QStringLiteral("none")) {
        PictureCache cache(Settings(cacheFolder.path()));
        const MemoryInUse use(&cache);
        PreparePicture(T(path));
        QCOMPARE(cache.entryCount(), qint64(1));
    }
    if (state == QStringLiteral("garbage"))
        QVERIFY(WriteFile(DatabaseFile(cacheFolder.path()), QByteArray(8192, 'x')));
    if (state == QStringLiteral("layout"))
        QVERIFY(Sql(cacheFolder.path(), QStringLiteral("PRAGMA user_version = 99")));
    // A window that has the cache open goes on with it, emptied under it.
    std::optional<PictureCache> window;
    if (state == QStringLiteral("open")) {
        // A second cache, standing for the window's, stays open across the clear.
        window.emplace(Settings(cacheFolder.path()));
        QCOMPARE(window->entryCount(), qint64(1));
    }

    // Clearing must succeed in every state, including no database yet, no database at all, and a
    // foreign layout.
    QVERIFY(ClearPictureCache(cacheFolder.path()));
    if (window) {
        // The open cache sees the empty state at once and goes on filling after it.
        QCOMPARE(window->entryCount(), qint64(0));
        const MemoryInUse use(&*window);
        CompareExactly(PreparePicture(T(path)), Fresh(path));
        QCOMPARE(window->entryCount(), qint64(1));
        window.reset();
        // Cleared once more after the open cache is closed, so the checks below start from empty.
        QVERIFY(ClearPictureCache(cacheFolder.path()));
    }
    const QByteArray left = ReadFile(DatabaseFile(cacheFolder.path()));
    // The path's bytes must be nowhere in the database file, not merely absent from its rows.
    QVERIFY(!left.contains(QByteArray::fromStdString(T(path).bytes())));
    PictureCache cache(Settings(cacheFolder.path()));
    QCOMPARE(cache.entryCount(), qint64(0));
}

void TestCacheCore::cacheFolderFromEnvironment_data() {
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
    // The neither row's expected folder comes from the password database entry of the effective
    // user.
    QVERIFY(user && user->pw_dir);
    QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray()
                             << QDir::cleanPath(QFile::decodeName(user->pw_dir)) +
                                    QStringLiteral("/.cache/picture-filter")
                             << false;
    // With the variable set to 1 the cache is off, but the folder is still reported as usual.
    QTest::newRow("turned off") << QByteArray("/x/c") << QByteArray("/h") << QByteArray("1")
                                << "/x/c/picture-filter" << true;
}

void TestCacheCore::cacheFolderFromEnvironment() {
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, noCache);
    QFETCH(QString, folder);
    QFETCH(bool, off);
    const QByteArray oldHome = qgetenv("HOME");
    // An empty value unsets the variable instead of setting it to an empty string.
    const auto set = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    // Kept so these variables can be restored once the folders have been read.
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    set("XDG_CACHE_HOME", xdg);
    set("HOME", home);
    set("PICTURE_FILTER_NO_CACHE", noCache);
    // Unset so that the journal and data folders also follow the home of this row.
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("XDG_DATA_HOME");
    // All four folders are read while the row's environment is in place.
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
    if (folder.endsWith(QStringLiteral("/.cache/picture-filter"))) {
        // Cuts the suffix off the expected folder: "/h/.cache/picture-filter" gives the home "/h".
        const QString userHome = folder.chopped(int(qstrlen("/.cache/picture-filter")));
        QCOMPARE(journals, userHome + QStringLiteral("/.local/state/picture-filter"));
        QCOMPARE(data, userHome + QStringLiteral("/.local/share"));
    }
}

// Each setup hands the cache folder, its database or the path leading to them to another owner,
// opens them to other users, or points them elsewhere by a link.
void TestCacheCore::untrustedCacheIsNotUsed_data() {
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
void TestCacheCore::untrustedCacheIsNotUsed() {
    QFETCH(QString, setup);
    QTemporaryDir pictures;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << pictures.filePath(QString(QStringLiteral("p%1.png")).arg(i));
        QVERIFY(WriteFile(paths.last(), Encoded(Noise(254, 158, 40 + i), "png")));
    }
    QTemporaryDir place;
    // The cache home and its picture-filter folder lie under place, beside a folder that is given
    // to kNobody.
    const QString cacheHome = place.filePath(QStringLiteral("home"));
    const QString folder = cacheHome + QStringLiteral("/picture-filter");
    const QString foreign = place.filePath(QStringLiteral("nobody"));
    QVERIFY(QDir().mkpath(cacheHome));
    QVERIFY(QDir().mkpath(foreign));
    // Giving a file to another owner needs privilege, so the test fails where the process may not
    // give files away.
    const auto own = [](const QString& path) {
        return ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    };
    const auto mode = [](const QString& path, mode_t bits) {
        return ::chmod(QFile::encodeName(path).constData(), bits) == 0;
    };
    QVERIFY(own(foreign));
    // The two home rows never make a cache first, so it must not be made at all.
    if (!setup.startsWith(QStringLiteral("home"))) {
        // A cache filled by this user first: its entries would be found.
        PictureCache cache(Settings(folder));
        MemoryInUse use(&cache);
        for (const QString& path : paths)
            PreparePicture(T(path));
        QCOMPARE(cache.entryCount(), std::int64_t(paths.size()));
    }
    const QString database = DatabaseFile(folder);
    if (setup == QStringLiteral("folder nobody")) {
        QVERIFY(own(folder));
    } else if (setup == QStringLiteral("folder 0770")) {
        QVERIFY(mode(folder, 0770));
    } else if (setup == QStringLiteral("folder 0777")) {
        QVERIFY(mode(folder, 0777));
    } else if (setup == QStringLiteral("database nobody")) {
        QVERIFY(own(database));
    } else if (setup == QStringLiteral("database 0666")) {
        QVERIFY(mode(database, 0666));
    } else if (setup == QStringLiteral("folder link")) {
        // The filled folder is moved into the foreign folder and a link is left at its old path.
        QVERIFY(QDir().rename(folder, foreign + QStringLiteral("/picture-filter")));
        QVERIFY(QFile::link(foreign + QStringLiteral("/picture-filter"), folder));
    } else if (setup == QStringLiteral("home nobody")) {
        QVERIFY(own(cacheHome));
    } else {
        // The cache home is removed and replaced by a link to the foreign folder.
        QVERIFY(QDir(cacheHome).removeRecursively());
        QVERIFY(QFile::link(foreign, cacheHome));
    }
    // The whole tree under place is recorded here and must be identical after both the library use
    // and the command-line run.
    const auto before = Snapshot(place.path());

    {
        PictureCache cache(Settings(folder));
        CountingMemory counting(cache);
        MemoryInUse use(&counting);
        for (const QString& path : paths)
            CompareExactly(PreparePicture(T(path)), Fresh(path));
        // No lookup may be served, though the entries from the first fill are still in the
        // database.
        QCOMPARE(counting.hits.load(), 0);
        QVERIFY(!cache.usable());
    }
    QCOMPARE(Snapshot(place.path()), before);

    // Runs the command line with the same cache home, so its refusal is seen from outside.
    const CliResult run = RunCli({QStringLiteral("--json"), pictures.path()}, {},
                                 RunAs{{QStringLiteral("XDG_CACHE_HOME=") + cacheHome}, false});
    QCOMPARE(run.exitCode, 0);
    // One JSON item per picture shows every picture was still handled without the cache.
    QCOMPARE(run.json().size(), paths.size());
    // Exactly one line on standard error carries this text, however many pictures there are.
    QCOMPARE(run.errLines().filter(QString::fromUtf8("不用缓存")).size(), 1);
    QCOMPARE(Snapshot(place.path()), before);
}

namespace {

// The child of twoProcessesFillAtOnce: prepares every picture of the folder twice on the workers
// that prepare rows ahead, with the cache, and checks each against the fresh picture.
int FillCache(const QString& cacheFolder, const QString& pictureFolder) {
    // Reads the folder's files in name order, the same order in both processes.
    std::vector<Text> paths;
    QList<PreparedPicture> fresh;
    for (const QString& name : QDir(pictureFolder).entryList(QDir::Files, QDir::Name)) {
        paths.push_back(T(QDir(pictureFolder).filePath(name)));
        // The reference pictures are prepared before the cache is installed below.
        fresh << PreparePicture(paths.back());
    }
    PictureCache cache(Settings(cacheFolder));
    SetPreparedPictureMemory(&cache);
    int wrong = 0;
    for (int round = 0; round < 2; ++round) {
        // A new PicturesAhead on two workers each round; the second round should find this and the
        // other process's entries.
        PicturesAhead ahead(paths, 2);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const PreparedPicture got = ahead.take(paths[i]);
            const PreparedPicture& want = fresh[qsizetype(i)];
            // Compared field by field and counted instead of stopping at the first difference, so
            // one exit code sums up the whole run.
            if (got.stamp != want.stamp || !(got.size == want.size) ||
                got.preview.size != want.preview.size ||
                got.preview.image.format() != want.preview.image.format() ||
                got.preview.image != want.preview.image || got.preview.movie != want.preview.movie)
                ++wrong;
        }
    }
    // Uninstalls the cache before it is destroyed at the end of the function.
    SetPreparedPictureMemory(nullptr);
    return wrong == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    TestHome home; // a home of its own, also when run by hand
    ConfigurePictureDecoding();
    // Child mode needs exactly the flag, the cache folder and the picture folder.
    if (argc == 4 && qstrcmp(argv[1], "--fill-cache") == 0) {
        QCoreApplication app(argc, argv);
        return FillCache(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestCacheCore test;
    // qExec runs every private slot in order, with init before each one and once per data row.
    return QTest::qExec(&test, argc, argv);
}

#include "test_cache_core.moc"

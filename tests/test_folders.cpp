/*
 * Table-driven Qt tests check NamedFolder, which turns an absolute path into the folder it names,
 * and DroppedFolder, which picks a folder from a list of dropped URLs. initTestCase builds the
 * tree once inside a temporary directory before any row runs. Rows write "@" in place of the root,
 * and At swaps in the real root in both the input and the expected folder before they are
 * compared. Results are compared as raw bytes, so a name that is not UTF-8 stays exact.
 */
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "picturelist/Folders.h"
#include "text/Text.h"

// The folder a path or a drop names, on a small tree: folders, a file, a link to a folder, a
// folder whose name is not UTF-8. "@" in a row stands for the tree's root.
class TestFolders : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object, so the tree lasts across every row of both tests.
    QTemporaryDir dir_;
    // The root in the file system's byte encoding, filled by initTestCase; At gives real paths
    // only after that.
    QByteArray root_;

    // Replaces every '@', not just a leading one; the parameter is a copy, so the row's own bytes
    // are left as they were.
    QByteArray At(QByteArray path) const { return path.replace('@', root_); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Encoded with QFile::encodeName so root_ holds the same bytes the C calls below and the
        // tested functions see.
        root_ = QFile::encodeName(dir_.path());
        QDir top(dir_.path());
        // One mkpath call makes both sub and sub/inner.
        QVERIFY(top.mkpath(QStringLiteral("sub/inner")));
        QVERIFY(top.mkpath(QStringLiteral("with space")));
        QFile file(dir_.filePath(QStringLiteral("file.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A file with a CJK name under sub/inner; the dropped-URL row percent-encodes the same
        // UTF-8 bytes to reach it.
        QFile cjk(dir_.filePath(QString::fromUtf8("sub/inner/\xE5\x9B\xBE.png")));
        QVERIFY(cjk.open(QIODevice::WriteOnly));
        cjk.close();
        // A relative link resolved against the root, so on disk @/link/.. is @/sub, while cutting
        // the text lexically would give @.
        QCOMPARE(::symlink("sub/inner", At("@/link").constData()), 0);
        // Made with ::mkdir on raw bytes, so the name is exactly the single byte 0xFF.
        QCOMPARE(::mkdir(At("@/\xFF").constData(), 0755), 0);
    }

    // QTemporaryDir cannot remove a name that is not UTF-8.
    void cleanupTestCase() { QCOMPARE(::rmdir(At("@/\xFF").constData()), 0); }

    // Columns: the path as bytes, whether a folder is expected, and that folder's bytes, empty
    // when none is found.
    void namedFolder_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("folder");
        QTest::newRow("folder") << QByteArray("@/sub") << true << QByteArray("@/sub");
        QTest::newRow("trailing separator") << QByteArray("@/sub/") << true << QByteArray("@/sub");
        QTest::newRow("doubled separators and dot steps")
            << QByteArray("@//sub/./inner//.") << true << QByteArray("@/sub/inner");
        QTest::newRow("dot-dot resolved")
            << QByteArray("@/sub/inner/..") << true << QByteArray("@/sub");
        // Through the link ".." leads above the link's target, not back to the root: the
        // name that says so stays.
        QTest::newRow("dot-dot after a link kept")
            << QByteArray("@/link/..") << true << QByteArray("@/link/..");
        QTest::newRow("link itself") << QByteArray("@/link") << true << QByteArray("@/link");
        QTest::newRow("root") << QByteArray("/") << true << QByteArray("/");
        // ".." at the root stays at the root, as it does on disk.
        QTest::newRow("above the root") << QByteArray("/../.") << true << QByteArray("/");
        // Relative paths are rejected; with found false the folder column is never compared.
        QTest::newRow("relative") << QByteArray("sub") << false << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << QByteArray();
        QTest::newRow("file") << QByteArray("@/file.png") << false << QByteArray();
        QTest::newRow("missing") << QByteArray("@/gone") << false << QByteArray();
        // The folder exists on disk, yet a name that is not UTF-8 is not found.
        QTest::newRow("name not UTF-8") << QByteArray("@/\xFF") << false << QByteArray();
    }
    void namedFolder() {
        QFETCH(QByteArray, path);
        QFETCH(bool, found);
        QFETCH(QByteArray, folder);
        // The path goes in as a string_view with an explicit size, so no terminator is relied on.
        const QByteArray absolute = At(path);
        const std::optional<Text> named = NamedFolder(
            std::string_view(absolute.constData(), static_cast<size_t>(absolute.size())));
        QCOMPARE(named.has_value(), found);
        // named is dereferenced only when a folder is expected and has_value already matched, so
        // an empty optional never reaches bytes().
        if (found)
            QCOMPARE(QByteArray::fromStdString(named->bytes()), At(folder));
    }

    // URLs that are not local files are passed over and a later URL can still decide; a file URL
    // gives the folder that holds the file.
    void droppedFolder_data() {
        QTest::addColumn<QList<QByteArray>>("urls");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("folder");
        using Urls = QList<QByteArray>;
        QTest::newRow("folder") << Urls{"file://@/sub"} << true << QByteArray("@/sub");
        QTest::newRow("file names its folder")
            << Urls{"file://@/file.png"} << true << QByteArray("@");
        QTest::newRow("file with a CJK name")
            << Urls{"file://@/sub/inner/%E5%9B%BE.png"} << true << QByteArray("@/sub/inner");
        QTest::newRow("percent-encoded folder")
            << Urls{"file://@/with%20space"} << true << QByteArray("@/with space");
        // After At the host is localhost and the path starts at the root, so localhost counts as
        // this machine.
        QTest::newRow("localhost") << Urls{"file://localhost@/sub"} << true << QByteArray("@/sub");
        // After At the first URL names the host elsewhere, so only the second can give a folder.
        QTest::newRow("other host passed over")
            << Urls{"file://elsewhere@/sub", "file://@/sub/inner"} << true
            << QByteArray("@/sub/inner");
        QTest::newRow("web address passed over")
            << Urls{"https://example.com/a.png", "file://@/sub"} << true << QByteArray("@/sub");
        QTest::newRow("nothing local")
            << Urls{"https://example.com/a.png", "file://elsewhere/x"} << false << QByteArray();
        // A missing file gives nothing, even though the folder it would sit in exists.
        QTest::newRow("missing file") << Urls{"file://@/gone.png"} << false << QByteArray();
        QTest::newRow("no URL") << Urls{} << false << QByteArray();
    }
    void droppedFolder() {
        QFETCH(QList<QByteArray>, urls);
        QFETCH(bool, found);
        QFETCH(QByteArray, folder);
        QList<QUrl> dropped;
        for (const QByteArray& url : urls)
            dropped.append(QUrl::fromEncoded(At(url)));
        const std::optional<Text> named = DroppedFolder(dropped);
        QCOMPARE(named.has_value(), found);
        if (found)
            QCOMPARE(QByteArray::fromStdString(named->bytes()), At(folder));
    }
};

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestFolders)
#include "test_folders.moc"

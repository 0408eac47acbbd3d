/*
 * Checks the picture list's rules that need no window. Each `_data` method fills a table, and
 * QtTest runs it row by row into the matching test method through QFETCH. Names are judged by
 * FileExtension and IsPictureName, and ReadWholeFile and MeasureFileSizeKb are given paths that
 * fail in several ways. FileEnumeration is walked through its first, next and close calls, and
 * ProgramFilesBeside is checked together with fsys::ListFileNames, which leaves out the files
 * whose ids it returns. Every row makes its files in a fresh QTemporaryDir, so rows share no
 * state.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "files/FileSystem.h"
#include "picturelist/FileSize.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/ProgramFiles.h"
#include "picturelist/Scan.h"
#include "support/FileFixtures.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"

// The picture list's rules without the window: which names are pictures, reading and measuring
// files, the folder walk and the program's own files beside it.
class TestPictureListCore : public QObject {
    Q_OBJECT

private slots:
    void pictureNames_data();
    void pictureNames();
    void readWholeFile_data();
    void readWholeFile();
    void sizeOfMissingThings_data();
    void sizeOfMissingThings();
    void enumerationWalk();

    void programFilesBeside_data();
    void programFilesBeside();
};

void TestPictureListCore::pictureNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("picture");

    struct Row {
        const char* tag;
        const char* name;
        const char* extension;
        bool picture;
    };
    // The extension runs from the last dot, so "a.png.txt" ends in ".txt" and is no picture. The
    // rows expect a match, without regard to case, when the extension lies inside a listed one
    // (".tif", ".jp", even the bare "."), and no match when it is longer or not one unbroken run
    // (".jpeg2", ".pg"). A name with no dot has an empty extension and still counts as a picture.
    const Row rows[] = {
        {"upper case", "a.JPG", ".JPG", true},
        {"tif is inside tiff", "b.tif", ".tif", true},
        {"text", "c.txt", ".txt", false},
        {"no dot", "d", "", true},
        {"jpeg", "e.jpeg", ".jpeg", true},
        {"last dot counts", "a.png.txt", ".txt", false},
        {"last dot counts 2", "a.txt.Png", ".Png", true},
        {"only dot first", ".jpg", ".jpg", true},
        {"hidden", ".hidden.jpg", ".jpg", true},
        {"part of a listed one", "x.jp", ".jp", true},
        {"bare dot", "x.", ".", true},
        {"webp", "x.webp", ".webp", false},
        {"longer than listed", "x.jpeg2", ".jpeg2", false},
        {"not contiguous", "x.pg", ".pg", false},
        {"cjk", "图片.JPEG", ".JPEG", true},
        {"cjk extension", "a.图", ".图", false},
    };
    for (const Row& r : rows)
        QTest::newRow(r.tag) << Q(r.name) << Q(r.extension) << r.picture;
}

void TestPictureListCore::pictureNames() {
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, picture);
    // The extension is compared as well as the verdict, so a row fails if the last-dot split
    // changes even where the verdict would stay the same.
    QCOMPARE(TextToQString(FileExtension(T(name))), extension);
    QCOMPARE(IsPictureName(T(name)), picture);
}

void TestPictureListCore::readWholeFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");
    // The explicit length 8 keeps the bytes after the zero byte, so this row shows the whole file
    // comes back, not text cut at its first zero.
    QTest::newRow("content") << "file" << QByteArray("pic\0ture", 8);
    QTest::newRow("empty path") << "empty path" << QByteArray();
    QTest::newRow("missing") << "missing" << QByteArray();
    QTest::newRow("folder") << "folder" << QByteArray();
    QTest::newRow("length 0") << "empty file" << QByteArray();
    // Every kind but "file" expects an empty array: a folder, a missing file, an empty path and a
    // FIFO with no writer all read the same as a file of length 0.
    QTest::newRow("pipe, nobody writing") << "fifo" << QByteArray();
}

void TestPictureListCore::readWholeFile() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.jpg"));
    // Only four kinds create something at x.jpg; "missing" and "empty path" leave the folder
    // empty. The name ends in .jpg in every row, so only the kind of thing at the path differs.
    if (kind == QStringLiteral("file"))
        QVERIFY(WriteFile(path, expected));
    else if (kind == QStringLiteral("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.jpg")));
    else if (kind == QStringLiteral("empty file"))
        QVERIFY(WriteFile(path, QByteArray()));
    else if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);

    // For "empty path" an empty Text is passed in place of the path.
    const QByteArray data = ReadWholeFile(kind == QStringLiteral("empty path") ? Text() : T(path));
    QCOMPARE(data, expected);
}

void TestPictureListCore::sizeOfMissingThings_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("empty path") << "empty path";
    QTest::newRow("below a file") << "below a file";
}

void TestPictureListCore::sizeOfMissingThings() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("x.jpg"));
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.jpg")));
        // The folder holds a 5000-byte file, yet it is expected to measure 0, so a folder's size
        // is not the sum of what is inside it.
        SparseFile(dir.filePath(QStringLiteral("x.jpg/inner.jpg")), 5000);
    } else if (kind == QStringLiteral("below a file")) {
        QVERIFY(SparseFile(path, 5000));
        // A path below a regular file, such as ".../x.jpg/y.jpg", names nothing, because x.jpg is
        // not a folder.
        path += QStringLiteral("/y.jpg");
    }
    const float kb = MeasureFileSizeKb(kind == QStringLiteral("empty path") ? Text() : T(path));
    QCOMPARE(kb, 0.0f);
    // Zero also prints as "0", with no decimal part.
    QCOMPARE(TextToQString(SingleToText(kb)), Q("0"));
}

void TestPictureListCore::enumerationWalk() {
    QTemporaryDir dir;
    for (const char* name : {"b.jpg", "a.txt", "c"})
        QVERIFY(WriteFile(dir.filePath(QString::fromUtf8(name)), "x"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // "*.*" is expected to match "c", which has no dot, as well. The three files were written in
    // the order b, a, c and are expected back as a, b, c.
    const Text pattern = T(dir.path() + QStringLiteral("/*.*"));

    FileEnumeration files;
    QCOMPARE(files.next(), Text()); // nothing open yet
    QCOMPARE(files.first(pattern), U8("a.txt"));
    QVERIFY(files.isOpen());
    QCOMPARE(files.next(), U8("b.jpg"));
    // A new first starts over.
    QCOMPARE(files.first(pattern), U8("a.txt"));
    QCOMPARE(files.next(), U8("b.jpg"));
    QCOMPARE(files.next(), U8("c"));
    QCOMPARE(files.next(), Text()); // the folder "sub" is never returned
    // Running past the last name closes the walk by itself, and further next calls keep returning
    // an empty Text; close after that is still accepted.
    QVERIFY(!files.isOpen());
    QCOMPARE(files.next(), Text());
    files.close();

    // A missing folder and an empty one both give an empty first result and leave nothing open.
    QCOMPARE(files.first(T(dir.path() + QStringLiteral("/missing/*.*"))), Text());
    QVERIFY(!files.isOpen());
    QTemporaryDir empty;
    QCOMPARE(files.first(T(empty.path() + QStringLiteral("/*.*"))), Text());
    QVERIFY(!files.isOpen());
}

void TestPictureListCore::programFilesBeside_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("programFiles"); // the files the rule must know

    // Each layout lists the window program at index 0 and the command-line program at index 1, and
    // the rows run either one as "program".
    const QStringList installed{QStringLiteral("usr/lib/picture-filter/picture-filter"),
                                QStringLiteral("usr/bin/picture-filter-cli")};
    const QStringList build{QStringLiteral("build/picture-filter"),
                            QStringLiteral("build/cli/picture-filter-cli")};
    QTest::newRow("installed, the window running") << installed[0] << installed;
    QTest::newRow("installed, the command line running") << installed[1] << installed;
    QTest::newRow("build folder, the window running") << build[0] << build;
    QTest::newRow("build folder, the command line running") << build[1] << build;
    // A command-line program alone in its folder has only itself to list.
    QTest::newRow("a program without its sibling")
        << "alone/picture-filter-cli" << QStringList{QStringLiteral("alone/picture-filter-cli")};
}

// Both program files in one folder, as hard links and through a symbolic link, beside a file
// of the same bytes that is neither: only that one is listed.
void TestPictureListCore::programFilesBeside() {
    QFETCH(QString, program);
    QFETCH(QStringList, programFiles);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both layouts side by side, each file its own inode.
    for (const char* file :
         {"usr/lib/picture-filter/picture-filter", "usr/bin/picture-filter-cli",
          "build/picture-filter", "build/cli/picture-filter-cli", "alone/picture-filter-cli"}) {
        // All five files are made in every row with the same bytes "program", so they can be told
        // apart only by which file they are, never by content.
        QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(QString::fromUtf8(file))).path()));
        QVERIFY(WriteFile(dir.filePath(QString::fromUtf8(file)), "program"));
    }
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("pics"))));
    QStringList expected{QStringLiteral("photo.png")};
    // photo.png holds the same bytes as the programs, yet it is a file of its own and must stay
    // listed.
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("pics/photo.png")), "program"));
    int n = 0;
    // Each sibling gets a hard link linkN and a symbolic link linkN-symbolic in pics. The expected
    // list holds neither, so a link of either kind to a program file counts as that file.
    for (const QString& file : programFiles) {
        const QString link = dir.filePath(QStringLiteral("pics/link%1").arg(++n));
        QVERIFY(::link(QFile::encodeName(dir.filePath(file)).constData(),
                       QFile::encodeName(link).constData()) == 0);
        QVERIFY(QFile::link(dir.filePath(file), link + QStringLiteral("-symbolic")));
    }
    // A program file of the other layout is nobody's sibling here, and is listed.
    const QString stranger = programFiles.first().startsWith(QStringLiteral("build/"))
                                 ? QStringLiteral("usr/lib/picture-filter/picture-filter")
                                 : QStringLiteral("build/picture-filter");
    QVERIFY(::link(QFile::encodeName(dir.filePath(stranger)).constData(),
                   QFile::encodeName(dir.filePath(QStringLiteral("pics/stranger"))).constData()) ==
            0);
    expected << QStringLiteral("stranger");

    const std::vector<fsys::FileId> ids =
        ProgramFilesBeside(TextFromQString(dir.filePath(program)));
    // One id per program file of the layout: two for each layout, one for the program that stands
    // alone.
    QCOMPARE(int(ids.size()), programFiles.size());
    QStringList listed;
    for (const Text& name :
         fsys::ListFileNames(TextFromQString(dir.filePath(QStringLiteral("pics"))), ids))
        listed << TextToQString(name);
    // Only photo.png and stranger remain, in that order.
    QCOMPARE(listed, expected);
}

YL_TEST_GUILESS_MAIN(TestPictureListCore)
#include "test_picturelist_core.moc"

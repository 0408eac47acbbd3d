/*
 * Tests the batch core's name functions and its single-file copy, move, rename, delete and trash
 * operations using Qt Test data rows. Each file test builds a temporary tree and takes a Snapshot
 * of it. It then runs one operation and compares a new snapshot with the old one, edited by
 * exactly what success should change, so any stray write, removal or leftover fails the row. The
 * later tests change things between measuring and acting: a stamp is taken before ChangeFile, or a
 * before-placing hook writes a file just as the target name is about to be taken. The result is
 * then checked through fsys::LastFailure, the trash kept by home_ and the journal. Tests needing a
 * second file system use /dev/shm or a tmpfs mount and skip when neither is available.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/DryRun.h"
#include "batch/PictureFiles.h"
#include "files/FileSystem.h"
#include "journal/Journal.h"
#include "messages/Messages.h"
#include "support/FileFixtures.h"
#include "support/TestHome.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"

// The batch's file operations without the window: new names, and each operation on one file,
// its failures, and what it does when the file or its target changed since it was measured.
class TestBatchCore : public QObject {
    Q_OBJECT

private slots:
    // Each _data slot fills the table for the test slot of the same name, which Qt Test runs once
    // per row.
    void buildNewPictureName_data();
    void buildNewPictureName();
    void plainFileName_data();
    void plainFileName();

    void copyPictureFile_data();
    void copyPictureFile();
    void movePictureFile_data();
    void movePictureFile();
    void movePictureFileAcrossFileSystems_data();
    void movePictureFileAcrossFileSystems();
    void renamePictureFile_data();
    void renamePictureFile();
    void folderInPlaceOfPictureIsLeftAlone();

    void changedPictureIsLeftAlone_data();
    void changedPictureIsLeftAlone();
    void nameWrittenBeforePlacingIsKept_data();
    void nameWrittenBeforePlacingIsKept();
    void journalTellsReplacedFileNoTrashTook();
    void leftoverCopiesAreRemoved_data();
    void leftoverCopiesAreRemoved();

private:
    TestHome home_; // the trash and journals of the operations run here
};

// --- Names. ---

void TestBatchCore::buildNewPictureName_data() {
    // Each row gives a pattern, a counter and the old name, and the expected result: every
    // placeholder is replaced by the counter in plain decimal, and the old name's last extension
    // is appended.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("placeholder") << Q("图片[i]") << 1 << "a.jpg" << Q("图片1.jpg");
    QTest::newRow("no leading zeros") << Q("图片[i]") << 10 << "j.png" << Q("图片10.png");
    // Both [i] and [I] count as the placeholder, and each occurrence is replaced: x[i]_[I] with 7
    // gives x7_7.
    QTest::newRow("twice, both cases") << "x[i]_[I]" << 7 << "a.png"
                                       << "x7_7.png";
    // The GBK code of 盵 is B1 5B, so its trail byte and "i]" look like "[i]".
    QTest::newRow("trail byte 0x5B") << Q("盵i]") << 3 << "a.jpg" << Q("盵i].jpg");
    // The bytes of 盵 followed by i] are not taken as a placeholder, yet the real one right after
    // is: 盵i][i] with 3 gives 盵i]3.jpg.
    QTest::newRow("trail byte 0x5B, then placeholder")
        << Q("盵i][i]") << 3 << "a.jpg" << Q("盵i]3.jpg");
    QTest::newRow("adjacent placeholders") << "[i][i]" << 12 << "a.gif"
                                           << "1212.gif";
    // Only the inner [i] is replaced and the outer brackets stay as text: [[i]] with 4 gives
    // [4].gif.
    QTest::newRow("nested brackets") << "[[i]]" << 4 << "a.gif"
                                     << "[4].gif";
    // Without its closing bracket, [i is copied as it stands.
    QTest::newRow("unfinished placeholder") << "[i" << 1 << "a.gif"
                                            << "[i.gif";
    QTest::newRow("no placeholder") << Q("图片") << 5 << "a.gif" << Q("图片.gif");
    // An empty pattern leaves only the extension, so the result is a name that starts with a dot.
    QTest::newRow("empty pattern") << "" << 1 << "a.jpg"
                                   << ".jpg";
    // An old name with no dot has no extension, so nothing is appended after 图片1.
    QTest::newRow("old name without dot") << Q("图片[i]") << 1 << "readme" << Q("图片1");
    // Only the part after the last dot is kept: x.tar.jpg contributes .jpg, not .tar.jpg.
    QTest::newRow("old name with several dots")
        << Q("图片[i]") << 1 << "x.tar.jpg" << Q("图片1.jpg");
    QTest::newRow("extension keeps its case") << "p[i]" << 2 << "A.JPG"
                                              << "p2.JPG";
    // The largest int is written in full, with no sign and no wrap.
    QTest::newRow("largest counter") << "[i]" << 2147483647 << "a.bmp"
                                     << "2147483647.bmp";
}

void TestBatchCore::buildNewPictureName() {
    QFETCH(QString, pattern);
    QFETCH(int, counter);
    QFETCH(QString, oldName);
    QFETCH(QString, expected);
    const Text p = T(pattern);
    // Without this check, a conversion that did not produce the GBK bytes would let the trap rows
    // pass without testing anything.
    if (pattern.contains(Q("盵"))) // the trap is real: the bytes hold "[i]"
        QVERIFY(p.bytes().find("[i]") != std::string::npos);
    QCOMPARE(TextToQString(BuildNewPictureName(p, counter, T(oldName))), expected);
}

// The rows show what counts as a plain name: any single entry name, even one that is only dots and
// an extension, but not empty, not . or .., and not containing a slash or a NUL.
void TestBatchCore::plainFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("picture") << "a.jpg" << true;
    QTest::newRow("chinese") << Q("图片1.jpg") << true;
    QTest::newRow("extension only") << ".jpg" << true;
    QTest::newRow("two dots and extension") << "..jpg" << true;
    // A backslash is not a path separator on this platform, so it is just part of the name.
    QTest::newRow("backslash is a plain character") << "a\\b.jpg" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("separator") << "sub/1.jpg" << false;
    QTest::newRow("parent") << "../1.jpg" << false;
    QTest::newRow("root") << "/" << false;
    QTest::newRow("trailing separator") << "a.jpg/" << false;
    // On POSIX a path ends at its first NUL, so this name would reach the file system as just a;
    // it is refused instead.
    QTest::newRow("nul") << QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b.jpg")
                         << false;
}

void TestBatchCore::plainFileName() {
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(IsPlainFileName(T(name)), plain);
}

// --- Single-file operations. ---

namespace {
// Says what sits at the target path before the operation runs; the data tables carry it as an int,
// as the rows cast it.
enum TargetSetup {
    TargetAbsent,
    TargetFile,         // another file of the same name
    TargetReadOnly,     // another file, without write bits
    TargetFolder,       // a folder of that name
    TargetHardLink,     // the source itself under the target's name
    TargetSymLinkOther, // a link to a third file
    TargetSymLinkSource // a link to the source
};

// Prepares <root>/src/<name> (unless missing) and the target <root>/dst/<name>.
void PrepareSourceAndTarget(const QString& root, const QString& name, bool sourceMissing,
                            int setup) {
    // Both folders exist in every setup, so the rows differ only in the entries named below.
    QDir().mkpath(root + QStringLiteral("/src"));
    QDir().mkpath(root + QStringLiteral("/dst"));
    const QString src = root + QStringLiteral("/src/") + name;
    const QString dst = root + QStringLiteral("/dst/") + name;
    // The source holds ContentOf(name), the bytes the tests later expect at the target after a
    // success.
    if (!sourceMissing)
        WriteFile(src, ContentOf(name));
    switch (setup) {
    case TargetFile:
        WriteFile(dst, "old target");
        break;
    case TargetReadOnly:
        WriteFile(dst, "read-only target");
        MakeReadOnly(dst);
        break;
    case TargetFolder:
        QDir().mkpath(dst);
        break;
    // The hard link makes the target the same file as the source, so an operation that truncated
    // or unlinked the target first would destroy the source's data.
    case TargetHardLink:
        QVERIFY(::link(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) ==
                0);
        break;
    case TargetSymLinkOther:
        // The third file lies outside src and dst, so a write through the link shows up in the
        // snapshot as a change to other.
        WriteFile(root + QStringLiteral("/other"), "a third file");
        QVERIFY(QFile::link(root + QStringLiteral("/other"), dst));
        break;
    case TargetSymLinkSource:
        // The target resolves to the source itself, so copying onto it would read and write one
        // and the same file.
        QVERIFY(QFile::link(src, dst));
        break;
    default:
        break;
    }
}
} // namespace

void TestBatchCore::copyPictureFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sourceMissing");
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("expected");
    const QString longName =
        QString(246, QLatin1Char('n')) + QStringLiteral(".jpg"); // 250 bytes, the limit is 255
    // Rows expecting true are checked for exactly one change, the target's bytes; rows expecting
    // false must leave the tree unchanged, source and read-only target included.
    QTest::newRow("new target") << "a.jpg" << false << int(TargetAbsent) << true;
    QTest::newRow("replaces a file at the target") << "a.jpg" << false << int(TargetFile) << true;
    QTest::newRow("name near the length limit") << longName << false << int(TargetAbsent) << true;
    QTest::newRow("replaces a link, not what it points to")
        << "a.jpg" << false << int(TargetSymLinkOther) << true;
    QTest::newRow("missing source") << "a.jpg" << true << int(TargetAbsent) << false;
    QTest::newRow("folder at the target") << "a.jpg" << false << int(TargetFolder) << false;
    QTest::newRow("read-only file at the target")
        << "a.jpg" << false << int(TargetReadOnly) << false;
    QTest::newRow("target is the source, hard link")
        << "a.jpg" << false << int(TargetHardLink) << false;
    QTest::newRow("target is the source, symbolic link")
        << "a.jpg" << false << int(TargetSymLinkSource) << false;
}

void TestBatchCore::copyPictureFile() {
    QFETCH(QString, name);
    QFETCH(bool, sourceMissing);
    QFETCH(int, setup);
    QFETCH(bool, expected);
    QTemporaryDir root;
    PrepareSourceAndTarget(root.path(), name, sourceMissing, setup);
    const QString src = root.path() + QStringLiteral("/src/") + name;
    const QString dst = root.path() + QStringLiteral("/dst/") + name;
    // Taken after the setup, so the comparison below covers only what CopyPictureFile did.
    QMap<QString, QByteArray> before = Snapshot(root.path());

    QCOMPARE(CopyPictureFile(T(src), T(dst)), expected);

    // after starts as an exact copy of before and receives only the target's new bytes; any other
    // difference, such as a changed link referent or a leftover temporary file, fails the
    // comparison.
    QMap<QString, QByteArray> after = before;
    if (expected)
        after[QStringLiteral("dst/") + name] = ContentOf(name);
    QCOMPARE(Snapshot(root.path()), after);
}

void TestBatchCore::movePictureFile_data() {
    QTest::addColumn<bool>("sourceMissing");
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("expected");
    QTest::newRow("new target") << false << int(TargetAbsent) << true;
    QTest::newRow("replaces a file at the target") << false << int(TargetFile) << true;
    QTest::newRow("replaces a link, not what it points to")
        << false << int(TargetSymLinkOther) << true;
    QTest::newRow("missing source") << true << int(TargetAbsent) << false;
    QTest::newRow("folder at the target") << false << int(TargetFolder) << false;
    QTest::newRow("read-only file at the target") << false << int(TargetReadOnly) << false;
    // The only copy of the picture must survive these.
    QTest::newRow("target is the source, hard link") << false << int(TargetHardLink) << false;
    QTest::newRow("target is the source, symbolic link")
        << false << int(TargetSymLinkSource) << false;
}

void TestBatchCore::movePictureFile() {
    QFETCH(bool, sourceMissing);
    QFETCH(int, setup);
    QFETCH(bool, expected);
    QTemporaryDir root;
    PrepareSourceAndTarget(root.path(), QStringLiteral("a.jpg"), sourceMissing, setup);
    const QString src = root.path() + QStringLiteral("/src/a.jpg");
    const QString dst = root.path() + QStringLiteral("/dst/a.jpg");
    QMap<QString, QByteArray> before = Snapshot(root.path());

    QCOMPARE(MovePictureFile(T(src), T(dst)), expected);

    // A successful move is exactly two changes: the source entry goes away and the target holds
    // its bytes.
    QMap<QString, QByteArray> after = before;
    if (expected) {
        after.remove(QStringLiteral("src/a.jpg"));
        after[QStringLiteral("dst/a.jpg")] = ContentOf(QStringLiteral("a.jpg"));
    }
    QCOMPARE(Snapshot(root.path()), after);
}

void TestBatchCore::movePictureFileAcrossFileSystems_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("plain") << "a.jpg" << false << false;
    QTest::newRow("replaces a file at the target") << "a.jpg" << false << true;
    QTest::newRow("name near the length limit")
        << QString(246, QLatin1Char('n')) + QStringLiteral(".jpg") << false << false;
    // The copy is made but the source may not be deleted: the picture is then in both folders.
    QTest::newRow("read-only source stays") << "a.jpg" << true << false;
}

void TestBatchCore::movePictureFileAcrossFileSystems() {
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    QFETCH(bool, targetExists);
    // /dev/shm is normally a memory file system separate from the default temporary folder, which
    // gives the move a real cross-device case.
    QTemporaryDir shm(QStringLiteral("/dev/shm/batch-XXXXXX"));
    QTemporaryDir disk;
    if (!shm.isValid())
        QSKIP("/dev/shm is not available");
    // Matching st_dev values mean one file system: the rename would then succeed and the copy path
    // would go untested, so the test skips.
    struct stat a;
    struct stat b;
    QVERIFY(::stat(QFile::encodeName(shm.path()).constData(), &a) == 0);
    QVERIFY(::stat(QFile::encodeName(disk.path()).constData(), &b) == 0);
    if (a.st_dev == b.st_dev)
        QSKIP("/dev/shm and the temporary folder are one file system here");

    const QString src = shm.path() + QStringLiteral("/") + name;
    const QString dst = disk.path() + QStringLiteral("/") + name;
    QVERIFY(WriteFile(src, ContentOf(name)));
    if (readOnly)
        MakeReadOnly(src);
    if (targetExists)
        QVERIFY(WriteFile(dst, "old target"));

    // The rename cannot cross file systems and leaves both sides alone ...
    QVERIFY(!fsys::RenameNoReplace(T(src), T(dst)));
    QCOMPARE(ReadFile(src), ContentOf(name));
    QCOMPARE(QFileInfo::exists(dst), targetExists);

    // ... so the move goes through the copy and leaves exactly one copy.
    QVERIFY(MovePictureFile(T(src), T(dst)));
    QCOMPARE(ReadFile(dst), ContentOf(name));
    // Only the name itself is in the disk folder, so the copy path left no temporary file beside
    // it.
    QCOMPARE(Snapshot(disk.path()).keys(), QStringList{name});
    // MovePictureFile returned true above even when the source could not be removed, so the
    // read-only case counts as success with the picture in both places.
    if (readOnly)
        QCOMPARE(Snapshot(shm.path()), (QMap<QString, QByteArray>{{name, ContentOf(name)}}));
    else
        QVERIFY(Snapshot(shm.path()).isEmpty());
}

void TestBatchCore::renamePictureFile_data() {
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("sourceMissing");
    QTest::addColumn<QString>("existing"); // "file" or "folder" at the new name, or ""
    QTest::addColumn<bool>("expected");
    QTest::newRow("new name") << Q("图片1.jpg") << false << "" << true;
    // Renaming a file to the name it already has succeeds and changes nothing: after removes a.jpg
    // and then puts back the same key and bytes.
    QTest::newRow("the name it bears") << "a.jpg" << false << "" << true;
    QTest::newRow("file at the new name") << Q("图片1.jpg") << false << "file" << false;
    QTest::newRow("folder at the new name") << Q("图片1.jpg") << false << "folder" << false;
    // With no source file nothing may appear at the new name.
    QTest::newRow("missing file") << Q("图片1.jpg") << true << "" << false;
}

void TestBatchCore::renamePictureFile() {
    QFETCH(QString, newName);
    QFETCH(bool, sourceMissing);
    QFETCH(QString, existing);
    QFETCH(bool, expected);
    QTemporaryDir root;
    const QString oldPath = root.path() + QStringLiteral("/a.jpg");
    const QString newPath = root.path() + QStringLiteral("/") + newName;
    if (!sourceMissing)
        QVERIFY(WriteFile(oldPath, ContentOf(QStringLiteral("a.jpg"))));
    if (existing == QStringLiteral("file"))
        QVERIFY(WriteFile(newPath, "taken"));
    else if (existing == QStringLiteral("folder"))
        QVERIFY(QDir().mkpath(newPath));
    QMap<QString, QByteArray> before = Snapshot(root.path());

    QCOMPARE(RenamePictureFile(T(oldPath), T(newPath)), expected);

    QMap<QString, QByteArray> after = before;
    // For the row keeping the same name, the remove and the insert cancel out, so after equals
    // before.
    if (expected) {
        after.remove(QStringLiteral("a.jpg"));
        after[newName] = ContentOf(QStringLiteral("a.jpg"));
    }
    QCOMPARE(Snapshot(root.path()), after);
}

// A folder that took a listed picture's name mid-batch is not the picture: neither a rename
// nor a move touches it.
void TestBatchCore::folderInPlaceOfPictureIsLeftAlone() {
    QTemporaryDir root;
    // x.jpg is made a folder holding a file, so any operation that recursed into it, moved it or
    // removed it would show in the snapshot.
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/pics/x.jpg")));
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/dst")));
    QVERIFY(WriteFile(root.path() + QStringLiteral("/pics/x.jpg/inner.jpg"),
                      ContentOf(QStringLiteral("inner.jpg"))));
    const QMap<QString, QByteArray> before = Snapshot(root.path());

    QVERIFY(!RenamePictureFile(T(root.path() + QStringLiteral("/pics/x.jpg")),
                               T(root.path() + QStringLiteral("/pics/y.jpg"))));
    QVERIFY(!MovePictureFile(T(root.path() + QStringLiteral("/pics/x.jpg")),
                             T(root.path() + QStringLiteral("/dst/x.jpg"))));
    // Delete and copy are refused here as well, not just rename and move.
    QVERIFY(!DeletePictureFile(T(root.path() + QStringLiteral("/pics/x.jpg"))));
    QVERIFY(!CopyPictureFile(T(root.path() + QStringLiteral("/pics/x.jpg")),
                             T(root.path() + QStringLiteral("/dst/x.jpg"))));
    QCOMPARE(Snapshot(root.path()), before);
    // The snapshot check alone would not prove that x.jpg is still a folder rather than a file
    // with the same listing.
    QVERIFY(QFileInfo(root.path() + QStringLiteral("/pics/x.jpg")).isDir());
    QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/dst/x.jpg")));
}

// --- Acting only on the file measured, and never over a name that appeared meanwhile. ---

namespace {

// The files in the test home's trash, by name, with their bytes.
QMap<QString, QByteArray> TrashedFiles(const TestHome& home) {
    // Follows the freedesktop trash layout, in which trashed entries sit under files and their
    // records under info.
    return Snapshot(home.trash() + QStringLiteral("/files"));
}

// Writes the file at `path` once, the moment something is about to take that name.
struct WriteWhenPlacing {
    explicit WriteWhenPlacing(const QString& path, const QByteArray& bytes) {
        // The lambda keeps its own copies of path and bytes and its own done flag, so it writes
        // only on the first placement onto that exact path; placements onto other paths, such as
        // into the trash, pass through untouched.
        fsys::SetBeforePlacingHook([path, bytes, done = false](const Text& target) mutable {
            if (!done && TextToQString(target) == path) {
                done = true;
                WriteFile(path, bytes);
            }
        });
    }
    // The hook is process-wide, so clearing it here keeps it from firing in later tests or in the
    // checks after the scope ends.
    ~WriteWhenPlacing() { fsys::SetBeforePlacingHook(nullptr); }
};

} // namespace

void TestBatchCore::changedPictureIsLeftAlone_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("change");
    // Five operations times three kinds of change gives fifteen rows.
    for (const char* operation : {"delete", "trash", "copy", "move", "rename"}) {
        // The unchanged rows show the setup can succeed, so a failure in the changed rows comes
        // from the stale stamp and not from a broken setup.
        QTest::addRow("%s, unchanged", operation) << operation << int(Change::None);
        QTest::addRow("%s, replaced", operation) << operation << int(Change::Replaced);
        QTest::addRow("%s, rewritten", operation) << operation << int(Change::Rewritten);
    }
}

void TestBatchCore::changedPictureIsLeftAlone() {
    QFETCH(QString, operation);
    QFETCH(int, change);
    QTemporaryDir root;
    const QString pics = root.path() + QStringLiteral("/pics/");
    QDir().mkpath(pics);
    QDir().mkpath(root.path() + QStringLiteral("/dest"));
    QVERIFY(WriteFile(pics + QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))));
    // The stamp is taken before ChangeFile, so every row except Change::None acts with a stamp
    // that no longer matches the file.
    const std::optional<fsys::FileStamp> measured =
        fsys::StampOf(T(pics + QStringLiteral("a.jpg")));
    QVERIFY(measured);
    ChangeFile(pics + QStringLiteral("a.jpg"), Change(change));
    const QMap<QString, QByteArray> before = Snapshot(root.path());
    const QMap<QString, QByteArray> trashBefore = TrashedFiles(home_);

    BatchJournal journal(JournalOp::Copy, T(pics), T(root.path() + QStringLiteral("/dest/")),
                         "test");
    // The third argument is the no-replace flag, as nameWrittenBeforePlacingIsKept passes it.
    const PictureFileOperations files = PictureFileOperations::Recorded(journal, true, false);
    const Text folder = T(pics);
    const Text dest = T(root.path() + QStringLiteral("/dest/"));
    // Cleared so that LastFailure below reports only what this operation caused.
    fsys::ClearFailure();
    bool ok = false;
    if (operation == QStringLiteral("delete"))
        ok = DeletePictureNamed(PictureFileOperations::Real(), folder, U8("a.jpg"), measured);
    else if (operation == QStringLiteral("trash"))
        ok = TrashPictureNamed(files, folder, U8("a.jpg"), measured);
    else if (operation == QStringLiteral("copy"))
        ok = CopyPictureNamed(files, folder, U8("a.jpg"), dest, measured);
    else if (operation == QStringLiteral("move"))
        ok = MovePictureNamed(files, folder, U8("a.jpg"), dest, measured);
    else
        ok = PictureRenaming().renameNext(files, folder, U8("a.jpg"), U8("b"), measured).renamed;

    if (Change(change) == Change::None) {
        QVERIFY(ok);
        // Only some change is required here; the other tests check what exactly a success changes.
        QVERIFY(Snapshot(root.path()) != before);
        return;
    }
    QVERIFY(!ok);
    // The cause must be Changed, not a general failure, and neither the tree nor the trash may
    // differ.
    QCOMPARE(fsys::LastFailure().cause, fsys::FailureCause::Changed);
    QCOMPARE(Snapshot(root.path()), before);
    QCOMPARE(TrashedFiles(home_), trashBefore);
    // Nor does a dry run foretell that the picture would be handled.
    DryRunFiles dryRun;
    // A dry run given the same stale stamp must also refuse, and report the same cause.
    QVERIFY(!dryRun.operations().remove(MeasuredFile(T(pics + QStringLiteral("a.jpg")), measured)));
    QCOMPARE(fsys::LastFailure().cause, fsys::FailureCause::Changed);
}

void TestBatchCore::nameWrittenBeforePlacingIsKept_data() {
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("noReplace");
    QTest::addColumn<bool>("acrossFileSystems");
    QTest::addColumn<bool>("noTrash"); // the destination's file system has no usable trash
    // Three rows expect success and three expect NameTaken: the two no-replace rows and the row
    // whose destination has no usable trash.
    QTest::newRow("copy") << false << false << false << false;
    QTest::newRow("copy, no replacing") << false << true << false << false;
    QTest::newRow("move") << true << false << false << false;
    QTest::newRow("move, no replacing") << true << true << false << false;
    QTest::newRow("move across file systems") << true << false << true << false;
    QTest::newRow("copy where no trash can take it") << false << false << false << true;
}

// Another program writes the target's name after the operation looked and before the picture
// takes it: that file goes to the trash like any replaced file, or stays under no-replace.
void TestBatchCore::nameWrittenBeforePlacingIsKept() {
    QFETCH(bool, move);
    QFETCH(bool, noReplace);
    QFETCH(bool, acrossFileSystems);
    QFETCH(bool, noTrash);
    QTemporaryDir root;
    // Created in every row but used only when the source has to be on another file system.
    QTemporaryDir shm(QStringLiteral("/dev/shm/batch-XXXXXX"));
    if (acrossFileSystems && !shm.isValid())
        QSKIP("/dev/shm is not available");
    const QString pics = (acrossFileSystems ? shm.path() : root.path()) + QStringLiteral("/pics/");
    const QString dest = root.path() + QStringLiteral("/dest/");
    QDir().mkpath(pics);
    QDir().mkpath(dest);
    // A file system of its own whose trash folder is taken by a file.
    const QByteArray mountPoint = QFile::encodeName(root.path() + QStringLiteral("/dest"));
    if (noTrash) {
        // Mounting needs privileges the test may lack, in which case the row is skipped; the empty
        // tmpfs hides whatever dest held before.
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("mounting a file system of its own is not allowed here");
        // Under the freedesktop trash rules a file system's own trash is the folder .Trash-<uid>
        // at its top; a file of that name blocks it.
        QVERIFY(WriteFile(dest + QStringLiteral(".Trash-") + QString::number(::getuid()),
                          "no trash here"));
    }
    // Declared after root and shm, so it is destroyed before them and the unmount happens before
    // the temporary folders are removed, even when a check returns early.
    const auto unmount = qScopeGuard([&] {
        if (noTrash)
            ::umount(mountPoint.constData());
    });
    QVERIFY(WriteFile(pics + QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))));
    const std::optional<fsys::FileStamp> measured =
        fsys::StampOf(T(pics + QStringLiteral("a.jpg")));
    const QByteArray intruder = "written by another program meanwhile";
    const QMap<QString, QByteArray> trashBefore = TrashedFiles(home_);

    bool ok = false;
    {
        WriteWhenPlacing hook(dest + QStringLiteral("a.jpg"), intruder);
        BatchJournal journal(move ? JournalOp::Move : JournalOp::Copy, T(pics), T(dest), "test");
        const PictureFileOperations files =
            PictureFileOperations::Recorded(journal, true, noReplace);
        ok = move ? MovePictureNamed(files, T(pics), U8("a.jpg"), T(dest), measured)
                  : CopyPictureNamed(files, T(pics), U8("a.jpg"), T(dest), measured);
    }

    // Success needs both that replacing is allowed and that the intruder can be trashed; either
    // one missing gives false.
    QCOMPARE(ok, !noReplace && !noTrash);
    if (noReplace || noTrash) {
        // On failure the intruder keeps the name, the source keeps its bytes even for a move, and
        // nothing reaches the trash.
        QCOMPARE(fsys::LastFailure().cause, fsys::FailureCause::NameTaken);
        QCOMPARE(ReadFile(dest + QStringLiteral("a.jpg")), intruder);
        QCOMPARE(ReadFile(pics + QStringLiteral("a.jpg")), ContentOf(QStringLiteral("a.jpg")));
        QCOMPARE(TrashedFiles(home_), trashBefore);
    } else {
        QCOMPARE(ReadFile(dest + QStringLiteral("a.jpg")), ContentOf(QStringLiteral("a.jpg")));
        QCOMPARE(QFileInfo::exists(pics + QStringLiteral("a.jpg")), !move);
        // The replaced intruder is found by its bytes, since the trash may give it another name.
        QVERIFY(TrashedFiles(home_).values().contains(intruder));
    }
    // No temporary file is left beside the target.
    QStringList left = QDir(dest).entryList(QDir::Files | QDir::Hidden);
    // The file that blocks the trash is part of the setup, not a leftover.
    left.removeAll(QStringLiteral(".Trash-") + QString::number(::getuid()));
    QCOMPARE(left, QStringList{QStringLiteral("a.jpg")});
}

// When the file a copy replaces cannot go into the trash place it reserved, it is replaced
// directly, and the journal says so: no finished step names a trash place for it.
void TestBatchCore::journalTellsReplacedFileNoTrashTook() {
    QTemporaryDir root;
    const QString pics = root.path() + QStringLiteral("/pics/");
    const QString dest = root.path() + QStringLiteral("/dest/");
    QDir().mkpath(pics);
    QDir().mkpath(dest);
    QVERIFY(WriteFile(pics + QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))));
    QVERIFY(WriteFile(dest + QStringLiteral("a.jpg"), "the older picture"));
    // Something takes the reserved place in the trash just before the file is moved there.
    const QString trashFiles = home_.trash() + QStringLiteral("/files/");
    // Fires before every placement and writes to any trash path that does not yet exist, so every
    // place the trash reserves is already taken when the file arrives.
    fsys::SetBeforePlacingHook([trashFiles](const Text& target) {
        const QString path = TextToQString(target);
        if (path.startsWith(trashFiles) && !QFileInfo::exists(path))
            WriteFile(path, "took the trash place");
    });
    Text journalPath;
    {
        BatchJournal journal(JournalOp::Copy, T(pics), T(dest), "test");
        const PictureFileOperations files = PictureFileOperations::Recorded(journal, true, false);
        // The copy still succeeds: the older picture is replaced directly instead of being
        // trashed.
        QVERIFY(CopyPictureNamed(files, T(pics), U8("a.jpg"), T(dest)));
        // The path is saved inside the block so the journal can be read after the journal object
        // is gone.
        journalPath = journal.path();
    }
    // Cleared before the checks, so writes the checks make are not intercepted.
    fsys::SetBeforePlacingHook(nullptr);
    QCOMPARE(ReadFile(dest + QStringLiteral("a.jpg")), ContentOf(QStringLiteral("a.jpg")));
    const std::optional<RecordedBatch> batch = ReadJournal(journalPath);
    QVERIFY(batch);
    int done = 0;
    // Counts the entries marked Done; the single copy must give exactly one, and that one must not
    // record a replaced file.
    for (const RecordedEntry& e : batch->entries) {
        if (e.state != RecordedEntry::State::Done)
            continue;
        ++done;
        QVERIFY2(!e.entry.replaced, "a finished step names a trash place nothing was put in");
    }
    QCOMPARE(done, 1);
    // No info file is left for the place that was given up.
    for (const QString& info : QDir(home_.trash() + QStringLiteral("/info")).entryList(QDir::Files))
        QVERIFY2(fsys::Exists(T(trashFiles + info.chopped(10))), qPrintable(info));
}

void TestBatchCore::leftoverCopiesAreRemoved_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // file, folder or link
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("locked"); // held by a copy still running
    QTest::addColumn<bool>("removed");
    // Only a regular file with this form of name, older than a few seconds and not locked, is
    // removed; a folder, a link, a fresh file, a locked file or a name that merely shares the
    // prefix is kept.
    QTest::newRow("left by a killed run") << ".pf-copy-a1B2c3"
                                          << "file" << 3600 << false << true;
    QTest::newRow("still being written") << ".pf-copy-a1B2c3"
                                         << "file" << 3600 << true << false;
    QTest::newRow("written a moment ago") << ".pf-copy-a1B2c3"
                                          << "file" << 5 << false << false;
    QTest::newRow("another name") << ".pf-copy-notes.txt"
                                  << "file" << 3600 << false << false;
    QTest::newRow("a folder") << ".pf-copy-a1B2c3"
                              << "folder" << 3600 << false << false;
    QTest::newRow("a link") << ".pf-copy-a1B2c3"
                            << "link" << 3600 << false << false;
}

// A run killed while copying onto a file system without unnamed files leaves a named temporary
// file; the next copy into that folder removes it, and nothing else.
void TestBatchCore::leftoverCopiesAreRemoved() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, ageSeconds);
    QFETCH(bool, locked);
    QFETCH(bool, removed);
    QTemporaryDir root;
    const QString path = root.path() + QStringLiteral("/") + name;
    QVERIFY(WriteFile(root.path() + QStringLiteral("/kept.jpg"), "a picture"));
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QStringLiteral("link"))
        QVERIFY(QFile::link(root.path() + QStringLiteral("/kept.jpg"), path));
    else
        QVERIFY(WriteFile(path, "half a copy"));
    // The access and modification times are both set to age seconds ago: 3600 makes the file an
    // hour old, 5 makes it nearly new.
    const timespec times[2] = {{::time(nullptr) - ageSeconds, 0},
                               {::time(nullptr) - ageSeconds, 0}};
    // AT_SYMLINK_NOFOLLOW dates the link itself, leaving kept.jpg's times alone.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times,
                        AT_SYMLINK_NOFOLLOW) == 0);
    // held stays open until the test ends, so the flock taken below is still held while
    // RemoveLeftoverCopies runs.
    QFile held(path);
    if (locked) {
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(::flock(held.handle(), LOCK_EX) == 0);
    }
    const QMap<QString, QByteArray> before = Snapshot(root.path());

    // The return value is the number of entries removed, 1 or 0 here.
    QCOMPARE(fsys::RemoveLeftoverCopies(T(root.path())), removed ? 1 : 0);

    // kept.jpg and every kept entry must survive untouched; only the removed row drops its key.
    QMap<QString, QByteArray> expected = before;
    if (removed)
        expected.remove(name);
    QCOMPARE(Snapshot(root.path()), expected);
}

YL_TEST_GUILESS_MAIN(TestBatchCore)
#include "test_batch_core.moc"

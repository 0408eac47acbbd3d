#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "batch/PictureFiles.h"
#include "files/FileSystem.h"
#include "journal/Journal.h"
#include "messages/Messages.h"
#include "support/CliProcess.h"
#include "support/FileFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"
#include "support/Tmpfs.h"
#include "trash/Trash.h"

// Nothing a batch does is beyond recall: the trash, --no-replace, the journal and --undo, on
// real files, through the real program and the real window.

namespace {

// Pictures and a destination side by side, in a home of their own.
struct Recall {
    TestHome home;
    QTemporaryDir root;
    // Both folders sit under root, so one Snapshot of root.path() covers them, with keys such as
    // "pics/a.jpg" and "dest/a.jpg".
    QString pics = root.path() + QStringLiteral("/pics");
    QString dest = root.path() + QStringLiteral("/dest");

    Recall() {
        QDir().mkpath(pics);
        QDir().mkpath(dest);
    }
    QString pic(const QString& name) const { return pics + QStringLiteral("/") + name; }
    QString dst(const QString& name) const { return dest + QStringLiteral("/") + name; }
    // Every file gets bytes from ContentOf for its name, 300 bytes unless a size is given, so the
    // expected bytes of a file follow from the name it was first written under.
    void add(const QStringList& names, int size = 300) {
        for (const QString& name : names)
            QVERIFY(WriteFile(pic(name), ContentOf(name, size)));
    }
    // The entries of the trash: files/ and info/.
    QMap<QString, QByteArray> trash() const { return Snapshot(home.trash()); }
    QStringList trashedFiles() const {
        // Hidden files are included, so a trashed name starting with a dot is not missed.
        return QDir(home.trash() + QStringLiteral("/files")).entryList(QDir::Files | QDir::Hidden);
    }
    QStringList journals() const {
        // Sorted by name; the names begin with a date and time, so the last one is taken as the
        // newest.
        return QDir(home.journals())
            .entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    }
    QByteArray newestJournal() const {
        const QStringList names = journals();
        // Empty when there is no journal yet, which CountLines then reads as zero matching lines.
        return names.isEmpty() ? QByteArray()
                               : ReadFile(home.journals() + QStringLiteral("/") + names.last());
    }
};

// The files of a trash: name -> bytes, without the info files.
QMap<QString, QByteArray> TrashedContent(const QString& trash) {
    QMap<QString, QByteArray> content;
    for (const QString& name :
         QDir(trash + QStringLiteral("/files")).entryList(QDir::Files | QDir::Hidden))
        content[name] = ReadFile(trash + QStringLiteral("/files/") + name);
    return content;
}

// The keys of an info file.
QMap<QString, QString> InfoOf(const QString& path) {
    QMap<QString, QString> keys;
    // Returns an empty map unless the first line is exactly "[Trash Info]", so a file of any other
    // form yields no keys at all.
    const QStringList lines = QString::fromUtf8(ReadFile(path)).split(QLatin1Char('\n'));
    if (lines.value(0) != QStringLiteral("[Trash Info]"))
        return keys;
    // The key is the text before the first '=' and the value is everything after it, so a value
    // holding '=' stays whole; lines without '=' are skipped.
    for (const QString& line : lines.mid(1))
        if (line.contains(QLatin1Char('=')))
            keys[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
    return keys;
}

// A folder's entries without the trash folders a batch may have made at the top of its mount,
// whose files are checked on their own.
QMap<QString, QByteArray> WithoutTrash(QMap<QString, QByteArray> entries) {
    // The map is taken by value and keys() is a copy, so removing entries does not disturb the
    // loop. Both ".Trash" and ".Trash-<uid>" start with ".Trash".
    for (const QString& key : entries.keys())
        if (key.startsWith(QStringLiteral(".Trash")))
            entries.remove(key);
    return entries;
}

// Counts lines that contain the needle, not occurrences. A last line without a newline, as a write
// cut short leaves it, is counted too.
int CountLines(const QByteArray& bytes, const QByteArray& needle) {
    int n = 0;
    for (const QByteArray& line : bytes.split('\n'))
        if (line.contains(needle))
            ++n;
    return n;
}

// How the trash folders at the top of a mount are laid out before trashOnAnotherMount runs; the
// values travel through the data table as int.
enum MountSetup {
    NoTrashYet,
    SharedSticky,
    SharedNotSticky,
    SharedIsLink,
    OwnIsLink,
    OwnOfAnotherUser,
};

} // namespace

class TestRecall : public QObject {
    Q_OBJECT

private slots:
    void trashKeepsWhatFileManagersRead_data();
    void trashKeepsWhatFileManagersRead();
    void trashOnAnotherMount_data();
    void trashOnAnotherMount();
    void cliTrashThenUndo();
    void cliTrashWithoutAUsableTrash();
    void noReplace_data();
    void noReplace();
    void replacedFileGoesToTheTrash_data();
    void replacedFileGoesToTheTrash();
    void undoPutsEverythingBack_data();
    void undoPutsEverythingBack();
    void undoNeverOverwrites_data();
    void undoNeverOverwrites();
    void killedBatchIsUndone_data();
    void killedBatchIsUndone();
    void fullDisk_data();
    void fullDisk();
    void windowBatchesAreUndone_data();
    void windowBatchesAreUndone();
    void journalsAreListedNewestFirstAndBounded();
    void journalCutShortIsStillRead();
    void untrustedJournalIsRefused_data();
    void untrustedJournalIsRefused();
    void craftedJournalTouchesNothing_data();
    void craftedJournalTouchesNothing();
    void undoRestoresOnlyItsOwnFile_data();
    void undoRestoresOnlyItsOwnFile();
    void retriedUndoFinishes_data();
    void retriedUndoFinishes();
    void emptyNewestJournalsArePassedOver();
};

void TestRecall::trashKeepsWhatFileManagersRead_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "a.jpg";
    QTest::newRow("spaces, percent and Chinese") << Q("带 空格 100%.jpg");
    // 246 characters plus ".jpg" make 250. With the 10 characters of ".trashinfo", an info file
    // under the same name would be 260, over the usual 255-byte limit for one name, so the name
    // given in the trash has to be at most 245.
    QTest::newRow("name near the length limit")
        << QString(246, QLatin1Char('n')) + QStringLiteral(".jpg");
    QTest::newRow("no extension") << "README";
}

void TestRecall::trashKeepsWhatFileManagersRead() {
    QFETCH(QString, name);
    Recall r;
    r.add({name});
    const QString path = r.pic(name);

    // A Slot names the file in the trash and its info file; nothing comes back if the move failed.
    const std::optional<trash::Slot> first = trash::MoveToTrash(T(path));
    QVERIFY(first);
    QVERIFY(!QFileInfo::exists(path));
    const QString file = TextToQString(first->file);
    const QString info = TextToQString(first->info);
    QCOMPARE(QFileInfo(file).path(), r.home.trash() + QStringLiteral("/files"));
    QCOMPARE(info, r.home.trash() + QStringLiteral("/info/") + QFileInfo(file).fileName() +
                       QStringLiteral(".trashinfo"));
    QCOMPARE(ReadFile(file), ContentOf(name));
    // The info file holds the original path, URL-escaped, and the local time of deletion.
    const QMap<QString, QString> keys = InfoOf(info);
    // Decoding the percent escapes of Path must give the exact path, Chinese, spaces and percent
    // signs included, and no raw space may remain.
    QCOMPARE(QString::fromUtf8(
                 QByteArray::fromPercentEncoding(keys.value(QStringLiteral("Path")).toUtf8())),
             path);
    QVERIFY(!keys.value(QStringLiteral("Path")).contains(QLatin1Char(' ')));
    // The date is read as local time without a zone and must lie within two minutes of now.
    const QDateTime when = QDateTime::fromString(keys.value(QStringLiteral("DeletionDate")),
                                                 QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    QVERIFY(when.isValid());
    QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 120);

    // A second file of the same name takes another name in the trash, and its own info file.
    r.add({name});
    const std::optional<trash::Slot> second = trash::MoveToTrash(T(path));
    QVERIFY(second);
    // The original path is the same, so the trash must pick a second name, and that info file's
    // name must still fit in 255 characters.
    QVERIFY(second->file != first->file);
    QVERIFY(QFileInfo::exists(TextToQString(second->info)));
    QVERIFY(QFileInfo(TextToQString(second->info)).fileName().size() <= 255);

    // Back: the first comes home, the second finds its name taken and stays in the trash.
    QCOMPARE(trash::Restore(*first, T(path)), trash::Restored::Done);
    QVERIFY(!QFileInfo::exists(info));
    // Order matters here: once the first file is back at the path, the second finds the name
    // taken, and restoring the first again finds its slot empty.
    QCOMPARE(trash::Restore(*second, T(path)), trash::Restored::NameTaken);
    QVERIFY(QFileInfo::exists(TextToQString(second->file)));
    QCOMPARE(trash::Restore(*first, T(path)), trash::Restored::NotInTrash);
}

void TestRecall::trashOnAnotherMount_data() {
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("expected"); // the trash folder under the mount's top, "" for none
    const QString uid = QString::number(::getuid());
    // The shared ".Trash" is used, as a per-user folder inside it, only when it is a real folder
    // with the sticky bit; otherwise a ".Trash-<uid>" is made at the top. When ".Trash-<uid>"
    // itself is a link or belongs to someone else, nothing is trashed.
    QTest::newRow("no trash yet: made") << int(NoTrashYet) << QStringLiteral(".Trash-") + uid;
    QTest::newRow("shared trash with the sticky bit")
        << int(SharedSticky) << QStringLiteral(".Trash/") + uid;
    QTest::newRow("shared trash without the sticky bit is passed over")
        << int(SharedNotSticky) << QStringLiteral(".Trash-") + uid;
    QTest::newRow("shared trash that is a link is passed over")
        << int(SharedIsLink) << QStringLiteral(".Trash-") + uid;
    QTest::newRow("own trash that is a link: no trash") << int(OwnIsLink) << "";
    QTest::newRow("own trash of another user: no trash") << int(OwnOfAnotherUser) << "";
}

void TestRecall::trashOnAnotherMount() {
    QFETCH(int, setup);
    QFETCH(QString, expected);
    TestHome home;
    Tmpfs fs;
    MOUNT_OR_SKIP(fs);
    const QString top = fs.path();
    const QString own = top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    switch (setup) {
    case SharedSticky:
    case SharedNotSticky:
        // 01777 sets the sticky bit on a folder anyone may write; 0777 is the same without it.
        QVERIFY(QDir().mkpath(top + QStringLiteral("/.Trash")));
        QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(),
                        setup == SharedSticky ? 01777 : 0777) == 0);
        break;
    case SharedIsLink:
        QVERIFY(QDir().mkpath(top + QStringLiteral("/elsewhere")));
        QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/elsewhere")).constData(), 01777) ==
                0);
        // The link's target has the sticky bit, so only being a link sets this row apart from
        // SharedSticky.
        QVERIFY(QFile::link(top + QStringLiteral("/elsewhere"), top + QStringLiteral("/.Trash")));
        break;
    case OwnIsLink:
        QVERIFY(QDir().mkpath(top + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::link(top + QStringLiteral("/elsewhere"), own));
        break;
    case OwnOfAnotherUser:
        QVERIFY(QDir().mkpath(own));
        QVERIFY(::chown(QFile::encodeName(own).constData(), ::getuid() + 1000, 0) == 0);
        break;
    default:
        break;
    }
    QVERIFY(QDir().mkpath(top + QStringLiteral("/sub")));
    const QString path = top + QStringLiteral("/sub/a.jpg");
    QVERIFY(WriteFile(path, ContentOf(QStringLiteral("a.jpg"))));
    // Taken before trashing, so the refused rows can show that nothing at the mount's top changed.
    const auto before = Snapshot(top);

    // WouldTrash, which a forecast relies on, must agree with what MoveToTrash then does.
    QCOMPARE(trash::WouldTrash(T(path)), !expected.isEmpty());
    const std::optional<trash::Slot> slot = trash::MoveToTrash(T(path));
    if (expected.isEmpty()) {
        // Never carried to another file system: it stays, and no trash was made.
        QVERIFY(!slot);
        QCOMPARE(Snapshot(top), before);
        QVERIFY(!QFileInfo::exists(home.trash() + QStringLiteral("/files/a.jpg")));
        return;
    }
    QVERIFY(slot);
    QCOMPARE(TextToQString(slot->file),
             top + QStringLiteral("/") + expected + QStringLiteral("/files/a.jpg"));
    QCOMPARE(ReadFile(TextToQString(slot->file)), ContentOf(QStringLiteral("a.jpg")));
    // Paths in such a trash are relative to the top of the mount.
    QCOMPARE(InfoOf(TextToQString(slot->info)).value(QStringLiteral("Path")),
             QStringLiteral("sub/a.jpg"));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(top + QStringLiteral("/") + expected).constData(), &st) == 0);
    // The per-user trash folder, whether made or found, must be open to its owner alone: 0700.
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(trash::Restore(*slot, T(path)), trash::Restored::Done);
    QCOMPARE(ReadFile(path), ContentOf(QStringLiteral("a.jpg")));
}

void TestRecall::cliTrashThenUndo() {
    Recall r;
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.png"), Q("照片.gif")};
    r.add(names);
    const auto before = Snapshot(r.root.path());

    // Foretold, then done.
    CliResult dry = RunCli(
        {QStringLiteral("--trash"), QStringLiteral("--dry-run"), QStringLiteral("--json"), r.pics});
    // A dry run must foretell three trash steps, change no file and write no journal.
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(dry.values("outcome"), QStringList(3, QStringLiteral("would-succeed")));
    QCOMPARE(dry.values("action"), QStringList(3, QStringLiteral("trash")));
    QCOMPARE(Snapshot(r.root.path()), before);
    QVERIFY(r.journals().isEmpty());

    CliResult done = RunCli({QStringLiteral("--trash"), QStringLiteral("--json"), r.pics});
    QCOMPARE(done.exitCode, 0);
    QCOMPARE(done.values("outcome"), QStringList(3, QStringLiteral("done")));
    QVERIFY(QDir(r.pics).isEmpty());
    QMap<QString, QByteArray> trashed;
    for (const QString& n : names)
        trashed[n] = ContentOf(n);
    // Each trashed name holds the bytes it had in pics.
    QCOMPARE(TrashedContent(r.home.trash()), trashed);

    CliResult list = RunCli({QStringLiteral("--journals"), QStringLiteral("--json")});
    QCOMPARE(list.exitCode, 0);
    // One journal for the one real run, since the dry run left none; the folder is recorded with a
    // trailing slash.
    QCOMPARE(list.json().size(), qsizetype(1));
    QCOMPARE(list.json()[0].value(QStringLiteral("operation")).toString(), QStringLiteral("trash"));
    QCOMPARE(list.json()[0].value(QStringLiteral("count")).toInt(), 3);
    QCOMPARE(list.json()[0].value(QStringLiteral("folder")).toString(),
             r.pics + QStringLiteral("/"));

    CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
    QCOMPARE(undo.exitCode, 0);
    QCOMPARE(undo.values("action"), QStringList(3, QStringLiteral("restore")));
    QCOMPARE(undo.values("outcome"), QStringList(3, QStringLiteral("undone")));
    // Undo brings root back exactly and leaves nothing in files/ or info/.
    QCOMPARE(Snapshot(r.root.path()), before);
    QVERIFY(TrashedContent(r.home.trash()).isEmpty());
    QVERIFY(QDir(r.home.trash() + QStringLiteral("/info")).isEmpty());
}

void TestRecall::cliTrashWithoutAUsableTrash() {
    TestHome home;
    Tmpfs fs;
    MOUNT_OR_SKIP(fs);
    // The mount's own trash is a link: it may not be used, and the picture may not leave its
    // file system.
    QVERIFY(QDir().mkpath(fs.path() + QStringLiteral("/elsewhere")));
    QVERIFY(QFile::link(fs.path() + QStringLiteral("/elsewhere"),
                        fs.path() + QStringLiteral("/.Trash-") + QString::number(::getuid())));
    QVERIFY(QDir().mkpath(fs.path() + QStringLiteral("/pics")));
    QVERIFY(
        WriteFile(fs.path() + QStringLiteral("/pics/a.jpg"), ContentOf(QStringLiteral("a.jpg"))));
    const auto before = Snapshot(fs.path());

    const CliResult dry = RunCli({QStringLiteral("--trash"), QStringLiteral("--dry-run"),
                                  QStringLiteral("--json"), fs.path() + QStringLiteral("/pics")});
    // Both the forecast and the run fail with exit 1; the picture is not carried to the home trash
    // on another file system.
    QCOMPARE(dry.exitCode, 1);
    QCOMPARE(dry.values("outcome"), QStringList{QStringLiteral("would-fail")});
    const CliResult result = RunCli(
        {QStringLiteral("--trash"), QStringLiteral("--json"), fs.path() + QStringLiteral("/pics")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.values("outcome"), QStringList{QStringLiteral("failed")});
    // The error text is checked in the JSON output and in the plain output for the words the
    // program uses about the trash.
    QVERIFY(result.values("error").value(0).contains(Q("回收站")));
    QVERIFY(RunCli({QStringLiteral("--trash"), fs.path() + QStringLiteral("/pics")})
                .out.contains(Q("没有可用的回收站").toUtf8()));
    QCOMPARE(Snapshot(fs.path()), before);
    QVERIFY(TrashedContent(home.trash()).isEmpty());
}

void TestRecall::noReplace_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("copy") << "--copy-to" << false;
    QTest::newRow("move") << "--move-to" << false;
    QTest::newRow("copy, dry run") << "--copy-to" << true;
    QTest::newRow("move, dry run") << "--move-to" << true;
}

void TestRecall::noReplace() {
    QFETCH(QString, action);
    QFETCH(bool, dryRun);
    Recall r;
    r.add({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
    // b.jpg is already taken in dest, so b is the picture to be skipped.
    QVERIFY(WriteFile(r.dst(QStringLiteral("b.jpg")), "a picture already there"));
    auto expected = Snapshot(r.root.path());

    QStringList arguments{action, r.dest, QStringLiteral("--no-replace"), QStringLiteral("--json"),
                          r.pics};
    if (dryRun)
        arguments << QStringLiteral("--dry-run");
    const CliResult result = RunCli(arguments);

    // Left alone, as cp -n leaves it; the others go, and the run counts as a success.
    QCOMPARE(result.exitCode, 0);
    // Outcomes come in the order a, b, c, with the skipped b in the middle.
    QCOMPARE(result.values("outcome"),
             (QStringList{dryRun ? QStringLiteral("would-succeed") : QStringLiteral("done"),
                          QStringLiteral("skipped"),
                          dryRun ? QStringLiteral("would-succeed") : QStringLiteral("done")}));
    // Only a real run changes files: a and c reach dest, and a move takes them out of pics. Both
    // b.jpg files stay as they were.
    if (!dryRun) {
        for (const QString& n : {QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}) {
            expected[QStringLiteral("dest/") + n] = ContentOf(n);
            if (action == QStringLiteral("--move-to"))
                expected.remove(QStringLiteral("pics/") + n);
        }
    }
    QCOMPARE(Snapshot(r.root.path()), expected);
    // Nothing was replaced, so nothing went to the trash.
    QVERIFY(r.trashedFiles().isEmpty());
}

void TestRecall::replacedFileGoesToTheTrash_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("copy") << "--copy-to";
    QTest::newRow("move") << "--move-to";
}

void TestRecall::replacedFileGoesToTheTrash() {
    QFETCH(QString, action);
    Recall r;
    r.add({QStringLiteral("b.jpg")});
    QVERIFY(WriteFile(r.dst(QStringLiteral("b.jpg")), "the older picture"));

    // Without --no-replace the taken name is replaced, and the run still succeeds.
    const CliResult result = RunCli({action, r.dest, QStringLiteral("--json"), r.pics});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.values("outcome"), QStringList{QStringLiteral("done")});
    // target_existed marks the step as one that replaced a file.
    QVERIFY(result.json()[0].value(QStringLiteral("target_existed")).toBool());
    QCOMPARE(ReadFile(r.dst(QStringLiteral("b.jpg"))), ContentOf(QStringLiteral("b.jpg")));
    // The replaced file is in the trash, where a file manager finds it and its old place.
    QCOMPARE(TrashedContent(r.home.trash()),
             (QMap<QString, QByteArray>{{QStringLiteral("b.jpg"), "the older picture"}}));
    // The info file's Path, once decoded, is the destination path where the replaced file lived.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(
                 InfoOf(r.home.trash() + QStringLiteral("/info/b.jpg.trashinfo"))
                     .value(QStringLiteral("Path"))
                     .toUtf8())),
             r.dst(QStringLiteral("b.jpg")));
}

void TestRecall::undoPutsEverythingBack_data() {
    QTest::addColumn<QStringList>("arguments"); // DEST for the destination
    QTest::addColumn<bool>("destElsewhere");    // the destination on another file system
    QTest::addColumn<QStringList>("atDest");    // files already in the destination
    // As the "x[i]" rows below show, [i] becomes a running number starting at 1.
    QTest::newRow("rename") << QStringList{QStringLiteral("--rename"), Q("图片[i]")} << false
                            << QStringList();
    QTest::newRow("move") << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")}
                          << false << QStringList();
    QTest::newRow("move across file systems")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << true
        << QStringList();
    QTest::newRow("move replacing a file")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << false
        << QStringList{QStringLiteral("b.jpg")};
    QTest::newRow("move across file systems replacing a file")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << true
        << QStringList{QStringLiteral("b.jpg")};
    QTest::newRow("copy") << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")}
                          << false << QStringList();
    // Two replaced files, a.jpg and c.png, go to the trash and must both come back.
    QTest::newRow("copy replacing a file")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << false
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.png")};
    QTest::newRow("copy across file systems")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << true
        << QStringList{QStringLiteral("c.png")};
    QTest::newRow("trash") << QStringList{QStringLiteral("--trash")} << false << QStringList();
}

void TestRecall::undoPutsEverythingBack() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, destElsewhere);
    QFETCH(QStringList, atDest);
    Recall r;
    Tmpfs fs;
    // Only rows with destElsewhere need the mount; the others run without one.
    if (destElsewhere)
        MOUNT_OR_SKIP(fs);
    const QString dest = destElsewhere ? fs.path() : r.dest;
    r.add({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.png")});
    // The older files hold "older <name>", bytes unlike any picture's, so a mix-up shows.
    for (const QString& n : atDest)
        QVERIFY(WriteFile(dest + QStringLiteral("/") + n, "older " + n.toUtf8()));
    const auto before = Snapshot(r.root.path());
    const auto destBefore = Snapshot(dest);
    // The pattern matches only an argument that is exactly DEST, so a rename pattern and the flags
    // are left alone.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), dest);

    const CliResult run = RunCli(arguments + QStringList{r.pics});
    QCOMPARE(run.exitCode, 0);
    // The batch must have changed something, or the undo below would prove nothing.
    QVERIFY(Snapshot(r.root.path()) != before || Snapshot(dest) != destBefore);

    // Foretold: nothing changes.
    const auto afterRun = Snapshot(r.root.path());
    const auto destAfterRun = Snapshot(dest);
    const CliResult dry =
        RunCli({QStringLiteral("--undo"), QStringLiteral("--dry-run"), QStringLiteral("--json")});
    QCOMPARE(dry.exitCode, 0);
    QVERIFY(!dry.json().isEmpty());
    // Every step of the newest batch is foretold as would-undo. The number of steps sets how many
    // outcomes the real undo must report.
    QCOMPARE(dry.values("outcome"), QStringList(dry.json().size(), QStringLiteral("would-undo")));
    QCOMPARE(Snapshot(r.root.path()), afterRun);
    QCOMPARE(Snapshot(dest), destAfterRun);

    const CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
    QCOMPARE(undo.exitCode, 0);
    QCOMPARE(undo.values("outcome"), QStringList(dry.json().size(), QStringLiteral("undone")));
    QCOMPARE(Snapshot(r.root.path()), before);
    // The mount's top may keep the .Trash folders the batch made there. They are set aside here
    // and checked next to hold no file.
    QCOMPARE(WithoutTrash(Snapshot(dest)), destBefore);
    QVERIFY(r.trashedFiles().isEmpty());
    QVERIFY(QDir(r.home.trash() + QStringLiteral("/info")).isEmpty());
    // No remaining entry may lie inside a files/ or info/ folder, so every file trashed on the
    // mount came back.
    for (const QString& key : Snapshot(dest).keys())
        QVERIFY2(!key.contains(QStringLiteral("/files/")) &&
                     !key.contains(QStringLiteral("/info/")),
                 qPrintable(key));

    // Undone once: a second undo changes nothing.
    const CliResult again = RunCli({QStringLiteral("--undo")});
    QCOMPARE(again.exitCode, 0);
    // Nothing is left to undo, so the program prints nothing and exits 0. The listing's newest
    // line ends with the mark of an undone batch.
    QVERIFY(again.out.isEmpty());
    QCOMPARE(Snapshot(r.root.path()), before);
    QVERIFY(RunCli({QStringLiteral("--journals")}).outLines().value(0).endsWith(Q("已撤销")));
}

void TestRecall::undoNeverOverwrites_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("afterwards"); // what happens between the batch and the undo
    QTest::addColumn<QString>("action");     // the undo step for a.jpg
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("reason");
    // With the one picture a.jpg, "x[i]" renames it to x1.jpg, the name the "remove x1.jpg" row
    // deletes.
    QTest::newRow("a new file took the old name of a renamed picture")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("x[i]")} << "new a.jpg"
        << "move-back"
        << "refused"
        << "name-taken";
    QTest::newRow("a new file took the old name of a moved picture")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << "new a.jpg"
        << "move-back"
        << "refused"
        << "name-taken";
    QTest::newRow("a new file took the name of a trashed picture")
        << QStringList{QStringLiteral("--trash")} << "new a.jpg"
        << "restore"
        << "refused"
        << "name-taken";
    // The copy's bytes now differ from what the batch wrote, so removing it would lose the edit.
    QTest::newRow("a copy changed since")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "change copy"
        << "remove-copy"
        << "refused"
        << "changed";
    // The renamed file is gone, so there is nothing to move back.
    QTest::newRow("a renamed picture gone since")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("x[i]")} << "remove x1.jpg"
        << "move-back"
        << "refused"
        << "missing";
    // Not refused, but never destroyed: the copy may be the only one left.
    QTest::newRow("a copy whose original is gone goes to the trash")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "remove a.jpg"
        << "trash-copy"
        << "undone"
        << "";
}

void TestRecall::undoNeverOverwrites() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, afterwards);
    QFETCH(QString, action);
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    Recall r;
    r.add({QStringLiteral("a.jpg")});
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), r.dest);
    // The batch must succeed before anything is changed behind its back.
    QCOMPARE(RunCli(arguments + QStringList{r.pics}).exitCode, 0);
    if (afterwards == QStringLiteral("new a.jpg"))
        QVERIFY(WriteFile(r.pic(QStringLiteral("a.jpg")), "a newcomer"));
    else if (afterwards == QStringLiteral("change copy"))
        QVERIFY(WriteFile(r.dst(QStringLiteral("a.jpg")), "edited since"));
    else if (afterwards == QStringLiteral("remove a.jpg"))
        QVERIFY(QFile::remove(r.pic(QStringLiteral("a.jpg"))));
    else if (afterwards == QStringLiteral("remove x1.jpg"))
        QVERIFY(QFile::remove(r.pic(QStringLiteral("x1.jpg"))));
    // Taken after that change, so a refused undo must leave exactly this.
    const auto before = Snapshot(r.root.path());
    const auto trashBefore = TrashedContent(r.home.trash());

    const CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
    QCOMPARE(undo.values("action"), QStringList{action});
    QCOMPARE(undo.values("outcome"), QStringList{outcome});
    // A refused step names its reason; the undone row expects an empty reason.
    QCOMPARE(undo.json()[0].value(QStringLiteral("reason")).toString(), reason);
    if (outcome == QStringLiteral("refused")) {
        // A refused step makes the run exit 1, and neither the folders nor the trash may change.
        QCOMPARE(undo.exitCode, 1);
        QCOMPARE(Snapshot(r.root.path()), before);
        QCOMPARE(TrashedContent(r.home.trash()), trashBefore);
        // Not marked as undone, so that it can be tried again.
        QVERIFY(!RunCli({QStringLiteral("--journals")}).outLines().value(0).endsWith(Q("已撤销")));
    } else {
        QCOMPARE(undo.exitCode, 0);
        // The copy leaves dest and is the only file in the trash, with its bytes.
        QVERIFY(!QFileInfo::exists(r.dst(QStringLiteral("a.jpg"))));
        QCOMPARE(TrashedContent(r.home.trash()),
                 (QMap<QString, QByteArray>{
                     {QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))}}));
    }
}

void TestRecall::killedBatchIsUndone_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("destElsewhere");
    QTest::addColumn<int>("killAfter"); // operations done when killed; -1: a random count
    QTest::newRow("copy") << "--copy-to" << false << 10;
    QTest::newRow("copy across file systems") << "--copy-to" << true << 10;
    QTest::newRow("move across file systems") << "--move-to" << true << 10;
    QTest::newRow("copy, killed at its first picture") << "--copy-to" << false << 0;
    QTest::newRow("copy, killed at a random point") << "--copy-to" << false << -1;
    QTest::newRow("copy across file systems, killed at a random point")
        << "--copy-to" << true << -1;
}

void TestRecall::killedBatchIsUndone() {
    QFETCH(QString, action);
    QFETCH(bool, destElsewhere);
    QFETCH(int, killAfter);
    if (killAfter < 0) {
        // Any count from 0 to 199, printed so that a failing run shows which point was hit.
        killAfter = int(QRandomGenerator::global()->bounded(200));
        qInfo("killed after %d operations", killAfter);
    }
    Recall r;
    // 400 pictures of 256 KiB are 100 MiB, plus the small older files, within the 256 MiB mount.
    Tmpfs fs("size=256m,mode=0755");
    if (destElsewhere)
        MOUNT_OR_SKIP(fs);
    const QString dest = destElsewhere ? fs.path() : r.dest;
    // Enough work that the batch is still going when it is killed.
    const int count = 400;
    QStringList names;
    // Four digits with leading zeros, p0000 to p0399, so name order is the order of the numbers.
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    r.add(names, 256 * 1024);
    // Some names taken, so that replaced files are in play too.
    for (int i = 0; i < count; i += 50)
        QVERIFY(WriteFile(dest + QStringLiteral("/") + names[i], "older " + names[i].toUtf8()));
    // Taken once every 50th name, p0000, p0050 up to p0350 (eight in all), has been written in
    // dest.
    const auto picsBefore = Snapshot(r.pics);
    const auto destBefore = Snapshot(dest);

    QProcess process;
    // No --json: only the journal is watched.
    StartCli(process, QStringLiteral(CLI_PROGRAM), {action, dest, r.pics});
    QVERIFY(process.waitForStarted());
    // Killed once some operations have completed: SIGKILL, nothing runs after it.
    QElapsedTimer clock;
    clock.start();
    // At least the first operation has begun, so that the journal holds a step to undo.
    const auto reached = [&] {
        const QByteArray journal = r.newestJournal();
        // With killAfter 0 the wait ends as soon as the first operation line is written, before
        // any step is recorded done.
        return CountLines(journal, "\"seq\":") > 0 &&
               CountLines(journal, "\"done\":true") >= killAfter;
    };
    // Polls with event processing for up to two minutes, and stops early if the program has ended
    // by itself.
    while (!reached() && clock.elapsed() < 120000 && process.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // If the batch finished before the kill point, the row fails, since nothing would be left half
    // done.
    QVERIFY(process.state() == QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    const QByteArray journal = r.newestJournal();
    // Fewer done steps than pictures: the kill came mid-way.
    QVERIFY(CountLines(journal, "\"done\":true") < count); // killed mid-way

    const CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
    QCOMPARE(undo.exitCode, 0);
    // A step that began but was never recorded done must still be undone or passed over, never
    // refused.
    QVERIFY(!undo.values("outcome").contains(QStringLiteral("refused")));
    // Every picture is back with its bytes, every replaced file too, and the copy cut short by
    // the kill left no file behind: the destination holds only what it held and the trash
    // folders of its file system.
    QCOMPARE(Snapshot(r.pics), picsBefore);
    auto destAfter = Snapshot(dest);
    // Only ".Trash-" entries at the dest's top are set aside; they are checked next to hold no
    // file.
    for (const QString& key : destAfter.keys())
        if (key.startsWith(QLatin1String(".Trash-")))
            destAfter.remove(key);
    QCOMPARE(destAfter, destBefore);
    QVERIFY(r.trashedFiles().isEmpty());
    for (const QString& key : Snapshot(dest).keys())
        QVERIFY2(!key.contains(QStringLiteral("/files/")), qPrintable(key));
}

void TestRecall::fullDisk_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("journalOnFullDisk");
    QTest::newRow("copy onto a full disk") << "--copy-to" << false;
    QTest::newRow("move onto a full disk") << "--move-to" << false;
    QTest::newRow("journal on a full disk: nothing is done") << "--copy-to" << true;
}

void TestRecall::fullDisk() {
    QFETCH(QString, action);
    QFETCH(bool, journalOnFullDisk);
    Recall r;
    // The mount is 1 MiB and six pictures of 300 KiB are 1800 KiB, so at most three fit and the
    // copy or move must fail part way.
    Tmpfs fs("size=1m,mode=0755");
    MOUNT_OR_SKIP(fs);
    QStringList names;
    for (int i = 0; i < 6; ++i)
        names << QStringLiteral("p%1.jpg").arg(i);
    r.add(names, 300 * 1024);
    const auto picsBefore = Snapshot(r.pics);
    QString dest = fs.path();
    if (journalOnFullDisk) {
        // The journal's folder exists but the disk under it is full.
        QVERIFY(QDir().mkpath(fs.path() + QStringLiteral("/state/picture-filter")));
        QFile filler(fs.path() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // Journals now go to the full disk, while the pictures go to dest on the home's file
        // system, where there is room, so only the journal lacks space.
        qputenv("XDG_STATE_HOME", (fs.path() + QStringLiteral("/state")).toUtf8());
        dest = r.dest;
    }
    const CliResult run = RunCli({action, dest, QStringLiteral("--json"), r.pics});
    // Set back at once, so later calls and later rows write journals in the test home again.
    qputenv("XDG_STATE_HOME", r.home.stateHome().toUtf8());
    QCOMPARE(run.exitCode, 1);
    const QStringList outcomes = run.values("outcome");
    QVERIFY(outcomes.contains(QStringLiteral("failed")));
    if (journalOnFullDisk) {
        // No operation without its record, and each refused picture tells why.
        QCOMPARE(outcomes, QStringList(names.size(), QStringLiteral("failed")));
        // Each picture fails with the disk-full message and nothing reaches dest: no operation
        // runs without its journal line.
        QCOMPARE(run.values("error"), QStringList(names.size(), Q("磁盘已满")));
        QCOMPARE(Snapshot(r.pics), picsBefore);
        QVERIFY(QDir(r.dest).isEmpty());
        return;
    }
    QVERIFY(outcomes.contains(QStringLiteral("done")));
    // No picture lost, no piece of one left behind.
    for (const QString& n : names) {
        // Each picture must be whole in dest or, failing that, whole in pics.
        const bool there = ReadFile(dest + QStringLiteral("/") + n) == ContentOf(n, 300 * 1024);
        QVERIFY(there || ReadFile(r.pic(n)) == ContentOf(n, 300 * 1024));
    }
    // As many files in dest as done outcomes, so a failed step left no piece behind.
    QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden).size(),
             qsizetype(outcomes.count(QStringLiteral("done"))));
    const CliResult undo = RunCli({QStringLiteral("--undo")});
    QCOMPARE(undo.exitCode, 0);
    QCOMPARE(Snapshot(r.pics), picsBefore);
    // Undo takes back the done steps: pics as before and the mount empty.
    QVERIFY(QDir(dest).isEmpty());
}

void TestRecall::windowBatchesAreUndone_data() {
    // The radio button's object name, by which findChild finds it, and the operation the journal
    // must then name.
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("journalOperation");
    QTest::newRow("copy") << "单选框2"
                          << "copy";
    QTest::newRow("move") << "单选框3"
                          << "move";
    QTest::newRow("rename") << "单选框4"
                            << "rename";
}

void TestRecall::windowBatchesAreUndone() {
    QFETCH(QString, radio);
    QFETCH(QString, journalOperation);
    Recall r;
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.png")};
    r.add(names);
    // b.jpg is taken in dest, so copy and move replace it; rename does not touch dest.
    QVERIFY(WriteFile(r.dst(QStringLiteral("b.jpg")), "the older b"));
    const auto before = Snapshot(r.root.path());

    ProgramWindow w;
    // Dialogs are answered by script: the folder dialog gets r.dest, and the messages shown are
    // kept.
    ScriptedDialogs& d = InstallScriptedDialogs(w);
    SetControlText(w.controls().编辑框_图片路径, T(r.pics + QStringLiteral("/")));
    SetControlText(w.controls().编辑框_改名, U8("图片[i]"));
    // Rows are put in by hand, so the list holds exactly these names.
    for (const QString& n : names)
        w.InsertRow(T(n));
    w.UpdateListCaption();
    w.show();
    // The window must be exposed before the clicks reach its buttons.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    d.folderAnswers.push_back(r.dest);
    auto* button = w.findChild<QRadioButton*>(Q(radio.toUtf8().constData()));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(w.controls().按钮_执行, Qt::LeftButton);

    // The window shows its usual closing message and the rows the operation leaves.
    QCOMPARE(d.messages.size(), size_t(1));
    const Message closing = journalOperation == QStringLiteral("copy") ? CopyClosingMessage(0)
                            : journalOperation == QStringLiteral("move")
                                ? RowsLeftMessage(MoveOperationName(), 0)
                                : RowsLeftMessage(RenameOperationName(), 0);
    QCOMPARE(d.messages[0].text, TextToQString(closing.text));
    // Exactly one message, the usual closing one; a copy keeps its three rows, while move and
    // rename leave none.
    QCOMPARE(w.RowCount(), journalOperation == QStringLiteral("copy") ? 3 : 0);
    if (journalOperation != QStringLiteral("rename")) {
        // The replaced b.jpg went to the home trash with its older bytes.
        QCOMPARE(ReadFile(r.dst(QStringLiteral("b.jpg"))), ContentOf(QStringLiteral("b.jpg")));
        QCOMPARE(TrashedContent(r.home.trash()),
                 (QMap<QString, QByteArray>{{QStringLiteral("b.jpg"), "the older b"}}));
    }

    // The journal tells the batch, and the command line undoes it.
    const CliResult list = RunCli({QStringLiteral("--journals"), QStringLiteral("--json")});
    QCOMPARE(list.json().size(), qsizetype(1));
    QCOMPARE(list.json()[0].value(QStringLiteral("operation")).toString(), journalOperation);
    // The journal records that the window ran the batch.
    QCOMPARE(list.json()[0].value(QStringLiteral("by")).toString(), QStringLiteral("window"));
    QCOMPARE(list.json()[0].value(QStringLiteral("count")).toInt(), 3);
    const CliResult undo = RunCli({QStringLiteral("--undo")});
    QCOMPARE(undo.exitCode, 0);
    // The command line undoes a window batch, putting b.jpg's older bytes back too.
    QCOMPARE(Snapshot(r.root.path()), before);
    QVERIFY(r.trashedFiles().isEmpty());
}

void TestRecall::journalsAreListedNewestFirstAndBounded() {
    Recall r;
    r.add({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    // Older batches than the kept number, as earlier runs left them.
    QVERIFY(QDir().mkpath(r.home.journals()));
    // kKeptJournals + 5 old journals plus the two runs below make kKeptJournals + 7, so the seven
    // oldest, 0000 to 0006, must go and 0007 must stay.
    const int old = kKeptJournals + 5;
    for (int i = 0; i < old; ++i) {
        const QString name =
            QStringLiteral("20000101-000000-000-0000001-%1.jsonl").arg(i, 4, 10, QLatin1Char('0'));
        // Each holds only a header line, dated 2000, so it sorts before the new ones.
        QVERIFY(WriteFile(r.home.journals() + QStringLiteral("/") + name,
                          "{\"journal\":1,\"time\":\"2000-01-01T00:00:00.000Z\",\"operation\":"
                          "\"rename\",\"folder\":\"/old/\",\"by\":\"cli\"}\n"));
    }
    QCOMPARE(RunCli({QStringLiteral("--copy-to"), r.dest, r.pics}).exitCode, 0);
    QCOMPARE(RunCli({QStringLiteral("--rename"), QStringLiteral("x[i]"), r.pics}).exitCode, 0);

    const QStringList kept = r.journals();
    QCOMPARE(kept.size(), qsizetype(kKeptJournals));
    // The oldest went.
    QVERIFY(!kept.contains(QStringLiteral("20000101-000000-000-0000001-0000.jsonl")));
    QVERIFY(!kept.contains(QStringLiteral("20000101-000000-000-0000001-0006.jsonl")));
    QVERIFY(kept.contains(QStringLiteral("20000101-000000-000-0000001-0007.jsonl")));

    const CliResult list = RunCli({QStringLiteral("--journals"), QStringLiteral("--json")});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(list.json().size(), qsizetype(kKeptJournals));
    // Newest first: this rename, this copy, then the newest of the old renames.
    QCOMPARE(
        list.values("operation").mid(0, 3),
        (QStringList{QStringLiteral("rename"), QStringLiteral("copy"), QStringLiteral("rename")}));
    // The rename's count is its two pictures, and its folder has a trailing slash; the copy
    // records its destination.
    QCOMPARE(list.json()[0].value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(list.json()[0].value(QStringLiteral("folder")).toString(),
             r.pics + QStringLiteral("/"));
    QCOMPARE(list.json()[1].value(QStringLiteral("destination")).toString(),
             r.dest + QStringLiteral("/"));
    const CliResult text = RunCli({QStringLiteral("--journals")});
    // The plain listing's first line names the rename and its count.
    QVERIFY(text.outLines().value(0).contains(Q("改名")));
    QVERIFY(text.outLines().value(0).contains(Q("2 项")));

    // A journal is found by its listed name as well as by its path.
    const QString second = list.json()[1].value(QStringLiteral("journal")).toString();
    // The journal field gives the listed name, which --undo accepts in place of a path; an unknown
    // name exits 2.
    QCOMPARE(RunCli({QStringLiteral("--undo"), QStringLiteral("--dry-run"), second}).exitCode, 0);
    QCOMPARE(RunCli({QStringLiteral("--undo"), QStringLiteral("--dry-run"),
                     QStringLiteral("no-such-journal")})
                 .exitCode,
             2);
}

void TestRecall::journalCutShortIsStillRead() {
    Recall r;
    r.add({QStringLiteral("x1.jpg"), QStringLiteral("x2.jpg")});
    // A rename batch whose last line was cut short, as a crash in the middle of a write may
    // leave it, and a line that is no JSON at all.
    const QString journal = r.root.path() + QStringLiteral("/cut.jsonl");
    const QByteArray folder = r.pics.toUtf8();
    // Written outside the journals folder and passed by path. Seq 1 is recorded done, "not json"
    // must be skipped, and seq 2 stops inside its done line, so two entries are read and one of
    // them is done.
    QVERIFY(WriteFile(journal, "{\"journal\":1,\"time\":\"2026-01-01T00:00:00.000Z\","
                               "\"operation\":\"rename\",\"folder\":\"" +
                                   folder +
                                   "/\",\"by\":\"cli\"}\n"
                                   "{\"seq\":1,\"op\":\"rename\",\"from\":\"" +
                                   folder + "/a.jpg\",\"to\":\"" + folder +
                                   "/x1.jpg\"}\n"
                                   "{\"seq\":1,\"done\":true}\n"
                                   "not json\n"
                                   "{\"seq\":2,\"op\":\"rename\",\"from\":\"" +
                                   folder + "/b.jpg\",\"to\":\"" + folder +
                                   "/x2.jpg\"}\n"
                                   "{\"seq\":2,\"do"));
    const std::optional<RecordedBatch> batch = ReadJournal(T(journal));
    QVERIFY(batch);
    QCOMPARE(batch->entries.size(), size_t(2));
    QCOMPARE(batch->doneCount(), 1);

    // The operation whose end was never recorded is undone too: the files tell it happened.
    const CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json"), journal});
    QCOMPARE(undo.exitCode, 0);
    QCOMPARE(undo.values("outcome"),
             (QStringList{QStringLiteral("undone"), QStringLiteral("undone")}));
    // a.jpg and b.jpg are back, holding the bytes first written as x1.jpg and x2.jpg.
    QCOMPARE(Snapshot(r.pics),
             (QMap<QString, QByteArray>{
                 {QStringLiteral("a.jpg"), ContentOf(QStringLiteral("x1.jpg"))},
                 {QStringLiteral("b.jpg"), ContentOf(QStringLiteral("x2.jpg"))}}));
}

void TestRecall::untrustedJournalIsRefused_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("words");
    // The words that the single error line must contain for each setup.
    QTest::newRow("a journal of another user") << "journal nobody" << Q("不属于当前用户");
    QTest::newRow("a journal anyone may write") << "journal 0666" << Q("其他用户也能写入");
    QTest::newRow("a journal that is a link") << "journal link" << Q("不是普通文件");
    QTest::newRow("a journal over 64 MB") << "journal large" << Q("大于 64 MB");
    QTest::newRow("the journals' folder of another user, open to all")
        << "folder nobody 0777" << Q("不属于当前用户");
    QTest::newRow("the journals' folder the group may write")
        << "folder 0770" << Q("其他用户也能写入");
    QTest::newRow("a folder above it anyone may write") << "above 0777" << Q("其他用户也能写入");
}

// A journal, or the folder of the journals, that someone else owns or may write is refused with
// its reason before anything is read or touched, however it is asked for.
void TestRecall::untrustedJournalIsRefused() {
    QFETCH(QString, setup);
    QFETCH(QString, words);
    Recall r;
    r.add({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    QCOMPARE(RunCli({QStringLiteral("--rename"), QStringLiteral("x[i]"), r.pics}).exitCode, 0);
    QCOMPARE(r.journals().size(), qsizetype(1));
    // The one journal, written by the rename.
    const QString journal = r.home.journals() + QStringLiteral("/") + r.journals().first();
    const QByteArray file = QFile::encodeName(journal);
    const QByteArray folder = QFile::encodeName(r.home.journals());
    if (setup == QStringLiteral("journal nobody")) {
        QCOMPARE(::chown(file.constData(), kNobody, kNobody), 0);
    } else if (setup == QStringLiteral("journal 0666")) {
        QCOMPARE(::chmod(file.constData(), 0666), 0);
    } else if (setup == QStringLiteral("journal link")) {
        const QString elsewhere = r.root.path() + QStringLiteral("/elsewhere.jsonl");
        QVERIFY(QFile::rename(journal, elsewhere));
        QVERIFY(QFile::link(elsewhere, journal));
    } else if (setup == QStringLiteral("journal large")) {
        // Sparse: the bound is checked before a byte past the first line is read.
        QCOMPARE(::truncate(file.constData(), kMaxJournalBytes + 1), 0);
    } else if (setup == QStringLiteral("folder nobody 0777")) {
        QCOMPARE(::chown(folder.constData(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
    } else if (setup == QStringLiteral("folder 0770")) {
        QCOMPARE(::chmod(folder.constData(), 0770), 0);
    } else {
        // The last setup opens the state home, the folder above the journals, to everyone.
        QCOMPARE(::chmod(QFile::encodeName(r.home.stateHome()).constData(), 0777), 0);
    }
    const auto before = Snapshot(r.root.path());
    // The large journal is not read back; only its size matters to the check.
    const QByteArray journalBefore =
        setup == QStringLiteral("journal large") ? QByteArray() : ReadFile(journal);

    // Each way of asking (the plain undo, its forecast, the listing, an undo by path) must exit 2,
    // print nothing to stdout and write one error line.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--undo")},
          QStringList{QStringLiteral("--undo"), QStringLiteral("--dry-run")},
          QStringList{QStringLiteral("--journals")},
          QStringList{QStringLiteral("--undo"), journal}}) {
        const CliResult result = RunCli(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.out.isEmpty());
        QCOMPARE(result.errLines().size(), 1);
        QVERIFY2(result.errLines().first().contains(words), qPrintable(result.errLines().first()));
    }
    // Neither the pictures nor the journal changed.
    QCOMPARE(Snapshot(r.root.path()), before);
    if (setup != QStringLiteral("journal large"))
        QCOMPARE(ReadFile(journal), journalBefore);
}

void TestRecall::craftedJournalTouchesNothing_data() {
    // The journal's one operation; PICS, DEST, VICTIM and TRASH stand for folders, KEEP for the
    // hash of keep.txt. Whether the batch recorded it as done.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("done");
    // The info file named is keep.txt, an ordinary file of the user's, which an undo must not
    // delete as if it were an info file.
    QTest::newRow("a trash step whose info file is a file of the user's")
        << R"({"seq":1,"op":"trash","from":"PICS/photo.jpg","trashed":{"file":"VICTIM/photo.jpg","info":"VICTIM/keep.txt"}})"
        << true;
    QTest::newRow("an unfinished trash step whose info file is a file of the user's")
        << R"({"seq":1,"op":"trash","from":"PICS/a.jpg","trashed":{"file":"TRASH/files/gone.jpg","info":"VICTIM/keep.txt"}})"
        << false;
    // p.png was trashed from victim, not from PICS, so its trash entry is not this batch's.
    QTest::newRow("a trash entry that came from another folder")
        << R"({"seq":1,"op":"trash","from":"PICS/p.png","trashed":{"file":"TRASH/files/p.png","info":"TRASH/info/p.png.trashinfo"}})"
        << true;
    QTest::newRow("a rename from outside the batch's folder")
        << R"({"seq":1,"op":"rename","from":"VICTIM/new.txt","to":"PICS/a.jpg"})" << true;
    // The path climbs out with "..", so a check on the written prefix alone would let it through.
    QTest::newRow("a rename climbing out of the folder")
        << R"({"seq":1,"op":"rename","from":"PICS/../victim/new.txt","to":"PICS/a.jpg"})" << true;
    // Size and BLAKE2b hash match keep.txt, so only where the target lies can lead to its refusal.
    QTest::newRow("a copy whose target is outside the destination")
        << R"({"seq":1,"op":"copy","from":"PICS/a.jpg","to":"VICTIM/keep.txt","size":"KEEPSIZE","blake2b":"KEEP"})"
        << true;
    QTest::newRow("a move whose target is outside the destination")
        << R"({"seq":1,"op":"move","from":"PICS/moved.txt","to":"VICTIM/keep.txt"})" << true;
}

// A journal of the user's own, but naming files the batch could not have touched: undoing it
// refuses those steps and touches nothing, in the folders or in the trash.
void TestRecall::craftedJournalTouchesNothing() {
    QFETCH(QString, operation);
    QFETCH(bool, done);
    Recall r;
    const QString victim = r.root.path() + QStringLiteral("/victim");
    QVERIFY(QDir().mkpath(victim));
    const QByteArray keep = "keep me\n";
    QVERIFY(WriteFile(victim + QStringLiteral("/keep.txt"), keep));
    QVERIFY(
        WriteFile(victim + QStringLiteral("/photo.jpg"), ContentOf(QStringLiteral("photo.jpg"))));
    // a.jpg holds the same bytes as keep.txt, so a copy "of it" matches keep.txt.
    QVERIFY(WriteFile(r.pic(QStringLiteral("a.jpg")), keep));
    // A picture trashed from the victim's folder, as a file manager keeps it.
    QVERIFY(WriteFile(victim + QStringLiteral("/p.png"), ContentOf(QStringLiteral("p.png"))));
    // Trashed from victim into the home trash, like an entry a file manager made.
    QVERIFY(trash::MoveToTrash(T(victim + QStringLiteral("/p.png"))));
    QVERIFY(QFile::exists(r.home.trash() + QStringLiteral("/files/p.png")));

    // KEEPSIZE is replaced before KEEP, because KEEP is a prefix of KEEPSIZE, and replacing KEEP
    // first would leave the hash followed by "SIZE".
    operation.replace(QStringLiteral("PICS"), r.pics)
        .replace(QStringLiteral("VICTIM"), victim)
        .replace(QStringLiteral("TRASH"), r.home.trash())
        .replace(QStringLiteral("KEEPSIZE"), QString::number(keep.size()))
        .replace(QStringLiteral("KEEP"),
                 QString::fromLatin1(
                     QCryptographicHash::hash(keep, QCryptographicHash::Blake2b_256).toHex()));
    // The header's operation is the op of the one line, with pics as the folder and dest as the
    // destination.
    const QByteArray header = "{\"journal\":1,\"time\":\"2026-01-01T00:00:00.000Z\","
                              "\"operation\":\"" +
                              QJsonDocument::fromJson(operation.toUtf8())
                                  .object()
                                  .value(QStringLiteral("op"))
                                  .toString()
                                  .toUtf8() +
                              "\",\"folder\":\"" + r.pics.toUtf8() + "/\",\"destination\":\"" +
                              r.dest.toUtf8() + "/\",\"by\":\"cli\"}\n";
    QVERIFY(QDir().mkpath(r.home.journals()));
    // The only journal, so a plain --undo takes it.
    const QString journal =
        r.home.journals() + QStringLiteral("/20260101-000000-000-0000001-0001.jsonl");
    // The done line is written only when the row says the step finished.
    QVERIFY(
        WriteFile(journal, header + operation.toUtf8() + "\n" +
                               (done ? QByteArray("{\"seq\":1,\"done\":true}\n") : QByteArray())));
    const auto before = Snapshot(r.root.path());
    const auto trashBefore = r.trash();

    // Forecast first, then the real undo; both must touch nothing.
    for (const bool dryRun : {true, false}) {
        const CliResult undo =
            RunCli(dryRun ? QStringList{QStringLiteral("--undo"), QStringLiteral("--dry-run"),
                                        QStringLiteral("--json")}
                          : QStringList{QStringLiteral("--undo"), QStringLiteral("--json")});
        // Exit 0 only when no step is reported; any reported step is refused, makes the exit 1 and
        // gives the reason foreign.
        QVERIFY2(undo.exitCode == (undo.json().isEmpty() ? 0 : 1), undo.err.constData());
        QCOMPARE(undo.values("reason"), QStringList(undo.json().size(), QStringLiteral("foreign")));
        QCOMPARE(Snapshot(r.root.path()), before);
        QCOMPARE(r.trash(), trashBefore);
    }
}

void TestRecall::undoRestoresOnlyItsOwnFile_data() {
    QTest::addColumn<bool>("sameFolder"); // the later p.png comes from the same folder
    QTest::addColumn<QString>("reason");
    // Another folder makes the trash entry foreign; the same folder means the batch's own file is
    // simply no longer in the trash.
    QTest::newRow("a later p.png of another folder") << false << "foreign";
    QTest::newRow("a later p.png of the same folder") << true << "not-in-trash";
}

// A batch trashed p.png, which then left the trash; another p.png trashed later takes its name
// there. Undoing the first batch must not bring that other picture in its place.
void TestRecall::undoRestoresOnlyItsOwnFile() {
    QFETCH(bool, sameFolder);
    QFETCH(QString, reason);
    Recall r;
    // For the same-folder row, other is pics itself.
    const QString other = sameFolder ? r.pics : r.root.path() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    r.add({QStringLiteral("p.png")});
    QCOMPARE(RunCli({QStringLiteral("--trash"), r.pics}).exitCode, 0);
    // The first batch's journal, kept for an undo by path below.
    const QString first = r.home.journals() + QStringLiteral("/") + r.journals().first();
    // Put back by hand and kept elsewhere, its info file gone, as a file manager does.
    QVERIFY(QFile::rename(r.home.trash() + QStringLiteral("/files/p.png"),
                          r.root.path() + QStringLiteral("/kept-p.png")));
    QVERIFY(QFile::remove(r.home.trash() + QStringLiteral("/info/p.png.trashinfo")));
    QVERIFY(
        WriteFile(other + QStringLiteral("/p.png"), ContentOf(QStringLiteral("another p.png"))));
    // The later p.png enters the trash under the now free name p.png.
    QCOMPARE(RunCli({QStringLiteral("--trash"), other}).exitCode, 0);
    QCOMPARE(r.trashedFiles(), QStringList{QStringLiteral("p.png")});
    const auto before = Snapshot(r.root.path());
    const auto trashBefore = r.trash();

    // Undoing the first batch by its path must refuse, since the p.png in the trash is not its
    // file.
    const CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json"), first});
    QCOMPARE(undo.exitCode, 1);
    QCOMPARE(undo.values("reason"), QStringList{reason});
    QCOMPARE(Snapshot(r.root.path()), before);
    QCOMPARE(r.trash(), trashBefore);

    // The later batch still gets its own picture back.
    QCOMPARE(RunCli({QStringLiteral("--undo")}).exitCode, 0);
    // A plain undo takes the newest batch, the later one, which gets its own p.png back and
    // empties the trash.
    QCOMPARE(ReadFile(other + QStringLiteral("/p.png")),
             ContentOf(QStringLiteral("another p.png")));
    QVERIFY(r.trashedFiles().isEmpty());
}

void TestRecall::retriedUndoFinishes_data() {
    QTest::addColumn<QStringList>("arguments"); // DEST for the destination
    QTest::addColumn<QString>("stop");          // how the first undo stopped short
    // Each of the three operations for both kinds of stop, plus a copy whose first undo is killed.
    for (const char* stop : {"refused", "killed after a step"}) {
        QTest::addRow("copy replacing a file, %s", stop)
            << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")}
            << QString::fromUtf8(stop);
        QTest::addRow("move replacing a file, %s", stop)
            << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")}
            << QString::fromUtf8(stop);
        QTest::addRow("trash, %s", stop)
            << QStringList{QStringLiteral("--trash")} << QString::fromUtf8(stop);
    }
    QTest::newRow("copy, killed") << QStringList{QStringLiteral("--copy-to"),
                                                 QStringLiteral("DEST")}
                                  << "killed";
}

// An undo that stopped short (a step refused, or the process killed) is run again: the steps
// already undone count as done, the rest is undone, and the batch is marked undone.
void TestRecall::retriedUndoFinishes() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, stop);
    Recall r;
    const bool killed = stop == QStringLiteral("killed");
    QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
    if (killed) {
        names.clear();
        // 300 pictures of 256 KiB give the undo enough steps that it is still running when killed.
        for (int i = 0; i < 300; ++i)
            names << QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    }
    r.add(names, killed ? 256 * 1024 : 300);
    // A file the batch replaces, so that its return is retried too.
    QVERIFY(WriteFile(r.dst(names[1]), "older " + names[1].toUtf8()));
    // names[1] (b.jpg, or p0001.jpg in the killed row) is already in dest, so a copy or move
    // replaces it; a trash batch leaves it alone.
    const auto before = Snapshot(r.root.path());
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), r.dest);
    QCOMPARE(RunCli(arguments + QStringList{r.pics}).exitCode, 0);
    const bool trashed = arguments.first() == QStringLiteral("--trash");
    // The batch's journal, which the killed row watches.
    const QString journal = r.home.journals() + QStringLiteral("/") + r.journals().first();

    if (stop == QStringLiteral("refused")) {
        // A step refused: a file in the way of b.jpg's return, or a copy of c.jpg changed since.
        const bool copied = arguments.first() == QStringLiteral("--copy-to");
        // For a copy, c.jpg's copy is changed; otherwise a file is put where b.jpg must return.
        const QString blocked =
            copied ? r.dst(QStringLiteral("c.jpg")) : r.pic(QStringLiteral("b.jpg"));
        QVERIFY(WriteFile(blocked, "in the way"));
        const CliResult first = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
        QCOMPARE(first.exitCode, 1);
        QVERIFY(first.values("outcome").contains(QStringLiteral("refused")));
        QVERIFY(first.values("outcome").contains(QStringLiteral("undone")));
        // After the first undo the obstacle is cleared: the copy gets its bytes back, or the file
        // in the way is removed.
        if (copied)
            QVERIFY(WriteFile(blocked, ContentOf(QStringLiteral("c.jpg"))));
        else
            QVERIFY(QFile::remove(blocked));
    } else if (stop == QStringLiteral("killed after a step")) {
        // What an undo killed right after its first step leaves: that step done, nothing of it
        // recorded (for a trashed or replaced file, its info file still there).
        if (trashed) {
            // The trashed c.jpg is back in pics, while its info file stays in the trash.
            QVERIFY(QFile::rename(r.home.trash() + QStringLiteral("/files/c.jpg"),
                                  r.pic(QStringLiteral("c.jpg"))));
        } else if (arguments.first() == QStringLiteral("--copy-to")) {
            QVERIFY(QFile::remove(r.dst(QStringLiteral("c.jpg"))));
        } else {
            // b.jpg returns to pics and the older file it replaced returns from the trash, whose
            // info file stays.
            QVERIFY(QFile::rename(r.dst(QStringLiteral("b.jpg")), r.pic(QStringLiteral("b.jpg"))));
            QVERIFY(QFile::rename(r.home.trash() + QStringLiteral("/files/b.jpg"),
                                  r.dst(QStringLiteral("b.jpg"))));
        }
    } else {
        QProcess process;
        StartCli(process, QStringLiteral(CLI_PROGRAM), {QStringLiteral("--undo")});
        QVERIFY(process.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        // Waits until 10 steps are recorded as reverted, then kills the undo.
        while (CountLines(ReadFile(journal), "\"reverted\"") < 10 && clock.elapsed() < 120000 &&
               process.state() == QProcess::Running)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QVERIFY(process.state() == QProcess::Running); // killed mid-way
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    const CliResult again = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
    // The retry must finish without a refusal.
    QVERIFY2(again.exitCode == 0, again.out.constData());
    QVERIFY(!again.values("outcome").contains(QStringLiteral("refused")));
    QCOMPARE(Snapshot(r.root.path()), before);
    QVERIFY(r.trashedFiles().isEmpty());
    QVERIFY(QDir(r.home.trash() + QStringLiteral("/info")).isEmpty());
    // The listing's newest batch is now marked undone.
    QCOMPARE(RunCli({QStringLiteral("--journals"), QStringLiteral("--json")})
                 .json()
                 .value(0)
                 .value(QStringLiteral("undone"))
                 .toBool(),
             true);
}

// An empty journal (a batch killed as it made the file) and one with its first line only are
// passed over: a plain --undo undoes the newest batch that did something.
void TestRecall::emptyNewestJournalsArePassedOver() {
    Recall r;
    r.add({QStringLiteral("a.jpg")});
    QCOMPARE(RunCli({QStringLiteral("--rename"), QStringLiteral("x[i]"), r.pics}).exitCode, 0);
    // Dated 2999, so both sort after the real batch and are seen first: one empty, one with its
    // header only.
    QVERIFY(WriteFile(r.home.journals() + QStringLiteral("/29990101-000000-000-0000001-0001.jsonl"),
                      ""));
    QVERIFY(WriteFile(r.home.journals() + QStringLiteral("/29990101-000000-000-0000001-0002.jsonl"),
                      "{\"journal\":1,\"time\":\"2999-01-01T00:00:00.000Z\",\"operation\":"
                      "\"trash\",\"folder\":\"" +
                          r.pics.toUtf8() + "/\",\"by\":\"cli\"}\n"));
    const CliResult undo = RunCli({QStringLiteral("--undo"), QStringLiteral("--json")});
    QCOMPARE(undo.exitCode, 0);
    // One step undone, the rename of a.jpg from the real batch.
    QCOMPARE(undo.values("outcome"), QStringList{QStringLiteral("undone")});
    QCOMPARE(Snapshot(r.pics), (QMap<QString, QByteArray>{
                                   {QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))}}));
}

YL_TEST_MAIN(TestRecall)
#include "test_recall.moc"

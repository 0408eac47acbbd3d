/*
 * Tests the picture list's batch operations (delete, copy, move and rename), first through the
 * free functions WalkPictureRows and ChooseDestinationFolder, then by clicking a radio button and
 * the execute button on a shown ProgramWindow. Each window test builds a BatchWindow over a fresh
 * temporary tree, queues scripted answers for the question and the folder browser, and runs one
 * operation. It then compares the remaining rows, the group box caption, the recorded messages and
 * a snapshot of the tree with the expected outcome. Data-driven slots pair a *_data table with the
 * test of the same name, and QtTest runs the test once per row. AfterFirstOperation lets a test
 * act in the middle of a walk, between the first picture and the rest, to close the window, click
 * again or change the rename pattern.
 */
#include <QDirIterator>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/handlers/BatchOperation.h"
#include "app/handlers/PictureList.h"
#include "batch/DryRun.h"
#include "batch/PictureFiles.h"
#include "files/FileSystem.h"
#include "journal/Journal.h"
#include "messages/Messages.h"
#include "support/FileFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"

namespace {

// Reads column 0 of every row from top to bottom, so comparisons check both which rows remain and
// their order.
QStringList RowNames(const MainWindow& w) {
    QStringList names;
    for (int r = 0; r < w.RowCount(); ++r)
        names << TextToQString(w.GetCellText(r, 0));
    return names;
}

// The title of 分组框1 is where the list count appears. Tests compare it with CountCaption, or set it
// to a marker first to show that an operation never refreshed it.
QString CaptionOf(const MainWindow& w) {
    return w.controls().分组框1->title();
}

// Builds the caption the list shows for n pictures. For example, n = 5 puts 5 between the
// brackets, as checked after a delete that is answered No.
QString CountCaption(int n) {
    return Q("图片列表( ") + QString::number(n) + Q(" )");
}

// A shown window over a fresh temporary tree: the pictures live in <root>/pics, a destination
// folder <root>/dest exists beside them, and the list holds the named pictures, each file
// holding ContentOf(its name). The whole tree is snapshotted to see every change.
struct BatchWindow {
    // QTemporaryDir removes the tree with its contents when the BatchWindow goes away. isValid()
    // is false when the folder could not be made, and moveAcrossFileSystems turns that into a
    // skip.
    QTemporaryDir root;
    QString pics;
    QString dest;
    ProgramWindow w;
    ScriptedDialogs& d;

    // Members initialise in declaration order, so root exists before pics and dest are built from
    // its path. An empty template puts the tree under the system temp folder. The path edit
    // receives pics with a trailing separator, the same form ChooseDestinationFolder returns for a
    // chosen folder.
    explicit BatchWindow(const QString& rootTemplate = QString())
        : root(rootTemplate.isEmpty() ? QDir::tempPath() + QStringLiteral("/batch-XXXXXX")
                                      : rootTemplate),
          pics(root.path() + QStringLiteral("/pics")), dest(root.path() + QStringLiteral("/dest")),
          d(InstallScriptedDialogs(w)) {
        QDir().mkpath(pics);
        QDir().mkpath(dest);
        SetControlText(w.controls().编辑框_图片路径, T(pics + QStringLiteral("/")));
    }

    // Shows the window and waits until it is exposed, so the mouse clicks in Run reach a live
    // widget. Returns false if the temporary root could not be created, which every test checks
    // with QVERIFY before going on.
    bool Ready() {
        w.show();
        return root.isValid() && QTest::qWaitForWindowExposed(&w);
    }

    // Gives each file ContentOf(its name) so a later snapshot can tell whose bytes ended up where.
    // The caption is refreshed once, after all rows are inserted.
    void AddPictures(const QStringList& names) {
        for (const QString& name : names) {
            WriteFile(pics + QStringLiteral("/") + name, ContentOf(name));
            w.InsertRow(T(name));
        }
        w.UpdateListCaption();
    }

    QString Pic(const QString& name) const { return pics + QStringLiteral("/") + name; }
    QString Dst(const QString& name) const { return dest + QStringLiteral("/") + name; }

    // Ticks the operation's radio button, then clicks 按钮_执行. Every caller inspects the results as
    // soon as Run returns, so the whole batch, including its dialogs, is expected to run inside
    // this click.
    void Run(QRadioButton* operation) {
        QTest::mouseClick(operation, Qt::LeftButton);
        QVERIFY(IsTicked(operation));
        QTest::mouseClick(w.controls().按钮_执行, Qt::LeftButton);
    }
};

// Runs f once, right after the walk's first file operation: queued when the list first changes
// its current row (before the operation), it runs at the first dispatch of waiting events.
void AfterFirstOperation(MainWindow& w, std::function<void()> f) {
    // Clearing the current row first makes sure that selecting the first row during the walk is a
    // real change, so currentRowChanged fires.
    w.SelectRow(-1);
    // The single-shot connection fires once only. It just queues f on a zero timer, so f never
    // runs inside the selection change itself. The lambda holds w by reference, so the window must
    // outlive the walk.
    QObject::connect(
        w.controls().图片列表->selectionModel(), &QItemSelectionModel::currentRowChanged, &w,
        [&w, f] { QTimer::singleShot(0, &w, f); }, Qt::SingleShotConnection);
}

} // namespace

// Each private slot is one test. A slot with a matching _data slot runs once for every row its
// table adds.
class TestBatch : public QObject {
    Q_OBJECT

private slots:
    void walkPictureRows_data();
    void walkPictureRows();
    void chooseDestinationFolder_data();
    void chooseDestinationFolder();

    void emptyListIsReported_data();
    void emptyListIsReported();
    void deleteAnsweredNoChangesNothing();
    void deleteListed_data();
    void deleteListed();
    void cancelledBrowseChangesNothing_data();
    void cancelledBrowseChangesNothing();
    void copyListed_data();
    void copyListed();
    void moveListed_data();
    void moveListed();
    void intoPictureFolderItself_data();
    void intoPictureFolderItself();
    void moveAcrossFileSystems();
    void renameExamples();
    void renameListed_data();
    void renameListed();
    void renameReadsPatternForEveryPicture();

    void closingDuringBatchStopsIt_data();
    void closingDuringBatchStopsIt();
    void closingDuringDeleteQuestionDeletesNothing();
    void clicksDuringBatchAreIgnored();

    void replacedListedPictureStaysListed_data();
    void replacedListedPictureStaysListed();

private:
    TestHome home_; // the trash and journals of the batches run here
};

// --- The row walk. ---

void TestBatch::walkPictureRows_data() {
    QTest::addColumn<QString>("outcomes"); // one letter per row: T processed, F kept
    // With no rows, the walk must still report that it finished and must visit nothing.
    QTest::newRow("empty list") << "";
    QTest::newRow("single processed") << "T";
    QTest::newRow("all processed") << "TTTTT";
    QTest::newRow("none processed") << "FFFF";
    QTest::newRow("alternating") << "TFTFT";
    QTest::newRow("failures first") << "FFTTT";
    QTest::newRow("failures last") << "TTFF";
}

// Rows are named row0, row1, … in order, and the letter at each index decides the fate of that
// row. The rows marked F are collected as the ones expected to remain, in their original order.
void TestBatch::walkPictureRows() {
    QFETCH(QString, outcomes);
    ProgramWindow w;
    QStringList expectedLeft;
    for (int i = 0; i < outcomes.size(); ++i) {
        const QString name = QString(QStringLiteral("row%1")).arg(i);
        w.InsertRow(T(name));
        if (outcomes[i] == QLatin1Char('F'))
            expectedLeft << name;
    }

    QStringList visited;
    // Returning true lets the walk remove the row, and returning false keeps it. Even though
    // processed rows disappear while the walk goes on, every row must be visited once and in
    // order, which the comparison with all checks.
    const bool finished = WalkPictureRows(w, [&](const Text& name, const PictureStamp&) {
        // The action sees the row it handles selected.
        if (TextToQString(w.GetCellText(w.SelectedRow(), 0)) != TextToQString(name))
            return false;
        visited << TextToQString(name);
        // visited.size() - 1 is this call's position in the walk. For example, the third call
        // reads outcomes[2], so "TFTFT" keeps row1 and row3.
        return outcomes[visited.size() - 1] == QLatin1Char('T');
    });
    // Nothing closes the window here, so the walk is expected to report completion.
    QVERIFY(finished);
    QStringList all;
    for (int i = 0; i < outcomes.size(); ++i)
        all << QString(QStringLiteral("row%1")).arg(i);
    QCOMPARE(visited, all);
    QCOMPARE(RowNames(w), expectedLeft);
}

// --- The destination folder. ---

void TestBatch::chooseDestinationFolder_data() {
    QTest::addColumn<QString>("answer"); // empty: the browser is cancelled
    QTest::addColumn<QString>("expected");
    // With no answer queued, the browser counts as cancelled and the chosen folder is the empty
    // string.
    QTest::newRow("cancelled") << ""
                               << "";
    QTest::newRow("separator added") << "/tmp/x"
                                     << "/tmp/x/";
    QTest::newRow("separator present") << "/tmp/x/"
                                       << "/tmp/x/";
    // A root that already ends in the separator is returned as it is, without a second separator.
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("chinese") << Q("/tmp/图片") << Q("/tmp/图片/");
}

void TestBatch::chooseDestinationFolder() {
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    ProgramWindow w;
    ScriptedDialogs& d = InstallScriptedDialogs(w);
    // Only a non-empty answer is queued, so the cancelled row leaves the browser unanswered.
    if (!answer.isEmpty())
        d.folderAnswers.push_back(answer);
    QCOMPARE(TextToQString(ChooseDestinationFolder(w, U8("想把图片复制到哪里去？"))), expected);
    // The prompt passed in must be the browser's title, shown exactly once. Neither a cancel nor
    // an answer brings up a message.
    QCOMPARE(QStringList(d.browseTitles.begin(), d.browseTitles.end()),
             QStringList{Q("想把图片复制到哪里去？")});
    QVERIFY(d.messages.empty());
}

// --- The batch through the window. ---

void TestBatch::emptyListIsReported_data() {
    QTest::addColumn<QString>("radio");
    QTest::newRow("delete") << "单选框1";
    QTest::newRow("copy") << "单选框2";
    QTest::newRow("move") << "单选框3";
    QTest::newRow("rename") << "单选框4";
}

void TestBatch::emptyListIsReported() {
    QFETCH(QString, radio);
    BatchWindow b;
    QVERIFY(b.Ready());
    // A folder answer is queued so copy and move could get past the browser if they asked.
    // browseTitles staying empty shows that the empty-list check comes before any browse.
    b.d.folderAnswers.push_back(b.dest);
    b.Run(b.w.findChild<QRadioButton*>(radio));
    QCOMPARE(b.d.messages.size(), size_t(1));
    QCOMPARE(b.d.messages[0].text, Q("没有图片等待处理"));
    QCOMPARE(b.d.messages[0].caption, Q("!"));
    QCOMPARE(b.d.messages[0].flags, 64);
    QVERIFY(b.d.browseTitles.empty());
}

void TestBatch::deleteAnsweredNoChangesNothing() {
    BatchWindow b;
    QVERIFY(b.Ready());
    const QStringList names{QStringLiteral("1.jpg"), QStringLiteral("2.jpg"),
                            QStringLiteral("3.png"), QStringLiteral("4.gif"),
                            QStringLiteral("5.bmp")};
    b.AddPictures(names);
    const auto before = Snapshot(b.root.path());

    b.Run(b.w.controls().单选框1); // the unscripted question is answered No

    QCOMPARE(b.d.messages.size(), size_t(1));
    // The question counts the listed pictures, five here.
    QCOMPARE(b.d.messages[0].text, Q("真的要删除这5张图片吗？"));
    QCOMPARE(b.d.messages[0].caption, Q("核对"));
    QCOMPARE(b.d.messages[0].flags, 36);
    QCOMPARE(RowNames(b.w), names);
    QCOMPARE(CaptionOf(b.w), CountCaption(5));
    // The whole tree is unchanged, so No stops the delete before any file is touched.
    QCOMPARE(Snapshot(b.root.path()), before);
}

void TestBatch::deleteListed_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("readOnly");
    QTest::addColumn<QStringList>("vanished");
    QTest::addColumn<QStringList>("folders"); // a folder in place of the listed file
    QTest::addColumn<QStringList>("left");
    const QStringList abc{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                          QStringLiteral("c.jpg")};
    QTest::newRow("all deleted") << abc << QStringList() << QStringList() << QStringList()
                                 << QStringList();
    // A read-only picture is expected to stay both on disk and in the list.
    QTest::newRow("second read-only")
        << abc << QStringList{QStringLiteral("b.jpg")} << QStringList() << QStringList()
        << QStringList{QStringLiteral("b.jpg")};
    QTest::newRow("first and last read-only")
        << abc << QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")} << QStringList()
        << QStringList() << QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")};
    // A picture already gone from disk is not counted as deleted: its row stays.
    QTest::newRow("vanished picture")
        << abc << QStringList() << QStringList{QStringLiteral("a.jpg")} << QStringList()
        << QStringList{QStringLiteral("a.jpg")};
    // A folder under a listed name is not removed, and its row stays.
    QTest::newRow("folder where a file was")
        << abc << QStringList() << QStringList() << QStringList{QStringLiteral("c.jpg")}
        << QStringList{QStringLiteral("c.jpg")};
}

void TestBatch::deleteListed() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, readOnly);
    QFETCH(QStringList, vanished);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, left);
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures(names);
    // An unlisted file in the same folder proves that only listed pictures are deleted. It stays
    // in the expected snapshot.
    WriteFile(b.Pic(QStringLiteral("unlisted.jpg")), "not in the list");
    for (const QString& n : readOnly)
        MakeReadOnly(b.Pic(n));
    for (const QString& n : vanished)
        QFile::remove(b.Pic(n));
    for (const QString& n : folders) {
        QFile::remove(b.Pic(n));
        QDir().mkpath(b.Pic(n));
    }
    // The expected tree starts from the state after setup, including read-only files, folders and
    // unlisted.jpg. Only the names not in left are taken out.
    auto expected = Snapshot(b.root.path());
    for (const QString& n : names)
        if (!left.contains(n))
            expected.remove(QStringLiteral("pics/") + n);
    // Answers Yes to the delete question. The run without this answer is
    // deleteAnsweredNoChangesNothing.
    b.d.messageAnswers.push_back(ButtonYes);

    b.Run(b.w.controls().单选框1);

    QCOMPARE(RowNames(b.w), left);
    // The caption follows the rows that remain. For example, one read-only picture out of three
    // leaves a count of 1.
    QCOMPARE(CaptionOf(b.w), CountCaption(int(left.size())));
    QCOMPARE(b.d.messages.size(), size_t(1)); // the question only, no closing message
    QCOMPARE(b.d.messages[0].text,
             Q("真的要删除这") + QString::number(names.size()) + Q("张图片吗？"));
    QCOMPARE(Snapshot(b.root.path()), expected);
}

void TestBatch::cancelledBrowseChangesNothing_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("copy") << "单选框2" << Q("想把图片复制到哪里去？");
    QTest::newRow("move") << "单选框3" << Q("想把图片剪切到哪里去？");
}

void TestBatch::cancelledBrowseChangesNothing() {
    QFETCH(QString, radio);
    QFETCH(QString, prompt);
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    // A marker caption: if the cancelled operation refreshed the caption, this text would be gone.
    SetControlText(b.w.controls().分组框1, U8("untouched"));
    const auto before = Snapshot(b.root.path());

    b.Run(b.w.findChild<QRadioButton*>(radio)); // the unscripted browse cancels

    // The prompt names the operation, so the browse title tells copy from move.
    QCOMPARE(QStringList(b.d.browseTitles.begin(), b.d.browseTitles.end()), QStringList{prompt});
    QVERIFY(b.d.messages.empty());
    QCOMPARE(RowNames(b.w), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    QCOMPARE(CaptionOf(b.w), Q("untouched"));
    QCOMPARE(Snapshot(b.root.path()), before);
}

void TestBatch::copyListed_data() {
    QTest::addColumn<QStringList>("vanished");
    QTest::addColumn<QStringList>("atTarget"); // other files of the same name in the destination
    QTest::addColumn<QStringList>("readOnlyAtTarget");
    QTest::addColumn<QStringList>("foldersAtTarget");
    // The names whose copy is expected to fail. The closing message counts them.
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("all copied") << QStringList() << QStringList() << QStringList() << QStringList()
                                << QStringList();
    // An ordinary file already at the target is overwritten, and this is not counted as a failure.
    QTest::newRow("replaces a file at the target")
        << QStringList() << QStringList{QStringLiteral("b.jpg")} << QStringList() << QStringList()
        << QStringList();
    QTest::newRow("vanished picture")
        << QStringList{QStringLiteral("b.jpg")} << QStringList() << QStringList() << QStringList()
        << QStringList{QStringLiteral("b.jpg")};
    // A read-only file at the target keeps its bytes, and that picture counts as failed.
    QTest::newRow("read-only file at the target is kept")
        << QStringList() << QStringList() << QStringList{QStringLiteral("a.jpg")} << QStringList()
        << QStringList{QStringLiteral("a.jpg")};
    // Folders under two of the names at the target make both copies fail, giving a count of 2 in
    // the message.
    QTest::newRow("folder at the target")
        << QStringList() << QStringList() << QStringList()
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.png")}
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.png")};
}

void TestBatch::copyListed() {
    QFETCH(QStringList, vanished);
    QFETCH(QStringList, atTarget);
    QFETCH(QStringList, readOnlyAtTarget);
    QFETCH(QStringList, foldersAtTarget);
    QFETCH(QStringList, failed);
    BatchWindow b;
    QVERIFY(b.Ready());
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.png")};
    b.AddPictures(names);
    for (const QString& n : vanished)
        QFile::remove(b.Pic(n));
    for (const QString& n : atTarget)
        WriteFile(b.Dst(n), "older picture");
    for (const QString& n : readOnlyAtTarget) {
        WriteFile(b.Dst(n), "protected picture");
        MakeReadOnly(b.Dst(n));
    }
    for (const QString& n : foldersAtTarget)
        QDir().mkpath(b.Dst(n));
    // Copy is expected to leave the caption alone, and this marker shows it.
    SetControlText(b.w.controls().分组框1, U8("untouched"));
    // Each successful copy adds or overwrites dest/<name> with the picture's own bytes. A failed
    // one keeps whatever setup left at the target: older or protected bytes, a folder, or nothing
    // for a vanished source.
    auto expected = Snapshot(b.root.path());
    for (const QString& n : names)
        if (!failed.contains(n))
            expected[QStringLiteral("dest/") + n] = ContentOf(n);
    b.d.folderAnswers.push_back(b.dest);

    b.Run(b.w.controls().单选框2);

    QCOMPARE(QStringList(b.d.browseTitles.begin(), b.d.browseTitles.end()),
             QStringList{Q("想把图片复制到哪里去？")});
    QCOMPARE(b.d.messages.size(), size_t(1));
    // The closing message depends on the failure count. For example, the read-only row gives a
    // count of 1, the folder row a count of 2.
    if (failed.isEmpty()) {
        QCOMPARE(b.d.messages[0].text, Q("复制完成"));
        QCOMPARE(b.d.messages[0].flags, 64);
    } else {
        QCOMPARE(b.d.messages[0].text, Q("复制已完成，但有") + QString::number(failed.size()) +
                                           Q("个图片无法复制，请检查是否已被其他程序打开"));
        QCOMPARE(b.d.messages[0].flags, 48);
    }
    QCOMPARE(b.d.messages[0].caption, Q("提示"));
    // Copy removes no row, not even for pictures copied without trouble.
    QCOMPARE(RowNames(b.w), names);
    QCOMPARE(CaptionOf(b.w), Q("untouched"));
    QCOMPARE(Snapshot(b.root.path()), expected);
}

void TestBatch::moveListed_data() {
    QTest::addColumn<QStringList>("vanished");
    QTest::addColumn<QStringList>("atTarget");
    QTest::addColumn<QStringList>("readOnlyAtTarget");
    QTest::addColumn<QStringList>("foldersAtTarget");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("all moved") << QStringList() << QStringList() << QStringList() << QStringList()
                               << QStringList();
    QTest::newRow("replaces a file at the target")
        << QStringList() << QStringList{QStringLiteral("b.jpg")} << QStringList() << QStringList()
        << QStringList();
    QTest::newRow("two fail both ways")
        << QStringList() << QStringList() << QStringList()
        << QStringList{QStringLiteral("b.jpg"), QStringLiteral("d.gif")}
        << QStringList{QStringLiteral("b.jpg"), QStringLiteral("d.gif")};
    // A vanished source cannot be moved, so its row stays.
    QTest::newRow("vanished picture")
        << QStringList{QStringLiteral("a.jpg")} << QStringList() << QStringList() << QStringList()
        << QStringList{QStringLiteral("a.jpg")};
    // The read-only file at the target is not replaced, and the source c.png stays in place and
    // listed.
    QTest::newRow("read-only file at the target is kept")
        << QStringList() << QStringList() << QStringList{QStringLiteral("c.png")} << QStringList()
        << QStringList{QStringLiteral("c.png")};
}

void TestBatch::moveListed() {
    QFETCH(QStringList, vanished);
    QFETCH(QStringList, atTarget);
    QFETCH(QStringList, readOnlyAtTarget);
    QFETCH(QStringList, foldersAtTarget);
    QFETCH(QStringList, left);
    BatchWindow b;
    QVERIFY(b.Ready());
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.png"), QStringLiteral("d.gif")};
    b.AddPictures(names);
    for (const QString& n : vanished)
        QFile::remove(b.Pic(n));
    for (const QString& n : atTarget)
        WriteFile(b.Dst(n), "older picture");
    for (const QString& n : readOnlyAtTarget) {
        WriteFile(b.Dst(n), "protected picture");
        MakeReadOnly(b.Dst(n));
    }
    for (const QString& n : foldersAtTarget)
        QDir().mkpath(b.Dst(n));
    // A successful move takes the picture out of pics and puts its bytes in dest. A failed one
    // keeps the source and leaves the target as setup made it.
    auto expected = Snapshot(b.root.path());
    for (const QString& n : names) {
        if (!left.contains(n)) {
            expected.remove(QStringLiteral("pics/") + n);
            expected[QStringLiteral("dest/") + n] = ContentOf(n);
        }
    }
    b.d.folderAnswers.push_back(b.dest);

    b.Run(b.w.controls().单选框3);

    QCOMPARE(QStringList(b.d.browseTitles.begin(), b.d.browseTitles.end()),
             QStringList{Q("想把图片剪切到哪里去？")});
    // Rows of moved pictures go, failed ones stay in order, and the caption counts the rows that
    // remain.
    QCOMPARE(RowNames(b.w), left);
    QCOMPARE(CaptionOf(b.w), CountCaption(int(left.size())));
    QCOMPARE(b.d.messages.size(), size_t(1));
    if (left.isEmpty()) {
        QCOMPARE(b.d.messages[0].text, Q("所有图片剪切完成"));
        QCOMPARE(b.d.messages[0].flags, 64);
    } else {
        QCOMPARE(b.d.messages[0].text, Q("剪切已完成，但有") + QString::number(left.size()) +
                                           Q("个图片无法剪切，请检查是否已被其他程序打开"));
        QCOMPARE(b.d.messages[0].flags, 48);
    }
    QCOMPARE(b.d.messages[0].caption, Q("提示"));
    QCOMPARE(Snapshot(b.root.path()), expected);
}

void TestBatch::intoPictureFolderItself_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("spelling"); // how the destination names the picture folder
    // Three spellings of the same folder times two operations give six rows.
    const char* spellings[] = {"same path", "symbolic link", "dot in the path"};
    for (const char* s : spellings) {
        QTest::newRow(qPrintable(QString(QStringLiteral("copy, ")) + QString::fromUtf8(s)))
            << QStringLiteral("单选框2") << QString::fromUtf8(s);
        QTest::newRow(qPrintable(QString(QStringLiteral("move, ")) + QString::fromUtf8(s)))
            << QStringLiteral("单选框3") << QString::fromUtf8(s);
    }
}

void TestBatch::intoPictureFolderItself() {
    QFETCH(QString, radio);
    QFETCH(QString, spelling);
    BatchWindow b;
    QVERIFY(b.Ready());
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.png"),
                            QStringLiteral("c.gif")};
    b.AddPictures(names);
    // By default the destination is the picture folder spelled exactly as pics.
    QString destination = b.pics;
    if (spelling == QStringLiteral("symbolic link")) {
        // The link sits in root and points at pics. It is part of the snapshot taken below, so it
        // must survive too.
        destination = b.root.path() + QStringLiteral("/link");
        QVERIFY(QFile::link(b.pics, destination));
    } else if (spelling == QStringLiteral("dot in the path")) {
        // A trailing "/." names pics itself under a different string.
        destination = b.pics + QStringLiteral("/.");
    }
    const auto before = Snapshot(b.root.path());
    b.d.folderAnswers.push_back(destination);

    b.Run(b.w.findChild<QRadioButton*>(radio));

    // Every picture is still there, once, with its own bytes, and nothing was added.
    QCOMPARE(Snapshot(b.root.path()), before);
    QCOMPARE(b.d.messages.size(), size_t(1));
    if (radio == QStringLiteral("单选框2")) {
        // A copy onto itself is a failed copy, and it is reported.
        QCOMPARE(b.d.messages[0].text,
                 Q("复制已完成，但有3个图片无法复制，请检查是否已被其他程序打开"));
        QCOMPARE(b.d.messages[0].flags, 48);
        QCOMPARE(RowNames(b.w), names);
    } else {
        // Each picture already is in the destination folder under its name.
        QCOMPARE(b.d.messages[0].text, Q("所有图片剪切完成"));
        // Move removes every row, while the snapshot above shows no file moved or lost.
        QCOMPARE(RowNames(b.w), QStringList());
    }
}

void TestBatch::moveAcrossFileSystems() {
    // The tree goes under /dev/shm, while disk goes under the usual temp folder. The test needs
    // the two on different devices.
    BatchWindow b(QStringLiteral("/dev/shm/batch-XXXXXX"));
    if (!b.root.isValid())
        QSKIP("/dev/shm is not available");
    QVERIFY(b.Ready());
    QTemporaryDir disk;
    struct stat a;
    struct stat c;
    QVERIFY(::stat(QFile::encodeName(b.pics).constData(), &a) == 0);
    QVERIFY(::stat(QFile::encodeName(disk.path()).constData(), &c) == 0);
    // Equal st_dev means one file system, where a move never crosses devices. Across devices,
    // rename(2) fails with EXDEV, so this is the only case that tests such a move.
    if (a.st_dev == c.st_dev)
        QSKIP("/dev/shm and the temporary folder are one file system here");
    // The non-ASCII name checks that such names cross the file systems intact.
    const QStringList names{QStringLiteral("a.jpg"), Q("图片.png"), QStringLiteral("c.gif")};
    b.AddPictures(names);
    // The older c.gif at the target is expected to be replaced by the moved picture's bytes, as
    // the moved map shows.
    WriteFile(disk.path() + QStringLiteral("/c.gif"), "older picture");
    b.d.folderAnswers.push_back(disk.path());

    b.Run(b.w.controls().单选框3);

    QCOMPARE(RowNames(b.w), QStringList());
    QCOMPARE(b.d.messages.size(), size_t(1));
    QCOMPARE(b.d.messages[0].text, Q("所有图片剪切完成"));
    QMap<QString, QByteArray> moved;
    for (const QString& n : names)
        moved[n] = ContentOf(n);
    QCOMPARE(Snapshot(disk.path()), moved);
    // No file and no folder are left under pics after the move.
    QVERIFY(Snapshot(b.pics).isEmpty());
}

void TestBatch::renameExamples() {
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures({QStringLiteral("a.jpg"), QStringLiteral("b.png"), QStringLiteral("c.gif")});

    // The rename pattern edit is left as the window starts. The expected names show numbering from
    // 1 in list order, with each picture keeping its extension.
    b.Run(b.w.controls().单选框4);

    QCOMPARE(RowNames(b.w), QStringList());
    QCOMPARE(CaptionOf(b.w), CountCaption(0));
    QCOMPARE(b.d.messages.size(), size_t(1));
    QCOMPARE(b.d.messages[0].text, Q("所有图片改名完成"));
    QCOMPARE(b.d.messages[0].caption, Q("提示"));
    QCOMPARE(b.d.messages[0].flags, 64);
    // Snapshot keys are paths relative to the root it was given, and folders appear with the value
    // "<folder>".
    const QMap<QString, QByteArray> expected{
        {Q("pics/图片1.jpg"), ContentOf(QStringLiteral("a.jpg"))},
        {Q("pics/图片2.png"), ContentOf(QStringLiteral("b.png"))},
        {Q("pics/图片3.gif"), ContentOf(QStringLiteral("c.gif"))},
        {QStringLiteral("pics"), "<folder>"},
        {QStringLiteral("dest"), "<folder>"}};
    QCOMPARE(Snapshot(b.root.path()), expected);
}

void TestBatch::renameListed_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("present"); // other files already in the picture folder
    QTest::addColumn<QStringList>("vanished");
    QTest::addColumn<QStringList>("renames"); // "old>new" for every rename that succeeds

    // b.jpg would become 图片2.jpg, which already exists, so that rename fails. The number is not
    // used up: c.png becomes 图片2.png.
    QTest::newRow("collision with an existing name")
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.png")}
        << Q("图片[i]") << QStringList{Q("图片2.jpg")} << QStringList()
        << QStringList{Q("a.jpg>图片1.jpg"), Q("c.png>图片2.png")};
    QStringList ten;
    QStringList tenRenames;
    // Names are zero-padded, so they list as p01 to p10 in order. The new numbers are not padded,
    // so the last becomes 图片10.jpg.
    for (int i = 1; i <= 10; ++i) {
        ten << QString(QStringLiteral("p%1.jpg")).arg(i, 2, 10, QLatin1Char('0'));
        tenRenames << ten.last() + Q(">图片") + QString::number(i) + QStringLiteral(".jpg");
    }
    QTest::newRow("ten pictures") << ten << Q("图片[i]") << QStringList() << QStringList()
                                  << tenRenames;
    // The vanished a.jpg uses no number, so b.jpg gets 1.
    QTest::newRow("vanished picture keeps the counter")
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")} << Q("图片[i]")
        << QStringList() << QStringList{QStringLiteral("a.jpg")}
        << QStringList{Q("b.jpg>图片1.jpg")};
    // Renaming 图片1.jpg to the name it already has counts as success. It takes number 1, and its
    // row goes.
    QTest::newRow("the name a picture already bears")
        << QStringList{Q("图片1.jpg"), QStringLiteral("x.jpg")} << Q("图片[i]") << QStringList()
        << QStringList() << QStringList{Q("图片1.jpg>图片1.jpg"), Q("x.jpg>图片2.jpg")};
    // With no placeholder, every picture aims at the same base name. b.jpg collides with the
    // 同名.jpg just made from a.jpg, while c.png differs by its extension.
    QTest::newRow("no placeholder")
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.png")}
        << Q("同名") << QStringList() << QStringList()
        << QStringList{Q("a.jpg>同名.jpg"), Q("c.png>同名.png")};
    // An empty pattern leaves only the extension. The second picture collides with the first,
    // giving .jpg.
    QTest::newRow("empty pattern")
        << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")} << "" << QStringList()
        << QStringList() << QStringList{QStringLiteral("a.jpg>.jpg")};
    // The extension is taken after the last dot: x.tar.jpg keeps only .jpg. readme has no dot and
    // gets no extension.
    QTest::newRow("names without and with several dots")
        << QStringList{QStringLiteral("readme"), QStringLiteral("x.tar.jpg")} << "n[i]"
        << QStringList() << QStringList()
        << QStringList{QStringLiteral("readme>n1"), QStringLiteral("x.tar.jpg>n2.jpg")};
    // Patterns that would lead out of the picture folder: every rename fails.
    QTest::newRow("separator") << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}
                               << "sub/[i]" << QStringList() << QStringList() << QStringList();
    QTest::newRow("parent folder") << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}
                                   << "../[i]" << QStringList() << QStringList() << QStringList();
    // These pictures have no extension, so the new names would be exactly ".." and ".", which name
    // folders, not files.
    QTest::newRow("dot dot") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << ".."
                             << QStringList() << QStringList() << QStringList();
    QTest::newRow("dot") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << "."
                         << QStringList() << QStringList() << QStringList();
}

void TestBatch::renameListed() {
    QFETCH(QStringList, names);
    QFETCH(QString, pattern);
    QFETCH(QStringList, present);
    QFETCH(QStringList, vanished);
    QFETCH(QStringList, renames);
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures(names);
    // The folder sub exists, so "sub/[i]" would have a real place to land in. The rename must
    // still fail.
    QDir().mkpath(b.Pic(QStringLiteral("sub")));
    for (const QString& n : present)
        WriteFile(b.Pic(n), "already here");
    for (const QString& n : vanished)
        QFile::remove(b.Pic(n));
    SetControlText(b.w.controls().编辑框_改名, T(pattern));
    auto expected = Snapshot(b.root.path());
    QStringList left = names;
    // Each "old>new" pair moves the old file's bytes to the new key and drops the old row. For
    // 图片1.jpg>图片1.jpg, the remove and the set cancel out on disk, but the row still goes.
    for (const QString& r : renames) {
        const QString from = r.section(QLatin1Char('>'), 0, 0);
        const QString to = r.section(QLatin1Char('>'), 1);
        expected.remove(QStringLiteral("pics/") + from);
        expected[QStringLiteral("pics/") + to] = ContentOf(from);
        left.removeOne(from);
    }

    b.Run(b.w.controls().单选框4);

    // Rows that were not renamed stay in their original order, and the caption counts them.
    QCOMPARE(RowNames(b.w), left);
    QCOMPARE(CaptionOf(b.w), CountCaption(int(left.size())));
    QCOMPARE(b.d.messages.size(), size_t(1));
    if (left.isEmpty()) {
        QCOMPARE(b.d.messages[0].text, Q("所有图片改名完成"));
        QCOMPARE(b.d.messages[0].flags, 64);
    } else {
        QCOMPARE(b.d.messages[0].text, Q("改名已完成，但有") + QString::number(left.size()) +
                                           Q("个图片无法改名，请检查是否已被其他程序打开"));
        QCOMPARE(b.d.messages[0].flags, 48);
    }
    QCOMPARE(b.d.messages[0].caption, Q("提示"));
    QCOMPARE(Snapshot(b.root.path()), expected);
}

void TestBatch::renameReadsPatternForEveryPicture() {
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
    // The first picture was renamed under the starting pattern, to 图片1.jpg. Changing the edit then
    // makes b and c come out as 新2 and 新3. The pattern is read again for each picture, while the
    // counter goes on.
    AfterFirstOperation(b.w, [&b] { SetControlText(b.w.controls().编辑框_改名, U8("新[i]")); });

    b.Run(b.w.controls().单选框4);

    QCOMPARE(RowNames(b.w), QStringList());
    // QMap keys come out sorted, so the expected list is in sorted order, not list order.
    QCOMPARE(Snapshot(b.pics).keys(), (QStringList{Q("图片1.jpg"), Q("新2.jpg"), Q("新3.jpg")}));
}

// --- Closing and clicking during a batch. ---

void TestBatch::closingDuringBatchStopsIt_data() {
    QTest::addColumn<QString>("radio");
    QTest::newRow("delete") << "单选框1";
    QTest::newRow("copy") << "单选框2";
    QTest::newRow("move") << "单选框3";
    QTest::newRow("rename") << "单选框4";
}

void TestBatch::closingDuringBatchStopsIt() {
    QFETCH(QString, radio);
    BatchWindow b;
    QVERIFY(b.Ready());
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.jpg"), QStringLiteral("d.jpg"),
                            QStringLiteral("e.jpg")};
    b.AddPictures(names);
    // Yes is used only by the delete question, and the folder answer only by copy and move. Both
    // are queued so any of the four operations can get past its dialogs.
    b.d.messageAnswers.push_back(ButtonYes);
    b.d.folderAnswers.push_back(b.dest);
    // Closes the window after the first picture's operation. The picture a.jpg is the only one
    // handled.
    AfterFirstOperation(b.w, [&b] { b.w.close(); });

    b.Run(b.w.findChild<QRadioButton*>(radio));

    QVERIFY(b.w.IsClosed());
    // Only the first picture was handled, and no closing message followed.
    const auto pics = Snapshot(b.pics);
    const auto dest = Snapshot(b.dest);
    // Pictures b to e must keep their own bytes whatever the operation.
    const QStringList untouched = names.mid(1);
    for (const QString& n : untouched)
        QCOMPARE(pics.value(n), ContentOf(n));
    if (radio == QStringLiteral("单选框1")) {
        // Delete removed a.jpg only and showed just its question, with no closing message.
        QCOMPARE(pics.keys(), untouched);
        QCOMPARE(b.d.messages.size(), size_t(1)); // the question
    } else {
        QVERIFY(b.d.messages.empty());
    }
    if (radio == QStringLiteral("单选框2")) {
        // Copy leaves every source in place and puts only a.jpg in dest.
        QCOMPARE(pics.keys(), names);
        QCOMPARE(dest, (QMap<QString, QByteArray>{
                           {QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))}}));
    } else if (radio == QStringLiteral("单选框3")) {
        QCOMPARE(pics.keys(), untouched);
        QCOMPARE(dest, (QMap<QString, QByteArray>{
                           {QStringLiteral("a.jpg"), ContentOf(QStringLiteral("a.jpg"))}}));
    } else if (radio == QStringLiteral("单选框4")) {
        // Rename turned a.jpg into 图片1.jpg. The keys sort by UTF-16 code units, so that name comes
        // after e.jpg.
        QCOMPARE(pics.keys(), QStringList(untouched) << Q("图片1.jpg"));
    }
}

void TestBatch::closingDuringDeleteQuestionDeletesNothing() {
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    const auto before = Snapshot(b.root.path());
    b.d.messageAnswers.push_back(ButtonYes);
    // The window closes while the question is on screen. Yes is then given, yet the snapshot must
    // show nothing deleted, so the closed window overrides the answer.
    b.d.onMessage = [&b](const ScriptedDialogs::Message&) {
        b.w.close();
    };

    b.Run(b.w.controls().单选框1);

    QCOMPARE(b.d.messages.size(), size_t(1));
    QCOMPARE(Snapshot(b.root.path()), before);
}

void TestBatch::clicksDuringBatchAreIgnored() {
    BatchWindow b;
    QVERIFY(b.Ready());
    b.AddPictures({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
    b.d.messageAnswers.push_back(ButtonYes); // would let a nested delete go ahead
    // In the middle of the rename, ticks the delete button and clicks execute again.
    AfterFirstOperation(b.w, [&b] {
        QTest::mouseClick(b.w.controls().单选框1, Qt::LeftButton);
        QTest::mouseClick(b.w.controls().按钮_执行, Qt::LeftButton);
    });

    b.Run(b.w.controls().单选框4);

    // The rename ran to its end; the second click on "执行" started nothing.
    QCOMPARE(b.d.messages.size(), size_t(1));
    QCOMPARE(b.d.messages[0].text, Q("所有图片改名完成"));
    QCOMPARE(Snapshot(b.pics).keys(),
             (QStringList{Q("图片1.jpg"), Q("图片2.jpg"), Q("图片3.jpg")}));
}

// --- Acting only on the file measured, and never over a name that appeared meanwhile. ---

void TestBatch::replacedListedPictureStaysListed_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("closing"); // the closing message; empty for none
    // A delete with one picture kept shows no closing message, only the question.
    QTest::newRow("delete") << "delete" << QString();
    QTest::newRow("copy") << "copy"
                          << Q("复制已完成，但有1个图片无法复制，请检查是否已被其他程序打开");
    // The expected text comes from RowsLeftMessage with a count of 1, the same builder the
    // operation uses for rows left.
    QTest::newRow("move") << "move" << TextToQString(RowsLeftMessage(MoveOperationName(), 1).text);
    QTest::newRow("rename") << "rename"
                            << TextToQString(RowsLeftMessage(RenameOperationName(), 1).text);
}

// The list is filled from the folder, then a sync client replaces one picture: the batch leaves
// it alone, its row stays, and the closing message counts it.
void TestBatch::replacedListedPictureStaysListed() {
    QFETCH(QString, operation);
    QFETCH(QString, closing);
    BatchWindow b;
    QVERIFY(b.Ready());
    for (const char* n : {"a.jpg", "b.jpg", "c.png"})
        QVERIFY(WriteFile(b.Pic(QString::fromUtf8(n)), ContentOf(QString::fromUtf8(n))));
    // The list is filled from the folder itself, not with AddPictures, so each row's stamp is
    // taken from the file as it was.
    FillPictureList(b.w);
    QCOMPARE(RowNames(b.w), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                         QStringLiteral("c.png")}));
    // The replacement comes after the list was filled, so the file now at b.jpg is not the one the
    // list measured.
    ChangeFile(b.Pic(QStringLiteral("b.jpg")), Change::Replaced);
    // Keeps the new bytes to show below that no operation touched the replaced file.
    const QByteArray replaced = ReadFile(b.Pic(QStringLiteral("b.jpg")));

    if (operation == QStringLiteral("delete")) {
        b.d.messageAnswers.push_back(ButtonYes);
        b.Run(b.w.controls().单选框1);
    } else if (operation == QStringLiteral("copy")) {
        b.d.folderAnswers.push_back(b.dest);
        b.Run(b.w.controls().单选框2);
    } else if (operation == QStringLiteral("move")) {
        b.d.folderAnswers.push_back(b.dest);
        b.Run(b.w.controls().单选框3);
    } else {
        // A pattern other than the start one, so a rename is visible in the names a and c get.
        SetControlText(b.w.controls().编辑框_改名, U8("新[i]"));
        b.Run(b.w.controls().单选框4);
    }

    // Copy never removes rows, so all three stay. The other operations handle a and c and keep
    // only b.jpg.
    const QStringList left =
        operation == QStringLiteral("copy")
            ? QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.png")}
            : QStringList{QStringLiteral("b.jpg")};
    QCOMPARE(RowNames(b.w), left);
    QCOMPARE(ReadFile(b.Pic(QStringLiteral("b.jpg"))), replaced);
    // The replaced picture must not reach the destination, whether by copy or by move.
    QVERIFY(!QFileInfo::exists(b.Dst(QStringLiteral("b.jpg"))));
    if (closing.isEmpty())
        QCOMPARE(b.d.messages.size(), size_t(1)); // the delete question alone
    else
        QCOMPARE(b.d.messages.back().text, closing);
}

// The class is declared in this .cpp with Q_OBJECT, so its moc output is included at the end for
// the slots to be registered.
YL_TEST_MAIN(TestBatch)
#include "test_batch.moc"

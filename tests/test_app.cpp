/*
 * Tests the main picture-filter window as the program builds it, with its handlers bound. The
 * tests cover the controls' layout and input filtering, the row store behind the list, the preview
 * box, and the command loop that pumps events while keeping the command buttons grey. They also
 * cover the start-up folder argument, folder drops, and the paced filter pass. Most tests build a
 * ProgramWindow, drive it with QTest key and mouse events or with its row and text methods, and
 * read the result back through the same methods or through Qt's accessibility and model
 * interfaces. Tests that would show dialogs first install scripted dialogs, which record messages
 * and answer them. The TestHome member keeps trash, journals and caches out of the real home for
 * every batch run here.
 */
#include <cstdio>
#include <random>

#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/MainWindow.h"
#include "app/PictureRows.h"
#include "app/Startup.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"
#include "picturelist/Scan.h"
#include "support/FileFixtures.h"
#include "support/PaintWatcher.h"
#include "support/PictureFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"
#include "support/Typing.h"

namespace {

// A folder with two pictures and a text file, beside an empty folder, a file, a folder with a
// CJK name and a link into a subfolder; and a folder whose name is not UTF-8.
struct FolderFixture {
    QTemporaryDir dir;
    QString root;

    // Builds the folder tree that startFolder and the drop tests name with "@". pics holds two
    // real pictures and a text file. other is empty. file.txt is a plain file. "图 片" has a CJK
    // name with a space. Each path is made before the file written into it, so mkpath comes first.
    FolderFixture() : root(dir.path()) {
        QDir(root).mkpath(QStringLiteral("pics/sub"));
        QDir(root).mkpath(QStringLiteral("other"));
        QDir(root).mkpath(Q("图 片"));
        WriteFile(root + QStringLiteral("/pics/a.png"), EncodedPicture(3, 2, "PNG", Qt::red));
        WriteFile(root + QStringLiteral("/pics/b.jpg"), EncodedPicture(2, 2, "JPEG", Qt::red));
        WriteFile(root + QStringLiteral("/pics/c.txt"), "no picture");
        WriteFile(root + QStringLiteral("/file.txt"), "no folder");
        // The link sits at the root and points at pics/sub. This lets the "link/.." argument reach
        // the folder above the link's target, pics, and not the root.
        QFile::link(root + QStringLiteral("/pics/sub"), root + QStringLiteral("/link"));
        ::mkdir(NotUtf8().constData(), 0755);
    }
    // QTemporaryDir removes by UTF-8 names only.
    ~FolderFixture() { ::rmdir(NotUtf8().constData()); }

    // Appends the single byte 0xff, which no UTF-8 sequence can hold, to the encoded root. The
    // same bytes serve both to create the folder and to remove it in the destructor.
    QByteArray NotUtf8() const { return QFile::encodeName(root) + "/\xff"; }

    // "@" in a row's text stands for the fixture's folder.
    QString Resolve(const QString& text) const {
        // Every '@' is replaced, not just the first one. With a root of /tmp/abc, the text
        // "@/pics/" becomes "/tmp/abc/pics/"; "-" and texts without '@' come back as they were.
        QString resolved = text;
        return resolved.replace(QLatin1Char('@'), root);
    }
};

// Everything written to a stream that stands for standard error.
class ErrorStream {
public:
    // An anonymous temporary file stands in for standard error. StartFolder writes its messages to
    // get(), and text() reads them back.
    ErrorStream() : file_(std::tmpfile()) {}
    ~ErrorStream() { std::fclose(file_); }
    std::FILE* get() { return file_; }
    // Flushes and rewinds before reading, so every call returns everything written so far from the
    // start, not just what came after the last call. Bytes that are no UTF-8 come back as
    // replacement characters.
    QString text() {
        std::fflush(file_);
        std::rewind(file_);
        QByteArray bytes;
        char buffer[512];
        size_t n;
        // Reads in 512-byte pieces until fread gives 0, at the end of the file.
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(n));
        return QString::fromUtf8(bytes);
    }

private:
    std::FILE* file_;
};

// Column 0 of every row, top to bottom, as QStrings: the file names the list shows, in list order.
QStringList RowNames(const MainWindow& w) {
    QStringList names;
    for (int row = 0; row < w.RowCount(); ++row)
        names << TextToQString(w.GetCellText(row, 0));
    return names;
}

// Drags the URLs onto the window and drops them there; whether the window took the drag and
// the drop, and the action it took them with.
struct DropResult {
    // Whether the enter event was accepted, which is what lets a real drag go on to a drop.
    bool entered;
    bool dropped;
    Qt::DropAction action;
};

// Sends a drag-enter and then a drop straight to the window at its centre, with no move event in
// between. Both events are sent synchronously, so their accepted flags and drop action can be read
// as soon as sendEvent returns. The drop is sent even when the enter was refused, so a window that
// took a drop it had refused on enter would show up as entered false, dropped true.
DropResult DropUrls(MainWindow& w, const QList<QUrl>& urls, Qt::DropActions actions) {
    QMimeData data;
    data.setUrls(urls);
    const QPointF at = QRectF(w.rect()).center();
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void initialControls_data();
    void initialControls();
    void windowSettings();
    void conditionDefaults();
    void radioButtonsAreExclusive();
    void tickingTogglesValueBox_data();
    void tickingTogglesValueBox();
    void typedInputIsFiltered_data();
    void typedInputIsFiltered();
    void keysWithModifiersAreFilteredToo();
    void pastedAndSetTextPassUnfiltered();
    void pathBoxTakesNoTyping();
    void setTextShowsItsStart_data();
    void setTextShowsItsStart();
    void editBoxesHaveNoLengthLimit_data();
    void editBoxesHaveNoLengthLimit();
    void comparisonSignsShowWhole();

    void insertAndRemoveRows();
    void badRowIndexesDoNothing();
    void selectRow();
    void selectRowDoesNotScroll();
    void captionRule_data();
    void captionRule();
    void clickBelowRowsClearsSelection();
    void keyboardMoveDoesNotEmitClick();
    void doubleClickIsOneClick();
    void removingSelectedRowLeavesNoSelection();
    void selectionShowsOnlyWithFocus();
    void rowsMatchAPlainList_data();
    void rowsMatchAPlainList();
    void rowReadsAsNameAndSize();

    void previewPlacement_data();
    void previewPlacement();
    void previewShowsAndClears();
    void previewOfLargeJpegIsDecodedSmall();
    void previewPlaysAnimatedGif();

    void messagesGoThroughDialogs();
    void chosenFolderText_data();
    void chosenFolderText();
    void pumpEventsWithEmptyQueueReturns();
    void nestedCommandsAreIgnoredDuringLoop();
    void closingDuringLoopStopsIt();
    void closingDuringLoopEndsEventLoopWithZero();
    void commandButtonsAreGreyDuringLoop();
    void qtDialogTextsAreChinese();

    void startFolder_data();
    void startFolder();
    void startWithFolderArgument();
    void dropChoosesFolder_data();
    void dropChoosesFolder();
    void dropWhileCommandRunsIsIgnored();

    void pacedPassShowsWhatEveryRowPassShows_data();
    void pacedPassShowsWhatEveryRowPassShows();
    void pacedPassPaintsOnlyTheSelectedRowsPicture();

private:
    TestHome home_; // the trash and journals of the batches run here
};

// One row per control: its object name, its parent's object name, its exact geometry in the
// parent, the text it shows, whether it starts enabled, and its tick state.
void TestApp::initialControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("ticked"); // -1: not a check box or radio button

    struct Row {
        const char* name;
        const char* parent;
        QRect geometry;
        const char* text;
        bool enabled;
        int ticked;
    };
    // A null text (nullptr) means the text is not compared. The width, height and ratio boxes
    // start from the screen size, which conditionDefaults checks. An empty string means the
    // control must show nothing.
    const Row rows[] = {
        {"标签1", "MainWindow", {8, 8, 80, 24}, "图片路径:", true, -1},
        {"编辑框_图片路径", "MainWindow", {64, 9, 448, 20}, "", false, -1},
        {"浏览图片", "MainWindow", {512, 9, 32, 20}, "...", true, -1},
        {"分组框1", "MainWindow", {8, 40, 536, 432}, "图片列表( 0 )", true, -1},
        {"图片列表", "分组框1", {8, 16, 256, 408}, "", true, -1},
        {"图片框1", "分组框1", {272, 16, 256, 160}, "", true, -1},
        {"按钮_重新获取图片列表", "分组框1", {272, 312, 112, 32}, "重新获取图片列表", true, -1},
        {"按钮_筛选图片", "分组框1", {448, 312, 80, 32}, "筛选图片", true, -1},
        {"分组框3", "MainWindow", {280, 224, 256, 120}, "筛选条件", true, -1},
        {"选择框1", "分组框3", {8, 16, 48, 24}, "宽度", true, 1},
        {"选择框2", "分组框3", {8, 40, 48, 24}, "高度", true, 1},
        {"选择框3", "分组框3", {8, 64, 56, 24}, "宽高比", true, 1},
        {"选择框4", "分组框3", {8, 88, 72, 24}, "文件大小", true, 0},
        {"组合框1", "分组框3", {80, 18, 32, 20}, "=", true, -1},
        {"组合框2", "分组框3", {80, 42, 32, 20}, "=", true, -1},
        {"组合框3", "分组框3", {80, 66, 32, 20}, "=", true, -1},
        {"组合框4", "分组框3", {80, 91, 32, 20}, "=", true, -1},
        {"编辑框_宽度", "分组框3", {120, 18, 80, 20}, nullptr, true, -1},
        {"编辑框_高度", "分组框3", {120, 42, 80, 20}, nullptr, true, -1},
        {"编辑框_宽高比", "分组框3", {120, 66, 80, 20}, nullptr, true, -1},
        {"编辑框_文件大小", "分组框3", {120, 91, 80, 20}, "", false, -1},
        {"标签2", "分组框3", {205, 16, 40, 24}, "像素", true, -1},
        {"标签3", "分组框3", {205, 40, 40, 24}, "像素", true, -1},
        {"标签4", "分组框3", {205, 88, 40, 24}, "KB", true, -1},
        {"分组框4", "MainWindow", {280, 392, 256, 72}, "操作", true, -1},
        {"单选框1", "分组框4", {8, 16, 48, 24}, "删除", true, 1},
        {"单选框2", "分组框4", {56, 16, 80, 24}, "复制", true, 0},
        {"单选框3", "分组框4", {104, 16, 48, 24}, "剪切", true, 0},
        {"单选框4", "分组框4", {8, 40, 48, 24}, "改名", true, 0},
        {"编辑框_改名", "分组框4", {56, 42, 88, 20}, "图片[i]", true, -1},
        {"按钮_执行", "分组框4", {168, 22, 80, 32}, "执行", true, -1},
    };
    for (const Row& r : rows)
        QTest::newRow(r.name) << Q(r.name) << Q(r.parent) << r.geometry
                              << (r.text ? Q(r.text) : QString()) << r.enabled << r.ticked;
}

void TestApp::initialControls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(int, ticked);

    // Only built, never shown: geometry, text and enabled state are all set at construction.
    ProgramWindow w;
    QWidget* control = w.findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isEnabled(), enabled);

    QString shown;
    // Reads what the control shows by its kind: a line edit's text, a button's text (check and
    // radio boxes included), a group box's title, a label's text, or a combo box's current item.
    // Anything else leaves shown empty.
    if (auto* e = qobject_cast<QLineEdit*>(control))
        shown = e->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(control))
        shown = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(control))
        shown = g->title();
    else if (auto* l = qobject_cast<QLabel*>(control))
        shown = l->text();
    else if (auto* c = qobject_cast<QComboBox*>(control)) {
        // Each comparison box holds exactly three signs, "=" first and chosen, then ">" and "<".
        shown = c->currentText();
        QCOMPARE(c->count(), 3);
        QCOMPARE(c->itemText(1), Q(">"));
        QCOMPARE(c->itemText(2), Q("<"));
        QCOMPARE(ComboIndex(c), 0);
    }
    // Skips the check for the rows whose text was given as nullptr.
    if (!text.isNull())
        QCOMPARE(shown, text);
    // Only check and radio boxes carry a tick state (0 or 1). For them, IsTicked must match it.
    if (ticked >= 0)
        QCOMPARE(IsTicked(qobject_cast<QAbstractButton*>(control)), ticked == 1);
}

void TestApp::windowSettings() {
    ProgramWindow w;
    QCOMPARE(w.windowTitle(), Q("砚澜图片筛选器 v1.0"));
    // Equal minimum and maximum sizes make the window's size fixed, which goes with having no
    // maximize button.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    // The position follows from the screen size reported by ScreenWidth and ScreenHeight, less
    // fixed amounts, halved.
    QCOMPARE(w.pos(), QPoint((ScreenWidth() - 559) / 2, (ScreenHeight() - 508) / 2));
    QCOMPARE(w.RowCount(), 0);
    QCOMPARE(w.SelectedRow(), -1);
    QVERIFY(!w.controls().图片框1->hasPicture());

    // The list: two columns, single full-row selection, no editing, no sorting.
    QCOMPARE(w.controls().图片列表->columnCount(), 2);
    QCOMPARE(w.controls().图片列表->model()->headerData(0, Qt::Horizontal).toString(), Q("文件名"));
    QCOMPARE(w.controls().图片列表->model()->headerData(1, Qt::Horizontal).toString(),
             Q("大小(KB)"));
    // The name column is 165 pixels wide and the size column 60.
    QCOMPARE(w.controls().图片列表->columnWidth(0), 165);
    QCOMPARE(w.controls().图片列表->columnWidth(1), 60);
    QCOMPARE(w.controls().图片列表->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(w.controls().图片列表->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(w.controls().图片列表->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(w.controls().图片列表->showGrid());
    QVERIFY(!w.controls().图片列表->isSortingEnabled());
}

// The width and height boxes start from the screen size. The ratio box starts from their quotient
// as DoubleToText writes it, so on a 1920 by 1080 screen it holds the text of 1920/1080. The size
// box starts empty.
void TestApp::conditionDefaults() {
    ProgramWindow w;
    QCOMPARE(ControlText(w.controls().编辑框_宽度), IntToText(ScreenWidth()));
    QCOMPARE(ControlText(w.controls().编辑框_高度), IntToText(ScreenHeight()));
    QCOMPARE(ControlText(w.controls().编辑框_宽高比),
             DoubleToText(static_cast<double>(ScreenWidth()) / ScreenHeight()));
    QVERIFY(ControlText(w.controls().编辑框_文件大小).isEmpty());
}

// After each click exactly one of the four operation radios is ticked, the one just clicked: the
// four form one exclusive group.
void TestApp::radioButtonsAreExclusive() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QRadioButton*> radios{w.controls().单选框1, w.controls().单选框2,
                                      w.controls().单选框3, w.controls().单选框4};
    for (QRadioButton* chosen : radios) {
        QTest::mouseClick(chosen, Qt::LeftButton);
        for (QRadioButton* r : radios)
            QCOMPARE(IsTicked(r), r == chosen);
    }
}

void TestApp::tickingTogglesValueBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    QTest::newRow("width") << Q("选择框1") << Q("编辑框_宽度");
    QTest::newRow("height") << Q("选择框2") << Q("编辑框_高度");
    QTest::newRow("ratio") << Q("选择框3") << Q("编辑框_宽高比");
    QTest::newRow("size") << Q("选择框4") << Q("编辑框_文件大小");
}

// Shown, so the mouse clicks reach the check box. Each condition's check box enables its value box
// while ticked. Ticking and unticking twice must bring back the starting state and never touch the
// text.
void TestApp::tickingTogglesValueBox() {
    QFETCH(QString, box);
    QFETCH(QString, value);
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* check = w.findChild<QCheckBox*>(box);
    auto* edit = w.findChild<QLineEdit*>(value);
    const QString before = edit->text();
    const bool wasTicked = check->isChecked();
    QCOMPARE(edit->isEnabled(), wasTicked);

    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(check->isChecked(), !wasTicked);
    QCOMPARE(edit->isEnabled(), !wasTicked);
    QCOMPARE(edit->text(), before);

    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(edit->isEnabled(), wasTicked);
    QCOMPARE(edit->text(), before);
    // The comparison stays usable whatever the tick.
    const QString combo = Q("组合框") + box.right(1);
    QVERIFY(w.findChild<QComboBox*>(combo)->isEnabled());
}

// Integer boxes keep digits and a minus sign; decimal boxes also keep a dot; the rename box keeps
// everything. For "1a.2" in the width box, the letter and the dot are dropped and "12" is left.
void TestApp::typedInputIsFiltered_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("integer digits and minus") << Q("编辑框_宽度") << Q("-12") << Q("-12");
    QTest::newRow("integer drops letters and dot") << Q("编辑框_宽度") << Q("1a.2") << Q("12");
    QTest::newRow("integer drops space") << Q("编辑框_高度") << Q("3 4") << Q("34");
    QTest::newRow("integer drops CJK") << Q("编辑框_高度") << Q("5宽") << Q("5");
    QTest::newRow("decimal takes dot") << Q("编辑框_宽高比") << Q("1.5") << Q("1.5");
    QTest::newRow("decimal drops letters") << Q("编辑框_宽高比") << Q("1e5") << Q("15");
    QTest::newRow("decimal size") << Q("编辑框_文件大小") << Q("-0.5x") << Q("-0.5");
    QTest::newRow("free takes all") << Q("编辑框_改名") << Q("a b.[i]图") << Q("a b.[i]图");
}

// Runs one table row: types the text character by character into the named box, then compares the
// box's text with the expected result.
void TestApp::typedInputIsFiltered() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* edit = w.findChild<QLineEdit*>(box);
    // Enabled first because the size box starts disabled, and cleared so the typed text is all the
    // box holds.
    edit->setEnabled(true);
    edit->clear();
    edit->setFocus();
    // TypeText sends ASCII as key clicks and other characters as key events with text only, so the
    // CJK case goes through the same filter as an input method would.
    TypeText(edit, typed);
    QCOMPARE(edit->text(), expected);
    // Backspace is never filtered.
    QTest::keyClick(edit, Qt::Key_Backspace);
    // One Backspace takes off the last character: "-12" becomes "-1", and for the rename box "a
    // b.[i]图" loses its 图.
    QCOMPARE(edit->text(), expected.left(expected.size() - 1));
}

// Letters typed with Alt, Meta, Control+Alt or Shift are rejected like plain letters. A digit from
// the keypad, which carries KeypadModifier, is still taken.
void TestApp::keysWithModifiersAreFilteredToo() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.controls().编辑框_宽度->clear();
    w.controls().编辑框_宽度->setFocus();
    QTest::keyClick(w.controls().编辑框_宽度, 'a', Qt::AltModifier);
    QTest::keyClick(w.controls().编辑框_宽度, 'b', Qt::MetaModifier);
    QTest::keyClick(w.controls().编辑框_宽度, 'c', Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(w.controls().编辑框_宽度, 'D', Qt::ShiftModifier);
    QCOMPARE(w.controls().编辑框_宽度->text(), QString());
    QTest::keyClick(w.controls().编辑框_宽度, '7', Qt::KeypadModifier);
    QCOMPARE(w.controls().编辑框_宽度->text(), Q("7"));
}

// Text that arrives by paste or from the program is not filtered, unlike typed text.
void TestApp::pastedAndSetTextPassUnfiltered() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.controls().编辑框_宽度->clear();
    QApplication::clipboard()->setText(Q("abc-1.5"));
    w.controls().编辑框_宽度->setFocus();
    QTest::keyClick(w.controls().编辑框_宽度, Qt::Key_V, Qt::ControlModifier);
    // Where the clipboard kept the text, Ctrl+V must have put all of it, letters and dot included,
    // into the integer width box.
    if (QApplication::clipboard()->text() == Q("abc-1.5"))
        QCOMPARE(w.controls().编辑框_宽度->text(), Q("abc-1.5"));
    else
        w.controls().编辑框_宽度->paste(); // platforms without a clipboard: still the paste path
    // SetControlText puts even letters into the decimal ratio box unchanged.
    SetControlText(w.controls().编辑框_宽高比, U8("x-y"));
    QCOMPARE(ControlText(w.controls().编辑框_宽高比), U8("x-y"));
}

// Typing "abc" at the path box leaves it empty. The box either takes no focus or is disabled, and
// either way keys cannot reach it.
void TestApp::pathBoxTakesNoTyping() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::keyClicks(w.controls().编辑框_图片路径, Q("abc"));
    QCOMPARE(w.controls().编辑框_图片路径->text(), QString());
    QCOMPARE(w.controls().编辑框_图片路径->focusPolicy() == Qt::NoFocus ||
                 !w.controls().编辑框_图片路径->isEnabled(),
             true);
}

// Each text is wider than its box, so showing its start takes a scroll to the left.
void TestApp::setTextShowsItsStart_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("ratio of 1366 x 768") << Q("编辑框_宽高比") << Q("1.778645833333");
    QTest::newRow("ratio of 1920 x 1080") << Q("编辑框_宽高比") << Q("1.777777777778");
    QTest::newRow("long width") << Q("编辑框_宽度") << Q("-123456789012345678901234567890");
    QTest::newRow("long folder") << Q("编辑框_图片路径")
                                 << Q("/home/user/图片/2024 年夏天的旅行照片/海边与山里/挑选过的/"
                                      "第二批/给家里人看的/已经改过名字的/");
}

// A text set by the program shows its beginning, as a freshly set edit control does, not the
// end where setting it left the cursor.
void TestApp::setTextShowsItsStart() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    // Shown, so the box has its real width and font when the texts are measured.
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* edit = w.findChild<QLineEdit*>(box);
    // Guards the premise: a text that fit would show its start anyway and prove nothing.
    QVERIFY(edit->fontMetrics().horizontalAdvance(text) > edit->width()); // it does not fit
    SetControlText(edit, TextFromQString(text));
    // Grabbing forces a paint, and the line edit only updates its horizontal scroll while
    // painting, so the cursor rectangle read below is the one a user would see.
    edit->grab(); // the box scrolls its text as it paints
    QCOMPARE(edit->cursorPosition(), 0);
    // With the text scrolled to its start, the cursor at position 0 lies in the left quarter of
    // the box. If the box still showed the end, the cursor rectangle would sit far to the right.
    const int cursorX = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    QVERIFY2(cursorX < edit->width() / 4, qPrintable(QString::number(cursorX)));
    QCOMPARE(ControlText(edit), TextFromQString(text));
}

// For each box, one more character is typed after the long text; the path box gets none because it
// takes no typing.
void TestApp::editBoxesHaveNoLengthLimit_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed"); // one more character typed at the end; empty: none
    QTest::newRow("path") << Q("编辑框_图片路径") << QString();
    QTest::newRow("width") << Q("编辑框_宽度") << Q("7");
    QTest::newRow("height") << Q("编辑框_高度") << Q("7");
    QTest::newRow("ratio") << Q("编辑框_宽高比") << Q(".");
    QTest::newRow("size") << Q("编辑框_文件大小") << Q("7");
    QTest::newRow("rename") << Q("编辑框_改名") << Q("x");
}

void TestApp::editBoxesHaveNoLengthLimit() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* edit = w.findChild<QLineEdit*>(box);
    // Forty thousand "1"s, longer than a line edit keeps by default, must survive SetControlText
    // whole.
    const QString longText(40000,
                           QLatin1Char('1')); // beyond the 32767 a line edit keeps by default
    SetControlText(edit, TextFromQString(longText));
    QCOMPARE(edit->text().size(), longText.size());
    if (typed.isEmpty())
        return;
    // Enabled because the size box starts disabled.
    edit->setEnabled(true);
    edit->setFocus();
    // End moves the cursor behind the 40000 characters, so the typed character is appended there
    // and the box ends up with 40001 characters.
    QTest::keyClick(edit, Qt::Key_End);
    TypeText(edit, typed);
    QCOMPARE(ControlText(edit), TextFromQString(longText + typed));
}

// The drop-down arrow of the 32-pixel comparison boxes leaves the text room for the whole sign.
void TestApp::comparisonSignsShowWhole() {
    // Each comparison box is exactly 32 by 20 pixels, and the style's edit field and arrow must
    // not overlap.
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (QComboBox* combo :
         {w.controls().组合框1, w.controls().组合框2, w.controls().组合框3, w.controls().组合框4}) {
        QCOMPARE(combo->size(), QSize(32, 20));
        // The option is filled from the box itself, so the style lays out the sub-controls as it
        // would when painting this box.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxArrow, combo);
        QVERIFY(!field.intersects(arrow));
        // Every sign, plus two pixels of margin, must fit inside the edit field, so the arrow
        // never covers part of it.
        for (int i = 0; i < combo->count(); ++i)
            QVERIFY2(combo->fontMetrics().horizontalAdvance(combo->itemText(i)) + 2 <=
                         field.width(),
                     qPrintable(combo->itemText(i)));
    }
}

// InsertRow appends and returns the new row's index: 0 for the first, 5 for the sixth. A new row's
// size cell is an empty Text until SetCellText fills it.
void TestApp::insertAndRemoveRows() {
    ProgramWindow w;
    QCOMPARE(w.InsertRow(U8("a.jpg")), 0);
    for (int i = 1; i < 5; ++i)
        w.InsertRow(U8("x"));
    QCOMPARE(w.InsertRow(U8("f.png")), 5);
    QCOMPARE(w.RowCount(), 6);
    w.SetCellText(5, 1, U8("12.35"));
    QCOMPARE(w.GetCellText(5, 0), U8("f.png"));
    QCOMPARE(w.GetCellText(5, 1), U8("12.35"));
    QCOMPARE(w.GetCellText(0, 1), Text());

    // After ClearRows, numbering starts at 0 again. RemoveRow(0) shifts the rest up, so "r1" and
    // "r2" become rows 0 and 1.
    w.ClearRows();
    w.InsertRow(U8("r0"));
    w.InsertRow(U8("r1"));
    w.InsertRow(U8("r2"));
    w.RemoveRow(0);
    QCOMPARE(w.RowCount(), 2);
    QCOMPARE(w.GetCellText(0, 0), U8("r1"));
    QCOMPARE(w.GetCellText(1, 0), U8("r2"));
    w.ClearRows();
    QCOMPARE(w.RowCount(), 0);
}

// Negative rows, rows at or past RowCount, and column 2 of a two-column list are all ignored.
// Reads give an empty Text, writes and removals change nothing, and EnsureRowVisible(7) on two
// rows is harmless.
void TestApp::badRowIndexesDoNothing() {
    ProgramWindow w;
    w.InsertRow(U8("a"));
    w.InsertRow(U8("b"));
    QCOMPARE(w.GetCellText(-1, 0), Text());
    QCOMPARE(w.GetCellText(w.RowCount(), 0), Text());
    QCOMPARE(w.GetCellText(0, 2), Text());
    w.SetCellText(2, 1, U8("x"));
    w.SetCellText(-1, 1, U8("x"));
    w.RemoveRow(2);
    w.RemoveRow(-1);
    w.EnsureRowVisible(7);
    QCOMPARE(w.RowCount(), 2);
    QCOMPARE(w.GetCellText(1, 1), Text());
}

// SelectRow with an index past the last row keeps the current selection, while -1 clears it.
// SelectedRow reports the selection whether or not the list has focus.
void TestApp::selectRow() {
    ProgramWindow w;
    w.InsertRow(U8("a"));
    w.InsertRow(U8("b"));
    w.SelectRow(1);
    QCOMPARE(w.SelectedRow(), 1);
    w.SelectRow(2); // beyond the rows: selection stays
    QCOMPARE(w.SelectedRow(), 1);
    w.SelectRow(0);
    QCOMPARE(w.SelectedRow(), 0);
    QCOMPARE(w.controls().图片列表->selectionModel()->selectedRows().size(), 1);
    w.SelectRow(-1);
    QCOMPARE(w.SelectedRow(), -1);
    // The answer does not depend on focus.
    w.SelectRow(1);
    w.controls().编辑框_改名->setFocus();
    QCOMPARE(w.SelectedRow(), 1);
}

// Two hundred rows overflow the list, so it has a vertical scroll bar. Selecting row 150 leaves
// the scroll at the top; only EnsureRowVisible scrolls until the row's rectangle lies inside the
// viewport.
void TestApp::selectRowDoesNotScroll() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int i = 0; i < 200; ++i)
        w.InsertRow(IntToText(i));
    QScrollBar* bar = w.controls().图片列表->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    w.SelectRow(150);
    QCOMPARE(bar->value(), 0);
    w.EnsureRowVisible(150);
    QVERIFY(bar->value() > 0);
    const QRect rowRect = w.controls().图片列表->visualRowRect(150);
    QVERIFY(w.controls().图片列表->viewport()->rect().contains(rowRect));
    // Inserting keeps the scroll position and the selection.
    const int scrolled = bar->value();
    // The new row goes at the end, below row 150, so neither the scroll value nor the selected
    // index may move.
    w.InsertRow(U8("more"));
    QCOMPARE(bar->value(), scrolled);
    QCOMPARE(w.SelectedRow(), 150);
}

void TestApp::captionRule_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("caption");
    QTest::newRow("0") << 0 << Q("图片列表( 0 )");
    QTest::newRow("1") << 1 << Q("图片列表( 1 )");
    QTest::newRow("120") << 120 << Q("图片列表( 120 )");
}

// One row is inserted and the caption updated before the list is emptied. This way the "0" case
// checks a caption rewritten after ClearRows, not the one the window started with.
void TestApp::captionRule() {
    QFETCH(int, rows);
    QFETCH(QString, caption);
    ProgramWindow w;
    w.InsertRow(U8("x"));
    w.UpdateListCaption();
    w.ClearRows();
    for (int i = 0; i < rows; ++i)
        w.InsertRow(U8("x"));
    w.UpdateListCaption();
    QCOMPARE(w.controls().分组框1->title(), caption);
}

// Shown, so the mouse clicks land on real row rectangles.
void TestApp::clickBelowRowsClearsSelection() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.InsertRow(U8("a"));
    w.InsertRow(U8("b"));
    // The spy counts leftClicked signals, and the lambda reads SelectedRow while the signal is
    // emitted. This proves the selection has already changed when a click handler runs.
    QSignalSpy clicks(w.controls().图片列表, &PictureListView::leftClicked);
    int selectedAtClick = -2;
    connect(w.controls().图片列表, &PictureListView::leftClicked, &w,
            [&] { selectedAtClick = w.SelectedRow(); });

    QWidget* viewport = w.controls().图片列表->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      w.controls().图片列表->visualRowRect(1).center());
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(selectedAtClick, 1);

    // A point five pixels above the viewport's bottom, below both rows. A click there still emits
    // leftClicked, with no row selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() - 5));
    QCOMPARE(clicks.size(), 2);
    QCOMPARE(selectedAtClick, -1);
    QCOMPARE(w.SelectedRow(), -1);

    // A right click is no left click.
    QTest::mouseClick(viewport, Qt::RightButton, {},
                      w.controls().图片列表->visualRowRect(0).center());
    QCOMPARE(clicks.size(), 2);
}

// Moving the selection with the Down key changes the selected row without emitting leftClicked.
// Only a mouse click sends it.
void TestApp::keyboardMoveDoesNotEmitClick() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.InsertRow(U8("a"));
    w.InsertRow(U8("b"));
    w.FocusList();
    w.SelectRow(0);
    QSignalSpy clicks(w.controls().图片列表, &PictureListView::leftClicked);
    QTest::keyClick(w.controls().图片列表, Qt::Key_Down);
    QCOMPARE(w.SelectedRow(), 1);
    QCOMPARE(clicks.size(), 0);
}

// The window system sends a press, a release, a double-click press and a release. The list emits
// leftClicked once for all of it, so a double click does not run the click handler twice.
void TestApp::doubleClickIsOneClick() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.InsertRow(U8("a"));
    QSignalSpy clicks(w.controls().图片列表, &PictureListView::leftClicked);
    const QPoint row = w.controls().图片列表->visualRowRect(0).center();
    // A double click as the window system delivers it: a click, then a double-click press and
    // its release.
    QWidget* viewport = w.controls().图片列表->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, row, viewport->mapToGlobal(row), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, row);
    QCOMPARE(clicks.size(), 1);
}

// Removing the selected row clears the selection instead of passing it to the row that moves up.
// Removing some other row keeps the current selection.
void TestApp::removingSelectedRowLeavesNoSelection() {
    ProgramWindow w;
    for (int i = 0; i < 4; ++i)
        w.InsertRow(IntToText(i));
    w.FocusList();
    w.SelectRow(1);
    w.RemoveRow(1);
    QCOMPARE(w.SelectedRow(), -1);
    QCOMPARE(w.GetCellText(1, 0), U8("2"));
    // Removing another row keeps the selected one selected.
    w.SelectRow(0);
    w.RemoveRow(2);
    QCOMPARE(w.SelectedRow(), 0);
    QCOMPARE(w.RowCount(), 2);
}

// The selected row is drawn highlighted while the list has the keyboard focus, and like any
// other row without it.
void TestApp::selectionShowsOnlyWithFocus() {
    // Activated, so the list can really take the keyboard focus that the highlight depends on.
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.InsertRow(U8("a"));
    w.InsertRow(U8("b"));
    PictureListView* list = w.controls().图片列表;
    // A point in the name column of a row, right of its short text.
    const auto rowColour = [list](int row) {
        const QRect cell = list->visualRowRect(row);
        return list->viewport()->grab().toImage().pixelColor(cell.right() - 10, cell.center().y());
    };
    // Row 1 is never selected, so its colour serves as the unhighlighted reference for both rows.
    const QColor plain = rowColour(1);

    w.FocusList();
    w.SelectRow(0);
    QTRY_VERIFY(list->hasFocus());
    QVERIFY(rowColour(0) != plain);
    QCOMPARE(rowColour(1), plain);

    // Moving the focus to the rename box keeps row 0 selected but draws it plain. Focusing the
    // list again brings the highlight back.
    w.controls().编辑框_改名->setFocus();
    QTRY_VERIFY(!list->hasFocus());
    QCOMPARE(w.SelectedRow(), 0);
    QCOMPARE(rowColour(0), plain);

    w.FocusList();
    QTRY_VERIFY(list->hasFocus());
    QVERIFY(rowColour(0) != plain);
}

// The orders of removals and replacements that rowsMatchAPlainList runs against the row store.
enum class RowChanges {
    WalkRemovesAll,
    WalkRemovesEveryOther,
    BackAndForth,
    LongTextsReplaced,
    EmptiedAndRefilled
};
// Registers the enum with Qt's meta-type system so a QTest data column can hold it.
Q_DECLARE_METATYPE(RowChanges)

void TestApp::rowsMatchAPlainList_data() {
    QTest::addColumn<RowChanges>("changes");
    QTest::newRow("a walk removes every row") << RowChanges::WalkRemovesAll;
    QTest::newRow("a walk removes every other row") << RowChanges::WalkRemovesEveryOther;
    QTest::newRow("removals back and forth") << RowChanges::BackAndForth;
    QTest::newRow("long texts replaced again and again") << RowChanges::LongTextsReplaced;
    QTest::newRow("emptied by removals, then filled again") << RowChanges::EmptiedAndRefilled;
}

// The row store keeps a gap where rows left and drops replaced texts now and then; whatever the
// order of changes, every row reads as in a plain list given the same changes.
void TestApp::rowsMatchAPlainList() {
    QFETCH(RowChanges, changes);
    // One row of the plain list the window is checked against: its name, its size text, and the
    // number stored as the inode of its stamp.
    struct Row {
        Text name;
        Text size;
        std::uint64_t id;
    };
    ProgramWindow w;
    std::vector<Row> plain;
    // A fixed seed, so every run makes the same text lengths and the same choice of rows.
    std::mt19937 random(25);
    std::uint64_t nextId = 1;
    // Appends a row to both the window and the plain list. The name is the id's digits followed by
    // textBytes 'n's. The size is id modulo 997 followed by ".5", so id 1000 gives "3.5". The id
    // also goes into the row's stamp, which checks that stamps move along with their rows.
    const auto insert = [&](int textBytes) {
        const std::uint64_t id = nextId++;
        const Text name = ConcatText(IntToText(int(id)), U8(std::string(size_t(textBytes), 'n')));
        const Text size = ConcatText(IntToText(int(id % 997)), U8(".5"));
        const int row = w.InsertRow(name);
        QCOMPARE(row, int(plain.size()));
        w.SetCellText(row, 1, size);
        fsys::FileStamp stamp;
        stamp.inode = id;
        w.SetRowStamp(row, stamp);
        plain.push_back(Row{name, size, id});
    };
    const auto remove = [&](int row) {
        w.RemoveRow(row);
        plain.erase(plain.begin() + row);
    };
    // Compares the two lists in full: the count in the window and in the model, both cells of
    // every row, and every stamp. A stamp one past the last row must be empty.
    const auto same = [&] {
        QCOMPARE(w.RowCount(), int(plain.size()));
        QCOMPARE(w.controls().图片列表->model()->rowCount(), int(plain.size()));
        for (int row = 0; row < int(plain.size()); ++row) {
            QCOMPARE(w.GetCellText(row, 0), plain[size_t(row)].name);
            QCOMPARE(w.GetCellText(row, 1), plain[size_t(row)].size);
            QVERIFY(w.RowStamp(row).has_value());
            QCOMPARE(w.RowStamp(row)->inode, plain[size_t(row)].id);
        }
        QVERIFY(!w.RowStamp(int(plain.size())).has_value());
    };

    // Only the replacement case starts with long 3000-byte names, so the store holds a lot of text
    // from the start.
    const bool longTexts = changes == RowChanges::LongTextsReplaced;
    for (int i = 0; i < 400; ++i)
        insert(longTexts ? 3000 : int(random() % 20));
    switch (changes) {
    case RowChanges::WalkRemovesAll:
        while (!plain.empty())
            remove(0);
        break;
    case RowChanges::WalkRemovesEveryOther:
        // Even steps remove the row at p, odd steps move p one row on. This removes the original
        // rows 0, 2, 4 and so on, leaving 200 rows. The full check halfway, at step 200, catches a
        // store that is only consistent at the end.
        for (int i = 0, p = 0; i < 400; ++i) {
            if (i % 2 == 0)
                remove(p);
            else
                ++p;
            if (i == 200)
                same();
        }
        break;
    case RowChanges::BackAndForth:
        // Three hundred removals at random rows, with one insertion and a full check every
        // fiftieth step (steps 0, 50, up to 250). That leaves 400 - 300 + 6 = 106 rows.
        for (int i = 0; i < 300; ++i) {
            remove(int(random() % plain.size()));
            if (i % 50 == 0) {
                insert(int(random() % 20));
                same();
            }
        }
        break;
    case RowChanges::LongTextsReplaced:
        // Well over a megabyte of replaced texts, so that the store drops them on the way.
        for (int i = 0; i < 1200; ++i) {
            const int row = int(random() % plain.size());
            plain[size_t(row)].size = U8(std::string(size_t(1000 + i), char('a' + i % 26)));
            w.SetCellText(row, 1, plain[size_t(row)].size);
            if (i % 300 == 0)
                remove(row);
        }
        break;
    case RowChanges::EmptiedAndRefilled:
        for (int i = 0; i < 400; ++i)
            remove(int(plain.size()) - 1 - int(random() % std::min<size_t>(plain.size(), 3)));
        same();
        for (int i = 0; i < 50; ++i)
            insert(int(random() % 20));
        break;
    }
    same();
}

// A screen reader reads a row, from either of its cells, as its name and size.
void TestApp::rowReadsAsNameAndSize() {
    // The accessible text of either cell joins name and size as "name，size KB", while the display
    // data of each cell stays the bare name or size.
    ProgramWindow w;
    w.InsertRow(U8("xx.jpg"));
    w.SetCellText(0, 1, U8("123.45"));
    const QAbstractItemModel* model = w.controls().图片列表->model();
    for (int column : {0, 1})
        QCOMPARE(model->index(0, column).data(Qt::AccessibleTextRole).toString(),
                 Q("xx.jpg，123.45 KB"));
    QCOMPARE(model->index(0, 0).data().toString(), Q("xx.jpg"));
    QCOMPARE(model->index(0, 1).data().toString(), Q("123.45"));

    // The list reads as a table of those cells, also after rows before them have gone.
    w.InsertRow(U8("yy.png"));
    w.SetCellText(1, 1, U8("0.2"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.controls().图片列表);
    QVERIFY(list && list->tableInterface());
    QCOMPARE(list->role(), QAccessible::Table);
    // Two rows give four children, and removing one row must take exactly two. Cells then
    // renumber: the former row 1 is child 1 and reads as before, and no cell is left at row 1.
    QCOMPARE(list->childCount(), 4);
    QCOMPARE(list->tableInterface()->cellAt(1, 0)->text(QAccessible::Name), Q("yy.png，0.2 KB"));
    w.RemoveRow(0);
    QCOMPARE(list->childCount(), 2);
    QAccessibleInterface* cell = list->child(1);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), Q("yy.png，0.2 KB"));
    QCOMPARE(list->indexOfChild(cell), 1);
    QVERIFY(!list->tableInterface()->cellAt(1, 0));
}

// Worked placements in a 254 by 158 area. 100 by 50 fits and sits at ((254-100)/2, (158-50)/2) =
// (77, 54). 508 by 158 is halved to 254 by 79, at y = (158-79)/2 = 39, truncated from 39.5. 508 by
// 632 is quartered to 127 by 158, at x = (254-127)/2 = 63. 3 by 3 sits at (251/2, 155/2) = (125,
// 77).
void TestApp::previewPlacement_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("drawn");
    QTest::newRow("fits, centred") << QSize(100, 50) << QRect(77, 54, 100, 50);
    QTest::newRow("too wide") << QSize(508, 158) << QRect(0, 39, 254, 79);
    QTest::newRow("too tall") << QSize(508, 632) << QRect(63, 0, 127, 158);
    QTest::newRow("exactly the area") << QSize(254, 158) << QRect(0, 0, 254, 158);
    QTest::newRow("one pixel") << QSize(1, 1) << QRect(126, 78, 1, 1);
    QTest::newRow("odd halves truncated") << QSize(3, 3) << QRect(125, 77, 3, 3);
}

void TestApp::previewPlacement() {
    QFETCH(QSize, picture);
    QFETCH(QRect, drawn);
    // First the pure placement function, then the real box: its contents are exactly the 254 by
    // 158 area, and a decoded picture lands on the same rectangle.
    QCOMPARE(PlacePreview(picture.width(), picture.height(), 254, 158), drawn);

    // The box itself offers exactly that drawing area and places a real picture so.
    ProgramWindow w;
    QCOMPARE(w.controls().图片框1->contentsRect().size(), QSize(254, 158));
    w.SetPreviewPicture(EncodedPicture(picture.width(), picture.height(), "PNG"));
    QVERIFY(w.controls().图片框1->hasPicture());
    QCOMPARE(w.controls().图片框1->pictureRect(), drawn);
}

// Each of the five still formats decodes to its 40 by 30 size. A one-frame GIF is shown but not
// animated. Text bytes, an empty array, or a JPEG cut to its first 4 bytes each leave the box
// empty, even after a good picture was shown.
void TestApp::previewShowsAndClears() {
    ProgramWindow w;
    const char* formats[] = {"BMP", "JPEG", "PNG", "ICO", "TIFF"};
    for (const char* format : formats) {
        w.SetPreviewPicture(EncodedPicture(40, 30, format, Qt::red));
        QVERIFY2(w.controls().图片框1->hasPicture(), format);
        QCOMPARE(w.controls().图片框1->pictureSize(), QSize(40, 30));
    }
    w.SetPreviewPicture(TinyGif(1));
    QVERIFY(w.controls().图片框1->hasPicture());
    QVERIFY(!w.controls().图片框1->isAnimated());
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(2, 2));
    w.SetPreviewPicture(QByteArray("just some text, no picture\n"));
    QVERIFY(!w.controls().图片框1->hasPicture());
    w.SetPreviewPicture(EncodedPicture(40, 30, "PNG", Qt::red));
    w.SetPreviewPicture(QByteArray());
    QVERIFY(!w.controls().图片框1->hasPicture());
    // The kind comes from the bytes: a truncated JPEG gives nothing.
    w.SetPreviewPicture(EncodedPicture(40, 30, "JPEG", Qt::red).left(4));
    QVERIFY(!w.controls().图片框1->hasPicture());
}

// The box reports the picture's full 4000 by 3000 size, and places it exactly as PlacePreview
// places those dimensions.
void TestApp::previewOfLargeJpegIsDecodedSmall() {
    ProgramWindow w;
    w.SetPreviewPicture(EncodedPicture(4000, 3000, "JPEG", Qt::red));
    QVERIFY(w.controls().图片框1->hasPicture());
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(4000, 3000));
    QCOMPARE(w.controls().图片框1->pictureRect(), PlacePreview(4000, 3000, 254, 158));
}

// A two-frame GIF plays. At 2 by 2 it is centred at ((254-2)/2, (158-2)/2) = (126, 78), and
// clearing the box stops the animation.
void TestApp::previewPlaysAnimatedGif() {
    ProgramWindow w;
    w.SetPreviewPicture(TinyGif(2));
    QVERIFY(w.controls().图片框1->hasPicture());
    QVERIFY(w.controls().图片框1->isAnimated());
    QCOMPARE(w.controls().图片框1->pictureRect(), QRect(126, 78, 2, 2));
    w.SetPreviewPicture(QByteArray());
    QVERIFY(!w.controls().图片框1->isAnimated());
}

// Message boxes go through the scripted dialogs, which take their answers from messageAnswers in
// order. Once those are used up, the error box answers Ok. Each message is recorded with its text,
// caption and flags as passed.
void TestApp::messagesGoThroughDialogs() {
    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    dialogs.messageAnswers = {ButtonYes, ButtonNo};
    QCOMPARE(w.ShowMessage(U8("删吗？"), FlagsQuestion, U8("核对")), int(ButtonYes));
    QCOMPARE(w.ShowMessage(U8("删吗？"), FlagsQuestion, U8("核对")), int(ButtonNo));
    QCOMPARE(w.ShowMessage(U8("错了"), FlagsError, U8("错误")), int(ButtonOk));
    QCOMPARE(dialogs.messages.size(), size_t(3));
    QCOMPARE(dialogs.messages[0].text, Q("删吗？"));
    QCOMPARE(dialogs.messages[0].flags, 36);
    QCOMPARE(dialogs.messages[2].caption, Q("错误"));
    QCOMPARE(dialogs.messages[2].flags, 16);
}

// Cancel, shown as a null string, gives no text. Root, CJK and emoji names come back unchanged. A
// name whose 0xff byte was decoded to a replacement character gives no text either.
void TestApp::chosenFolderText_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("text");
    QTest::newRow("cancel") << QString() << QString();
    QTest::newRow("root") << Q("/") << Q("/");
    QTest::newRow("CJK and emoji") << Q("/home/u/图片😀") << Q("/home/u/图片😀");
    QTest::newRow("name not valid UTF-8") << QString::fromUtf8("/tmp/a\xff") << QString();
}

void TestApp::chosenFolderText() {
    QFETCH(QString, chosen);
    QFETCH(QString, text);
    QCOMPARE(TextToQString(ChosenFolderText(chosen)), text);
}

// With nothing queued, PumpEvents returns true right away while the window is open; 100 calls must
// take well under five seconds.
void TestApp::pumpEventsWithEmptyQueueReturns() {
    ProgramWindow w;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 100; ++i)
        QVERIFY(w.PumpEvents());
    QVERIFY(timer.elapsed() < 5000); // returns without waiting for events
}

void TestApp::nestedCommandsAreIgnoredDuringLoop() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    InstallScriptedDialogs(w);
    int nestedRuns = 0;
    // The probe button is bound as a command, whose handler would clear the rows. A separate plain
    // connection counts the clicks that reach it, whether or not the command runs.
    QPushButton probe(&w);
    w.BindCommand(&probe, [](MainWindow& win) { win.ClearRows(); });
    connect(&probe, &QPushButton::clicked, &w, [&] { ++nestedRuns; });

    // Five rows, so the loop below can select each one and the row count shows whether the probe's
    // command ran.
    for (int i = 0; i < 5; ++i)
        w.InsertRow(IntToText(i));
    int iterations = 0;
    // Everything below runs inside a command. At step 2 a zero-delay timer queues clicks on the
    // probe, on the four command buttons, on row 4, and a Down key. The next PumpEvents delivers
    // them.
    w.RunCommand([&] {
        for (int i = 0; i < 5; ++i) {
            w.FocusList();
            w.SelectRow(i);
            if (i == 2) {
                // The user clicks other commands and another row while the loop runs.
                QTimer::singleShot(0, &w, [&] {
                    QTest::mouseClick(&probe, Qt::LeftButton);
                    QTest::mouseClick(w.controls().按钮_重新获取图片列表, Qt::LeftButton);
                    QTest::mouseClick(w.controls().按钮_执行, Qt::LeftButton);
                    QTest::mouseClick(w.controls().按钮_筛选图片, Qt::LeftButton);
                    QTest::mouseClick(w.controls().浏览图片, Qt::LeftButton);
                    QTest::mouseClick(w.controls().图片列表->viewport(), Qt::LeftButton, {},
                                      w.controls().图片列表->visualRowRect(4).center());
                    QTest::keyClick(w.controls().图片列表, Qt::Key_Down);
                });
            }
            // PumpEvents processes the queued input while the command runs. The selected row must
            // still be the one the loop chose, so neither the click on row 4 nor the Down key
            // moved it.
            QVERIFY(w.PumpEvents());
            QCOMPARE(w.SelectedRow(), i);
            ++iterations;
        }
    });
    QCOMPARE(iterations, 5);
    QCOMPARE(nestedRuns, 1);   // the click arrived ...
    QCOMPARE(w.RowCount(), 5); // ... but its command did not run
    // After the loop the same command runs again.
    QTest::mouseClick(&probe, Qt::LeftButton);
    QCOMPARE(w.RowCount(), 0);
}

// The close is queued at step 3, and the PumpEvents of that same step processes it and returns
// false. The loop therefore counts exactly 4 operations before it stops.
void TestApp::closingDuringLoopStopsIt() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int operations = 0;
    bool stoppedByClose = false;
    w.RunCommand([&] {
        for (int i = 0; i < 1000; ++i) {
            ++operations; // stands for one file operation
            if (i == 3)
                QTimer::singleShot(0, &w, [&] { w.close(); });
            if (!w.PumpEvents()) {
                stoppedByClose = true;
                return;
            }
        }
    });
    QVERIFY(stoppedByClose);
    QCOMPARE(operations, 4);
    QVERIFY(w.IsClosed());
    QVERIFY(!w.isVisible());
    // Once closed, no command runs any more.
    bool ran = false;
    // A closed window refuses new commands: the body passed to RunCommand is never called.
    w.RunCommand([&] { ran = true; });
    QVERIFY(!ran);
}

// As at start-up: the window runs in the application's event loop; closing it inside a loop
// stops the loop, and the event loop then ends with 0.
void TestApp::closingDuringLoopEndsEventLoopWithZero() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int operations = 0;
    // The command starts from a timer, so it runs inside QApplication::exec as a real command
    // would. The close is queued at step 2 and ends the command after 3 operations; exec must then
    // return 0.
    QTimer::singleShot(0, &w, [&] {
        w.RunCommand([&] {
            for (int i = 0; i < 1000; ++i) {
                ++operations;
                if (i == 2)
                    QTimer::singleShot(0, &w, [&] { w.close(); });
                if (!w.PumpEvents())
                    return;
            }
        });
    });
    // Without this timer, a close that failed to end the event loop would hang the test. With it,
    // exec returns 1 after ten seconds and the comparison fails instead.
    QTimer neverHang; // ends the event loop with 1 should the close not end it
    neverHang.setSingleShot(true);
    connect(&neverHang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    neverHang.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(operations, 3);
}

// While a loop lets events in, the command buttons are greyed and a click on them does
// nothing; the other controls stay as they are. Afterwards all is as before, the focus too.
void TestApp::commandButtonsAreGreyDuringLoop() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    InstallScriptedDialogs(w);
    const QList<QPushButton*> commands{w.controls().浏览图片, w.controls().按钮_重新获取图片列表,
                                       w.controls().按钮_筛选图片, w.controls().按钮_执行};
    const QList<QWidget*> others{w.controls().选择框1,     w.controls().选择框4,
                                 w.controls().组合框1,     w.controls().单选框2,
                                 w.controls().编辑框_宽度, w.controls().编辑框_改名,
                                 w.controls().图片列表};
    for (int i = 0; i < 3; ++i)
        w.InsertRow(IntToText(i));
    QSignalSpy clicks(w.controls().按钮_筛选图片, &QPushButton::clicked);
    // The focus is put on a command button that will be greyed, to check that it comes back after
    // the loop.
    w.controls().按钮_重新获取图片列表->setFocus();

    int greyedRounds = 0;
    // In each of three rounds, after pumping events, all four command buttons must be disabled.
    // The seven other controls stay enabled, and the click on the filter button emits nothing.
    w.RunCommand([&] {
        for (int i = 0; i < 3; ++i) {
            QVERIFY(w.PumpEvents());
            bool allGrey = true;
            for (QPushButton* b : commands)
                allGrey = allGrey && !b->isEnabled();
            for (QWidget* other : others)
                QVERIFY2(other->isEnabled(), qPrintable(other->objectName()));
            QTest::mouseClick(w.controls().按钮_筛选图片, Qt::LeftButton);
            greyedRounds += allGrey ? 1 : 0;
        }
    });
    QCOMPARE(greyedRounds, 3);
    QCOMPARE(clicks.size(), 0);
    for (QPushButton* b : commands)
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    // After the loop every command button is enabled again, the focus is back on the button that
    // held it, and the rows are untouched.
    QCOMPARE(w.focusWidget(), w.controls().按钮_重新获取图片列表);
    QCOMPARE(w.RowCount(), 3);

    // A click after the loop is a click again.
    QTest::mouseClick(w.controls().按钮_筛选图片, Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
}

// Qt's own texts in the message boxes and the folder dialog are Chinese, whatever the locale.
void TestApp::qtDialogTextsAreChinese() {
    // Loads the program's Qt translations, then checks Qt's own strings. The standard button texts
    // start with their Chinese words (a shortcut may follow), and file-dialog strings are looked
    // up by their English source texts and contexts.
    QVERIFY(InstallQtTranslations());
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
    QVERIFY2(box.button(QMessageBox::Yes)->text().startsWith(Q("是")),
             qPrintable(box.button(QMessageBox::Yes)->text()));
    QVERIFY(box.button(QMessageBox::No)->text().startsWith(Q("否")));
    QVERIFY(box.button(QMessageBox::Ok)->text().startsWith(Q("确定")));
    QCOMPARE(QFileDialog::tr("Directory:"), Q("目录："));
    const char* notFound =
        "%1\nDirectory not found.\nPlease verify the correct directory name was given.";
    QVERIFY(QFileDialog::tr(notFound).contains(Q("目录未找到")));
    QCOMPARE(
        QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
        Q("文件夹"));
}

// The folder the arguments name, and what standard error says. "-" for no folder.
void TestApp::startFolder_data() {
    // Each row gives the arguments as raw bytes and the folder expected ("-" for none), with '@'
    // standing for the fixture's root. It also gives text standard error must contain, and the
    // start directory; an empty start stands for a start directory that no longer exists.
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("no argument") << QByteArrayList{} << "-"
                                 << "" << QByteArray("@");
    QTest::newRow("relative") << QByteArrayList{"pics"} << "@/pics"
                              << "" << QByteArray("@");
    QTest::newRow("dot steps, doubled and trailing slashes")
        << QByteArrayList{"./pics//sub/./"} << "@/pics/sub"
        << "" << QByteArray("@");
    QTest::newRow("up steps") << QByteArrayList{"pics/sub/../.."} << "@"
                              << "" << QByteArray("@");
    QTest::newRow("the start folder") << QByteArrayList{"."} << "@"
                                      << "" << QByteArray("@");
    QTest::newRow("absolute") << QByteArrayList{"@/other"} << "@/other"
                              << "" << QByteArray("@");
    QTest::newRow("root") << QByteArrayList{"/"} << "/"
                          << "" << QByteArray("@");
    // ".." above the root stays at the root, as the file system resolves it.
    QTest::newRow("above the root stays there") << QByteArrayList{"/../.."} << "/"
                                                << "" << QByteArray("@");
    QTest::newRow("CJK name with a space")
        << QByteArrayList{"图 片"} << Q("@/图 片") << "" << QByteArray("@");
    // The link's ".." is the folder above its target; dropping both steps would name another.
    QTest::newRow("up step after a link") << QByteArrayList{"link/.."} << "@/link/.."
                                          << "" << QByteArray("@");
    QTest::newRow("a file") << QByteArrayList{"file.txt"} << "-"
                            << Q("picture-filter: 不是文件夹：file.txt\n") << QByteArray("@");
    QTest::newRow("missing") << QByteArrayList{"gone"} << "-"
                             << Q("picture-filter: 文件夹不存在：gone\n") << QByteArray("@");
    QTest::newRow("a picture file")
        << QByteArrayList{"pics/a.png"} << "-" << Q("picture-filter: 不是文件夹：pics/a.png\n")
        << QByteArray("@");
    QTest::newRow("empty") << QByteArrayList{""} << "-"
                           << Q("picture-filter: 文件夹的名字是空的：\n") << QByteArray("@");
    // This expected text has no program-name prefix; the check only needs standard error to
    // contain it.
    QTest::newRow("name not UTF-8") << QByteArrayList{"\xff"} << "-"
                                    << Q("文件夹的名字不是 UTF-8，无法打开") << QByteArray("@");
    // The escape and bell bytes of the argument come out as "?" on standard error, so the argument
    // cannot send control sequences to a terminal.
    QTest::newRow("control characters are not sent to the terminal")
        << QByteArrayList{"x\x1b]0;t\x07"} << "-" << Q("文件夹不存在：x?]0;t?\n")
        << QByteArray("@");
    QTest::newRow("a second argument is ignored")
        << QByteArrayList{"pics", "other"} << "@/pics"
        << Q("picture-filter: 只打开一个文件夹，略过多余的参数：other\n") << QByteArray("@");
    // The directory the program was started in was removed meanwhile.
    QTest::newRow("relative, without the start directory")
        << QByteArrayList{"pics"} << "-"
        << Q("picture-filter: 找不到启动时所在的目录，无法打开相对路径：pics\n") << QByteArray();
    QTest::newRow("absolute, without the start directory") << QByteArrayList{"@/pics"} << "@/pics"
                                                           << "" << QByteArray();
}

// Runs one table row: puts the fixture's root in for '@', calls StartFolder with the arguments and
// start directory, and compares the folder found and what it wrote to standard error.
void TestApp::startFolder() {
    QFETCH(QByteArrayList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    QFETCH(QByteArray, start);
    FolderFixture fixture;
    // The arguments' bytes as they are, not UTF-8 ones too.
    std::vector<std::string> args;
    // Each argument is a copy, so replace fills in the root without changing the fetched list. The
    // bytes pass as they are, so the 0xff and control-byte cases reach StartFolder unchanged.
    for (QByteArray argument : arguments)
        args.push_back(argument.replace('@', QFile::encodeName(fixture.root)).toStdString());
    ErrorStream err;
    const std::optional<Text> found = StartFolder(
        args, start.replace('@', QFile::encodeName(fixture.root)).toStdString(), err.get());
    // No folder reads as "-", the same marker the data uses, so Resolve leaves it alone and the
    // two compare.
    QCOMPARE(found ? TextToQString(*found) : QStringLiteral("-"), fixture.Resolve(folder));
    // An empty expected error means standard error must stay empty; otherwise it only has to
    // contain the expected text.
    if (error.isEmpty())
        QCOMPARE(err.text(), QString());
    else
        QVERIFY2(err.text().contains(error), qPrintable(err.text()));
}

// As the program starts with a folder argument: the folder is chosen once the event loop runs,
// as with "...", and nothing else is asked.
void TestApp::startWithFolderArgument() {
    // The folder is opened after the event loop runs again, so the path and caption are awaited
    // with QTRY. The path gains a trailing slash and the list keeps the two pictures, without
    // c.txt.
    FolderFixture fixture;
    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ErrorStream err;
    const std::optional<Text> folder =
        StartFolder({"pics"}, QFile::encodeName(fixture.root).toStdString(), err.get());
    QVERIFY(folder);
    OpenStartFolder(w, *folder);
    QTRY_COMPARE(w.controls().编辑框_图片路径->text(), fixture.root + QStringLiteral("/pics/"));
    QTRY_COMPARE(w.controls().分组框1->title(), Q("图片列表( 2 )"));
    QCOMPARE(RowNames(w), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.jpg")}));
    QCOMPARE(TextToQString(w.GetCellText(0, 1)),
             TextToQString(
                 PictureSizeText(TextFromQString(fixture.root + QStringLiteral("/pics/a.png")))));
    // A start folder opens without the folder dialog and without any message, and standard error
    // stays empty.
    QVERIFY(dialogs.browseTitles.empty());
    QVERIFY(dialogs.messages.empty());
    QCOMPARE(err.text(), QString());
}

// What a drop onto the window chooses, with the list before it showing "@/other/" (empty).
// "-" as the folder: the drop leaves the window as it was.
void TestApp::dropChoosesFolder_data() {
    // Each row gives the dropped URLs with '@' for the root, the actions the drag offers, whether
    // the window takes it, and the action it takes. It also gives the folder then shown ("-" for
    // unchanged) and the rows listed.
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<int>("actions");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("rows");
    const int copy = Qt::CopyAction;
    const int copyMove = Qt::CopyAction | Qt::MoveAction;
    const QStringList pictures{QStringLiteral("a.png"), QStringLiteral("b.jpg")};
    QTest::newRow("folder") << QStringList{QStringLiteral("file://@/pics")} << copyMove << true
                            << copy << "@/pics/" << pictures;
    QTest::newRow("folder with trailing slash") << QStringList{QStringLiteral("file://@/pics/")}
                                                << copy << true << copy << "@/pics/" << pictures;
    QTest::newRow("picture file: its folder") << QStringList{QStringLiteral("file://@/pics/b.jpg")}
                                              << copyMove << true << copy << "@/pics/" << pictures;
    QTest::newRow("other files: their folder")
        << QStringList{QStringLiteral("file://@/pics/c.txt"), QStringLiteral("file://@/file.txt")}
        << copyMove << true << copy << "@/pics/" << pictures;
    QTest::newRow("CJK name, percent-encoded")
        << QStringList{QUrl::fromLocalFile(Q("@/图 片")).toString(QUrl::FullyEncoded)} << copy
        << true << copy << Q("@/图 片/") << QStringList{};
    QTest::newRow("web address first, then a folder")
        << QStringList{QStringLiteral("https://example.org/x.png"), QStringLiteral("file://@/pics")}
        << copy << true << copy << "@/pics/" << pictures;
    // A drag that offers only a link is still taken, with the link action.
    QTest::newRow("link only offered")
        << QStringList{QStringLiteral("file://@/pics")} << int(Qt::LinkAction) << true
        << int(Qt::LinkAction) << "@/pics/" << pictures;
    // A program offering only a move could delete what it dragged once the drop is taken.
    QTest::newRow("move only offered") << QStringList{QStringLiteral("file://@/pics")}
                                       << int(Qt::MoveAction) << false << 0 << "-" << QStringList{};
    QTest::newRow("web address only") << QStringList{QStringLiteral("https://example.org/pics/")}
                                      << copy << false << 0 << "-" << QStringList{};
    QTest::newRow("file on another host") << QStringList{QStringLiteral("file://elsewhere/@/pics")}
                                          << copy << false << 0 << "-" << QStringList{};
    // A missing file or a name that is no UTF-8 is still taken as a drop, but chooses nothing and
    // leaves the window showing "@/other/".
    QTest::newRow("vanished file") << QStringList{QStringLiteral("file://@/pics/gone.png")} << copy
                                   << true << copy << "-" << QStringList{};
    QTest::newRow("name not UTF-8") << QStringList{QStringLiteral("file://@/%FF")} << copy << true
                                    << copy << "-" << QStringList{};
}

void TestApp::dropChoosesFolder() {
    QFETCH(QStringList, urls);
    QFETCH(int, actions);
    QFETCH(bool, accepted);
    QFETCH(int, action);
    QFETCH(QString, folder);
    QFETCH(QStringList, rows);
    FolderFixture fixture;
    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // An empty folder is chosen first, so a drop that chooses nothing can be told apart by the
    // path still showing "@/other/" with no rows.
    UsePictureFolder(w, TextFromQString(fixture.root + QStringLiteral("/other")));
    QSignalSpy drops(&w, &MainWindow::pathsDropped);

    QList<QUrl> dropped;
    for (const QString& url : urls)
        dropped << QUrl(fixture.Resolve(url));
    const DropResult result = DropUrls(w, dropped, Qt::DropActions(actions));
    QCOMPARE(result.entered, accepted);
    QCOMPARE(result.dropped, accepted);
    if (accepted)
        QCOMPARE(int(result.action), action);
    // pathsDropped follows once the drop event has returned, so it is awaited. The processEvents
    // after it makes sure no second signal is still queued.
    if (accepted) // the choice follows once the drop is over
        QTRY_COMPARE(drops.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(drops.size(), accepted ? 1 : 0);
    if (folder == QStringLiteral("-")) {
        QCOMPARE(w.controls().编辑框_图片路径->text(), fixture.root + QStringLiteral("/other/"));
        QCOMPARE(w.RowCount(), 0);
        return;
    }
    // The new folder is read after the list is refilled. The caption counts the rows the drop
    // left, for example "图片列表( 2 )" for pics.
    QTRY_COMPARE(w.controls().编辑框_图片路径->text(), fixture.Resolve(folder));
    QCOMPARE(RowNames(w), rows);
    QCOMPARE(w.controls().分组框1->title(), Q("图片列表( %1 )").arg(rows.size()));
}

// While a command runs (its buttons grey), the window takes no drop; afterwards it does.
void TestApp::dropWhileCommandRunsIsIgnored() {
    FolderFixture fixture;
    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy drops(&w, &MainWindow::pathsDropped);
    const QList<QUrl> pics{QUrl::fromLocalFile(fixture.root + QStringLiteral("/pics"))};
    // Zero-initialised, so a failure before DropUrls runs inside the command still leaves readable
    // flags.
    DropResult during{};
    w.RunCommand([&] {
        QVERIFY(w.PumpEvents());
        // The grey browse button shows the command is really running when the drop arrives. The
        // window must then refuse both the enter and the drop, and emit nothing even once the loop
        // is over.
        QVERIFY(!w.controls().浏览图片->isEnabled());
        during = DropUrls(w, pics, Qt::CopyAction);
        QVERIFY(w.PumpEvents());
    });
    QCoreApplication::processEvents();
    QVERIFY(!during.entered);
    QVERIFY(!during.dropped);
    QCOMPARE(drops.size(), 0);
    QCOMPARE(w.controls().编辑框_图片路径->text(), QString());
    QCOMPARE(w.RowCount(), 0);

    // The same drop after the command is taken, and lists pics' two pictures.
    const DropResult after = DropUrls(w, pics, Qt::CopyAction);
    QVERIFY(after.dropped);
    QTRY_COMPARE(w.controls().编辑框_图片路径->text(), fixture.root + QStringLiteral("/pics/"));
    QTRY_COMPARE(w.RowCount(), 2);
}

namespace {

// A picture whose pixels and size both tell it from its neighbours.
QByteArray PatternPicture(int w, int h, int seed, const char* format) {
    // Red depends on x and the seed, green on y and the seed, blue on the seed alone. For seed 2,
    // the pixel at (0, 0) is (62, 34, 2). Neighbouring seeds therefore give different pixels as
    // well as different sizes.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed * 31) & 255, (y * 5 + seed * 17) & 255, seed));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encodes in the named format into the byte array; a failed save leaves it empty.
    image.save(&buffer, format);
    return bytes;
}

// What the pass over a folder leaves the user: rows, caption, messages, selection and what the
// preview box shows, to the pixel, with what it tells assistive tools.
struct PassEnd {
    // Everything a user could see or hear after the pass, compared field by field between the two
    // runs.
    QStringList names;
    QString caption;
    QStringList messages;
    int selected = -1;
    bool hasPicture = false;
    QSize pictureSize;
    QImage preview;
    QString spoken;
    // The defaulted comparison covers every field, the preview image pixel by pixel included.
    bool operator==(const PassEnd&) const = default;
};

// The window lists the folder, the width condition is set, and the pass runs with the steps
// given; `closeAtOnce` closes the window during the pass's first waiting events.
PassEnd RunPassOver(const QString& folder, int comparison, const QString& width,
                    const FilterPassSteps& steps, bool closeAtOnce, int* shown = nullptr) {
    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    // Sized to the client size the program uses, so both runs paint the preview at the same size.
    w.resize(MainWindow::kClientWidth, MainWindow::kClientHeight);
    w.show();
    // A window that never appears gives an empty result; its null preview fails the check that
    // follows in the caller.
    if (!QTest::qWaitForWindowExposed(&w))
        return {};
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(folder + QStringLiteral("/")));
    // The list is filled inside a command, as the refill button would do, so the pass starts from
    // the full folder.
    w.RunCommand([&] { FillPictureList(w); });
    // Only the width condition stays ticked, so which rows leave depends on the width and the
    // comparison alone.
    for (QCheckBox* box : {w.controls().选择框2, w.controls().选择框3, w.controls().选择框4})
        box->setChecked(false);
    w.controls().选择框1->setChecked(true);
    w.controls().组合框1->setCurrentIndex(comparison);
    SetControlText(w.controls().编辑框_宽度, TextFromQString(width));
    // A copy of the steps whose show step counts its calls and then calls the original show. This
    // lets the caller see how many previews were actually decoded.
    FilterPassSteps counted = steps;
    counted.show = [&](MainWindow& win, const PreparedPicture& picture) {
        if (shown)
            ++*shown;
        steps.show(win, picture);
    };
    // Queued before the pass starts, so the first events the pass lets in close the window.
    if (closeAtOnce)
        QTimer::singleShot(0, &w, [&w] { w.close(); });
    w.RunCommand([&] { RunFilterPassWith(w, counted); });
    PassEnd end;
    end.names = RowNames(w);
    end.caption = w.controls().分组框1->title();
    for (const auto& m : dialogs.messages)
        end.messages << m.text;
    end.selected = w.SelectedRow();
    end.hasPicture = w.controls().图片框1->hasPicture();
    end.pictureSize = w.controls().图片框1->pictureSize();
    // The box as drawn after the pass, pixel for pixel.
    end.preview = w.controls().图片框1->grab().toImage();
    end.spoken = w.controls().图片框1->accessibleDescription();
    return end;
}

// A folder of many small pictures of several formats, each of its own size, with damaged and
// foreign files among them; `lastFile` is the content of the file listed last.
void MakePassFolder(const QString& folder, const QByteArray& lastFile) {
    const char* formats[] = {"PNG", "JPG", "BMP"};
    // 240 pictures named p0000 to p0239, in PNG, JPG and BMP in turn. Each is 40 + i by 30 + i %
    // 50 pixels. Those with i % 37 == 5 (5, 42, 79 and so on) are cut in half, and those with i %
    // 41 == 7 (7, 48, 89 and so on) hold text instead.
    for (int i = 0; i < 240; ++i) {
        const QString name = QString(QStringLiteral("p%1")).arg(i, 4, 10, QLatin1Char('0'));
        const char* format = formats[i % 3];
        const QByteArray bytes = PatternPicture(40 + i, 30 + i % 50, i, format);
        const QString path = folder + QStringLiteral("/") + name + QStringLiteral(".") +
                             QString::fromLatin1(format).toLower();
        if (i % 37 == 5)
            WriteFile(path, bytes.left(bytes.size() / 2)); // cut short
        else if (i % 41 == 7)
            WriteFile(path, "no picture in here");
        else
            WriteFile(path, bytes);
    }
    // "z-last.png" sorts after every "p" name and ends the list, which gives 241 files in all.
    WriteFile(folder + QStringLiteral("/z-last.png"), lastFile);
}

} // namespace

// Registers PassEnd with Qt's meta-type system.
Q_DECLARE_METATYPE(PassEnd)

void TestApp::pacedPassShowsWhatEveryRowPassShows_data() {
    // The widths run from 40 to 279. Against "≥ 150", the pictures from p0110 on pass the width
    // condition; against "≥ 100000" none do, and against "≤ 100000" all do. The last file varies
    // between a 300 by 120 picture, a third of it, and plain text.
    QTest::addColumn<int>("comparison");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QByteArray>("lastFile");
    QTest::addColumn<bool>("closeAtOnce");
    const QByteArray last = PatternPicture(300, 120, 99, "PNG");
    // The comparisons as the combo lists them: 0 "=", 1 "≥", 2 "≤".
    QTest::newRow("some rows leave") << 1 << "150" << last << false;
    QTest::newRow("every row leaves") << 1 << "100000" << last << false;
    QTest::newRow("every row stays") << 2 << "100000" << last << false;
    QTest::newRow("last file cut short") << 1 << "150" << last.left(last.size() / 3) << false;
    QTest::newRow("last file no picture") << 2 << "100000" << QByteArray("text") << false;
    QTest::newRow("closed during the pass") << 1 << "150" << last << true;
}

// Decoding previews only for the rows a repaint shows leaves exactly what previewing every row
// leaves: the same rows, caption, messages, selection and picture in the box.
void TestApp::pacedPassShowsWhatEveryRowPassShows() {
    QFETCH(int, comparison);
    QFETCH(QString, width);
    QFETCH(QByteArray, lastFile);
    QFETCH(bool, closeAtOnce);
    QTemporaryDir dir;
    MakePassFolder(dir.path(), lastFile);

    // The same folder and condition run twice: once with the steps that preview every row, once
    // with the paced steps that decode only some previews. Everything visible at the end must
    // match.
    const PassEnd everyRow =
        RunPassOver(dir.path(), comparison, width, FilterPassSteps::Real(), closeAtOnce);
    int shown = 0;
    const PassEnd paced =
        RunPassOver(dir.path(), comparison, width, FilterPassSteps::Paced(), closeAtOnce, &shown);
    // Guards against two empty results comparing equal when the window never appeared.
    QVERIFY(!everyRow.preview.isNull());
    QCOMPARE(paced.names, everyRow.names);
    QCOMPARE(paced.caption, everyRow.caption);
    QCOMPARE(paced.messages, everyRow.messages);
    QCOMPARE(paced.selected, everyRow.selected);
    // The paced pass decodes at least one preview unless the window was closed before any could be
    // shown.
    QVERIFY(shown >= 1 || closeAtOnce);
    // A closed window is gone from the screen: what its preview box holds is seen by nobody.
    if (closeAtOnce)
        return;
    QCOMPARE(paced.hasPicture, everyRow.hasPicture);
    QCOMPARE(paced.pictureSize, everyRow.pictureSize);
    QCOMPARE(paced.spoken, everyRow.spoken);
    QVERIFY(paced.preview == everyRow.preview);
    qInfo("paced pass: %d of 241 previews decoded", shown);
}

// The previews left out are never seen: whenever the box is painted during the pass, it holds
// the picture of the row selected at that moment.
void TestApp::pacedPassPaintsOnlyTheSelectedRowsPicture() {
    // 400 PNGs, each 20 + i by 10 + i % 97 pixels, so every name maps to its own size.
    QTemporaryDir dir;
    QMap<QString, QSize> sizes;
    for (int i = 0; i < 400; ++i) {
        const QString name = QString(QStringLiteral("p%1.png")).arg(i, 4, 10, QLatin1Char('0'));
        const QSize size(20 + i, 10 + i % 97);
        WriteFile(dir.filePath(name), PatternPicture(size.width(), size.height(), i, "PNG"));
        sizes[name] = size;
    }
    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(dir.path() + QStringLiteral("/")));
    w.RunCommand([&] { FillPictureList(w); });
    QCOMPARE(w.RowCount(), 400);
    for (QCheckBox* box : {w.controls().选择框2, w.controls().选择框3, w.controls().选择框4})
        box->setChecked(false);
    w.controls().选择框1->setChecked(true);
    w.controls().组合框1->setCurrentIndex(1);
    // Widths run from 20 to 419. With "≥ 200", the 180 pictures narrower than 200 leave and 220
    // stay: 400 - 180.
    SetControlText(w.controls().编辑框_宽度, U8("200")); // the first rows leave, the others stay

    // The watcher records each paint of the preview box as a name and the size then shown.
    PaintWatcher watcher(w);
    int shown = 0;
    FilterPassSteps steps = FilterPassSteps::Paced();
    const FilterPassSteps real = steps;
    steps.show = [&](MainWindow& win, const PreparedPicture& picture) {
        ++shown;
        real.show(win, picture);
    };
    w.RunCommand([&] { RunFilterPassWith(w, steps); });
    QCOMPARE(w.RowCount(), 400 - 180);
    QVERIFY(!watcher.paints.isEmpty());
    // Every paint that showed a picture showed the size of the file it was named for, so no stale
    // or skipped preview ever reached the screen.
    for (const auto& [name, size] : watcher.paints)
        if (!name.isEmpty())
            QCOMPARE(size, sizes.value(name));
    // The rows go by faster than the frames, so most previews are left out; the last row's
    // stays in the box.
    QVERIFY2(shown < 400, qPrintable(QString::number(shown)));
    // The last row, p0399, is 419 by (10 + 399 % 97) = 419 by 21. Its picture must be the one left
    // in the box, and also the last one painted.
    QCOMPARE(w.controls().图片框1->pictureSize(), sizes.value(QStringLiteral("p0399.png")));
    QTRY_VERIFY(!watcher.paints.isEmpty() &&
                watcher.paints.last().first == QStringLiteral("p0399.png"));
}

// Builds the test's main with a TestHome around the whole program, so even work done before the
// test object exists stays out of the real home.
YL_TEST_MAIN(TestApp)
#include "test_app.moc"

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/handlers/PictureList.h"
#include "support/FileFixtures.h"
#include "support/PictureFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"

// What the window tells a screen reader, read through Qt's accessibility interfaces: the same
// interfaces the AT-SPI bridge hands on to Orca.

namespace {

QAccessibleInterface* Spoken(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QString NameOf(QObject* object) {
    QAccessibleInterface* iface = Spoken(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString DescriptionOf(QObject* object) {
    QAccessibleInterface* iface = Spoken(object);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// The controls a user can reach with the keyboard (disabled ones too: they take the focus
// once enabled).
QList<QWidget*> FocusableControls(const MainWindow& w) {
    QList<QWidget*> controls;
    for (QWidget* child : w.findChildren<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(&w) &&
            !child->focusProxy() && !child->objectName().isEmpty())
            controls << child;
    return controls;
}

// Every interface below root, root included.
void CollectTree(QAccessibleInterface* root, QList<QAccessibleInterface*>& all, int depth = 0) {
    if (!root || depth > 12)
        return;
    all << root;
    for (int i = 0; i < root->childCount(); ++i)
        CollectTree(root->child(i), all, depth + 1);
}

// Latin letters other than those of the unit "KB", the rename pattern's "[i]" and the version.
bool HasEnglish(QString text) {
    text.remove(Q("KB")).remove(Q("[i]")).remove(Q("v1.0"));
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

void ClickRow(MainWindow& w, int row) {
    QWidget* viewport = w.controls().图片列表->viewport();
    const QPoint at = row < 0 ? QPoint(20, viewport->height() - 5)
                              : w.controls().图片列表->visualRowRect(row).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void controlNames_data();
    void controlNames();
    void everyFocusableControlHasItsOwnName();
    void comparisonTellsItsChoice_data();
    void comparisonTellsItsChoice();
    void nothingReadsInEnglish();
    void rowReadsNameAndSize_data();
    void rowReadsNameAndSize();
    void listTellsItsRowCount();
    void previewTellsWhatItShows();
    void tabFollowsReadingOrder_data();
    void tabFollowsReadingOrder();
    void messageBoxReadsTextAndButtons_data();
    void messageBoxReadsTextAndButtons();

private:
    TestHome home_;
};

void TestAccessibility::initTestCase() {
    // The buttons of Qt's message boxes are read in Chinese, as the program installs them.
    QVERIFY(InstallQtTranslations());
}

// The names that tell apart the controls that look alike: the comparisons all show "=", the
// value boxes lie in one group, "..." says nothing.
void TestAccessibility::controlNames_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("path") << Q("编辑框_图片路径") << Q("图片路径");
    QTest::newRow("...") << Q("浏览图片") << Q("选择图片文件夹");
    QTest::newRow("list") << Q("图片列表") << Q("图片列表");
    QTest::newRow("width comparison") << Q("组合框1") << Q("宽度比较方式");
    QTest::newRow("width") << Q("编辑框_宽度") << Q("宽度（像素）");
    QTest::newRow("height comparison") << Q("组合框2") << Q("高度比较方式");
    QTest::newRow("height") << Q("编辑框_高度") << Q("高度（像素）");
    QTest::newRow("ratio comparison") << Q("组合框3") << Q("宽高比比较方式");
    QTest::newRow("ratio") << Q("编辑框_宽高比") << Q("宽高比");
    QTest::newRow("size comparison") << Q("组合框4") << Q("文件大小比较方式");
    QTest::newRow("size, disabled") << Q("编辑框_文件大小") << Q("文件大小（KB）");
    QTest::newRow("rename pattern") << Q("编辑框_改名") << Q("改名模式（[i] 为序号）");
    QTest::newRow("button speaks its text") << Q("按钮_执行") << Q("执行");
    QTest::newRow("radio speaks its text") << Q("单选框3") << Q("剪切");
    QTest::newRow("preview") << Q("图片框1") << Q("图片预览");
}

void TestAccessibility::controlNames() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    ProgramWindow w;
    QWidget* widget = w.findChild<QWidget*>(control);
    QVERIFY(widget);
    QCOMPARE(NameOf(widget), name);
}

// No two controls reachable by Tab sound alike, and none is named only by its group's caption.
void TestAccessibility::everyFocusableControlHasItsOwnName() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> controls = FocusableControls(w);
    QCOMPARE(controls.size(), 23);
    QHash<QString, QString> seen;
    for (QWidget* control : controls) {
        const QString name = NameOf(control);
        const QString id = control->objectName();
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(id));
        QVERIFY2(!seen.contains(name), qPrintable(id + QStringLiteral(" and ") + seen.value(name) +
                                                  QStringLiteral(" are both ") + name));
        seen.insert(name, id);
        for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
            if (auto* group = qobject_cast<QGroupBox*>(up))
                QVERIFY2(name != group->title(), qPrintable(id));
        QVERIFY2(name != Q("..."), qPrintable(id));
    }
}

// A comparison box is named by what it compares; its chosen sign, which a screen reader cannot
// reach through the name, is in its description and follows every change, and its drop-down
// list reads the signs with their meanings.
void TestAccessibility::comparisonTellsItsChoice_data() {
    QTest::addColumn<int>("downs");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("as started") << 0 << Q("当前为“=”（等于）");
    QTest::newRow("at least") << 1 << Q("当前为“>”（不小于）");
    QTest::newRow("at most") << 2 << Q("当前为“<”（不大于）");
    QTest::newRow("down, then up again") << -1 << Q("当前为“=”（等于）");
}

void TestAccessibility::comparisonTellsItsChoice() {
    QFETCH(int, downs);
    QFETCH(QString, chosen);
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QComboBox* box = w.controls().组合框3;
    if (downs < 0) {
        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box, Qt::Key_Up);
    }
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    QAccessibleInterface* iface = Spoken(box);
    QCOMPARE(iface->role(), QAccessible::ComboBox);
    QCOMPARE(iface->text(QAccessible::Name), Q("宽高比比较方式"));
    QCOMPARE(iface->text(QAccessible::Value), box->currentText());
    QVERIFY2(iface->text(QAccessible::Description).startsWith(chosen),
             qPrintable(iface->text(QAccessible::Description)));
    // The other boxes keep theirs.
    QVERIFY(DescriptionOf(w.controls().组合框2).startsWith(Q("当前为“=”")));
    QAccessibleInterface* list = iface->child(0);
    QVERIFY(list && list->tableInterface());
    QCOMPARE(list->tableInterface()->cellAt(1, 0)->text(QAccessible::Name), Q("“>”不小于"));
}

// Names and descriptions of the whole window, row texts aside (they are file names).
void TestAccessibility::nothingReadsInEnglish() {
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.InsertRow(U8("图.png"));
    w.SetCellText(0, 1, U8("1.5"));
    w.UpdateListCaption();
    QList<QAccessibleInterface*> all;
    CollectTree(Spoken(&w), all);
    QVERIFY(all.size() > 30);
    for (QAccessibleInterface* iface : all) {
        if (iface->role() == QAccessible::Cell)
            continue;
        for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description}) {
            const QString text = iface->text(t);
            QVERIFY2(!HasEnglish(text),
                     qPrintable(text + QStringLiteral(" (role ") +
                                QString::number(int(iface->role())) + QStringLiteral(")")));
        }
    }
}

// A row reads from either cell as "<name>，<size> KB", also after its size is set again; a row
// whose size is not yet known reads as its name.
void TestAccessibility::rowReadsNameAndSize_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("usual") << Q("xx.jpg") << Q("123.45") << Q("xx.jpg，123.45 KB");
    QTest::newRow("CJK name with blanks") << Q("春 天.png") << Q("0") << Q("春 天.png，0 KB");
    QTest::newRow("no size yet") << Q("a.gif") << QString() << Q("a.gif");
}

void TestAccessibility::rowReadsNameAndSize() {
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, spoken);
    ProgramWindow w;
    w.InsertRow(U8("first.bmp"));
    w.SetCellText(0, 1, U8("9"));
    const int row = w.InsertRow(TextFromQString(name));
    w.SetCellText(row, 1, U8("777"));
    w.SetCellText(row, 1, TextFromQString(size));
    QAccessibleTableInterface* table = Spoken(w.controls().图片列表)->tableInterface();
    QVERIFY(table);
    for (int column : {0, 1}) {
        QAccessibleInterface* cell = table->cellAt(row, column);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), spoken);
    }
    // The row above keeps its own text.
    QCOMPARE(table->cellAt(0, 1)->text(QAccessible::Name), Q("first.bmp，9 KB"));
}

void TestAccessibility::listTellsItsRowCount() {
    ProgramWindow w;
    QVERIFY(DescriptionOf(w.controls().图片列表).contains(Q("0")));
    for (int i = 0; i < 12; ++i)
        w.InsertRow(IntToText(i));
    w.UpdateListCaption();
    QCOMPARE(w.controls().分组框1->title(), Q("图片列表( 12 )"));
    QCOMPARE(DescriptionOf(w.controls().图片列表), Q("共 12 张图片"));
    w.RemoveRow(0);
    w.UpdateListCaption();
    QCOMPARE(DescriptionOf(w.controls().图片列表), Q("共 11 张图片"));
    QCOMPARE(NameOf(w.controls().图片列表), Q("图片列表"));
}

// After a click on a row the preview box says which picture it shows and its size; a click on
// a file that shows nothing, or below the rows, says that nothing is shown.
void TestAccessibility::previewTellsWhatItShows() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.path() + QStringLiteral("/宽.png"),
                      EncodedPicture(300, 20, "PNG", Qt::blue)));
    QVERIFY(WriteFile(dir.path() + QStringLiteral("/broken.jpg"), "not a picture"));
    QVERIFY(WriteFile(dir.path() + QStringLiteral("/small.png"),
                      EncodedPicture(3, 2, "PNG", Qt::blue)));
    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(dir.path() + QStringLiteral("/")));
    FillPictureList(w);
    QCOMPARE(w.RowCount(), 3);
    QCOMPARE(DescriptionOf(w.controls().图片框1), Q("预览：无图片"));
    // The path box takes no focus; "..." tells the folder chosen.
    QVERIFY2(DescriptionOf(w.controls().浏览图片)
                 .endsWith(Q("当前文件夹：") + dir.path() + QStringLiteral("/")),
             qPrintable(DescriptionOf(w.controls().浏览图片)));
    const auto rowOf = [&w](const char* name) {
        for (int row = 0; row < w.RowCount(); ++row)
            if (w.GetCellText(row, 0) == U8(name))
                return row;
        return -1;
    };

    ClickRow(w, rowOf("宽.png"));
    QCOMPARE(DescriptionOf(w.controls().图片框1), Q("预览：宽.png，300×20"));
    ClickRow(w, rowOf("small.png"));
    QCOMPARE(DescriptionOf(w.controls().图片框1), Q("预览：small.png，3×2"));
    ClickRow(w, rowOf("broken.jpg"));
    QVERIFY(!w.controls().图片框1->hasPicture());
    QCOMPARE(DescriptionOf(w.controls().图片框1), Q("预览：无图片"));
    ClickRow(w, rowOf("small.png"));
    ClickRow(w, -1);
    QCOMPARE(DescriptionOf(w.controls().图片框1), Q("预览：无图片"));
    QCOMPARE(NameOf(w.controls().图片框1), Q("图片预览"));
    // A picture, not a frame, which assistive tools take for a window.
    QCOMPARE(Spoken(w.controls().图片框1)->role(), QAccessible::Graphic);
}

// Tab and Shift+Tab, pressed for real, walk the controls in reading order; the window opens
// with the focus on "...". The path box, always disabled, and a disabled value box are passed
// over.
void TestAccessibility::tabFollowsReadingOrder_data() {
    QTest::addColumn<bool>("sizeTicked");
    QTest::addColumn<bool>("widthTicked");
    QTest::addColumn<bool>("operationByArrow");
    QTest::newRow("as started") << false << true << false;
    QTest::newRow("size ticked, width unticked") << true << false << false;
    QTest::newRow("operation chosen with an arrow key") << false << true << true;
}

void TestAccessibility::tabFollowsReadingOrder() {
    QFETCH(bool, sizeTicked);
    QFETCH(bool, widthTicked);
    QFETCH(bool, operationByArrow);
    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.InsertRow(U8("a.png"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), w.controls().浏览图片);
    if (sizeTicked)
        QTest::mouseClick(w.controls().选择框4, Qt::LeftButton);
    if (!widthTicked)
        QTest::mouseClick(w.controls().选择框1, Qt::LeftButton);
    if (operationByArrow) {
        // The arrow keys still move through the group, choosing as they go.
        w.controls().单选框1->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), w.controls().单选框1);
        QTest::keyClick(w.controls().单选框1, Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), w.controls().单选框2);
        QVERIFY(w.controls().单选框2->isChecked());
        QVERIFY(!w.controls().单选框1->isChecked());
    }
    w.controls().浏览图片->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), w.controls().浏览图片);

    QList<QWidget*> expected{
        w.controls().浏览图片,      w.controls().图片列表, w.controls().按钮_重新获取图片列表,
        w.controls().按钮_筛选图片, w.controls().选择框1,  w.controls().组合框1};
    if (widthTicked)
        expected << w.controls().编辑框_宽度;
    expected << w.controls().选择框2 << w.controls().组合框2 << w.controls().编辑框_高度
             << w.controls().选择框3 << w.controls().组合框3 << w.controls().编辑框_宽高比
             << w.controls().选择框4 << w.controls().组合框4;
    if (sizeTicked)
        expected << w.controls().编辑框_文件大小;
    expected << w.controls().单选框1 << w.controls().单选框2 << w.controls().单选框3
             << w.controls().单选框4 << w.controls().编辑框_改名 << w.controls().按钮_执行;

    const auto names = [](const QList<QWidget*>& widgets) {
        QStringList list;
        for (QWidget* widget : widgets)
            list << (widget ? widget->objectName() : Q("-"));
        return list.join(u' ');
    };
    QList<QWidget*> forward{QApplication::focusWidget()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << QApplication::focusWidget();
    }
    QVERIFY2(forward == expected,
             qPrintable(names(forward) + QStringLiteral("\n") + names(expected)));
    // Round the end, and back again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.controls().浏览图片);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.controls().按钮_执行);
    QList<QWidget*> backward{QApplication::focusWidget()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        backward << QApplication::focusWidget();
    }
    std::reverse(backward.begin(), backward.end());
    QVERIFY2(backward == expected,
             qPrintable(names(backward) + QStringLiteral("\n") + names(expected)));
}

// The real message boxes read with their caption, text and buttons.
void TestAccessibility::messageBoxReadsTextAndButtons_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("answer");
    QTest::newRow("delete question") << int(FlagsQuestion) << Q("确定要删除列表中的 3 张图片吗？")
                                     << Q("核对") << QStringList{Q("是"), Q("否")} << int(ButtonNo);
    QTest::newRow("result") << int(FlagsInformation) << Q("复制完成") << Q("提示")
                            << QStringList{Q("确定")} << int(ButtonOk);
    QTest::newRow("input error") << int(FlagsError) << Q("宽度不能为空") << Q("错误")
                                 << QStringList{Q("确定")} << int(ButtonOk);
}

void TestAccessibility::messageBoxReadsTextAndButtons() {
    QFETCH(int, flags);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(QStringList, buttons);
    QFETCH(int, answer);
    ProgramWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QString windowName;
    QStringList texts;
    QStringList buttonNames;
    bool seen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        QList<QAccessibleInterface*> all;
        CollectTree(Spoken(box), all);
        windowName = all.first()->text(QAccessible::Name);
        QAbstractButton* press = nullptr;
        for (QAccessibleInterface* iface : all) {
            texts << iface->text(QAccessible::Name) << iface->text(QAccessible::Description)
                  << iface->text(QAccessible::Value);
            if (iface->role() == QAccessible::PushButton) {
                // "是(Y)" reads as 是 with its shortcut.
                const QString name = iface->text(QAccessible::Name);
                buttonNames << name.left(name.indexOf(u'(')).trimmed();
                if (answer == ButtonNo && name.startsWith(Q("否")))
                    press = qobject_cast<QAbstractButton*>(iface->object());
            }
        }
        if (!press)
            press = box->buttons().value(0);
        if (press)
            press->click();
    });
    poll.start(10);
    const int result = w.ShowMessage(TextFromQString(text), flags, TextFromQString(caption));
    poll.stop();
    QVERIFY(seen);
    QCOMPARE(result, answer);
    QCOMPARE(windowName, caption);
    QVERIFY2(texts.contains(text), qPrintable(texts.join(u'|')));
    buttonNames.sort();
    QStringList sortedButtons = buttons;
    sortedButtons.sort();
    QCOMPARE(buttonNames, sortedButtons);
}

YL_TEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"

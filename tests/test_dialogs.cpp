/*
 * Checks a folder-choosing dialog by driving Qt's file dialog the way a user would, through
 * keystrokes and clicks in its file-name field and list, and then reading back the folder it
 * reports. Before each test, init rebuilds a temporary tree under x/y. OpenOn then shows the
 * dialog without blocking and puts the keyboard in the field, and Play replays a scripted list of
 * steps on it. Each test then checks whether the dialog is visible, its result, chosenFolder() and
 * the fileSelected signal. The table-driven cases cover typed, retyped and relative names, names
 * of no folder that raise a message, a click in the list, and cancelling.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "app/Dialogs.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"
#include "support/Typing.h"

namespace {

// A folder whose name has Chinese characters and spaces.
const char* const kCjkFolder = "图片 2024 春";

// Folders in which Qt's dialog, as the user types "x/y/...", keeps "y" selected after the
// text has moved past it: "x" and "y" are single letters, and each is the first entry of its
// folder.
void MakeFolders(const QString& root) {
    // mkpath also creates every missing parent, so the first name makes x and x/y as well. A
    // failed QVERIFY here returns only from this helper, but QTest still records the test as
    // failed.
    QDir dir(root);
    for (const QString& name : {Q("x/y/home"), Q("x/y/pics2"), Q("x/y/") + Q(kCjkFolder)})
        QVERIFY(dir.mkpath(name));
    // Opening the file for writing creates it empty, and it closes when the QFile is destroyed. It
    // exists so that a name can point at a file rather than a folder.
    QFile file(dir.filePath(Q("x/y/note.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Looks the field up by the object name Qt gives it inside its own widget dialog. findChild
// returns null if no such child exists, which OpenOn checks.
QLineEdit* Field(QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Plays the steps on the dialog's field: "type TEXT" ("@" stands for the test folder),
// "selectAll", "delete", "backspace", "enter", or "choose" (the dialog's accept button).
void Play(QFileDialog& dialog, const QStringList& steps, const QString& root) {
    QLineEdit* field = Field(dialog);
    for (const QString& step : steps) {
        if (step.startsWith(QStringLiteral("type "))) {
            // mid(5) drops the five characters of "type ". For example, "type @/x/y/pics2" becomes
            // root + "/x/y/pics2" after the replace below.
            QString text = step.mid(5);
            // Every '@' is replaced, so a step cannot type a literal '@'.
            text.replace(u'@', root);
            TypeText(field, text);
        } else if (step == QStringLiteral("selectAll")) {
            // Ctrl+A selects the whole text, so the next typed text or Delete replaces it.
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        } else if (step == QStringLiteral("delete")) {
            QTest::keyClick(field, Qt::Key_Delete);
        } else if (step == QStringLiteral("backspace")) {
            QTest::keyClick(field, Qt::Key_Backspace);
        } else if (step == QStringLiteral("enter")) {
            QTest::keyClick(field, Qt::Key_Return);
        } else if (step == QStringLiteral("choose")) {
            // The accept button is found through the dialog's button box under its Open role. It
            // must be enabled, because clicking a disabled button would silently do nothing and
            // hide the failure.
            auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QVERIFY(buttons);
            QPushButton* choose = buttons->button(QDialogButtonBox::Open);
            QVERIFY(choose);
            QVERIFY(choose->isEnabled());
            QTest::mouseClick(choose, Qt::LeftButton);
        } else {
            // An unknown step fails the test, so a misspelt step in a data row cannot pass
            // unnoticed.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
}

// Opens the dialog on the test folder, without a modal loop, with the keyboard in its field.
void OpenOn(FolderDialog& dialog, const QString& root) {
    // open() shows the dialog without entering a modal loop, so the test keeps running and can
    // send it events.
    dialog.setDirectory(root);
    dialog.open();
    // Keys only reach the field once the window is exposed and active.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* field = Field(dialog);
    QVERIFY(field);
    field->setFocus();
    // QTRY_VERIFY polls, because focus can arrive a few events after activation.
    QTRY_VERIFY(field->hasFocus());
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void folderNamedByTheField_data();
    void folderNamedByTheField();
    void noSuchFolderKeepsDialogOpen_data();
    void noSuchFolderKeepsDialogOpen();
    void folderClickedInTheList();
    void cancelChoosesNothing();

private:
    // Created once for the test object. Its path is reused by every test, and init empties it each
    // time.
    QTemporaryDir temp_;
    QString root_;
};

// Qt's dialog keeps its settings (view mode, last folder) in a test folder, not the user's.
void TestDialogs::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
}

void TestDialogs::init() {
    QVERIFY(temp_.isValid());
    // cleanPath keeps the expected paths comparable as plain strings.
    root_ = QDir::cleanPath(temp_.path());
    // Removing and recreating the root gives every test the same fresh tree, whatever the previous
    // test left behind.
    QDir(root_).removeRecursively();
    QVERIFY(QDir().mkpath(root_));
    MakeFolders(root_);
}

void TestDialogs::folderNamedByTheField_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("folder"); // relative to the test folder; "~" is the home folder

    const QString pics = QStringLiteral("type @/x/y/pics2");
    const QString cjk = QStringLiteral("type @/x/y/") + Q(kCjkFolder);
    QTest::newRow("typed once") << QStringList{pics, QStringLiteral("enter")} << "x/y/pics2";
    QTest::newRow("retyped after select all")
        << QStringList{QStringLiteral("type @/x/y/home"), QStringLiteral("selectAll"),
                       QStringLiteral("delete"), pics, QStringLiteral("enter")}
        << "x/y/pics2";
    QTest::newRow("retyped after a name of no folder")
        << QStringList{QStringLiteral("type @/x/y/nothere"), QStringLiteral("selectAll"),
                       QStringLiteral("delete"), pics, QStringLiteral("enter")}
        << "x/y/pics2";
    QTest::newRow("retyped, chosen by the button")
        << QStringList{QStringLiteral("type @/x/y/home"), QStringLiteral("selectAll"),
                       QStringLiteral("delete"), pics, QStringLiteral("choose")}
        << "x/y/pics2";
    QTest::newRow("last letter corrected")
        << QStringList{QStringLiteral("type @/x/y/pics3"), QStringLiteral("backspace"),
                       QStringLiteral("type 2"), QStringLiteral("enter")}
        << "x/y/pics2";
    QTest::newRow("Chinese and spaces")
        << QStringList{cjk, QStringLiteral("enter")} << Q("x/y/") + Q(kCjkFolder);
    QTest::newRow("Chinese and spaces, retyped")
        << QStringList{QStringLiteral("type @/x/y/home"), QStringLiteral("selectAll"),
                       QStringLiteral("delete"), cjk, QStringLiteral("enter")}
        << Q("x/y/") + Q(kCjkFolder);
    // Names a single-letter folder directly, with no deeper part typed after it.
    QTest::newRow("the single-letter folder itself")
        << QStringList{QStringLiteral("type @/x/y"), QStringLiteral("enter")} << "x/y";
    // The trailing "/" is compared against a path that cleanPath has stripped.
    QTest::newRow("separator at the end")
        << QStringList{pics + QStringLiteral("/"), QStringLiteral("enter")} << "x/y/pics2";
    // A name without the root is resolved against the folder the dialog shows.
    QTest::newRow("name in the folder shown")
        << QStringList{QStringLiteral("type x/y/pics2"), QStringLiteral("enter")} << "x/y/pics2";
    QTest::newRow("home folder") << QStringList{QStringLiteral("type ~"), QStringLiteral("enter")}
                                 << "~";
    // With folder "", the expected path is cleanPath(root_ + "/"), which is root_ itself.
    QTest::newRow("empty field gives the folder shown")
        << QStringList{QStringLiteral("enter")} << "";
    QTest::newRow("emptied field gives the folder shown")
        << QStringList{QStringLiteral("type @/x/y/home"), QStringLiteral("selectAll"),
                       QStringLiteral("delete"), QStringLiteral("enter")}
        << "";
}

// The dialog closes with exactly the folder its field names, whatever was typed before.
void TestDialogs::folderNamedByTheField() {
    QFETCH(QStringList, steps);
    QFETCH(QString, folder);
    // For example, "x/y/pics2" gives cleanPath(root_ + "/x/y/pics2"), "~" gives QDir::homePath(),
    // and "" gives root_.
    const QString expected = folder == QStringLiteral("~")
                                 ? QDir::homePath()
                                 : QDir::cleanPath(root_ + QStringLiteral("/") + folder);

    FolderDialog dialog(nullptr, Q("请指定图片所在目录"));
    // The spy is attached before open(), so every emission is counted. Exactly one is required,
    // carrying the same path as chosenFolder().
    QSignalSpy selected(&dialog, &QFileDialog::fileSelected);
    OpenOn(dialog, root_);
    Play(dialog, steps, root_);
    // Closing can happen some events after the key or click, so the check polls.
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(TextToQString(dialog.chosenFolder()), expected);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).at(0).toString(), expected);
}

void TestDialogs::noSuchFolderKeepsDialogOpen_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("name"); // the name the message shows

    QTest::newRow("no such folder")
        << QStringList{QStringLiteral("type @/x/y/nothere"), QStringLiteral("enter")} << "nothere";
    // The name exists on disk, but as a file rather than a folder.
    QTest::newRow("a file") << QStringList{QStringLiteral("type @/x/y/note.txt"),
                                           QStringLiteral("enter")}
                            << "note.txt";
    QTest::newRow("a folder retyped as no folder")
        << QStringList{QStringLiteral("type @/x/y/pics2"), QStringLiteral("selectAll"),
                       QStringLiteral("delete"), QStringLiteral("type @/x/y/pics"),
                       QStringLiteral("enter")}
        << "pics";
    // A path that runs through a file, so no part of it past note.txt can exist.
    QTest::newRow("folder under a file")
        << QStringList{QStringLiteral("type @/x/y/note.txt/y"), QStringLiteral("enter")} << "y";
}

// A field that names no folder gets a message, and the dialog stays open for a correction.
void TestDialogs::noSuchFolderKeepsDialogOpen() {
    QFETCH(QStringList, steps);
    QFETCH(QString, name);

    FolderDialog dialog(nullptr, Q("请指定图片所在目录"));
    OpenOn(dialog, root_);
    Play(dialog, steps, root_);
    QMessageBox* box = nullptr;
    // The assignment inside the condition keeps the found box for the checks below. It must also
    // be visible, not merely created.
    QTRY_VERIFY((box = dialog.findChild<QMessageBox*>()) && box->isVisible());
    // QVERIFY2 prints the actual text if it does not begin with the name and a newline.
    QVERIFY2(box->text().startsWith(name + QStringLiteral("\n")), qPrintable(box->text()));
    QCOMPARE(box->windowTitle(), Q("请指定图片所在目录"));
    QVERIFY(dialog.isVisible());
    // While the message is up, nothing has been chosen.
    QCOMPARE(TextToQString(dialog.chosenFolder()), QString());

    QTest::keyClick(box, Qt::Key_Return);
    // Waits until the box is gone from the dialog's children, since findChild would still find a
    // box that was only hidden.
    QTRY_VERIFY(!dialog.findChild<QMessageBox*>());
    QVERIFY(dialog.isVisible());
    QVERIFY(Field(dialog)->text().endsWith(name)); // the name stays, to be corrected
    QTRY_VERIFY(Field(dialog)->hasFocus());        // the keys go to the field again

    // The corrected name is taken.
    Play(dialog,
         {QStringLiteral("selectAll"), QStringLiteral("type @/x/y/home"), QStringLiteral("enter")},
         root_);
    QTRY_VERIFY(!dialog.isVisible());
    // Plain concatenation is enough here, because root_ is already clean.
    QCOMPARE(TextToQString(dialog.chosenFolder()), root_ + QStringLiteral("/x/y/home"));
}

// A click on a folder in the list puts its name into the field, and the button takes it.
void TestDialogs::folderClickedInTheList() {
    FolderDialog dialog(nullptr, Q("请指定图片所在目录"));
    OpenOn(dialog, root_ + QStringLiteral("/x/y"));
    // Qt's dialog shows either its list view or its detail view, depending on the saved view mode,
    // so the test tries one and then the other.
    QAbstractItemView* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!view || !view->isVisible())
        view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view && view->isVisible());
    // qobject_cast yields null if the view's model is not a QFileSystemModel.
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    QVERIFY(model);
    const QString folder = root_ + QStringLiteral("/x/y/") + Q(kCjkFolder);
    // The model fills a folder's rows asynchronously, and visualRect stays invalid until the row
    // is loaded and laid out.
    QTRY_VERIFY(view->visualRect(model->index(folder)).isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(model->index(folder)).center());
    // After the click, the field holds only the folder's name, not its full path.
    QTRY_COMPARE(Field(dialog)->text(), Q(kCjkFolder));
    Play(dialog, {QStringLiteral("choose")}, root_);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(TextToQString(dialog.chosenFolder()), folder);
}

void TestDialogs::cancelChoosesNothing() {
    FolderDialog dialog(nullptr, Q("请指定图片所在目录"));
    OpenOn(dialog, root_);
    Play(dialog, {QStringLiteral("type @/x/y/pics2")}, root_);
    // Escape rejects the dialog even though a valid folder name is typed.
    QTest::keyClick(Field(dialog), Qt::Key_Escape);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(TextToQString(dialog.chosenFolder()), QString());
}

// The moc output included after this line is needed because TestDialogs declares Q_OBJECT inside a
// .cpp file.
YL_TEST_MAIN(TestDialogs)
#include "test_dialogs.moc"

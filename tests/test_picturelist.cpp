/*
 * Exercises the picture list: scanning a folder, which files it keeps, how it orders and measures
 * them, how rows and caption appear while the scan runs, previews on clicks, and which commands
 * are blocked during a scan. Most tests build a temporary folder, open a ProgramWindow with
 * scripted dialogs, and start a scan through the browse button or the rescan button. They then
 * read back the columns, the caption and the path box through the small helpers at the top. Timing
 * is probed from inside the event loop: slots on the list model's rowsInserted signal and
 * zero-interval timers act while rows are still being added, so these tests rely on the scan
 * letting events through between rows. Two tests call the name listing functions directly and
 * compare them with the walk.
 */
#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/handlers/PictureList.h"
#include "files/FileSystem.h"
#include "picturelist/FileSize.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/ProgramFiles.h"
#include "picturelist/Scan.h"
#include "support/FileFixtures.h"
#include "support/PictureFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"

namespace {

// Reads every row's text in one column, top to bottom, as QStrings, so that a whole column can be
// checked with a single QCOMPARE.
QStringList Column(const MainWindow& w, int column) {
    QStringList out;
    for (int row = 0; row < w.RowCount(); ++row)
        out << TextToQString(w.GetCellText(row, column));
    return out;
}

QString Caption(const MainWindow& w) {
    return w.controls().分组框1->title();
}

QString PathBox(const MainWindow& w) {
    return w.controls().编辑框_图片路径->text();
}

// Clicks the centre of the row's rectangle in viewport coordinates, so the click lands on the row
// as the view currently lays it out; the button parameter lets tests send right clicks as well.
void ClickRow(MainWindow& w, int row, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(w.controls().图片列表->viewport(), button, {},
                      w.controls().图片列表->visualRowRect(row).center());
}

// Clicks 20 pixels from the left and 5 pixels above the viewport's lower edge; this hits empty
// space only while the rows do not fill the view, as with the four rows of the preview test.
void ClickBelowRows(MainWindow& w) {
    QWidget* viewport = w.controls().图片列表->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() - 5));
}

// Picks the folder through the "..." button, answering the browser with path.
void ChooseFolder(MainWindow& w, ScriptedDialogs& d, const QString& path) {
    // The answer is queued before the click because the browser the click opens takes its answer
    // from this queue; with nothing queued it cancels, as the cancel test relies on.
    d.folderAnswers.push_back(path);
    QTest::mouseClick(w.controls().浏览图片, Qt::LeftButton);
}

void Rescan(MainWindow& w) {
    QTest::mouseClick(w.controls().按钮_重新获取图片列表, Qt::LeftButton);
}

// Records the caption of a group box each time it is painted.
class CaptionPaints : public QObject {
public:
    // Installs itself on the box at construction; the box pointer is not owned.
    explicit CaptionPaints(QGroupBox* box) : box_(box) { box->installEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == box_ && e->type() == QEvent::Paint)
            titles << box_->title();
        // Returning false lets the paint go ahead, so recording never changes what is drawn.
        return false;
    }

private:
    QGroupBox* box_;
};

} // namespace

// Each *_data slot supplies the rows that the test slot of the same name reads through QFETCH.
class TestPictureList : public QObject {
    Q_OBJECT

private slots:
    void scanListsPictureFilesOnly();
    void naturalOrder();
    void sizesInKilobytes_data();
    void sizesInKilobytes();
    void fileVanishedDuringScanGetsZero();
    void scanEndsEmpty_data();
    void scanEndsEmpty();
    void folderChoice_data();
    void folderChoice();
    void cancelChangesNothing();
    void rescanBeforeChoosingUsesCurrentDirectory();
    void cjkAndNonGbkNames();
    void nonUtf8NameIsSkipped();
    void runningProgramIsNeverListed_data();
    void runningProgramIsNeverListed();

    void previewFollowsLeftClicks();

    void scanShowsRowsAsTheyCome();
    void closingDuringScanStopsIt();
    void listedNamesMatchTheWalk_data();
    void listedNamesMatchTheWalk();
    void cancelledListingGivesNothing();
    void otherCommandsDuringScanChangeNothing();
    void commandButtonsAreGreyDuringScan();
};

void TestPictureList::scanListsPictureFilesOnly() {
    QTemporaryDir dir;
    const QDir d(dir.path());
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("a.JPG")), 2500));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("b.tif")), 1000));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("c.txt")), 1000));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("d")), 0));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("e.jpeg")), 12345));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral(".hidden.jpg")), 500));
    QVERIFY(d.mkdir(QStringLiteral("f.png")));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("f.png/inside.png")), 100));
    QVERIFY(d.mkdir(QStringLiteral("target")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")),
                        dir.filePath(QStringLiteral("g.png")))); // link to a folder
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("a.JPG")),
                        dir.filePath(QStringLiteral("h.bmp")))); // link to a file

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChooseFolder(w, dialogs, dir.path());

    QCOMPARE(dialogs.browseTitles.size(), 1u);
    QCOMPARE(dialogs.browseTitles[0], Q("请指定图片所在目录"));
    // The chosen folder is stored with a separator appended.
    QCOMPARE(PathBox(w), dir.path() + QStringLiteral("/"));
    // Hidden names and a name without any extension are listed, but a text file is not. A folder,
    // or a link to a folder, is left out even with a picture extension, while a link to a file is
    // listed. The leading dot sorts .hidden.jpg first.
    const QStringList names{QStringLiteral(".hidden.jpg"), QStringLiteral("a.JPG"),
                            QStringLiteral("b.tif"),       QStringLiteral("d"),
                            QStringLiteral("e.jpeg"),      QStringLiteral("h.bmp")};
    QCOMPARE(Column(w, 0), names);
    // Sizes are bytes over a thousand with up to two decimals: 2500 gives 2.5 and 12345 gives
    // 12.35. h.bmp shows 2.5, the size of its target a.JPG.
    QCOMPARE(Column(w, 1),
             (QStringList{QStringLiteral("0.5"), QStringLiteral("2.5"), QStringLiteral("1"),
                          QStringLiteral("0"), QStringLiteral("12.35"), QStringLiteral("2.5")}));
    QCOMPARE(Caption(w), Q("图片列表( 6 )"));
    // A fresh scan leaves no row selected.
    QCOMPARE(w.SelectedRow(), -1);

    // A rescan starts from an empty list, not on top of the old rows.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("b.tif"))));
    Rescan(w);
    QCOMPARE(Column(w, 0),
             (QStringList{QStringLiteral(".hidden.jpg"), QStringLiteral("a.JPG"),
                          QStringLiteral("d"), QStringLiteral("e.jpeg"), QStringLiteral("h.bmp")}));
    QCOMPARE(Caption(w), Q("图片列表( 5 )"));
}

void TestPictureList::naturalOrder() {
    QTemporaryDir dir;
    // 丄 and 乤 differ only in a trail byte that reads as "A" and "a"; 😀 and 😁 in a trail byte
    // that reads as a digit.
    const QStringList onDisk{QStringLiteral("img10.png"),
                             QStringLiteral("Img3.png"),
                             QStringLiteral("img2.png"),
                             QStringLiteral("b.png"),
                             QStringLiteral("img1.png"),
                             QStringLiteral("IMG1.png"),
                             QStringLiteral("a02.jpg"),
                             QStringLiteral("a2.jpg"),
                             Q("乤a.png"),
                             Q("丄z.png"),
                             Q("😁1.png"),
                             Q("😀99.png")};
    for (const QString& name : onDisk)
        QVERIFY(WriteFile(dir.filePath(name), "x"));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    ChooseFolder(w, dialogs, dir.path());
    // Letters without case, digit runs by value, ties by bytes; other characters whole.
    QCOMPARE(Column(w, 0), (QStringList{QStringLiteral("a02.jpg"), QStringLiteral("a2.jpg"),
                                        QStringLiteral("b.png"), QStringLiteral("IMG1.png"),
                                        QStringLiteral("img1.png"), QStringLiteral("img2.png"),
                                        QStringLiteral("Img3.png"), QStringLiteral("img10.png"),
                                        Q("丄z.png"), Q("乤a.png"), Q("😀99.png"), Q("😁1.png")}));
}

void TestPictureList::sizesInKilobytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<float>("kb");
    QTest::addColumn<QString>("text");
    // Each row gives a byte count, the float the measure returns, and the text the size column
    // shows. For example, 499 bytes is 0.499 and rounds to 0.5, while 1 byte rounds to 0.
    QTest::newRow("0") << qint64(0) << 0.0f << "0";
    QTest::newRow("1") << qint64(1) << 0.0f << "0";
    QTest::newRow("499") << qint64(499) << 0.5f << "0.5";
    QTest::newRow("999") << qint64(999) << 1.0f << "1";
    QTest::newRow("1234") << qint64(1234) << 1.23f << "1.23";
    QTest::newRow("12345 rounds up") << qint64(12345) << 12.35f << "12.35";
    QTest::newRow("102400") << qint64(102400) << 102.4f << "102.4";
    QTest::newRow("1048576") << qint64(1048576) << 1048.58f << "1048.58";
    // Large values keep six significant digits, so 123456.79 shows as 123457 and 2147483.75 as
    // 2.14748e+006, with a three-digit exponent.
    QTest::newRow("123456789") << qint64(123456789) << 123456.7890625f << "123457";
    QTest::newRow("2147483648") << qint64(2147483648LL) << 2147483.75f << "2.14748e+006";
    QTest::newRow("1000000000") << qint64(1000000000) << 1000000.0f << "1e+006";
    // This byte count does not fit in 32 bits; the expected 5000000 shows the whole count reaches
    // the division.
    QTest::newRow("past 4 GiB") << qint64(5000000000LL) << 5000000.0f << "5e+006";
}

void TestPictureList::sizesInKilobytes() {
    QFETCH(qint64, bytes);
    QFETCH(float, kb);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("p.jpg")), bytes));
    // The measure is checked directly against kb and again through the window, so a wrong text can
    // be told apart from a wrong measurement.
    QCOMPARE(MeasureFileSizeKb(T(dir.filePath(QStringLiteral("p.jpg")))), kb);

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    ChooseFolder(w, dialogs, dir.path());
    QCOMPARE(Column(w, 1), QStringList{text});
}

void TestPictureList::fileVanishedDuringScanGetsZero() {
    QTemporaryDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        QVERIFY(SparseFile(dir.filePath(QString::fromUtf8(name)), 3000));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    // b.jpg goes after the folder was read but before its row is measured.
    connect(w.controls().图片列表->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
        // The one-row check makes the removal happen once, right after a.jpg is added. The
        // expected 0 for b.jpg, beside 3 for each 3000-byte neighbour, shows that a vanished file
        // keeps its row and measures as zero.
        if (w.RowCount() == 1)
            QFile::remove(dir.filePath(QStringLiteral("b.jpg")));
    });
    ChooseFolder(w, dialogs, dir.path());
    QCOMPARE(Column(w, 0), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                        QStringLiteral("c.jpg")}));
    QCOMPARE(Column(w, 1),
             (QStringList{QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("3")}));
}

void TestPictureList::scanEndsEmpty_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("folder without pictures") << "nopics";
    QTest::newRow("folder that no longer exists") << "gone";
    QTest::newRow("file in place of the folder") << "file";
}

void TestPictureList::scanEndsEmpty() {
    QFETCH(QString, second);
    QTemporaryDir dir;
    const QDir d(dir.path());
    // The first scan fills ten rows, so that each case proves the second scan clears them rather
    // than leaving the old rows in place.
    QVERIFY(d.mkdir(QStringLiteral("ten")) && d.mkdir(QStringLiteral("nopics")) &&
            d.mkdir(QStringLiteral("gone")));
    for (int i = 1; i <= 10; ++i)
        QVERIFY(WriteFile(dir.filePath(QString(QStringLiteral("ten/%1.png")).arg(i)), "x"));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("nopics/c.txt")), "x"));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("file")), "x"));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    ChooseFolder(w, dialogs, dir.filePath(QStringLiteral("ten")));
    QCOMPARE(w.RowCount(), 10);
    QCOMPARE(Caption(w), Q("图片列表( 10 )"));

    // For "file" a plain file is given as the folder. For "gone" the chosen folder is still there
    // and empty at first, and it is removed before the rescan.
    ChooseFolder(w, dialogs, dir.filePath(second));
    if (second == QStringLiteral("gone")) {
        // The folder disappears after it was chosen; the rescan button finds nothing.
        QVERIFY(d.rmdir(QStringLiteral("gone")));
        Rescan(w);
    }
    // Whatever the case, the path box keeps the chosen path and no message box is raised.
    QCOMPARE(PathBox(w), dir.filePath(second) + QStringLiteral("/"));
    QCOMPARE(w.RowCount(), 0);
    QCOMPARE(Caption(w), Q("图片列表( 0 )"));
    QVERIFY(dialogs.messages.empty());
}

void TestPictureList::folderChoice_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::newRow("root stays") << Q("/") << Q("/");
    // These folders need not exist, since only the stored path text is checked. The root keeps a
    // single separator, and a trailing separator is not doubled.
    QTest::newRow("folder gets a separator")
        << Q("/no-such-folder/pics") << Q("/no-such-folder/pics/");
    QTest::newRow("trailing separator kept")
        << Q("/no-such-folder/pics/") << Q("/no-such-folder/pics/");
    QTest::newRow("cjk folder") << Q("/图片/相册") << Q("/图片/相册/");
}

void TestPictureList::folderChoice() {
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    ChooseFolder(w, dialogs, chosen);
    QCOMPARE(PathBox(w), stored);
    // An empty queue shows that the browser took the scripted answer.
    QVERIFY(dialogs.folderAnswers.empty());
}

void TestPictureList::cancelChangesNothing() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("a.jpg")), "x"));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("b.jpg")), "x"));
    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    ChooseFolder(w, dialogs, dir.path());
    QCOMPARE(w.RowCount(), 2);

    // Had the cancel rescanned, b.jpg would be gone from the list.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("b.jpg"))));
    QTest::mouseClick(w.controls().浏览图片,
                      Qt::LeftButton); // no answer scripted: the browser cancels
    // The browser did open a second time, yet the path, rows and caption are unchanged.
    QCOMPARE(dialogs.browseTitles.size(), 2u);
    QCOMPARE(PathBox(w), dir.path() + QStringLiteral("/"));
    QCOMPARE(Column(w, 0), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    QCOMPARE(Caption(w), Q("图片列表( 2 )"));
    QVERIFY(dialogs.messages.empty());
}

void TestPictureList::rescanBeforeChoosingUsesCurrentDirectory() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("p.png")),
                      EncodedPicture(30, 20, "PNG", Qt::darkGreen)));
    QVERIFY(SparseFile(dir.filePath(QStringLiteral("q.jpg")), 1234));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("r.txt")), "x"));
    const QString before = QDir::currentPath();
    // With the path box still empty, the rescan is expected to list the process's current
    // directory, so the test moves there first.
    QVERIFY(QDir::setCurrent(dir.path()));

    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Rescan(w);
    const QStringList names = Column(w, 0);
    const QStringList sizes = Column(w, 1);
    ClickRow(w, 0);
    const QSize shown = w.controls().图片框1->pictureSize();
    // The directory is restored before the comparisons, because a failing QCOMPARE returns at once
    // and would leave later tests in the wrong directory.
    QVERIFY(QDir::setCurrent(before));

    QCOMPARE(PathBox(w), QString());
    // r.txt is left out, 1234 bytes shows as 1.23, and clicking row 0 loaded the real 30 by 20
    // PNG.
    QCOMPARE(names, (QStringList{QStringLiteral("p.png"), QStringLiteral("q.jpg")}));
    QCOMPARE(sizes.at(1), Q("1.23"));
    QCOMPARE(shown, QSize(30, 20));
}

void TestPictureList::cjkAndNonGbkNames() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(Q("相册😀"));
    QVERIFY(QDir(dir.path()).mkdir(Q("相册😀")));
    QVERIFY(WriteFile(folder + Q("/图片.jpg"), EncodedPicture(30, 20, "JPEG", Qt::darkGreen)));
    QVERIFY(WriteFile(folder + Q("/😀.png"), EncodedPicture(50, 40, "PNG", Qt::darkGreen)));
    QVERIFY(WriteFile(folder + Q("/€¤.gif"), "x"));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChooseFolder(w, dialogs, folder);
    QCOMPARE(PathBox(w), folder + QStringLiteral("/"));
    // Beyond ASCII the names follow the byte order of their texts.
    QCOMPARE(Column(w, 0), (QStringList{Q("😀.png"), Q("€¤.gif"), Q("图片.jpg")}));
    // The two encoded pictures have real sizes, while the one-byte gif shows 0.
    QVERIFY(Column(w, 1).at(0) != Q("0"));
    QCOMPARE(Column(w, 1).at(1), Q("0"));
    QVERIFY(Column(w, 1).at(2) != Q("0"));

    // Clicks by row show that each name opens the right file: row 2 is the 30 by 20 JPEG and row 0
    // is the 50 by 40 PNG.
    ClickRow(w, 2);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(30, 20));
    ClickRow(w, 0);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(50, 40));
}

void TestPictureList::nonUtf8NameIsSkipped() {
    QTemporaryDir dir;
    // The raw name "pic\xff.jpg" would decode, with replacement, to the name of the other file.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/pic\xff.jpg";
    const QByteArray rawContent = EncodedPicture(70, 70, "PNG", Qt::darkGreen);
    // O_EXCL makes the open fail rather than reuse an existing file, so the raw file is the one
    // made here.
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    // QTemporaryDir cannot name this file to remove it.
    const auto removeRaw = qScopeGuard([&] { ::unlink(raw.constData()); });
    QCOMPARE(::write(fd, rawContent.constData(), rawContent.size()), ssize_t(rawContent.size()));
    ::close(fd);
    const QString lookalike = Q("pic\xEF\xBF\xBD.jpg"); // U+FFFD
    QVERIFY(WriteFile(dir.filePath(lookalike), EncodedPicture(10, 10, "PNG", Qt::darkGreen)));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChooseFolder(w, dialogs, dir.path());
    // Only the lookalike is listed, and its preview is the 10 by 10 picture, not the 70 by 70 raw
    // one.
    QCOMPARE(Column(w, 0), QStringList{lookalike});
    ClickRow(w, 0);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(10, 10));

    // The raw file was neither listed nor touched.
    struct stat st;
    QCOMPARE(::stat(raw.constData(), &st), 0);
    QCOMPARE(qint64(st.st_size), qint64(rawContent.size()));
}

void TestPictureList::runningProgramIsNeverListed_data() {
    QTest::addColumn<bool>("chooseFolder");
    QTest::newRow("rescan before choosing") << false;
    QTest::newRow("chosen folder") << true;
}

// The running program's file, under another name beside a picture: a hard link to this very
// test program, which has no extension and so passes the picture test. A copy of the same
// bytes is another file and is listed like any other.
void TestPictureList::runningProgramIsNeverListed() {
    QFETCH(bool, chooseFolder);
    // Beside the program, so that the link stays on its file system.
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/program-XXXXXX"));
    QVERIFY(dir.isValid());
    // /proc/self/exe resolves to the running test binary, so the hard link below names the very
    // file being executed.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QVERIFY(!program.isEmpty());
    // ::link gives the same file a second name, while QFile::copy below makes a separate file with
    // the same bytes.
    QVERIFY(::link(QFile::encodeName(program).constData(),
                   QFile::encodeName(dir.filePath(QStringLiteral("picture-filter"))).constData()) ==
            0);
    QVERIFY(QFile::copy(program, dir.filePath(QStringLiteral("picture-filter-copy"))));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("photo.png")),
                      EncodedPicture(10, 10, "PNG", Qt::darkGreen)));

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The guard restores the directory even when a check fails and returns early.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (chooseFolder)
        ChooseFolder(w, dialogs, dir.path());
    else
        Rescan(w);
    // Both ways of scanning leave out the hard link, while the copy and the photo are listed and
    // counted in the caption.
    QCOMPARE(Column(w, 0),
             (QStringList{QStringLiteral("photo.png"), QStringLiteral("picture-filter-copy")}));
    QCOMPARE(Caption(w), Q("图片列表( 2 )"));

    // "删除" is preselected: "执行" and "是" delete what is listed, and the program stays.
    dialogs.messageAnswers = {ButtonYes};
    QTest::mouseClick(w.controls().按钮_执行, Qt::LeftButton);
    // After the confirmed run the list is empty and the photo is gone, but both the link and the
    // program file still exist.
    QCOMPARE(w.RowCount(), 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("photo.png"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("picture-filter"))));
    QVERIFY(QFile::exists(program));
}

void TestPictureList::previewFollowsLeftClicks() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("a.png")),
                      EncodedPicture(40, 30, "PNG", Qt::darkGreen)));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("b.jpg")),
                      EncodedPicture(20, 10, "JPEG", Qt::darkGreen)));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("c.png")),
                      EncodedPicture(60, 50, "PNG", Qt::darkGreen)));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("d.gif")), "not a picture"));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChooseFolder(w, dialogs, dir.path());
    QCOMPARE(w.RowCount(), 4);
    // After a scan no picture is shown until a row is clicked.
    QVERIFY(!w.controls().图片框1->hasPicture());

    ClickRow(w, 0);
    QCOMPARE(w.SelectedRow(), 0);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(40, 30));
    ClickRow(w, 1);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(20, 10));

    // Keyboard moves and right clicks leave the preview alone.
    QTest::keyClick(w.controls().图片列表, Qt::Key_Down);
    // The arrow key moves the selection to row 2, while the preview stays on b.jpg.
    QCOMPARE(w.SelectedRow(), 2);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(20, 10));
    ClickRow(w, 0, Qt::RightButton);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(20, 10));

    // The empty area below the rows clears selection and preview.
    ClickBelowRows(w);
    QCOMPARE(w.SelectedRow(), -1);
    QVERIFY(!w.controls().图片框1->hasPicture());

    // Bytes the box cannot decode show nothing.
    ClickRow(w, 0);
    QVERIFY(w.controls().图片框1->hasPicture());
    ClickRow(w, 3);
    // d.gif holds plain text, so clicking row 3 clears the preview.
    QVERIFY(!w.controls().图片框1->hasPicture());

    // A file deleted since the scan: no picture, and its row stays.
    ClickRow(w, 0);
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("c.png"))));
    // c.png sorts at row 2 and was removed just before this click.
    ClickRow(w, 2);
    QCOMPARE(w.SelectedRow(), 2);
    QVERIFY(!w.controls().图片框1->hasPicture());
    QCOMPARE(w.RowCount(), 4);

    // A rescan keeps the last preview and selects no row.
    ClickRow(w, 1);
    Rescan(w);
    // The rescan drops the removed c.png, leaving three rows.
    QCOMPARE(w.RowCount(), 3);
    QCOMPARE(w.SelectedRow(), -1);
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(20, 10));
    QVERIFY(dialogs.messages.empty());
}

void TestPictureList::scanShowsRowsAsTheyCome() {
    QTemporaryDir dir;
    // 200 files of 1500 bytes each, enough that the scan spans several event loop passes; each row
    // should show 1.5.
    const int total = 200;
    for (int i = 0; i < total; ++i)
        QVERIFY(SparseFile(dir.filePath(QString(QStringLiteral("%1.jpg")).arg(i)), 1500));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // What the event loop sees while the scan runs: the rows and the caption then.
    QList<int> seenCounts;
    bool captionLagged = false;
    bool sizeMissing = false;
    QTimer watcher;
    // A zero interval fires on each pass of the event loop, so the slot samples the window
    // whenever the scan lets events through.
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, &w, [&] {
        // Ticks outside the scan are ignored, so seenCounts holds only samples taken mid-scan.
        if (!w.IsBusy())
            return;
        const int rows = w.RowCount();
        seenCounts << rows;
        if (Caption(w) != QString(QStringLiteral("图片列表( %1 )")).arg(rows))
            captionLagged = true;
        // The newest row must already carry its size, so no row is shown before it is measured.
        if (rows > 0 && w.GetCellText(rows - 1, 1) != U8("1.5"))
            sizeMissing = true;
    });
    // What is painted: the caption at each paint of the list's group box.
    CaptionPaints painted(w.controls().分组框1);
    watcher.start();
    ChooseFolder(w, dialogs, dir.path());
    watcher.stop();

    QCOMPARE(w.RowCount(), total);
    // At least three samples, rising and starting below the total, prove that rows appeared in
    // steps rather than all at once at the end.
    QVERIFY2(seenCounts.size() >= 3, qPrintable(QString::number(seenCounts.size())));
    QVERIFY(std::is_sorted(seenCounts.begin(), seenCounts.end()));
    QVERIFY(seenCounts.first() < total);
    QVERIFY(!captionLagged);
    QVERIFY(!sizeMissing);
    // The first row is painted at once, and the window catches up with the end of the scan.
    QVERIFY(painted.titles.contains(Q("图片列表( 1 )")));
    // QTRY_COMPARE keeps the event loop running until the last paint shows all 200 rows.
    QTRY_COMPARE(painted.titles.last(), QString(QStringLiteral("图片列表( %1 )")).arg(total));
}

void TestPictureList::closingDuringScanStopsIt() {
    QTemporaryDir dir;
    const int total = 50;
    for (int i = 0; i < total; ++i)
        QVERIFY(WriteFile(dir.filePath(QString(QStringLiteral("%1.png")).arg(i)), "x"));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int rowsAtClose = -1;
    // The close is deferred with a zero-time single shot, so it runs from the event loop during
    // the scan rather than inside the model's signal.
    connect(w.controls().图片列表->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
        if (w.RowCount() == 3)
            QTimer::singleShot(0, &w, [&] {
                rowsAtClose = w.RowCount();
                w.close();
            });
    });
    ChooseFolder(w, dialogs, dir.path());

    QVERIFY(w.IsClosed());
    // A count below 50 proves the close came mid-scan.
    QVERIFY(rowsAtClose >= 3 && rowsAtClose < total);
    QCOMPARE(w.RowCount(), rowsAtClose); // not one row after the close
    QVERIFY(dialogs.messages.empty());
    // Closed, the window runs no command any more.
    Rescan(w);
    QCOMPARE(w.RowCount(), rowsAtClose);
}

void TestPictureList::listedNamesMatchTheWalk_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("empty folder") << 0;
    QTest::newRow("a few names") << 7;
    // More names than one sorted piece holds, so that pieces are merged, unevenly at the end.
    QTest::newRow("names across many pieces") << 13001;
}

// The names gathered in one go for the window are the walk's, in the walk's order: natural
// order (numbers by value, letters without case), without folders or names that are no picture.
void TestPictureList::listedNamesMatchTheWalk() {
    QFETCH(int, count);
    QTemporaryDir dir;
    const char* stems[] = {"a", "B", "图", "a0", "Z-"};
    const char* suffixes[] = {".png", ".JPG", ".txt", ".bmp"};
    for (int i = 0; i < count; ++i) {
        // The numbers are spread so that their value and their text order differ.
        const int number = static_cast<int>((std::uint32_t(i) * 2654435761u) % 100000u);
        QVERIFY(WriteFile(dir.filePath(QString(QStringLiteral("%1%2%3"))
                                           .arg(Q(stems[i % 5]))
                                           .arg(number)
                                           .arg(QString::fromUtf8(suffixes[i % 4]))),
                          ""));
    }
    // A folder with a picture extension checks that both listings leave folders out.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    const Text folder = T(dir.path() + QStringLiteral("/"));
    std::vector<Text> walked;
    // The callback returns true to go on to the next name, collecting the walk's names in its
    // order.
    QVERIFY(ForEachPictureName(folder, [&](const Text& name) {
        walked.push_back(name);
        return true;
    }));
    // An unset cancel flag lets the listing run to the end, and has_value then shows it completed.
    const std::atomic<bool> cancel{false};
    const std::optional<std::vector<Text>> listed = ListPictureNames(folder, cancel);
    QVERIFY(listed.has_value());
    QCOMPARE(listed->size(), walked.size());
    for (std::size_t i = 0; i < walked.size(); ++i)
        QVERIFY2((*listed)[i] == walked[i], qPrintable(TextToQString(walked[i])));
}

void TestPictureList::cancelledListingGivesNothing() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("a.png")), "x"));
    // The flag is set before the call, so the listing is cancelled from the start and yields no
    // value, even for a folder holding a picture.
    const std::atomic<bool> cancel{true};
    QVERIFY(!ListPictureNames(T(dir.path() + QStringLiteral("/")), cancel).has_value());
}

void TestPictureList::otherCommandsDuringScanChangeNothing() {
    QTemporaryDir dir;
    QTemporaryDir other;
    const int total = 30;
    for (int i = 0; i < total; ++i)
        QVERIFY(WriteFile(dir.filePath(QString(QStringLiteral("%1.png")).arg(i)),
                          EncodedPicture(8, 8, "PNG", Qt::darkGreen)));
    QVERIFY(WriteFile(other.filePath(QStringLiteral("elsewhere.png")), "x"));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool clicked = false;
    connect(w.controls().图片列表->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
        // At row 5 of 30 the scan is still running when the deferred clicks arrive.
        if (w.RowCount() == 5)
            QTimer::singleShot(0, &w, [&] {
                // A folder answer is ready in case the browser wrongly opens.
                dialogs.folderAnswers.push_back(other.path());
                QTest::mouseClick(w.controls().浏览图片, Qt::LeftButton);
                QTest::mouseClick(w.controls().按钮_重新获取图片列表, Qt::LeftButton);
                QTest::mouseClick(w.controls().按钮_筛选图片, Qt::LeftButton);
                QTest::mouseClick(w.controls().按钮_执行, Qt::LeftButton);
                ClickRow(w, 1);
                QTest::keyClick(w.controls().图片列表, Qt::Key_Down);
                clicked = true;
            });
    });
    ChooseFolder(w, dialogs, dir.path());

    QVERIFY(clicked);
    // One browse title and one answer still queued show that the browser never opened during the
    // scan.
    QCOMPARE(dialogs.browseTitles.size(), 1u);
    QCOMPARE(dialogs.folderAnswers.size(), 1u);
    QCOMPARE(PathBox(w), dir.path() + QStringLiteral("/"));
    QCOMPARE(w.RowCount(), total);
    QCOMPARE(Caption(w), QString(QStringLiteral("图片列表( %1 )")).arg(total));
    // The row click and arrow key sent during the scan left no selection and no preview, and the
    // existing files show the click on 按钮_执行 removed nothing.
    QCOMPARE(w.SelectedRow(), -1);
    QVERIFY(!w.controls().图片框1->hasPicture());
    QVERIFY(dialogs.messages.empty());
    for (int i = 0; i < total; ++i)
        QVERIFY(QFile::exists(dir.filePath(QString(QStringLiteral("%1.png")).arg(i))));

    // Once the scan is over, the commands work again.
    ClickRow(w, 1);
    // After the scan, the same row click previews the 8 by 8 picture.
    QCOMPARE(w.controls().图片框1->pictureSize(), QSize(8, 8));
}

// While the scan runs, the four command buttons are greyed; the window repaints meanwhile,
// and once the scan is over they are available again.
void TestPictureList::commandButtonsAreGreyDuringScan() {
    QTemporaryDir dir;
    const int total = 12;
    for (int i = 0; i < total; ++i)
        QVERIFY(WriteFile(dir.filePath(QString(QStringLiteral("%1.png")).arg(i)),
                          EncodedPicture(8, 8, "PNG", Qt::darkGreen)));

    ProgramWindow w;
    ScriptedDialogs& dialogs = InstallScriptedDialogs(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QPushButton*> commands{w.controls().浏览图片, w.controls().按钮_重新获取图片列表,
                                       w.controls().按钮_筛选图片, w.controls().按钮_执行};
    QStringList enabledDuringScan;
    CaptionPaints paints(w.controls().分组框1);
    connect(w.controls().图片列表->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
        // The buttons are sampled once, halfway through the 12 rows.
        if (w.RowCount() != 6)
            return;
        for (QPushButton* b : commands)
            if (b->isEnabled())
                enabledDuringScan << b->objectName();
    });
    ChooseFolder(w, dialogs, dir.path());

    QCOMPARE(w.RowCount(), total);
    // An empty list means all four buttons were disabled at that moment; any enabled one would
    // appear by its object name.
    QCOMPARE(enabledDuringScan, QStringList());
    QVERIFY(!paints.titles.isEmpty()); // repainted while the buttons were grey
    for (QPushButton* b : commands)
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    // A final rescan checks that the re-enabled button works, refilling the same 12 rows.
    Rescan(w);
    QCOMPARE(w.RowCount(), total);
}

YL_TEST_MAIN(TestPictureList)
#include "test_picturelist.moc"

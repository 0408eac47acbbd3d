#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include "app/MainWindow.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"
#include "imaging/Reencode.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"
#include "support/PaintWatcher.h"
#include "support/PeakMemory.h"
#include "support/PictureFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TextFixtures.h"

namespace {

// A window over a temporary picture folder, with scripted dialogs and every condition unticked.
struct Fixture {
    QTemporaryDir dir;
    ProgramWindow w;
    ScriptedDialogs& d;

    Fixture() : d(InstallScriptedDialogs(w)) {
        w.show();
        SetControlText(w.controls().编辑框_图片路径,
                       TextFromQString(dir.path() + QStringLiteral("/")));
        for (QCheckBox* box : {w.controls().选择框1, w.controls().选择框2, w.controls().选择框3,
                               w.controls().选择框4})
            box->setChecked(false);
    }

    // Writes the file and lists it with its size as the scan shows it.
    void addFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        const int row = w.InsertRow(TextFromQString(name));
        w.SetCellText(row, 1, SingleToText(float(RoundToDecimals(bytes.size() / 1000.0, 2))));
    }
    void addPicture(const QString& name, int width, int height) {
        const char* format = name.endsWith(QStringLiteral(".jpg"))   ? "JPG"
                             : name.endsWith(QStringLiteral(".bmp")) ? "BMP"
                                                                     : "PNG";
        addFile(name, EncodedPicture(width, height, format, Qt::darkCyan));
    }
    // A row whose file is not there (deleted since the scan).
    void addMissing(const QString& name) { w.InsertRow(TextFromQString(name)); }

    // Ticks condition 1 (width) to 4 (size) with its comparison index and value.
    void tick(int condition, int comboIndex, const QString& value) {
        QComboBox* combos[] = {w.controls().组合框1, w.controls().组合框2, w.controls().组合框3,
                               w.controls().组合框4};
        QLineEdit* values[] = {w.controls().编辑框_宽度, w.controls().编辑框_高度,
                               w.controls().编辑框_宽高比, w.controls().编辑框_文件大小};
        setTicked(condition, true);
        combos[condition - 1]->setCurrentIndex(comboIndex);
        SetControlText(values[condition - 1], TextFromQString(value));
    }
    void setTicked(int condition, bool ticked) {
        QCheckBox* boxes[] = {w.controls().选择框1, w.controls().选择框2, w.controls().选择框3,
                              w.controls().选择框4};
        boxes[condition - 1]->setChecked(ticked);
    }

    void clickFilter() { QTest::mouseClick(w.controls().按钮_筛选图片, Qt::LeftButton); }

    QStringList names() const {
        QStringList out;
        for (int row = 0; row < w.RowCount(); ++row)
            out << TextToQString(w.GetCellText(row, 0));
        return out;
    }
    QString caption() const { return w.controls().分组框1->title(); }
};

QString CaptionFor(int rows) {
    return Q("图片列表( ") + QString::number(rows) + Q(" )");
}

} // namespace

class TestFilter : public QObject {
    Q_OBJECT

private slots:
    void inputErrors_data();
    void inputErrors();

    void widthCondition_data();
    void widthCondition();
    void ratioCondition_data();
    void ratioCondition();
    void sizeCondition_data();
    void sizeCondition();
    void severalConditions_data();
    void severalConditions();
    void emptyList();
    void everyRowFails();

    void eachRowPreparedAndShownOnce_data();
    void eachRowPreparedAndShownOnce();
    void conditionsAreReadAfreshForEachRow();
    void commandsClickedDuringPassChangeNothing();
    void closingTheWindowEndsThePass();

    void workersGiveTheSamePass_data();
    void workersGiveTheSamePass();
    void hostileFolderInBoundedMemory();
    void previewFollowsTheSelectedRow();
    void closingStopsTheWorkers();
};

void TestFilter::inputErrors_data() {
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QStringList>("values"); // width, height, ratio, size
    QTest::addColumn<QString>("message");    // empty: the pass runs

    const QString width = Q("请输入宽度。例如:") + QString::number(ScreenWidth());
    const QString height = Q("请输入高度。例如:") + QString::number(ScreenHeight());
    const QString ratio =
        Q("请输入宽高比。例如:") +
        TextToQString(DoubleToText(double(ScreenWidth()) / double(ScreenHeight())));
    const QStringList allEmpty{QStringLiteral(""), QStringLiteral(""), QStringLiteral(""),
                               QStringLiteral("")};
    const QStringList allGiven{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                               QStringLiteral("1")};

    QTest::newRow("nothing ticked") << QList<int>{} << allGiven << Q("请选择至少一个筛选条件");
    QTest::newRow("nothing ticked, nothing given")
        << QList<int>{} << allEmpty << Q("请选择至少一个筛选条件");
    QTest::newRow("width and height empty: width only") << QList<int>{1, 2} << allEmpty << width;
    QTest::newRow("height empty") << QList<int>{1, 2}
                                  << QStringList{QStringLiteral("1"), QStringLiteral(""),
                                                 QStringLiteral(""), QStringLiteral("")}
                                  << height;
    QTest::newRow("ratio empty") << QList<int>{3} << allEmpty << ratio;
    QTest::newRow("size empty, exact text") << QList<int>{1, 4}
                                            << QStringList{QStringLiteral("1"), QStringLiteral(""),
                                                           QStringLiteral(""), QStringLiteral("")}
                                            << Q("请输入文件大小。例如:500");
    QTest::newRow("unticked empty boxes are not looked at")
        << QList<int>{2}
        << QStringList{QStringLiteral(""), QStringLiteral("1"), QStringLiteral(""),
                       QStringLiteral("")}
        << QString();
    QTest::newRow("blanks are a value") << QList<int>{1, 2, 3, 4}
                                        << QStringList{QStringLiteral(" "), QStringLiteral(" "),
                                                       QStringLiteral(" "), QStringLiteral(" ")}
                                        << QString();
    QTest::newRow("all given") << QList<int>{1, 2, 3, 4} << allGiven << QString();
}

void TestFilter::inputErrors() {
    QFETCH(QList<int>, ticked);
    QFETCH(QStringList, values);
    QFETCH(QString, message);

    Fixture f;
    f.addMissing(Q("a.png"));
    f.addMissing(Q("b.png"));
    for (int condition = 1; condition <= 4; ++condition) {
        f.tick(condition, 0, values[condition - 1]);
        f.setTicked(condition, ticked.contains(condition));
    }
    f.clickFilter();

    if (message.isEmpty()) {
        QVERIFY(f.d.messages.empty());
        QCOMPARE(f.caption(), CaptionFor(f.w.RowCount())); // the pass ran to its end
        return;
    }
    QCOMPARE(f.d.messages.size(), size_t(1));
    QCOMPARE(f.d.messages[0].text, message);
    QCOMPARE(f.d.messages[0].caption, Q("错误"));
    QCOMPARE(f.d.messages[0].flags, 16);
    // Nothing was walked: rows, selection and caption as they were.
    QCOMPARE(f.names(), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    QCOMPARE(f.w.SelectedRow(), -1);
    SetControlText(f.w.controls().分组框1, U8("untouched"));
    f.clickFilter();
    QCOMPARE(f.caption(), Q("untouched"));
}

void TestFilter::widthCondition_data() {
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("= 800") << 0 << "800" << QStringList{QStringLiteral("w800.png")};
    QTest::newRow("> 800") << 1 << "800"
                           << QStringList{QStringLiteral("w800.png"), QStringLiteral("w1024.jpg")};
    QTest::newRow("< 800") << 2 << "800"
                           << QStringList{QStringLiteral("w640.bmp"), QStringLiteral("w800.png")};
    QTest::newRow("no selection acts as <")
        << -1 << "800" << QStringList{QStringLiteral("w640.bmp"), QStringLiteral("w800.png")};
    QTest::newRow("fraction read as integer")
        << 0 << "800.9" << QStringList{QStringLiteral("w800.png")};
    QTest::newRow("not a number counts 0")
        << 1 << "abc"
        << QStringList{QStringLiteral("w640.bmp"), QStringLiteral("w800.png"),
                       QStringLiteral("w1024.jpg")};
}

void TestFilter::widthCondition() {
    QFETCH(int, comboIndex);
    QFETCH(QString, entry);
    QFETCH(QStringList, kept);

    Fixture f;
    f.addPicture(Q("w640.bmp"), 640, 50);
    f.addPicture(Q("w800.png"), 800, 50);
    f.addPicture(Q("w1024.jpg"), 1024, 50);
    f.tick(1, comboIndex, entry);
    f.clickFilter();

    QCOMPARE(f.names(), kept);
    QCOMPARE(f.caption(), CaptionFor(kept.size()));
    QVERIFY(f.d.messages.empty());
    QVERIFY(f.w.controls().图片框1->hasPicture()); // the last row examined is still shown
}

void TestFilter::ratioCondition_data() {
    QTest::addColumn<QString>("picture"); // what the one listed file holds
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("kept");

    for (int c = 0; c < 3; ++c)
        QTest::addRow("1920x1080 jpeg vs 1.7777778 [%d]", c)
            << "1920x1080.jpg" << c << "1.7777778" << true;
    QTest::newRow("1024x768 vs 1.3333 =") << "1024x768.png" << 0 << "1.3333" << false;
    QTest::newRow("1024x768 vs 1.3333 >") << "1024x768.png" << 1 << "1.3333" << true;
    QTest::newRow("1024x768 vs 1.3333 <") << "1024x768.png" << 2 << "1.3333" << false;
    // A missing file measures 0 x 0: NaN passes "=" and "<" and fails ">".
    QTest::newRow("missing =") << "missing" << 0 << "1.5" << true;
    QTest::newRow("missing >") << "missing" << 1 << "1.5" << false;
    QTest::newRow("missing <") << "missing" << 2 << "1.5" << true;
    QTest::newRow("not a picture =") << "text" << 0 << "0" << true;
    QTest::newRow("not a picture >") << "text" << 1 << "0" << false;
    // Height 0 with a positive width: +inf passes only ">".
    QTest::newRow("height 0 =") << "height0" << 0 << "1.5" << false;
    QTest::newRow("height 0 >") << "height0" << 1 << "1.5" << true;
    QTest::newRow("height 0 <") << "height0" << 2 << "1.5" << false;
}

void TestFilter::ratioCondition() {
    QFETCH(QString, picture);
    QFETCH(int, comboIndex);
    QFETCH(QString, entry);
    QFETCH(bool, kept);

    Fixture f;
    if (picture == QStringLiteral("missing"))
        f.addMissing(Q("gone.png"));
    else if (picture == QStringLiteral("text"))
        f.addFile(Q("notes.png"), "just some text, not a picture\n");
    else if (picture == QStringLiteral("height0"))
        f.addFile(Q("flat.bmp"), BmpHeader(100, 0));
    else {
        const QStringList size = picture.section(QLatin1Char('.'), 0, 0).split(QLatin1Char('x'));
        f.addPicture(picture, size[0].toInt(), size[1].toInt());
    }
    f.tick(3, comboIndex, entry);
    f.clickFilter();

    QCOMPARE(f.w.RowCount(), kept ? 1 : 0);
    QCOMPARE(f.caption(), CaptionFor(kept ? 1 : 0));
    QVERIFY(f.d.messages.empty());
}

void TestFilter::sizeCondition_data() {
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("= 500") << 0 << "500" << QStringList{QStringLiteral("500")};
    QTest::newRow("= 500.0") << 0 << "500.0" << QStringList{QStringLiteral("500.0")};
    QTest::newRow("= blank 500") << 0 << " 500" << QStringList{};
    QTest::newRow("> 500") << 1 << "500"
                           << QStringList{QStringLiteral("500"), QStringLiteral("500.0"),
                                          QStringLiteral("1e+006")};
    QTest::newRow("> blank 500") << 1 << " 500"
                                 << QStringList{QStringLiteral("500"), QStringLiteral("500.0"),
                                                QStringLiteral("1e+006")};
    QTest::newRow("< 500") << 2 << "500"
                           << QStringList{QStringLiteral("500"), QStringLiteral("500.0"),
                                          QStringLiteral("499.99")};
}

void TestFilter::sizeCondition() {
    QFETCH(int, comboIndex);
    QFETCH(QString, entry);
    QFETCH(QStringList, kept);

    // The names are the size texts, so the rows that stay are easy to read.
    Fixture f;
    for (const char* size : {"500", "500.0", "499.99", "1e+006"}) {
        const int row = f.w.InsertRow(U8(size));
        f.w.SetCellText(row, 1, U8(size));
    }
    f.tick(4, comboIndex, entry);
    f.clickFilter();
    QCOMPARE(f.names(), kept);
    QCOMPARE(f.caption(), CaptionFor(kept.size()));
}

void TestFilter::severalConditions_data() {
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<bool>("sizeTicked");
    // Width > 800, height < 600, ratio > 1.5, size < 1000 (KB), all over the same four files.
    QTest::newRow("width height ratio")
        << QStringList{QStringLiteral("pass.png"), QStringLiteral("big.png")} << false;
    QTest::newRow("and size") << QStringList{QStringLiteral("pass.png")} << true;
}

void TestFilter::severalConditions() {
    QFETCH(QStringList, kept);
    QFETCH(bool, sizeTicked);

    Fixture f;
    f.addPicture(Q("narrow.png"), 700, 300);   // fails width
    f.addPicture(Q("pass.png"), 1000, 500);    // passes everything
    f.addPicture(Q("tall.png"), 1000, 700);    // passes width, fails height
    f.addPicture(Q("squarish.png"), 820, 590); // passes width and height, fails ratio
    f.addPicture(Q("big.png"), 1200, 400);     // fails only the size below
    f.w.SetCellText(4, 1, U8("4000.5"));
    f.tick(1, 1, Q("800"));
    f.tick(2, 2, Q("600"));
    f.tick(3, 1, Q("1.5"));
    if (sizeTicked)
        f.tick(4, 2, Q("1000"));
    f.clickFilter();
    QCOMPARE(f.names(), kept);
}

void TestFilter::emptyList() {
    Fixture f;
    f.tick(1, 0, Q("800"));
    SetControlText(f.w.controls().分组框1, U8("stale"));
    std::atomic<int> reads = 0;
    FilterPassSteps steps = FilterPassSteps::Real();
    steps.prepare = [&](const Text& path, const std::atomic<bool>*) {
        ++reads;
        return PreparePicture(path);
    };
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });
    QCOMPARE(reads.load(), 0);
    QCOMPARE(f.caption(), CaptionFor(0));
    QVERIFY(f.d.messages.empty());
}

void TestFilter::everyRowFails() {
    Fixture f;
    f.addPicture(Q("a.png"), 10, 10);
    f.addMissing(Q("b.png"));
    f.addPicture(Q("c.jpg"), 20, 10);
    f.tick(1, 1, Q("5000"));
    f.clickFilter();
    QCOMPARE(f.w.RowCount(), 0);
    QCOMPARE(f.caption(), CaptionFor(0));
    QVERIFY(f.d.messages.empty());
}

void TestFilter::eachRowPreparedAndShownOnce_data() {
    QTest::addColumn<int>("workers");
    QTest::newRow("in its turn") << 0;
    QTest::newRow("one worker") << 1;
    QTest::newRow("three workers") << 3;
}

void TestFilter::eachRowPreparedAndShownOnce() {
    QFETCH(int, workers);
    Fixture f;
    f.addPicture(Q("one.png"), 640, 480);
    f.addPicture(Q("two.jpg"), 320, 200);
    f.addMissing(Q("three.png"));
    f.tick(1, 1, Q("0")); // keeps every row

    std::mutex mutex;
    QStringList prepared;
    QList<int> shownRows;
    QList<QSize> shownSizes;
    FilterPassSteps steps = FilterPassSteps::Real();
    steps.workers = workers;
    steps.prepare = [&](const Text& path, const std::atomic<bool>* cancel) {
        {
            std::lock_guard lock(mutex);
            prepared << TextToQString(path);
        }
        return PreparePicture(path, cancel);
    };
    steps.show = [&](MainWindow& w, const PreparedPicture& picture) {
        shownRows << w.SelectedRow();
        shownSizes << picture.preview.size;
        w.SetPreviewPicture(picture.preview);
    };
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });

    const QString folder = f.dir.path() + QStringLiteral("/");
    prepared.sort();
    QCOMPARE(prepared,
             (QStringList{folder + QStringLiteral("one.png"), folder + QStringLiteral("three.png"),
                          folder + QStringLiteral("two.jpg")}));
    QCOMPARE(shownRows, (QList<int>{0, 1, 2}));
    QCOMPARE(shownSizes, (QList<QSize>{{640, 480}, {320, 200}, QSize()}));
    QCOMPARE(f.w.RowCount(), 3);
}

void TestFilter::conditionsAreReadAfreshForEachRow() {
    Fixture f;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        f.addPicture(Q(name), 500, 100);
    f.tick(1, 1, Q("100")); // everything passes at first

    int row = 0;
    FilterPassSteps steps = FilterPassSteps::Real();
    const FilterPassSteps real = FilterPassSteps::Real();
    steps.show = [&](MainWindow& w, const PreparedPicture& picture) {
        // While the second row is shown the user raises the width; while the fourth is shown
        // they untick the condition again.
        if (row == 1)
            SetControlText(f.w.controls().编辑框_宽度, U8("600"));
        if (row == 3)
            f.w.controls().选择框1->setChecked(false);
        ++row;
        real.show(w, picture);
    };
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });
    QCOMPARE(f.names(), (QStringList{QStringLiteral("a.png"), QStringLiteral("d.png")}));
}

void TestFilter::commandsClickedDuringPassChangeNothing() {
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    f.addPicture(Q("small.png"), 100, 100);
    f.addPicture(Q("large.png"), 900, 100);
    f.addPicture(Q("small2.png"), 100, 100);
    f.tick(1, 1, Q("500"));
    QTemporaryDir other;
    f.d.folderAnswers.push_back(other.path());
    f.d.messageAnswers.push_back(ButtonYes);

    // Runs during the first row's waiting events: rescan, filter again, execute, browse.
    bool clicked = false;
    QTimer::singleShot(0, &f.w, [&] {
        QTest::mouseClick(f.w.controls().按钮_重新获取图片列表, Qt::LeftButton);
        QTest::mouseClick(f.w.controls().按钮_筛选图片, Qt::LeftButton);
        QTest::mouseClick(f.w.controls().按钮_执行, Qt::LeftButton);
        QTest::mouseClick(f.w.controls().浏览图片, Qt::LeftButton);
        clicked = true;
    });
    f.clickFilter();

    QVERIFY(clicked);
    QCOMPARE(f.names(), QStringList{QStringLiteral("large.png")});
    QCOMPARE(f.caption(), CaptionFor(1));
    QVERIFY(f.d.browseTitles.empty());
    QVERIFY(f.d.messages.empty());
    QCOMPARE(TextToQString(ControlText(f.w.controls().编辑框_图片路径)),
             f.dir.path() + QStringLiteral("/"));
    for (const char* name : {"small.png", "large.png", "small2.png"})
        QVERIFY(QFile::exists(f.dir.filePath(Q(name))));
}

void TestFilter::closingTheWindowEndsThePass() {
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    for (const char* name : {"a.png", "b.png", "c.png"})
        f.addPicture(Q(name), 100, 100);
    f.tick(1, 1, Q("5000")); // every row would fail
    SetControlText(f.w.controls().分组框1, U8("stale"));

    int shown = 0;
    FilterPassSteps steps = FilterPassSteps::Real();
    const FilterPassSteps real = FilterPassSteps::Real();
    steps.show = [&](MainWindow& w, const PreparedPicture& picture) {
        ++shown;
        real.show(w, picture);
    };
    QTimer::singleShot(0, &f.w, [&] { f.w.close(); });
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });

    // The first row was shown, then the window closed: nothing judged, nothing more shown, no
    // caption written.
    QCOMPARE(shown, 1);
    QCOMPARE(f.w.RowCount(), 3);
    QCOMPARE(f.caption(), Q("stale"));
    QVERIFY(f.d.messages.empty());
}

// What happens to the folder while the pass shows a given row (counted from 0): nothing, a later
// file is deleted or rewritten (after the workers may have read it), or the window is closed.
enum class DuringPass { Nothing, LaterFileDeleted, LaterFileRewritten, WindowClosed };
Q_DECLARE_METATYPE(DuringPass)

namespace {

// Everything a user can see of one pass: the preview shown at each step with the row selected
// then, and the list, caption and messages afterwards.
struct PassRecord {
    QStringList shown;
    QStringList names;
    QString caption;
    QStringList messages;
    bool operator==(const PassRecord&) const = default;
};

QString Describe(int row, const PreviewPicture& preview) {
    QByteArray pixels;
    if (!preview.image.isNull())
        pixels = QByteArray(reinterpret_cast<const char*>(preview.image.constBits()),
                            qsizetype(preview.image.sizeInBytes()));
    return QString(QStringLiteral("row %1: %2 x %3, %4"))
        .arg(row)
        .arg(preview.size.width())
        .arg(preview.size.height())
        .arg(
            QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Md5).toHex()));
}

QImage Gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 255));
    return image;
}

// The folder of the pass below, listed in the window, with its conditions ticked.
void AddPassFiles(Fixture& f) {
    const QByteArray jpeg = Encoded(Gradient(900, 600), "JPG");
    const QByteArray png = Encoded(Gradient(700, 300), "PNG");
    f.addFile(Q("01 wide.jpg"), jpeg);
    f.addFile(Q("02 narrow.png"), Encoded(Gradient(200, 150), "PNG"));
    f.addFile(Q("03 cut.png"), png.left(png.size() / 2));
    f.addFile(Q("04 tall.bmp"), Encoded(Gradient(400, 900), "BMP"));
    f.addMissing(Q("05 gone.jpg"));
    f.addFile(Q("06 text.jpg"), "not a picture at all");
    f.addFile(Q("07 cut.jpg"), jpeg.left(jpeg.size() / 3));
    f.addFile(Q("08 square.png"), png);
    f.addFile(Q("09 late.jpg"), Encoded(Gradient(1000, 400), "JPG"));
    f.addFile(Q("10 last.png"), Encoded(Gradient(640, 480), "PNG"));
    f.tick(1, 1, Q("300")); // width at least 300
    f.tick(3, 2, Q("2"));   // ratio at most 2
}

// The pass as a plain walk over a plain list, judged by the core alone: what the window must
// show, row for row.
PassRecord ReferencePass() {
    Fixture f;
    AddPassFiles(f);
    QStringList names = f.names();
    QStringList sizes;
    for (int row = 0; row < f.w.RowCount(); ++row)
        sizes << TextToQString(f.w.GetCellText(row, 1));
    const std::vector<Condition> conditions = ConditionsFromControls(f.w.controls().conditions);
    PassRecord record;
    const int iterations = int(names.size());
    for (int i = 0, p = 0; i < iterations; ++i) {
        const PreparedPicture picture =
            PreparePicture(TextFromQString(f.dir.path() + QStringLiteral("/") + names[p]));
        record.shown << Describe(p, picture.preview);
        const QString size = sizes[p];
        if (KeepsPicture(
                conditions, [&] { return picture.size; }, [&] { return TextFromQString(size); })) {
            ++p;
        } else {
            names.removeAt(p);
            sizes.removeAt(p);
        }
    }
    record.names = names;
    record.caption = CaptionFor(int(names.size()));
    return record;
}

// Runs the pass over a folder of varied pictures, damaged ones among them. The literal way
// reads each file whole in its turn, measures the bytes by their BMP re-encoding and previews
// the bytes; the others prepare the files from disk, ahead on `workers` threads.
PassRecord RecordPass(bool literal, int workers, DuringPass during) {
    Fixture f;
    AddPassFiles(f);

    FilterPassSteps steps = FilterPassSteps::Real();
    steps.workers = workers;
    if (literal)
        steps.prepare = [](const Text& path, const std::atomic<bool>*) {
            PreparedPicture picture;
            picture.path = path;
            picture.stamp = fsys::StampOf(path);
            const QByteArray bytes = ReadWholeFile(path);
            picture.size = ReadBmpSize(ToBmpImage(bytes));
            picture.preview = PreparePreview(bytes);
            return picture;
        };
    PassRecord record;
    int step = 0;
    steps.show = [&](MainWindow& w, const PreparedPicture& picture) {
        w.SetPreviewPicture(picture.preview);
        record.shown << Describe(w.SelectedRow(), picture.preview);
        if (step++ != 2)
            return;
        const QString later = f.dir.filePath(Q("09 late.jpg"));
        if (during == DuringPass::LaterFileDeleted)
            QFile::remove(later);
        if (during == DuringPass::LaterFileRewritten) {
            QFile file(later);
            if (file.open(QIODevice::WriteOnly))
                file.write(Encoded(Gradient(250, 250), "JPG"));
        }
        if (during == DuringPass::WindowClosed)
            QTimer::singleShot(0, &w, [&w] { w.close(); });
    };
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });
    record.names = f.names();
    record.caption = f.caption();
    for (const auto& m : f.d.messages)
        record.messages << m.text;
    return record;
}

} // namespace

void TestFilter::workersGiveTheSamePass_data() {
    QTest::addColumn<DuringPass>("during");
    QTest::newRow("undisturbed") << DuringPass::Nothing;
    QTest::newRow("a later file vanishes") << DuringPass::LaterFileDeleted;
    QTest::newRow("a later file is rewritten") << DuringPass::LaterFileRewritten;
    QTest::newRow("the window is closed") << DuringPass::WindowClosed;
}

// The pass prepared ahead by any number of workers gives what the plain pass gives, preview by
// preview and row by row.
void TestFilter::workersGiveTheSamePass() {
    QFETCH(DuringPass, during);
    const PassRecord literal = RecordPass(true, 0, during);
    QVERIFY(literal.shown.size() >= 3);
    for (int workers : {0, 1, 2, 4}) {
        const PassRecord ahead = RecordPass(false, workers, during);
        QCOMPARE(ahead.shown, literal.shown);
        QCOMPARE(ahead.names, literal.names);
        QCOMPARE(ahead.caption, literal.caption);
        QCOMPARE(ahead.messages, literal.messages);
    }
    if (during == DuringPass::Nothing)
        QCOMPARE(literal, ReferencePass());
    if (during == DuringPass::Nothing)
        QCOMPARE(literal.names,
                 (QStringList{QStringLiteral("01 wide.jpg"), QStringLiteral("04 tall.bmp"),
                              QStringLiteral("07 cut.jpg"), QStringLiteral("10 last.png")}));
}

namespace {

// In a process of its own (see main): scans the folder in a real window, filters it with the
// width ">" 1 and reports the rows, the rows kept, the time and the peak resident size.
int HostilePass(const QString& folder) {
    ProgramWindow w;
    InstallScriptedDialogs(w);
    w.show();
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(folder + QStringLiteral("/")));
    for (QCheckBox* box : {w.controls().选择框2, w.controls().选择框3, w.controls().选择框4})
        box->setChecked(false);
    w.controls().组合框1->setCurrentIndex(1);
    SetControlText(w.controls().编辑框_宽度, U8("1"));
    QElapsedTimer timer;
    timer.start();
    w.RunCommand([&] { FillPictureList(w); });
    const int rows = w.RowCount();
    w.RunCommand([&] { RunFilterPass(w); });
    std::printf("%d %d %lld %.1f\n", rows, w.RowCount(), timer.elapsed(), PeakResidentMb());
    return 0;
}

} // namespace

// Every hostile picture found by fuzzing plus a 2 GB file named like a JPEG, scanned and
// filtered by the real window: the whole program stays small and finishes in a few seconds.
void TestFilter::hostileFolderInBoundedMemory() {
    QTemporaryDir dir;
    for (const QFileInfo& info :
         QDir(QString::fromUtf8(HOSTILE_PICTURES_DIR)).entryInfoList(QDir::Files))
        QVERIFY(QFile::copy(info.filePath(), dir.filePath(info.fileName())));
    QFile huge(dir.filePath(QStringLiteral("x.jpg")));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    huge.write(EncodedPicture(320, 240, "JPG", Qt::darkCyan));
    QVERIFY(huge.resize(qint64(2) << 30)); // sparse: no disk space taken
    huge.close();

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--hostile-pass"), dir.path()});
    QVERIFY(child.waitForFinished(120000));
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(fields.size(), 4);
    // The files the window lists by their names (not the XPM file, nor the formats only the
    // command line reads), and x.jpg.
    int files = 1;
    for (const QString& name : QDir(QString::fromUtf8(HOSTILE_PICTURES_DIR)).entryList(QDir::Files))
        files += IsPictureName(TextFromQString(name)) ? 1 : 0;
    QCOMPARE(fields[0].toInt(), files);
    // Most measure 0 x 0 and leave; among those kept are the 4000 x 3000 GIF, the JPEG inside
    // x.jpg and the truncated 8 x 8 BMP, which measures by its header.
    QVERIFY(fields[1].toInt() >= 3);
    qInfo("scan and pass: %s ms, peak %s MB", fields[2].constData(), fields[3].constData());
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(fields[3].toDouble() < 300, fields[3].constData());
    QVERIFY2(fields[2].toInt() < 5000, fields[2].constData());
#endif
}

// With pictures prepared ahead, every repaint of the preview shows the picture of the row
// selected at that moment, never one still to come or already passed.
void TestFilter::previewFollowsTheSelectedRow() {
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    QMap<QString, QSize> sizes;
    for (int i = 0; i < 12; ++i) {
        const QString name = QString(QStringLiteral("p%1.png")).arg(i, 2, 10, QLatin1Char('0'));
        const QSize size(300 + 10 * i, 200 + 7 * i);
        f.addPicture(name, size.width(), size.height());
        sizes[name] = size;
    }
    f.tick(1, 2, Q("350")); // keeps every other few
    PaintWatcher watcher(f.w);
    FilterPassSteps steps = FilterPassSteps::Real();
    steps.workers = 3;
    // Each row's turn waits a repaint, so that the box is painted while it is selected.
    const FilterPassSteps real = FilterPassSteps::Real();
    steps.show = [&](MainWindow& w, const PreparedPicture& picture) {
        real.show(w, picture);
        w.controls().图片框1->repaint();
    };
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });

    QVERIFY(watcher.paints.size() >= 12);
    for (const auto& [name, shown] : watcher.paints)
        if (!name.isEmpty())
            QCOMPARE(shown, sizes.value(name));
    // After the pass the box still shows the last row's picture, as the plain pass leaves it.
    QCOMPARE(f.w.controls().图片框1->pictureSize(), sizes.value(QStringLiteral("p11.png")));
}

// Closing the window during the pass stops the workers: no file is prepared beyond the few
// waiting ahead, those running are told to stop, and nothing changes on disk.
void TestFilter::closingStopsTheWorkers() {
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    constexpr int kRows = 40;
    for (int i = 0; i < kRows; ++i)
        f.addPicture(QString(QStringLiteral("p%1.png")).arg(i, 2, 10, QLatin1Char('0')), 1200, 900);
    const QStringList before = QDir(f.dir.path()).entryList(QDir::Files);
    f.tick(1, 1, Q("5000"));

    std::mutex mutex;
    int started = 0;
    int toldToStop = 0;
    FilterPassSteps steps = FilterPassSteps::Real();
    steps.workers = 2;
    steps.prepare = [&](const Text& path, const std::atomic<bool>* cancel) {
        {
            std::lock_guard lock(mutex);
            ++started;
        }
        PreparedPicture picture = PreparePicture(path, cancel);
        std::lock_guard lock(mutex);
        if (cancel && cancel->load())
            ++toldToStop;
        return picture;
    };
    QTimer::singleShot(0, &f.w, [&] { f.w.close(); });
    f.w.RunCommand([&] { RunFilterPassWith(f.w, steps); });

    // The first row was shown; at most a few rows were prepared ahead of it.
    QVERIFY2(started <= 1 + 2 * steps.workers + 2, qPrintable(QString::number(started)));
    QVERIFY(toldToStop <= started);
    QCOMPARE(f.w.RowCount(), kRows);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), before);
}

int main(int argc, char** argv) {
    TestHome home; // a home of its own, also when run by hand
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--hostile-pass") == 0)
        return HostilePass(QString::fromLocal8Bit(argv[2]));
    TestFilter test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_filter.moc"

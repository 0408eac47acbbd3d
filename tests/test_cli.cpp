/*
 * Runs the command-line picture filter as a child process on fresh temporary folders and checks
 * its exit code, standard output lines, JSON objects, standard error summary and the files left on
 * disk afterwards. Helpers in the anonymous namespaces build folders of pictures with known sizes,
 * turn window-style condition ticks into command-line options, parse JSON output and give the
 * program a terminal through script(1) when a prompt is needed. Several tests build the window's
 * list from the same folder and compare names, so both front ends must keep one picture order and
 * one kept set. Other tests call plain functions such as the progress text, the yes answer and the
 * picture-name test directly. Tests that need a second user, a mount or script(1) skip themselves
 * when the host cannot give them.
 */
#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/handlers/FilterPass.h"
#include "app/handlers/PictureList.h"
#include "cache/PictureCache.h"
#include "cli/CliReport.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"
#include "support/CliProcess.h"
#include "support/FileFixtures.h"
#include "support/PictureFixtures.h"
#include "support/ProgramWindow.h"
#include "support/ScriptedDialogs.h"
#include "support/TestHome.h"
#include "support/TestMain.h"
#include "support/TextFixtures.h"

namespace {

// True when the program can be started as the unprivileged user: the build folder must be open
// to every user for that.
bool UnprivilegedRunsWork() {
    // RunAs{{}, true} adds no environment entries and asks for the unprivileged user. An exit code
    // of 0 from --version shows that user could start the program, so callers QSKIP rather than
    // fail on hosts where the build folder is closed to it.
    return RunCli({QStringLiteral("--version")}, {}, RunAs{{}, true}).exitCode == 0;
}

// The program run on a terminal of its own (through script(1)), its input typed there.
CliResult RunCliOnTerminal(const QStringList& arguments, const QByteArray& typed) {
    // Every word, the program's path first, is wrapped in single quotes for the shell that
    // script(1) starts. A single quote inside a word becomes '\'' (close, escaped quote, reopen),
    // so it's turns into 'it'\''s' and reaches the program unchanged.
    QStringList quoted;
    for (const QString& argument : QStringList{QStringLiteral(CLI_PROGRAM)} + arguments)
        quoted << QLatin1Char('\'') +
                      QString(argument).replace(QStringLiteral("'"), QStringLiteral("'\\''")) +
                      QLatin1Char('\'');
    QProcess process;
    // script -q keeps script's own messages out, -e makes script exit with the child's exit code
    // so the result's code is the program's own, -c gives the command line, and /dev/null throws
    // the typescript away.
    StartCli(process, QStringLiteral("script"),
             {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
              quoted.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
    // The typed bytes are the answer read on the program's terminal. What the terminal showed,
    // prompts and the progress line included, comes back as standard output, which is where
    // deleteAsksOnTerminal looks for them.
    return Finish(process, typed);
}

// Bytes that no decoder reads: a picture that measures 0 x 0.
QByteArray Garbage(int size, char fill = 'x') {
    // Every byte is the same character, so no picture header can match. Tests rely on the byte
    // count alone: Garbage(12345) gives a 12345-byte file whose size text the size rows expect as
    // 12.35.
    return QByteArray(size, fill);
}

// A picture folder and a destination folder side by side in a fresh temporary folder.
struct Folders {
    // Declared first so that it is constructed before pics and dest, whose initialisers read
    // root.path(). Moving it below them would build both paths from an object not yet constructed.
    // The whole tree goes when the Folders value goes out of scope.
    QTemporaryDir root;
    QString pics = root.path() + QStringLiteral("/pics");
    QString dest = root.path() + QStringLiteral("/dest");

    Folders() {
        // mkpath also makes missing parents and succeeds when the folder already exists. Its
        // result is not checked here; add() verifies every write into the folders.
        QDir().mkpath(pics);
        QDir().mkpath(dest);
        // Open to the unprivileged runs; the folders inside belong to root still.
        QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ReadOther |
                                               QFile::ExeOther | QFile::ReadGroup |
                                               QFile::ExeGroup);
    }
    // pic() and dst() join a bare name to the picture or destination folder. A name with a slash
    // gives a path inside a subfolder, which must already exist.
    QString pic(const QString& name) const { return pics + QStringLiteral("/") + name; }
    QString dst(const QString& name) const { return dest + QStringLiteral("/") + name; }

    // QVERIFY in a void helper returns only from the helper on failure. The test is marked failed,
    // but the caller goes on, so later checks may report further failures.
    void add(const QString& name, const QByteArray& bytes) { QVERIFY(WriteFile(pic(name), bytes)); }
    void addPicture(const QString& name, int width, int height) {
        // The encoder format comes from the ending alone: ".jpg" gives JPG, ".bmp" gives BMP, and
        // anything else gives PNG ("noext", ".png"). The check is case-sensitive, so
        // mixedFolderLosesOnlyPictures' "Upper.JPG" is encoded as PNG.
        const char* format = name.endsWith(QStringLiteral(".jpg"))   ? "JPG"
                             : name.endsWith(QStringLiteral(".bmp")) ? "BMP"
                                                                     : "PNG";
        add(name, EncodedPicture(width, height, format));
    }

    // Pictures of known sizes, with what the scan must leave out beside them. In the list's
    // order: .hidden.png, broken.jpg, exact.jpg, img9.png, img10.png, noext (the window's list
    // only), small.bmp, tall.png, wide.png.
    void addMeasuredPictures() {
        // The widths in list order are 800, 0, 800, 1024, 1920, 640, 100 and 1920, leaving noext
        // aside. The conditions rows are worked from these numbers: --min-width 1024, for example,
        // keeps img9, img10 and wide.
        addPicture(QStringLiteral("wide.png"), 1920, 1080);
        addPicture(QStringLiteral("exact.jpg"), 800, 600);
        addPicture(QStringLiteral("small.bmp"), 640, 480);
        addPicture(QStringLiteral("tall.png"), 100, 300);
        add(QStringLiteral("broken.jpg"), Garbage(300));
        addPicture(QStringLiteral(".hidden.png"), 800, 800);
        addPicture(QStringLiteral("noext"), 50, 50);
        addPicture(QStringLiteral("img9.png"), 1024, 768);
        addPicture(QStringLiteral("img10.png"), 1920, 1200);
        // notes.txt holds a real PNG, yet both lists leave it out, so the file name and not the
        // content decides what is scanned.
        add(QStringLiteral("notes.txt"), EncodedPicture(10, 10, "PNG"));
        // A folder with a picture's name: the scans must pass it over because it is not a file.
        QDir().mkpath(pic(QStringLiteral("folder.png")));
    }

    // Files that measure 0 x 0, of known byte counts: a.jpg "0.5", b.jpg "12.35", c.jpg "1",
    // d.jpg "1.23".
    void addSizedFiles() {
        // Each size text is the byte count over 1000, kept to two decimals: 12345 gives 12.345,
        // shown as 12.35.
        add(QStringLiteral("a.jpg"), Garbage(500));
        add(QStringLiteral("b.jpg"), Garbage(12345));
        add(QStringLiteral("c.jpg"), Garbage(1000));
        add(QStringLiteral("d.jpg"), Garbage(1234));
    }
};

// The window's list after a scan of the folder, and after its filter pass with the conditions
// ticked as given ("measure:comparison index:value", measures 1 to 4).
QStringList WindowRows(const QString& folder, const QStringList& ticks, bool filter) {
    // A fresh window for every call, so no list or tick carries over from an earlier call.
    ProgramWindow w;
    InstallScriptedDialogs(w);
    QCheckBox* boxes[] = {w.controls().选择框1, w.controls().选择框2, w.controls().选择框3,
                          w.controls().选择框4};
    QComboBox* combos[] = {w.controls().组合框1, w.controls().组合框2, w.controls().组合框3,
                           w.controls().组合框4};
    QLineEdit* values[] = {w.controls().编辑框_宽度, w.controls().编辑框_高度,
                           w.controls().编辑框_宽高比, w.controls().编辑框_文件大小};
    // Every box is unticked first, so that whatever a new window starts with cannot filter rows
    // that the matching command line, built only from the ticks, would keep.
    for (QCheckBox* box : boxes)
        box->setChecked(false);
    for (const QString& tick : ticks) {
        // "2:1:300" parses to measure index 1 (the height controls), comparison index 1 and value
        // "300". section(..., 2) takes everything from the third field on, so a value holding a
        // colon stays whole.
        const int measure = tick.section(QLatin1Char(':'), 0, 0).toInt() - 1;
        boxes[measure]->setChecked(true);
        combos[measure]->setCurrentIndex(tick.section(QLatin1Char(':'), 1, 1).toInt());
        SetControlText(values[measure], TextFromQString(tick.section(QLatin1Char(':'), 2)));
    }
    // The folder is given with a trailing slash; FillPictureList scans what this box holds.
    SetControlText(w.controls().编辑框_图片路径, TextFromQString(folder + QStringLiteral("/")));
    FillPictureList(w);
    // With filter false the rows are the whole scan, which listingMatchesWindowScan needs. With
    // filter true they are the rows left after the filter pass.
    if (filter)
        RunFilterPass(w);
    QStringList rows;
    // Each row becomes "name<TAB>size text" from the first two columns, the same shape as the
    // first two fields of a command-line line, so both can be compared with section().
    for (int row = 0; row < w.RowCount(); ++row)
        rows << TextToQString(w.GetCellText(row, 0)) + QStringLiteral("\t") +
                    TextToQString(w.GetCellText(row, 1));
    return rows;
}

// The window's rows whose names the command line takes for pictures.
QStringList CommandLineRows(const QStringList& rows) {
    QStringList kept;
    // Only the first tab field, the name, is tested. Rows such as noext, which the window lists
    // but the command line does not take, are dropped so the two lists compare one to one.
    for (const QString& row : rows)
        if (IsCommandLinePictureName(TextFromQString(row.section(QLatin1Char('\t'), 0, 0))))
            kept << row;
    return kept;
}

QStringList CliArgumentsFor(const QStringList& ticks) {
    // Rows are measures 1 to 4; columns are the comparison index, where 0 is the plain option, 1
    // the min option and 2 the max option. "1:1:1000" becomes --min-width 1000 and "3:2:1" becomes
    // --max-ratio 1: the same ticks WindowRows applies.
    static const char* const names[4][3] = {{"--width", "--min-width", "--max-width"},
                                            {"--height", "--min-height", "--max-height"},
                                            {"--ratio", "--min-ratio", "--max-ratio"},
                                            {"--size", "--min-size", "--max-size"}};
    QStringList arguments;
    for (const QString& tick : ticks)
        arguments << QString::fromLatin1(names[tick.section(QLatin1Char(':'), 0, 0).toInt() - 1]
                                              [tick.section(QLatin1Char(':'), 1, 1).toInt()])
                  << tick.section(QLatin1Char(':'), 2);
    return arguments;
}

// Any line that is not valid JSON, or is not an object, makes the whole result empty rather than
// partial. Tests then fail on a size check or a missing name instead of reading a half-parsed
// list.
QList<QJsonObject> JsonLines(const CliResult& result) {
    QList<QJsonObject> objects;
    for (const QString& line : result.outLines()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        objects << document.object();
    }
    return objects;
}

// Keyed by the "name" member; a later object with the same name replaces an earlier one. Looking
// up a missing name yields an empty object, whose members read as empty strings, zeros or false.
QMap<QString, QJsonObject> ByName(const QList<QJsonObject>& objects) {
    QMap<QString, QJsonObject> byName;
    for (const QJsonObject& object : objects)
        byName[object[QStringLiteral("name")].toString()] = object;
    return byName;
}

} // namespace

// Each private slot is a test that QtTest runs in declaration order; a slot ending in _data
// supplies the rows for the slot of the same name.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void conditions_data();
    void conditions();
    void sizeEqualsTwoDecimals_data();
    void sizeEqualsTwoDecimals();
    void listingMatchesWindowScan();
    void sameKeptSetAsWindow_data();
    void sameKeptSetAsWindow();
    void jsonLines();
    void textLinesKeepNamesOnOneLine();

    void actions_data();
    void actions();
    void dryRunChangesNothingAndForetellsTheRun_data();
    void dryRunChangesNothingAndForetellsTheRun();

    void usageErrorsTouchNothing_data();
    void usageErrorsTouchNothing();
    void deleteAsksOnTerminal_data();
    void deleteAsksOnTerminal();
    void helpAndVersion();
    void cacheSwitches_data();
    void cacheSwitches();

    void folderErrors_data();
    void folderErrors();
    void failureReasons_data();
    void failureReasons();
    void pictureVanishedBeforeTheAnswer();
    void programFilesAreNeverListed_data();
    void programFilesAreNeverListed();
    void quietOnPicturesBeyondTheDecodeLimits_data();
    void quietOnPicturesBeyondTheDecodeLimits();
    void bashCompletion_data();
    void bashCompletion();
    void completionOffersEveryOption();

    void progressText_data();
    void progressText();
    void commandLinePictureNames_data();
    void commandLinePictureNames();
    void mixedFolderLosesOnlyPictures();
    void changedPictureIsReported_data();
    void changedPictureIsReported();
    void changedPictureIsLeftAloneByEveryAction_data();
    void changedPictureIsLeftAloneByEveryAction();
    void concurrentReplacingMovesLoseNothing();
    void yesAnswer_data();
    void yesAnswer();

private:
    TestHome home_; // the trash and journals of the batches run here
    // The cache folder for every run in this class, pointed to by XDG_CACHE_HOME from
    // initTestCase. cacheSwitches moves the variable elsewhere for one run and then restores it.
    QTemporaryDir cacheHome_;
};

// --- Listing and conditions. ---

void TestCli::initTestCase() {
    // The program's cache, in a folder of this test's own.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome_.path()));
}

// sizedFiles picks addSizedFiles for the size rows and addMeasuredPictures for all others. kept
// lists the expected names in the command line's list order.
void TestCli::conditions_data() {
    QTest::addColumn<bool>("sizedFiles");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("kept");

    // "noext" passes the window's picture-name test, not the command line's.
    const QStringList all{QStringLiteral(".hidden.png"), QStringLiteral("broken.jpg"),
                          QStringLiteral("exact.jpg"),   QStringLiteral("img9.png"),
                          QStringLiteral("img10.png"),   QStringLiteral("small.bmp"),
                          QStringLiteral("tall.png"),    QStringLiteral("wide.png")};
    QTest::newRow("no condition lists every picture") << false << QStringList() << all;
    QTest::newRow("width =") << false
                             << QStringList{QStringLiteral("--width"), QStringLiteral("800")}
                             << QStringList{QStringLiteral(".hidden.png"),
                                            QStringLiteral("exact.jpg")};
    // A leading blank is accepted in a width value. sizeEqualsTwoDecimals shows that for --size a
    // leading blank turns the value into text that matches nothing.
    QTest::newRow("width = with a leading blank")
        << false << QStringList{QStringLiteral("--width"), QStringLiteral(" 800")}
        << QStringList{QStringLiteral(".hidden.png"), QStringLiteral("exact.jpg")};
    QTest::newRow("min width keeps the value itself")
        << false << QStringList{QStringLiteral("--min-width"), QStringLiteral("1024")}
        << QStringList{QStringLiteral("img9.png"), QStringLiteral("img10.png"),
                       QStringLiteral("wide.png")};
    // A 0 x 0 picture counts as width 0, so broken.jpg passes every maximum.
    QTest::newRow("max width, 0 x 0 included")
        << false << QStringList{QStringLiteral("--max-width"), QStringLiteral("640")}
        << QStringList{QStringLiteral("broken.jpg"), QStringLiteral("small.bmp"),
                       QStringLiteral("tall.png")};
    // Both bounds are inclusive: 640 keeps small.bmp and 1024 keeps img9.png. broken.jpg (0) and
    // tall.png (100) fall below the range, and img10 and wide fall above it.
    QTest::newRow("min and max width together")
        << false
        << QStringList{QStringLiteral("--min-width"), QStringLiteral("640"),
                       QStringLiteral("--max-width"), QStringLiteral("1024")}
        << QStringList{QStringLiteral(".hidden.png"), QStringLiteral("exact.jpg"),
                       QStringLiteral("img9.png"), QStringLiteral("small.bmp")};
    // Full-width digits are read as 1920, keeping the two pictures that are 1920 wide.
    QTest::newRow("full-width digits")
        << false << QStringList{QStringLiteral("--min-width"), Q("１９２０")}
        << QStringList{QStringLiteral("img10.png"), QStringLiteral("wide.png")};
    QTest::newRow("height =") << false
                              << QStringList{QStringLiteral("--height"), QStringLiteral("1080")}
                              << QStringList{QStringLiteral("wide.png")};
    QTest::newRow("min height") << false
                                << QStringList{QStringLiteral("--min-height"),
                                               QStringLiteral("1000")}
                                << QStringList{QStringLiteral("img10.png"),
                                               QStringLiteral("wide.png")};
    QTest::newRow("max height") << false
                                << QStringList{QStringLiteral("--max-height"),
                                               QStringLiteral("300")}
                                << QStringList{QStringLiteral("broken.jpg"),
                                               QStringLiteral("tall.png")};
    // wide.png's ratio is 1920/1080 = 1.77777…, within the tolerance of 1.7777778. The 0 x 0
    // picture has no ratio, yet passes an equality test.
    QTest::newRow("ratio = within the tolerance, and 0 x 0 passes =")
        << false << QStringList{QStringLiteral("--ratio"), QStringLiteral("1.7777778")}
        << QStringList{QStringLiteral("broken.jpg"), QStringLiteral("wide.png")};
    // exact.jpg and small.bmp are both 1.33333…, which is about 0.0000333 from 1.3333, so the
    // tolerance is smaller than that.
    QTest::newRow("ratio = outside the tolerance keeps only the 0 x 0 picture")
        << false << QStringList{QStringLiteral("--ratio"), QStringLiteral("1.3333")}
        << QStringList{QStringLiteral("broken.jpg")};
    // img10.png is 1.6 and wide.png about 1.78. img9.png at 1.33 is under 1.5, and a minimum drops
    // the 0 x 0 picture.
    QTest::newRow("min ratio leaves the 0 x 0 picture out")
        << false << QStringList{QStringLiteral("--min-ratio"), QStringLiteral("1.5")}
        << QStringList{QStringLiteral("img10.png"), QStringLiteral("wide.png")};
    // .hidden.png is exactly 1 and tall.png 0.33; the 0 x 0 picture passes a maximum.
    QTest::newRow("max ratio keeps the 0 x 0 picture")
        << false << QStringList{QStringLiteral("--max-ratio"), QStringLiteral("1")}
        << QStringList{QStringLiteral(".hidden.png"), QStringLiteral("broken.jpg"),
                       QStringLiteral("tall.png")};
    // --min-width 1000 leaves img9, img10 and wide, and --max-height 1080 then drops img10 at
    // 1200: conditions on different measures must all hold.
    QTest::newRow("two measures") << false
                                  << QStringList{QStringLiteral("--min-width"),
                                                 QStringLiteral("1000"),
                                                 QStringLiteral("--max-height"),
                                                 QStringLiteral("1080")}
                                  << QStringList{QStringLiteral("img9.png"),
                                                 QStringLiteral("wide.png")};

    // Equality on size compares the value with the shown size text, so "12.35" finds b.jpg at
    // 12345 bytes.
    QTest::newRow("size = compares the text")
        << true << QStringList{QStringLiteral("--size"), QStringLiteral("12.35")}
        << QStringList{QStringLiteral("b.jpg")};
    QTest::newRow("size = with another spelling matches nothing")
        << true << QStringList{QStringLiteral("--size"), QStringLiteral("12.350")} << QStringList();
    // A minimum of 1.23 keeps d.jpg at 1.23 and b.jpg at 12.35; a.jpg at 0.5 and c.jpg at 1 are
    // below it.
    QTest::newRow("min size keeps the value itself")
        << true << QStringList{QStringLiteral("--min-size"), QStringLiteral("1.23")}
        << QStringList{QStringLiteral("b.jpg"), QStringLiteral("d.jpg")};
    QTest::newRow("max size") << true
                              << QStringList{QStringLiteral("--max-size"), QStringLiteral("1")}
                              << QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")};
    // The range 1 to 1.23 keeps c.jpg and d.jpg, one at each end.
    QTest::newRow("min and max size together")
        << true
        << QStringList{QStringLiteral("--min-size"), QStringLiteral("1"),
                       QStringLiteral("--max-size"), QStringLiteral("1.23")}
        << QStringList{QStringLiteral("c.jpg"), QStringLiteral("d.jpg")};
}

void TestCli::conditions() {
    QFETCH(bool, sizedFiles);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, kept);
    Folders f;
    if (sizedFiles)
        f.addSizedFiles();
    else
        f.addMeasuredPictures();

    // The folder is always the last word, after every option.
    const CliResult result = RunCli(arguments + QStringList{f.pics});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.names(), kept);
    // With standard error not a terminal, it carries the summary alone.
    QCOMPARE(result.errLines().size(), 1);
    // The summary carries the kept count, so a row expecting three names must also report three.
    QVERIFY2(result.errLines().first().contains(Q("留下 %1 张").arg(kept.size())),
             qPrintable(result.errLines().first()));
}

void TestCli::sizeEqualsTwoDecimals_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QStringList>("kept");

    // a.jpg and b.jpg both show as "13301.1"; c.jpg is 13301.05 to two decimals, which single
    // precision holds as 13301.0498 and so shows as "13301".
    QTest::newRow("the size text keeps every picture shown so")
        << "13301.1" << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    // 13301.07 is a.jpg's 13301069 bytes over 1000, rounded to two decimals. b.jpg's value is
    // 13301.12, so two decimals tell apart pictures that share one shown text.
    QTest::newRow("two decimals keep only the picture of that size")
        << "13301.07" << QStringList{QStringLiteral("a.jpg")};
    QTest::newRow("the other picture of the same text")
        << "13301.12" << QStringList{QStringLiteral("b.jpg")};
    QTest::newRow("a value the text rounds down")
        << "13301.05" << QStringList{QStringLiteral("c.jpg")};
    QTest::newRow("its size text") << "13301" << QStringList{QStringLiteral("c.jpg")};
    // d.jpg is 12300 bytes, shown as 12.3; "12.30" still matches it by its two-decimal value.
    QTest::newRow("a trailing zero") << "12.30" << QStringList{QStringLiteral("d.jpg")};
    // e.jpg is 2147483648 bytes, one past the largest 32-bit signed int. Its 2147483.648 is shown
    // in exponent form, and that text matches too.
    QTest::newRow("an exponent text") << "2.14748e+006" << QStringList{QStringLiteral("e.jpg")};
    QTest::newRow("two decimals behind an exponent text")
        << "2147483.65" << QStringList{QStringLiteral("e.jpg")};
    // Three decimals never match by value, only as the exact text, which no picture shows.
    QTest::newRow("three decimals compare as text only") << "13301.069" << QStringList();
    QTest::newRow("a leading blank compares as text only") << " 13301.07" << QStringList();
    QTest::newRow("a sign compares as text only") << "+13301.07" << QStringList();
}

void TestCli::sizeEqualsTwoDecimals() {
    QFETCH(QString, size);
    QFETCH(QStringList, kept);
    Folders f;
    // The byte counts sit around the two-decimal boundary; 13301069, 13301120 and 13301050 all
    // fall within 13301 KB.
    const QList<QPair<QString, qint64>> files{{QStringLiteral("a.jpg"), 13301069},
                                              {QStringLiteral("b.jpg"), 13301120},
                                              {QStringLiteral("c.jpg"), 13301050},
                                              {QStringLiteral("d.jpg"), 12300},
                                              {QStringLiteral("e.jpg"), 2147483648LL}};
    for (const auto& [name, bytes] : files) {
        QFile file(f.pic(name));
        // resize extends the new, empty file to the byte count, filling it with zeros, so each
        // file measures 0 x 0. Each QFile closes as it leaves scope in its iteration.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(bytes));
    }

    // The size value is passed as one word, so leading blanks and signs reach the parser
    // unchanged.
    const CliResult result = RunCli({QStringLiteral("--size"), size, f.pics});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.names(), kept);
}

void TestCli::listingMatchesWindowScan() {
    Folders f;
    f.addMeasuredPictures();
    // With no conditions, every picture the command line takes is listed.
    const CliResult result = RunCli({f.pics});
    QCOMPARE(result.exitCode, 0);

    // Name and size text as the window lists them, then the measured size.
    const QStringList window = CommandLineRows(WindowRows(f.pics, {}, false));
    // Lines and window rows are compared by index, so both lists must share one order, img9 before
    // img10 included.
    const QStringList lines = result.outLines();
    QCOMPARE(lines.size(), window.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].section(QLatin1Char('\t'), 0, 0),
                 window[i].section(QLatin1Char('\t'), 0, 0));
        // The command line adds " KB" to the window's size text; the number must be the very same
        // string.
        QCOMPARE(lines[i].section(QLatin1Char('\t'), 1, 1),
                 window[i].section(QLatin1Char('\t'), 1, 1) + QStringLiteral(" KB"));
    }
    // The first line is .hidden.png, so hidden files are listed, and listed first. The third field
    // is width×height with the multiplication sign, not the letter x.
    QCOMPARE(lines[0].section(QLatin1Char('\t'), 2), Q("800×800"));
    // broken.jpg holds no picture's bytes: listed and measured, and told why it is never acted on.
    QCOMPARE(lines[1].section(QLatin1Char('\t'), 2, 2), Q("0×0"));
    QCOMPARE(lines[1].section(QLatin1Char('\t'), 3),
             Q("不是图片：文件开头不是任何能读取的图片格式"));
    // The last line is wide.png, the last name in list order.
    QCOMPARE(lines.last().section(QLatin1Char('\t'), 2), Q("1920×1080"));
}

void TestCli::sameKeptSetAsWindow_data() {
    QTest::addColumn<QStringList>("ticks"); // measure (1-4) : comparison index : value
    // An empty jobs value leaves --jobs out; 1, 2 and 3 set the number of workers. The kept names
    // must come out in the window's order either way.
    QTest::addColumn<QString>("jobs");

    QTest::newRow("width >") << QStringList{QStringLiteral("1:1:1000")} << "";
    QTest::newRow("width > on one worker") << QStringList{QStringLiteral("1:1:1000")} << "1";
    QTest::newRow("width <, height >")
        << QStringList{QStringLiteral("1:2:800"), QStringLiteral("2:1:300")} << "";
    QTest::newRow("ratio =") << QStringList{QStringLiteral("3:0:1.7777778")} << "";
    QTest::newRow("ratio <") << QStringList{QStringLiteral("3:2:1")} << "3";
    QTest::newRow("size >") << QStringList{QStringLiteral("4:1:2")} << "";
    QTest::newRow("size <") << QStringList{QStringLiteral("4:2:2")} << "";
    // Four ticks become four options, one for each measure, all of which must hold.
    QTest::newRow("all four") << QStringList{QStringLiteral("1:1:640"), QStringLiteral("2:2:1080"),
                                             QStringLiteral("3:1:1.3"), QStringLiteral("4:2:500")}
                              << "2";
}

void TestCli::sameKeptSetAsWindow() {
    QFETCH(QStringList, ticks);
    QFETCH(QString, jobs);
    Folders f;
    f.addMeasuredPictures();

    // Both runs are driven by the same ticks; only --jobs and the folder are added here.
    QStringList arguments = CliArgumentsFor(ticks);
    if (!jobs.isEmpty())
        arguments << QStringLiteral("--jobs") << jobs;
    const CliResult result = RunCli(arguments + QStringList{f.pics});
    QCOMPARE(result.exitCode, 0);

    QStringList windowNames;
    // The window's filtered rows are narrowed to command-line names before the comparison, because
    // noext survives only in the window.
    for (const QString& row : CommandLineRows(WindowRows(f.pics, ticks, true)))
        windowNames << row.section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(result.names(), windowNames);
}

void TestCli::jsonLines() {
    Folders f;
    f.addMeasuredPictures();
    // A name holding a quote, a backslash, a newline and a tab. The JSON must escape all four for
    // each object to stay on one line.
    const QString odd = Q("quote\"back\\slash\nnew\tline.png");
    f.addPicture(odd, 10, 20);

    const CliResult result = RunCli(
        {QStringLiteral("--json"), QStringLiteral("--min-width"), QStringLiteral("700"), f.pics});
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> objects = JsonLines(result);
    // Every listed picture, kept or not, one object per line ("noext" is not listed).
    QCOMPARE(objects.size(), result.outLines().size());
    // Nine objects: the eight measured pictures the command line takes, plus the odd name. noext,
    // notes.txt and folder.png are left out.
    QCOMPARE(objects.size(), 9);
    const QMap<QString, QJsonObject> byName = ByName(objects);
    // The odd name comes through escaping and parsing unchanged.
    QVERIFY(byName.contains(odd));

    const QJsonObject wide = byName[QStringLiteral("wide.png")];
    QCOMPARE(wide[QStringLiteral("path")].toString(), f.pic(QStringLiteral("wide.png")));
    // size_kb is the window's size text as a JSON string, not as a number.
    QCOMPARE(wide[QStringLiteral("size_kb")].toString(),
             TextToQString(PictureSizeText(TextFromQString(f.pic(QStringLiteral("wide.png"))))));
    QCOMPARE(wide[QStringLiteral("width")].toInt(), 1920);
    QCOMPARE(wide[QStringLiteral("height")].toInt(), 1080);
    // ratio is a double equal to width divided by height.
    QCOMPARE(wide[QStringLiteral("ratio")].toDouble(), 1920.0 / 1080.0);
    QCOMPARE(wide[QStringLiteral("kept")].toBool(), true);
    // Without an action, no "action" member is written.
    QVERIFY(!wide.contains(QStringLiteral("action")));

    const QJsonObject broken = byName[QStringLiteral("broken.jpg")];
    QCOMPARE(broken[QStringLiteral("width")].toInt(), 0);
    // The 0 x 0 picture carries null for its ratio, not a number.
    QVERIFY(broken[QStringLiteral("ratio")].isNull());
    QCOMPARE(broken[QStringLiteral("kept")].toBool(), false);
    QCOMPARE(byName[odd][QStringLiteral("height")].toInt(), 20);
}

void TestCli::textLinesKeepNamesOnOneLine() {
    Folders f;
    // A name holding a newline and an ESC control character, in front of printable characters.
    f.addPicture(Q("two\nlines\x1b[31m.png"), 10, 10);
    const CliResult result = RunCli({f.pics});
    QCOMPARE(result.exitCode, 0);
    // In text output each control character becomes "?", so the newline and the ESC are replaced
    // while "[31m" stays. The line keeps its tab-separated fields.
    QCOMPARE(result.outLines(), QStringList{Q("two?lines?[31m.png\t") +
                                            TextToQString(PictureSizeText(TextFromQString(
                                                f.pic(Q("two\nlines\x1b[31m.png"))))) +
                                            Q(" KB\t10×10")});
}

// --- Actions. ---

namespace {

// Sets up a batch folder: a.jpg, b.jpg and c.png narrow enough for --max-width 300, big.png
// (and 图片2.jpg when asked) too wide. Extra setups put files in the way.
QMap<QString, QByteArray> SetUpBatch(Folders& f, const QString& setup) {
    // Widths 100, 200, 300 and 400: --max-width 300 keeps a, b and c, 300 itself included, and
    // leaves big.png out.
    f.addPicture(QStringLiteral("a.jpg"), 100, 100);
    f.addPicture(QStringLiteral("b.jpg"), 200, 100);
    f.addPicture(QStringLiteral("c.png"), 300, 100);
    f.addPicture(QStringLiteral("big.png"), 400, 100);
    const QByteArray old = "a file that was there before";
    // setup is searched with contains, so "dest-b-readonly" also matches "dest-b": the old file is
    // written first and then made read-only.
    if (setup.contains(QStringLiteral("dest-b"))) {
        WriteFile(f.dst(QStringLiteral("b.jpg")), old);
        if (setup.contains(QStringLiteral("dest-b-readonly")))
            MakeReadOnly(f.dst(QStringLiteral("b.jpg")));
    }
    if (setup.contains(QStringLiteral("pics-b-readonly")))
        MakeReadOnly(f.pic(QStringLiteral("b.jpg")));
    if (setup.contains(QStringLiteral("taken-2")))
        f.addPicture(Q("图片2.jpg"), 500, 100);
    // Maps each file in the picture folder to its bytes, plus "old", so that Expected can name a
    // source instead of spelling out bytes.
    QMap<QString, QByteArray> contents;
    for (const QString& name : QDir(f.pics).entryList(QDir::Files))
        contents[name] = ReadFile(f.pic(name));
    contents[QStringLiteral("old")] = old;
    return contents;
}

// The expected tree: "relative path=source", the source being a picture's original name or
// "old" for the file that was there before.
QMap<QString, QByteArray> Expected(const QStringList& entries,
                                   const QMap<QString, QByteArray>& contents) {
    // The two folders themselves are entered with the marker "<folder>", so a compare with
    // Snapshot also shows that no other folder was made.
    QMap<QString, QByteArray> tree{{QStringLiteral("pics"), "<folder>"},
                                   {QStringLiteral("dest"), "<folder>"}};
    // An entry such as "dest/b.jpg=old" maps that path to the old bytes; a source not in contents
    // gives empty bytes.
    for (const QString& entry : entries)
        tree[entry.section(QLatin1Char('='), 0, 0)] =
            contents.value(entry.section(QLatin1Char('='), 1));
    return tree;
}

} // namespace

void TestCli::actions_data() {
    QTest::addColumn<QStringList>("arguments"); // DEST stands for the destination folder
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("outcomes"); // name=outcome[=new name], for a, b, c
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("summary");

    // The untouched picture folder, for rows whose action leaves the originals in place.
    const QStringList sources{
        QStringLiteral("pics/a.jpg=a.jpg"), QStringLiteral("pics/b.jpg=b.jpg"),
        QStringLiteral("pics/c.png=c.png"), QStringLiteral("pics/big.png=big.png")};
    QTest::newRow("copy") << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << ""
                          << QStringList{QStringLiteral("a.jpg=done"), QStringLiteral("b.jpg=done"),
                                         QStringLiteral("c.png=done")}
                          << sources + QStringList{QStringLiteral("dest/a.jpg=a.jpg"),
                                                   QStringLiteral("dest/b.jpg=b.jpg"),
                                                   QStringLiteral("dest/c.png=c.png")}
                          << 0 << Q("复制完成");
    QTest::newRow("copy replaces a file of the same name")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "dest-b"
        << QStringList{QStringLiteral("a.jpg=done"), QStringLiteral("b.jpg=done"),
                       QStringLiteral("c.png=done")}
        << sources + QStringList{QStringLiteral("dest/a.jpg=a.jpg"),
                                 QStringLiteral("dest/b.jpg=b.jpg"),
                                 QStringLiteral("dest/c.png=c.png")}
        << 0 << Q("复制完成");
    // The read-only old file stays and b.jpg fails, while a and c still go; a single failure makes
    // the exit code 1.
    QTest::newRow("copy keeps a read-only file")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "dest-b-readonly"
        << QStringList{QStringLiteral("a.jpg=done"), QStringLiteral("b.jpg=failed"),
                       QStringLiteral("c.png=done")}
        << sources + QStringList{QStringLiteral("dest/a.jpg=a.jpg"),
                                 QStringLiteral("dest/b.jpg=old"),
                                 QStringLiteral("dest/c.png=c.png")}
        << 1 << Q("1 张失败。失败的原因写在各张图片的那一行");
    QTest::newRow("move") << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << ""
                          << QStringList{QStringLiteral("a.jpg=done"), QStringLiteral("b.jpg=done"),
                                         QStringLiteral("c.png=done")}
                          << QStringList{QStringLiteral("pics/big.png=big.png"),
                                         QStringLiteral("dest/a.jpg=a.jpg"),
                                         QStringLiteral("dest/b.jpg=b.jpg"),
                                         QStringLiteral("dest/c.png=c.png")}
                          << 0 << Q("所有图片剪切完成");
    // A failed move leaves b.jpg in the picture folder, and the old file stays in the destination.
    QTest::newRow("move onto a read-only file fails")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << "dest-b-readonly"
        << QStringList{QStringLiteral("a.jpg=done"), QStringLiteral("b.jpg=failed"),
                       QStringLiteral("c.png=done")}
        << QStringList{QStringLiteral("pics/b.jpg=b.jpg"), QStringLiteral("pics/big.png=big.png"),
                       QStringLiteral("dest/a.jpg=a.jpg"), QStringLiteral("dest/b.jpg=old"),
                       QStringLiteral("dest/c.png=c.png")}
        << 1 << Q("1 张失败。失败的原因写在各张图片的那一行");
    // [i] counts from 1 in list order, and each picture keeps its extension: a.jpg becomes 图片1.jpg
    // and c.png becomes 图片3.png.
    QTest::newRow("rename") << QStringList{QStringLiteral("--rename"), Q("图片[i]")} << ""
                            << QStringList{Q("a.jpg=done=图片1.jpg"), Q("b.jpg=done=图片2.jpg"),
                                           Q("c.png=done=图片3.png")}
                            << QStringList{Q("pics/图片1.jpg=a.jpg"), Q("pics/图片2.jpg=b.jpg"),
                                           Q("pics/图片3.png=c.png"),
                                           QStringLiteral("pics/big.png=big.png")}
                            << 0 << Q("所有图片改名完成");
    // b.jpg fails on the taken 图片2.jpg, and its number passes to c.png, which becomes 图片2.png. A
    // failed picture uses up no number, and the different extension avoids a clash.
    QTest::newRow("rename past a taken name")
        << QStringList{QStringLiteral("--rename"), Q("图片[i]")} << "taken-2"
        << QStringList{Q("a.jpg=done=图片1.jpg"), Q("b.jpg=failed=图片2.jpg"),
                       Q("c.png=done=图片2.png")}
        << QStringList{Q("pics/图片1.jpg=a.jpg"), QStringLiteral("pics/b.jpg=b.jpg"),
                       Q("pics/图片2.png=c.png"), QStringLiteral("pics/big.png=big.png"),
                       Q("pics/图片2.jpg=图片2.jpg")}
        << 1 << Q("1 张失败。失败的原因写在各张图片的那一行");
    // Deleted pictures leave nothing in the tree, so only big.png remains.
    QTest::newRow("delete") << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes")}
                            << ""
                            << QStringList{QStringLiteral("a.jpg=done"),
                                           QStringLiteral("b.jpg=done"),
                                           QStringLiteral("c.png=done")}
                            << QStringList{QStringLiteral("pics/big.png=big.png")} << 0
                            << Q("3 张删除成功，0 张失败");
    QTest::newRow("delete keeps a read-only file")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes")} << "pics-b-readonly"
        << QStringList{QStringLiteral("a.jpg=done"), QStringLiteral("b.jpg=failed"),
                       QStringLiteral("c.png=done")}
        << QStringList{QStringLiteral("pics/b.jpg=b.jpg"), QStringLiteral("pics/big.png=big.png")}
        << 1 << Q("2 张删除成功，1 张失败。失败的原因写在各张图片的那一行");
}

void TestCli::actions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, tree);
    QFETCH(int, exitCode);
    QFETCH(QString, summary);
    Folders f;
    const QMap<QString, QByteArray> contents = SetUpBatch(f, setup);
    // Only a word that is exactly DEST is replaced, so pattern words such as 图片[i] stay as they
    // are.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), f.dest);

    // --json and --max-width 300 come first in every row, and the folder comes last.
    const CliResult result =
        RunCli(QStringList{QStringLiteral("--json"), QStringLiteral("--max-width"),
                           QStringLiteral("300")} +
               arguments + QStringList{f.pics});
    QCOMPARE(result.exitCode, exitCode);
    // The whole temporary tree, contents included, must match, so any stray or partial file fails
    // here.
    QCOMPARE(Snapshot(f.root.path()), Expected(tree, contents));
    QCOMPARE(result.errLines().size(), 1);
    // Only the end of the single standard error line is fixed by the row.
    QVERIFY2(result.errLines().first().endsWith(summary), qPrintable(result.errLines().first()));

    const QMap<QString, QJsonObject> byName = ByName(JsonLines(result));
    QVERIFY(!byName.isEmpty());
    // big.png is listed but not kept, so it has no outcome.
    QVERIFY(!byName[QStringLiteral("big.png")].contains(QStringLiteral("outcome")));
    for (const QString& expected : outcomes) {
        const QJsonObject picture = byName[expected.section(QLatin1Char('='), 0, 0)];
        QCOMPARE(picture[QStringLiteral("outcome")].toString(),
                 expected.section(QLatin1Char('='), 1, 1));
        // Rows with a third field also check the new name, including the name given for a failed
        // rename.
        if (!expected.section(QLatin1Char('='), 2).isEmpty())
            QCOMPARE(picture[QStringLiteral("new_name")].toString(),
                     expected.section(QLatin1Char('='), 2));
    }
}

void TestCli::dryRunChangesNothingAndForetellsTheRun_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("extraFiles"); // name:width, beside the batch pictures

    QTest::newRow("copy with a read-only file in the way")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "dest-b-readonly"
        << QStringList();
    // PICS as the destination makes each target the picture's own folder.
    QTest::newRow("copy into the picture folder itself")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("PICS")} << "" << QStringList();
    QTest::newRow("move replacing a file")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << "dest-b"
        << QStringList();
    QTest::newRow("move with a read-only file in the way")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")} << "dest-b-readonly"
        << QStringList();
    QTest::newRow("rename past a taken name")
        << QStringList{QStringLiteral("--rename"), Q("图片[i]")} << "taken-2" << QStringList();
    // 2.jpg, 50 wide, joins the batch. Renaming to [i] then gives names that other pictures in the
    // batch hold until their own turn, and the dry run must foresee them as the real run meets
    // them.
    QTest::newRow("rename into a name freed just before")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("[i]")} << ""
        << QStringList{QStringLiteral("2.jpg:50")};
    QTest::newRow("rename without a placeholder")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("same")} << "" << QStringList();
    // 300 n's plus the number make a name too long to be created, a failure the dry run must
    // predict.
    QTest::newRow("rename to a name too long")
        << QStringList{QStringLiteral("--rename"),
                       QString(300, QLatin1Char('n')) + QStringLiteral("[i]")}
        << "" << QStringList();
    QTest::newRow("rename out of the folder")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("../[i]")} << "" << QStringList();
    QTest::newRow("delete with a read-only file")
        << QStringList{QStringLiteral("--delete")} << "pics-b-readonly" << QStringList();
}

void TestCli::dryRunChangesNothingAndForetellsTheRun() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(QStringList, extraFiles);
    Folders f;
    SetUpBatch(f, setup);
    for (const QString& extra : extraFiles)
        f.addPicture(extra.section(QLatin1Char(':'), 0, 0),
                     extra.section(QLatin1Char(':'), 1).toInt(), 10);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), f.dest);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^PICS$")), f.pics);
    const QStringList common{QStringLiteral("--json"), QStringLiteral("--max-width"),
                             QStringLiteral("300")};

    // A snapshot of the whole tree before the dry run; any file created, removed or changed fails
    // the compare below.
    const QMap<QString, QByteArray> before = Snapshot(f.root.path());
    // A dry run of a delete needs no answer.
    const CliResult dry =
        RunCli(common + arguments + QStringList{QStringLiteral("--dry-run"), f.pics});
    QCOMPARE(Snapshot(f.root.path()), before);
    // A dry run exits as the real run will: 0 when everything would succeed, 1 when anything would
    // fail. The real run's code is compared with it below.
    QVERIFY(dry.exitCode == 0 || dry.exitCode == 1);
    QVERIFY2(dry.errLines().size() == 1 && dry.errLines().first().contains(Q("没有改动任何文件")),
             dry.err.constData());

    // The real run, with --yes for the delete row, on the same untouched tree.
    const CliResult real =
        RunCli(common + arguments + QStringList{QStringLiteral("--yes"), f.pics});
    QCOMPARE(real.exitCode, dry.exitCode);
    const QList<QJsonObject> foretold = JsonLines(dry);
    const QList<QJsonObject> done = JsonLines(real);
    QCOMPARE(foretold.size(), done.size());
    QVERIFY(!done.isEmpty());
    // Objects are compared by index, so the dry run must list the real run's order. done and
    // failed become would-succeed and would-fail; any other outcome must be the same word.
    for (int i = 0; i < done.size(); ++i) {
        QCOMPARE(foretold[i][QStringLiteral("name")], done[i][QStringLiteral("name")]);
        const QString outcome = done[i][QStringLiteral("outcome")].toString();
        const QString expected = outcome == QStringLiteral("done") ? QStringLiteral("would-succeed")
                                 : outcome == QStringLiteral("failed")
                                     ? QStringLiteral("would-fail")
                                     : outcome;
        QCOMPARE(foretold[i][QStringLiteral("outcome")].toString(), expected);
        // These members are compared as JSON values, so a member present on one side and missing
        // on the other fails.
        QCOMPARE(foretold[i][QStringLiteral("new_name")], done[i][QStringLiteral("new_name")]);
        QCOMPARE(foretold[i][QStringLiteral("target")], done[i][QStringLiteral("target")]);
        QCOMPARE(foretold[i][QStringLiteral("target_existed")],
                 done[i][QStringLiteral("target_existed")]);
        // The reason foretold is the reason found.
        QCOMPARE(foretold[i][QStringLiteral("error")], done[i][QStringLiteral("error")]);
    }
}

// --- Usage errors and the delete question. ---

void TestCli::usageErrorsTouchNothing_data() {
    QTest::addColumn<QStringList>("arguments"); // PICS, DEST and A (pics/a.jpg) stand for paths
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus"), QStringLiteral("PICS")}
        << Q("未知的选项：--bogus");
    // The value is missing because --copy-to is the last word; PICS in first place shows that the
    // folder may come before options.
    QTest::newRow("missing value")
        << QStringList{QStringLiteral("PICS"), QStringLiteral("--copy-to")}
        << Q("选项 --copy-to 缺少值");
    // A switch given with =value is refused, even though the rest of the command is valid.
    QTest::newRow("value given to a switch")
        << QStringList{QStringLiteral("--dry-run=yes"), QStringLiteral("--delete"),
                       QStringLiteral("--yes"), QStringLiteral("PICS")}
        << Q("选项 --dry-run 不带值");
    QTest::newRow("two actions") << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST"),
                                                QStringLiteral("--delete"), QStringLiteral("--yes"),
                                                QStringLiteral("PICS")}
                                 << Q("只能选一种操作");
    QTest::newRow("no folder") << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes")}
                               << Q("缺少文件夹");
    QTest::newRow("two folders") << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes"),
                                                QStringLiteral("PICS"), QStringLiteral("DEST")}
                                 << Q("只能给一个文件夹");
    QTest::newRow("folder that does not exist")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes"),
                       QStringLiteral("PICS/nothing")}
        << Q("文件夹不存在");
    QTest::newRow("a file for the folder")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes"), QStringLiteral("A")}
        << Q("不是文件夹：");
    QTest::newRow("destination that does not exist")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST/nothing"),
                       QStringLiteral("PICS")}
        << Q("目标文件夹不存在");
    QTest::newRow("value without a number")
        << QStringList{QStringLiteral("--max-width"), QStringLiteral("wide"),
                       QStringLiteral("--delete"), QStringLiteral("--yes"), QStringLiteral("PICS")}
        << Q("选项 --max-width 的值不是数：wide");
    QTest::newRow("empty pattern")
        << QStringList{QStringLiteral("--rename"), QStringLiteral(""), QStringLiteral("PICS")}
        << Q("选项 --rename 的值是空的");
    QTest::newRow("option given twice")
        << QStringList{QStringLiteral("--max-width"), QStringLiteral("5"),
                       QStringLiteral("--max-width"), QStringLiteral("6"),
                       QStringLiteral("--delete"),    QStringLiteral("--yes"),
                       QStringLiteral("PICS")}
        << Q("选项 --max-width 只能给一次");
    // --jobs 0 is refused; only the option's name is required in the message.
    QTest::newRow("jobs out of range")
        << QStringList{QStringLiteral("--jobs"), QStringLiteral("0"), QStringLiteral("PICS")}
        << Q("--jobs");
    // Standard input is not a terminal here, so a delete without --yes cannot ask and must refuse.
    QTest::newRow("delete with no terminal and no --yes")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("PICS")} << Q("--yes");
    QTest::newRow("trash with another action")
        << QStringList{QStringLiteral("--trash"), QStringLiteral("--copy-to"),
                       QStringLiteral("DEST"), QStringLiteral("PICS")}
        << Q("只能选一种操作");
    QTest::newRow("no-replace without copy or move")
        << QStringList{QStringLiteral("--no-replace"), QStringLiteral("--rename"),
                       QStringLiteral("x[i]"), QStringLiteral("PICS")}
        << Q("--no-replace");
    // The words after --undo are journal paths; a condition or an action beside it is refused.
    QTest::newRow("undo with a condition")
        << QStringList{QStringLiteral("--undo"), QStringLiteral("--max-width"), QStringLiteral("5")}
        << Q("--undo 不能和条件或操作一起用");
    QTest::newRow("undo with an action")
        << QStringList{QStringLiteral("--undo"), QStringLiteral("--trash")}
        << Q("--undo 不能和条件或操作一起用");
    QTest::newRow("undo of two journals")
        << QStringList{QStringLiteral("--undo"), QStringLiteral("PICS"), QStringLiteral("DEST")}
        << Q("--undo 只能给一个操作日志");
    QTest::newRow("undo of a journal that does not exist")
        << QStringList{QStringLiteral("--undo"), QStringLiteral("PICS/nothing.jsonl")}
        << Q("找不到操作日志");
    // a.jpg exists, but it is a picture and not a journal.
    QTest::newRow("undo of a file that is no journal")
        << QStringList{QStringLiteral("--undo"), QStringLiteral("A")} << Q("不是操作日志");
    QTest::newRow("journals with a folder")
        << QStringList{QStringLiteral("--journals"), QStringLiteral("PICS")} << Q("--journals");
}

void TestCli::usageErrorsTouchNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    Folders f;
    SetUpBatch(f, QString());
    // ^PICS and ^DEST have no $, so PICS/nothing and DEST/nothing become paths inside the folders;
    // A must be the whole word.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^PICS")), f.pics);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST")), f.dest);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^A$")),
                               f.pic(QStringLiteral("a.jpg")));
    // Taken before the run, so the compare below catches any change a refused command made.
    const QMap<QString, QByteArray> before = Snapshot(f.root.path());

    const CliResult result = RunCli(arguments);
    // A usage error exits with 2, prints nothing on standard output and writes exactly one line on
    // standard error.
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.out.isEmpty());
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY2(result.errLines().first().contains(error), qPrintable(result.errLines().first()));
    QCOMPARE(Snapshot(f.root.path()), before);
}

void TestCli::deleteAsksOnTerminal_data() {
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("more"); // pictures kept besides a.jpg, b.jpg and c.png
    QTest::addColumn<bool>("deleted");

    // Only y answers yes here; n and a bare Enter both decline, so the default is no.
    QTest::newRow("yes") << QByteArray("y\n") << 0 << true;
    QTest::newRow("no") << QByteArray("n\n") << 0 << false;
    QTest::newRow("just enter") << QByteArray("\n") << 0 << false;
    QTest::newRow("more pictures than names shown") << QByteArray("n\n") << 4 << false;
}

void TestCli::deleteAsksOnTerminal() {
    QFETCH(QByteArray, typed);
    QFETCH(int, more);
    QFETCH(bool, deleted);
    // findExecutable searches PATH; an empty result means script(1) is not there.
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is needed to give the program a terminal");
    Folders f;
    SetUpBatch(f, QString());
    for (int i = 1; i <= more; ++i)
        f.addPicture(QStringLiteral("more%1.png").arg(i), 50, 50);
    // Kept are a, b and c plus the extra more*.png files, which are 50 wide; big.png is measured
    // but not kept.
    const int kept = 3 + more;
    const QMap<QString, QByteArray> before = Snapshot(f.root.path());

    const CliResult result = RunCliOnTerminal(
        {QStringLiteral("--max-width"), QStringLiteral("300"), QStringLiteral("--delete"), f.pics},
        typed);
    const QString shown = QString::fromUtf8(result.out);
    // The count, the first five names in list order, and where to see the rest.
    QVERIFY2(shown.contains(Q("将删除 %1 张图片：").arg(kept)), qPrintable(shown));
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.png"), QStringLiteral("more1.png"),
                            QStringLiteral("more2.png")};
    // With more = 4, kept is 7: a, b, c, more1 and more2 are shown, and the other 2 are left to
    // the "还有 2 张" line and the hint about --dry-run.
    for (int i = 0; i < std::min(kept, 5); ++i)
        QVERIFY2(shown.contains(Q("\n  ") + names[i]), qPrintable(names[i]));
    // big.png is never kept, so it never appears. more3.png would be the sixth name, and at most
    // five are shown.
    QVERIFY(!shown.contains(Q("  big.png")));
    QCOMPARE(shown.contains(Q("  more3.png")), false);
    QCOMPARE(shown.contains(Q("还有 %1 张").arg(kept - 5)), kept > 5);
    QCOMPARE(shown.contains(Q("--dry-run")), kept > 5);
    // The question repeats the count. The progress line counts every picture measured, which is
    // kept + 1 with big.png, for example 8/8 when more is 4.
    QVERIFY2(shown.contains(Q("真的要删除这%1张图片吗？[y/N]").arg(kept)), qPrintable(shown));
    // The progress line is drawn on a terminal.
    QVERIFY2(shown.contains(Q("测量 %1/%1 张").arg(kept + 1)), qPrintable(shown));
    // A declined delete exits with 1 and a completed one with 0.
    QCOMPARE(result.exitCode, deleted ? 0 : 1);
    if (deleted) {
        // After yes, only big.png is left in the picture folder.
        QCOMPARE(QDir(f.pics).entryList(QDir::Files), QStringList{QStringLiteral("big.png")});
    } else {
        QCOMPARE(Snapshot(f.root.path()), before);
        QVERIFY(shown.contains(Q("没有删除任何图片")));
    }
}

void TestCli::helpAndVersion() {
    const CliResult help = RunCli({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);
    // The usage line must start the help text exactly.
    QVERIFY(text.startsWith(Q("用法：picture-filter-cli [条件…] [操作] [选项] 文件夹")));
    // Each option spelling, with its value name and its short form where it has one, must appear
    // in the help.
    for (const char* option :
         {"--min-ratio X", "--copy-to 文件夹", "--rename 模式", "-n, --dry-run", "-j, --jobs N",
          "--json", "--no-cache", "--clear-cache"})
        QVERIFY2(text.contains(Q(option)), option);
    // Both copy and move replace a file of the same name, and say so.
    QCOMPARE(text.count(Q("到这个文件夹，替换同名的文件")), 2);
    // The help describes the exit codes; this line gives code 2.
    QVERIFY(text.contains(Q("2 用法错误，或文件夹无法读取")));

    const CliResult version = RunCli({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // Only the major version 1 is fixed; anything may follow it.
    QVERIFY(version.out.startsWith("picture-filter-cli 1."));
}

// --- Folders that cannot be listed, and why pictures fail. ---

void TestCli::folderErrors_data() {
    QTest::addColumn<QStringList>(
        "arguments");                    // PICS, DEST, A (pics/a.jpg) and ROOT stand for paths
    QTest::addColumn<QString>("locked"); // a folder made inaccessible: "path:mode"
    // unprivileged runs the program as the user nobody, since root reads and enters a folder
    // whatever its mode.
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("error");

    QTest::newRow("a file for the folder")
        << QStringList{QStringLiteral("A")} << "" << false << Q("不是文件夹：");
    QTest::newRow("a path through a file") << QStringList{QStringLiteral("A/inner")} << "" << false
                                           << Q("文件夹不存在（路径中有一段是文件，不是文件夹）");
    QTest::newRow("a file for the destination")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("A"), QStringLiteral("PICS")}
        << "" << false << Q("目标不是文件夹：");
    // Mode 0 takes every permission away, so nobody cannot list the folder.
    QTest::newRow("a folder that cannot be read")
        << QStringList{QStringLiteral("PICS")} << "PICS:0" << true
        << Q("无法读取文件夹 ROOT/pics/：没有权限");
    QTest::newRow("a folder that cannot be read, for a delete")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes"), QStringLiteral("PICS")}
        << "PICS:0" << true << Q("无法读取文件夹 ROOT/pics/：没有权限");
    // Octal 311 lets others enter the folder but not list it; the error must still be a read
    // error, never an empty list.
    QTest::newRow("a folder that can be entered but not read")
        << QStringList{QStringLiteral("--json"), QStringLiteral("PICS")} << "PICS:311" << true
        << Q("无法读取文件夹 ROOT/pics/：没有权限");
    // ROOT/locked at 700 lets only its owner, root, in, so nobody cannot reach inner below it.
    QTest::newRow("a folder whose parent cannot be entered")
        << QStringList{QStringLiteral("ROOT/locked/inner")} << "ROOT/locked:700" << true
        << Q("无法进入文件夹所在的上一级文件夹（没有权限）：ROOT/locked/inner");
}

// A folder that cannot be listed is an error with its reason, never an empty list.
void TestCli::folderErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, locked);
    QFETCH(bool, unprivileged);
    QFETCH(QString, error);
    if (unprivileged && !UnprivilegedRunsWork())
        QSKIP("the program cannot be started as the user nobody from this build folder");
    Folders f;
    SetUpBatch(f, QString());
    // locked/inner is there for the last row; the other rows ignore it.
    QVERIFY(QDir().mkpath(f.root.path() + QStringLiteral("/locked/inner")));
    // PICS, DEST and ROOT are replaced anywhere in a word, the expected error text included,
    // unlike the anchored A below.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("PICS"), f.pics)
            .replace(QStringLiteral("DEST"), f.dest)
            .replace(QStringLiteral("ROOT"), f.root.path());
    };
    // A is anchored only at the start, so "A/inner" becomes a path through the file a.jpg.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^A")),
                               f.pic(QStringLiteral("a.jpg")));
    for (QString& argument : arguments)
        argument = expand(argument);
    error = expand(error);
    QString lockedPath;
    if (!locked.isEmpty()) {
        lockedPath = expand(locked.section(QLatin1Char(':'), 0, 0));
        // The mode text is parsed in base 8, so "700" is 0700 and "311" is 0311; a failing chmod
        // stops the test before the run.
        QCOMPARE(::chmod(QFile::encodeName(lockedPath).constData(),
                         mode_t(locked.section(QLatin1Char(':'), 1).toUInt(nullptr, 8))),
                 0);
    }
    // Restores 0755 so that the second snapshot and QTemporaryDir's removal can read the folder
    // again.
    const auto unlock = [&] {
        if (!lockedPath.isEmpty())
            ::chmod(QFile::encodeName(lockedPath).constData(), 0755);
    };
    // The guard unlocks on every way out of the function, including a failing QCOMPARE that
    // returns early.
    const auto unlockOnFailure = qScopeGuard(unlock);
    // Only the picture folder is snapshotted, by this process, which reads it whatever its mode.
    const QMap<QString, QByteArray> before = Snapshot(f.pics);

    const CliResult result = RunCli(arguments, {}, RunAs{{}, unprivileged});
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.out.isEmpty());
    QCOMPARE(result.errLines().size(), 1);
    QVERIFY2(result.errLines().first().contains(error), qPrintable(result.errLines().first()));
    // Unlocked before the second snapshot. The guard's later call sets the same 0755 again, which
    // changes nothing.
    unlock();
    QCOMPARE(Snapshot(f.pics), before);
}

namespace {

// A file system of its own at path, for the failures root cannot get past: a tiny one that fills
// up, or one mounted read-only. Unmounted when it goes; valid() is false where mounting is not
// allowed.
class Mount {
public:
    // mount(2) returns 0 on success; any other result, such as a lack of privilege, leaves
    // mounted_ and valid() false. The 64 KiB size is what lets a picture of more than 100000 bytes
    // fill the disk.
    Mount(const QString& path, bool readOnly) : path_(QFile::encodeName(path)) {
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
                           "size=64k,mode=0755") == 0;
    }
    // MNT_DETACH unmounts lazily, so the file system goes even if a file in it is still open; only
    // a mount that succeeded is undone.
    ~Mount() {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool valid() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

} // namespace

void TestCli::failureReasons_data() {
    QTest::addColumn<QStringList>("arguments"); // DEST, FULL and READONLY stand for folders
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("error");

    // Running as nobody, a delete in a folder that root owns is refused for lack of permission.
    QTest::newRow("no permission to delete")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes")} << "" << true
        << Q("没有权限");
    QTest::newRow("no permission to write into the destination")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "" << true
        << Q("没有权限");
    QTest::newRow("a read-only file is not deleted")
        << QStringList{QStringLiteral("--delete"), QStringLiteral("--yes")} << "readonly" << false
        << Q("文件是只读的");
    QTest::newRow("a read-only file at the target")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "dest-readonly"
        << false << Q("目标处的同名文件是只读的");
    QTest::newRow("disk full on a copy")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("FULL")} << "" << false
        << Q("磁盘已满");
    QTest::newRow("disk full on a move to another file system")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("FULL")} << "" << false
        << Q("磁盘已满");
    QTest::newRow("read-only file system")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("READONLY")} << "" << false
        << Q("文件系统是只读的");
    // Renaming to the fixed name b turns a.jpg into b.jpg, which the "taken" setup already holds.
    QTest::newRow("name taken") << QStringList{QStringLiteral("--rename"), QStringLiteral("b")}
                                << "taken" << false << Q("名字已被占用");
    QTest::newRow("file vanished")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")} << "dangling" << false
        << Q("文件已不存在");
    // A slash in the pattern would make a path, so the name is refused instead.
    QTest::newRow("a separator in the pattern")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("x/[i]")} << "" << false
        << Q("名字不允许用作文件名");
    // 300 n's are beyond the allowed name length. The message is then the system's own text, given
    // in English here.
    QTest::newRow("the system's own words otherwise")
        << QStringList{QStringLiteral("--rename"), QString(300, QLatin1Char('n'))} << "" << false
        << Q("File name too long");
}

// One picture, a.jpg, that fails for a known reason: its text line and its JSON both say why, in
// the same words, and the picture stays where it was.
void TestCli::failureReasons() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(bool, unprivileged);
    QFETCH(QString, error);
    if (unprivileged && !UnprivilegedRunsWork())
        QSKIP("the program cannot be started as the user nobody from this build folder");
    Folders f;
    // Larger than the little file system below.
    const QByteArray bytes = EncodedPicture(300, 300, "BMP");
    // Makes sure the disk-full rows really overflow, whatever the encoder writes.
    QVERIFY(bytes.size() > 100000);
    // For "dangling", a.jpg is a symbolic link to gone.jpg, which never exists.
    if (setup == QStringLiteral("dangling"))
        QVERIFY(QFile::link(f.pic(QStringLiteral("gone.jpg")), f.pic(QStringLiteral("a.jpg"))));
    else
        f.add(QStringLiteral("a.jpg"), bytes);
    if (setup == QStringLiteral("readonly"))
        MakeReadOnly(f.pic(QStringLiteral("a.jpg")));
    // An old, read-only a.jpg in the destination keeps a copy from replacing it.
    if (setup == QStringLiteral("dest-readonly")) {
        QVERIFY(WriteFile(f.dst(QStringLiteral("a.jpg")), "old"));
        MakeReadOnly(f.dst(QStringLiteral("a.jpg")));
    }
    if (setup == QStringLiteral("taken"))
        f.add(QStringLiteral("b.jpg"), "taken");
    const QString full = f.root.path() + QStringLiteral("/full");
    const QString readOnly = f.root.path() + QStringLiteral("/readonly");
    // The mount, when made, lives until the function returns, after both runs.
    std::optional<Mount> mount;
    if (arguments.contains(QStringLiteral("FULL")) ||
        arguments.contains(QStringLiteral("READONLY"))) {
        // FULL mounts a writable file system at full, and READONLY a read-only one at readOnly.
        // The mount is made before the runs, so the run finds the folder already on its own file
        // system.
        mount.emplace(arguments.contains(QStringLiteral("FULL")) ? full : readOnly,
                      arguments.contains(QStringLiteral("READONLY")));
        // QSKIP returns from the test, and the optional's destructor then finds nothing mounted.
        if (!mount->valid())
            QSKIP("mounting a file system of its own is not allowed here");
    }
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), f.dest);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FULL$")), full);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^READONLY$")), readOnly);
    // The same RunAs for both runs, so the text run meets the same failure as the JSON run.
    const RunAs as{{}, unprivileged};

    const CliResult json =
        RunCli(QStringList{QStringLiteral("--json")} + arguments + QStringList{f.pics}, {}, as);
    // A single failed picture makes the exit code 1.
    QCOMPARE(json.exitCode, 1);
    const QJsonObject a = ByName(JsonLines(json))[QStringLiteral("a.jpg")];
    QCOMPARE(a[QStringLiteral("outcome")].toString(), QString(QStringLiteral("failed")));
    // The row fixes only how the reason starts.
    QVERIFY2(a[QStringLiteral("error")].toString().startsWith(error),
             qPrintable(a[QStringLiteral("error")].toString()));

    // Text output, which must give the same reason that the JSON object carried.
    const CliResult text = RunCli(arguments + QStringList{f.pics}, {}, as);
    QCOMPARE(text.exitCode, 1);
    // The tab after the escaped dot picks a.jpg's own line, not a line for a longer name that
    // starts the same way.
    const QStringList lines =
        text.outLines().filter(QRegularExpression(QStringLiteral("^a\\.jpg\t")));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(Q("失败：") + a[QStringLiteral("error")].toString()),
             qPrintable(lines.first()));
    // The source is either still the dangling link or holds its original bytes, so a failure never
    // alters the picture.
    QVERIFY(QFileInfo(f.pic(QStringLiteral("a.jpg"))).isSymLink() ||
            ReadFile(f.pic(QStringLiteral("a.jpg"))) == bytes);
}

namespace {

// Starts `command` on a terminal of its own (script(1)) and waits until it asks the delete
// question; gives what it showed until then.
QByteArray StartAtDeleteQuestion(QProcess& process, const QString& command) {
    // The same script(1) options as RunCliOnTerminal; the caller passes the command already
    // quoted.
    StartCli(process, QStringLiteral("script"),
             {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"), command,
              QStringLiteral("/dev/null")});
    QByteArray shown;
    // A process that did not start gives empty output, which the caller's check for [y/N] turns
    // into a failure.
    if (!process.waitForStarted())
        return shown;
    QDeadlineTimer deadline(60000);
    // Reads until the prompt shows, for up to 60 s in all. A second with no new output also ends
    // the wait, leaving shown without the prompt.
    while (!shown.contains("[y/N]") && !deadline.hasExpired() && process.waitForReadyRead(1000))
        shown += process.readAllStandardOutput();
    return shown;
}

} // namespace

// The picture goes between the delete question and its answer: its line says so.
void TestCli::pictureVanishedBeforeTheAnswer() {
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is needed to give the program a terminal");
    Folders f;
    f.addPicture(QStringLiteral("a.jpg"), 10, 10);
    f.addPicture(QStringLiteral("b.jpg"), 10, 10);
    QProcess process;
    // Both paths are quoted for the shell; the paths used here hold no quote.
    const QString command =
        QStringLiteral("'%1' --delete '%2'").arg(QStringLiteral(CLI_PROGRAM), f.pics);
    QByteArray shown = StartAtDeleteQuestion(process, command);
    QVERIFY2(shown.contains("[y/N]"), shown.constData());
    // a.jpg is removed while the program waits for its answer, after it was listed and measured.
    QVERIFY(QFile::remove(f.pic(QStringLiteral("a.jpg"))));
    process.write("y\n");
    QVERIFY(process.waitForFinished(60000));
    shown += process.readAllStandardOutput();
    // The vanished picture makes the exit code 1, while b.jpg is still deleted.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(shown).contains(Q("删除失败：文件已不存在")), shown.constData());
    QVERIFY(!QFile::exists(f.pic(QStringLiteral("b.jpg"))));
}

void TestCli::programFilesAreNeverListed_data() {
    QTest::addColumn<bool>("installed"); // the installed layout, else the build folder's
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("listed");

    // Run from usr/bin, the window's program lives in usr/lib/picture-filter, and that folder must
    // list nothing.
    QTest::newRow("installed: the window's own folder")
        << true << "usr/lib/picture-filter" << QStringList();
    QTest::newRow("installed: bin, with the link to the window")
        << true << "usr/bin" << QStringList();
    // A folder holding links to both programs and one real picture lists only the picture.
    QTest::newRow("installed: both in one folder")
        << true << "pics" << QStringList{QStringLiteral("photo.png")};
    QTest::newRow("build folder: its top") << false << "build" << QStringList();
    QTest::newRow("build folder: both in one folder")
        << false << "pics" << QStringList{QStringLiteral("photo.png")};
}

// The command line, run from where it is installed or built, lists neither its own file nor the
// window's, under any name, and so cannot delete them.
void TestCli::programFilesAreNeverListed() {
    QFETCH(bool, installed);
    QFETCH(QString, folder);
    QFETCH(QStringList, listed);
    // Beside the programs, so that hard links to them stay on their file system.
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/programs-XXXXXX"));
    QVERIFY(dir.isValid());
    // Parent folders are made first. A hard link shares the program's file, so the program must
    // tell its own files apart by identity, not by name.
    const auto hardLink = [&](const QString& program, const QString& path) {
        QDir().mkpath(QFileInfo(dir.filePath(path)).path());
        return ::link(QFile::encodeName(program).constData(),
                      QFile::encodeName(dir.filePath(path)).constData()) == 0;
    };
    const QString cli = QStringLiteral(CLI_PROGRAM);
    const QString window = QStringLiteral(WINDOW_PROGRAM);
    QString program;
    if (installed) {
        program = QStringLiteral("usr/bin/picture-filter-cli");
        QVERIFY(hardLink(cli, program));
        QVERIFY(hardLink(window, QStringLiteral("usr/lib/picture-filter/picture-filter")));
        // A relative symbolic link from usr/bin/picture-filter to the window's program.
        QVERIFY(QFile::link(QStringLiteral("../lib/picture-filter/picture-filter"),
                            dir.filePath(QStringLiteral("usr/bin/picture-filter"))));
    } else {
        program = QStringLiteral("build/cli/picture-filter-cli");
        QVERIFY(hardLink(cli, program));
        QVERIFY(hardLink(window, QStringLiteral("build/picture-filter")));
    }
    // Under other names in pics: two hard links and one absolute symbolic link, so that neither a
    // name nor a kind of link can get them listed.
    QVERIFY(hardLink(window, QStringLiteral("pics/window")));
    QVERIFY(hardLink(cli, QStringLiteral("pics/command-line")));
    QVERIFY(QFile::link(window, dir.filePath(QStringLiteral("pics/shortcut"))));
    QVERIFY(
        WriteFile(dir.filePath(QStringLiteral("pics/photo.png")), EncodedPicture(10, 10, "PNG")));

    QProcess process;
    // The copy of the program inside dir is started with --delete --yes, so anything it listed
    // would be deleted.
    StartCli(process, dir.filePath(program),
             {QStringLiteral("--delete"), QStringLiteral("--yes"), dir.filePath(folder)});
    const CliResult result = Finish(process, {});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.names(), listed);
    // The program files, under every name, must still exist after the delete.
    for (const QString& path :
         {QString(QStringLiteral("pics/window")), QString(QStringLiteral("pics/command-line")),
          QString(QStringLiteral("pics/shortcut")), program})
        QVERIFY2(QFileInfo::exists(dir.filePath(path)), qPrintable(path));
}

namespace {

// A GIF of 39 bytes whose logical screen is 16000 x 16000 pixels: beyond what Qt's reader
// decodes by default, which says so on its log.
QByteArray BeyondTheDecodeLimits() {
    return QByteArray::fromHex("474946383961"         // GIF89a
                               "803e803e800000"       // screen 16000 x 16000, 2 colours
                               "000000ffffff"         // the colours
                               "2c000000000100010000" // a 1 x 1 frame at 0, 0
                               "0202440100"           // its pixel, compressed
                               "3b");                 // end
}

} // namespace

void TestCli::quietOnPicturesBeyondTheDecodeLimits_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("qtMessages");

    // With no extra environment, Qt's image-reader warnings are kept off standard error.
    QTest::newRow("quiet") << QStringList() << false;
    // QT_LOGGING_RULES turns the qt.gui.imageio categories on, and the user's rule must win.
    QTest::newRow("turned on by QT_LOGGING_RULES")
        << QStringList{QStringLiteral("QT_LOGGING_RULES=qt.gui.imageio*=true")} << true;
}

// Standard error carries the summary alone, unless the user asks for Qt's messages.
void TestCli::quietOnPicturesBeyondTheDecodeLimits() {
    QFETCH(QStringList, environment);
    QFETCH(bool, qtMessages);
    Folders f;
    f.add(QStringLiteral("huge.gif"), BeyondTheDecodeLimits());
    f.addPicture(QStringLiteral("small.png"), 10, 10);
    // A TIFF whose strip sizes libtiff finds bogus and says so, through Qt's log.
    QFile bogus(QStringLiteral(HOSTILE_PICTURES_DIR "/F4-tiff-15120-bit-samples.tif"));
    QVERIFY(bogus.open(QIODevice::ReadOnly));
    f.add(QStringLiteral("bogus.tif"), bogus.readAll());

    // The environment list goes into RunAs; the run is not unprivileged.
    const CliResult result = RunCli({f.pics}, {}, RunAs{environment, false});
    QCOMPARE(result.exitCode, 0);
    // Three lines, one for each file, the oversized GIF and the bogus TIFF included.
    QCOMPARE(result.outLines().size(), 3);
    const QStringList err = result.errLines();
    // The summary is the last standard error line, after any Qt messages.
    QVERIFY2(err.last().contains(Q("共 3 张图片")), result.err.constData());
    if (qtMessages)
        QVERIFY2(result.err.contains("qt.gui.imageio"), result.err.constData());
    else
        QCOMPARE(err.size(), 1);
}

// --- Shell completion. ---

namespace {

// The bash completion function run on the words of a command line, the last one being completed
// (empty after a blank), in `folder`: what it offers, sorted.
QStringList BashCompletion(const QStringList& words, const QString& folder) {
    // The words as bash splits them, "=" a word of its own; the line as typed.
    const QString script = QStringLiteral(
        "source /usr/share/bash-completion/bash_completion || exit 3\n"
        "source \"$COMPLETION\" || exit 3\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=$1\n"
        "for ((i = 1; i < $#; i++)); do\n"
        "  w=${COMP_WORDS[i]}; p=${COMP_WORDS[i - 1]}\n"
        "  if [[ $w == = || $p == = ]]; then COMP_LINE+=$w; else COMP_LINE+=\" $w\"; fi\n"
        "done\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "_picture_filter_cli \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - "
        "1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    // bash -c takes "bash" as $0, so $1 is the program path and the words follow. COMP_WORDS is
    // then the program followed by the words, and COMP_CWORD = $# - 1 indexes the last word. The
    // words --copy-to, = and p give the line "<program> --copy-to=p".
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // COMPLETION names the completion file that the script sources second.
    environment.insert(QStringLiteral("COMPLETION"),
                       QStringLiteral(COMPLETION_DIR "/picture-filter-cli.bash"));
    bash.setProcessEnvironment(environment);
    // Folder names are completed relative to this working folder.
    bash.setWorkingDirectory(folder);
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                           QStringLiteral(CLI_PROGRAM)} +
                   words);
    // A timeout or a nonzero exit, including exit 3 when either file cannot be sourced, returns a
    // marker and bash's standard error, so the comparison shows why.
    if (!bash.waitForFinished(60000) || bash.exitCode() != 0)
        return {QStringLiteral("<bash failed>"), QString::fromUtf8(bash.readAllStandardError())};
    QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The trailing newline leaves an empty last item, and printf with an empty COMPREPLY prints
    // one empty line; both kinds of empty item are removed.
    offered.removeAll(QString());
    offered.sort();
    return offered;
}

} // namespace

void TestCli::bashCompletion_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");

    // The two folders bashCompletion makes, in the sorted order BashCompletion returns.
    const QStringList folders{QStringLiteral("photos"), QStringLiteral("pics")};
    QTest::newRow("an option by its start")
        << QStringList{QStringLiteral("--min-w")} << QStringList{QStringLiteral("--min-width")};
    QTest::newRow("options of one start")
        << QStringList{QStringLiteral("--max-")}
        << QStringList{QStringLiteral("--max-height"), QStringLiteral("--max-ratio"),
                       QStringLiteral("--max-size"), QStringLiteral("--max-width")};
    QTest::newRow("a short option")
        << QStringList{QStringLiteral("-n")} << QStringList{QStringLiteral("-n")};
    QTest::newRow("no option of that start")
        << QStringList{QStringLiteral("--nothing")} << QStringList();
    QTest::newRow("folders after --copy-to")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("p")} << folders;
    // bash splits "--copy-to=p" into three words, and the value after = must still complete as a
    // folder.
    QTest::newRow("folders after --copy-to=")
        << QStringList{QStringLiteral("--copy-to"), QStringLiteral("="), QStringLiteral("p")}
        << folders;
    QTest::newRow("folders after --move-to")
        << QStringList{QStringLiteral("--move-to"), QStringLiteral("p")} << folders;
    QTest::newRow("folders for the folder argument")
        << QStringList{QStringLiteral("--min-width"), QStringLiteral("5"), QStringLiteral("p")}
        << folders;
    // An empty last word is what a blank after --width gives.
    QTest::newRow("nothing for a number")
        << QStringList{QStringLiteral("--width"), QStringLiteral("")} << QStringList();
    QTest::newRow("nothing for a pattern")
        << QStringList{QStringLiteral("--rename"), QStringLiteral("p")} << QStringList();
}

// Options complete from the program's own table, folders where a folder goes, nothing where a
// number or a pattern goes; the file pic.png beside the folders is never offered.
void TestCli::bashCompletion() {
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    QVERIFY2(QFile::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")),
             "the package bash-completion is needed (scripts/install-deps installs it)");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("pics")) &&
            QDir(dir.path()).mkpath(QStringLiteral("photos")));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("pic.png")), EncodedPicture(5, 5, "PNG")));
    QCOMPARE(BashCompletion(words, dir.path()), offered);
}

// Every option --help lists is offered after "-", and nothing else: the completion cannot fall
// behind the program.
void TestCli::completionOffersEveryOption() {
    QVERIFY2(QFile::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")),
             "the package bash-completion is needed (scripts/install-deps installs it)");
    const CliResult help = RunCli({QStringLiteral("--help")});
    QStringList options;
    // Takes a word of letters and hyphens after one or two hyphens that do not follow a letter,
    // digit, underscore or hyphen. "-n, --dry-run" yields -n and --dry-run, "--min-ratio X" yields
    // --min-ratio, and the hyphen inside a word such as bash-completion starts no match.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)"))
            .globalMatch(QString::fromUtf8(help.out));
    while (it.hasNext())
        options << it.next().captured(1);
    // An option that appears more than once in the help is counted once.
    options.removeDuplicates();
    options.sort();
    // Guards the pattern: if it matched nothing, both lists could be empty and equal.
    QVERIFY(options.contains(QStringLiteral("--copy-to")) &&
            options.contains(QStringLiteral("-n")));
    QTemporaryDir dir;
    // An empty folder, so no file name can be offered beside the options.
    QCOMPARE(BashCompletion({QStringLiteral("-")}, dir.path()), options);
}

void TestCli::cacheSwitches_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("noCacheVariable");
    QTest::addColumn<bool>("filledBefore");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("cacheMade");
    QTest::addColumn<qint64>("entriesAfter"); // -1: no cache to look at

    // Columns: the options, PICTURE_FILTER_NO_CACHE's value (empty leaves it unset), whether the
    // cache is filled first, whether a folder is listed, whether the cache folder exists
    // afterwards, and its entry count.
    QTest::newRow("cache used") << QStringList() << QByteArray() << false << true << true
                                << qint64(0);
    QTest::newRow("--no-cache") << QStringList{QStringLiteral("--no-cache")} << QByteArray()
                                << false << true << false << qint64(-1);
    QTest::newRow("turned off in the environment")
        << QStringList() << QByteArray("1") << false << true << false << qint64(-1);
    // --clear-cache without a folder is a run of its own: exit 0, nothing on standard output, and
    // the cache present and empty.
    QTest::newRow("--clear-cache alone") << QStringList{QStringLiteral("--clear-cache")}
                                         << QByteArray() << true << false << true << qint64(0);
    QTest::newRow("--clear-cache, then the run")
        << QStringList{QStringLiteral("--clear-cache")} << QByteArray() << true << true << true
        << qint64(0);
    // Clearing still takes place with caching turned off both ways; afterwards the folder exists
    // and is empty.
    QTest::newRow("--clear-cache, cache turned off")
        << QStringList{QStringLiteral("--clear-cache"), QStringLiteral("--no-cache")}
        << QByteArray("1") << true << true << true << qint64(0);
}

// The cache changes nothing that a run prints; --no-cache and the environment keep it from
// being made, --clear-cache empties it.
void TestCli::cacheSwitches() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, noCacheVariable);
    QFETCH(bool, filledBefore);
    QFETCH(bool, listed);
    QFETCH(bool, cacheMade);
    QFETCH(qint64, entriesAfter);
    // The pictures and the cache home are fresh for each row, so no earlier row's entries are
    // counted.
    QTemporaryDir pictures;
    QTemporaryDir home;
    QVERIFY(WriteFile(pictures.filePath(QStringLiteral("a.png")), EncodedPicture(30, 20, "PNG")));
    QVERIFY(WriteFile(pictures.filePath(QStringLiteral("b.jpg")), EncodedPicture(50, 40, "JPG")));
    const QString cacheFolder = home.filePath(QStringLiteral("picture-filter"));
    if (filledBefore) {
        // Fills the cache in this process. While SetPreparedPictureMemory points at the cache,
        // measuring a.png adds exactly one entry, as the count check shows; the pointer is reset
        // before the cache goes out of scope.
        PictureCacheSettings settings;
        settings.folder = cacheFolder;
        settings.settleNs = 0;
        PictureCache cache(settings);
        SetPreparedPictureMemory(&cache);
        MeasurePictureFile(TextFromQString(pictures.filePath(QStringLiteral("a.png"))));
        SetPreparedPictureMemory(nullptr);
        QCOMPARE(cache.entryCount(), qint64(1));
    }
    // The baseline output, made with no cache at all and before XDG_CACHE_HOME moves, for
    // comparison with the run below.
    const CliResult plain = RunCli({QStringLiteral("--no-cache"), pictures.path()});
    QCOMPARE(plain.exitCode, 0);

    // XDG_CACHE_HOME changes for this one run and is restored from the saved value. The variable
    // that turns the cache off is set only for rows that give it, and unset afterwards.
    const QByteArray oldHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    if (!noCacheVariable.isEmpty())
        qputenv("PICTURE_FILTER_NO_CACHE", noCacheVariable);
    const CliResult run = RunCli(options + (listed ? QStringList{pictures.path()} : QStringList()));
    qputenv("XDG_CACHE_HOME", oldHome);
    qunsetenv("PICTURE_FILTER_NO_CACHE");

    QCOMPARE(run.exitCode, 0);
    // With no folder, nothing is printed; otherwise the output must equal the uncached baseline
    // byte for byte.
    QCOMPARE(run.out, listed ? plain.out : QByteArray());
    QCOMPARE(QFileInfo::exists(cacheFolder), cacheMade);
    // The cache folder must carry no group or other permission bits.
    if (cacheMade)
        QCOMPARE(QFileInfo(cacheFolder).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
    if (entriesAfter >= 0) {
        // A fresh PictureCache on the same folder reads the entry count the run left behind.
        PictureCacheSettings settings;
        settings.folder = cacheFolder;
        PictureCache cache(settings);
        QCOMPARE(cache.entryCount(), entriesAfter);
    }
}

// --- Plain functions. ---

void TestCli::progressText_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");

    // With nothing done yet, only the count is shown.
    QTest::newRow("nothing yet") << 0 << 10 << 0.0 << Q("测量 0/10 张");
    // 5 done in 2 s is 2.5 per second, and the 5 left take 2 s.
    QTest::newRow("seconds left") << 5 << 10 << 2.0 << Q("测量 5/10 张，每秒 2.5 张，还要约 2 秒");
    // 60 done in 60 s is 1 per second; the 140 left take 140 s, which is 2 min 20 s.
    QTest::newRow("minutes left") << 60 << 200 << 60.0
                                  << Q("测量 60/200 张，每秒 1 张，还要约 2 分 20 秒");
    // 100 done in 10 s is 10 per second; the 99900 left take 9990 s, which is 2 h 46 min 30 s,
    // shown as hours and minutes only.
    QTest::newRow("hours left") << 100 << 100000 << 10.0
                                << Q("测量 100/100000 张，每秒 10 张，还要约 2 小时 46 分");
    // 10 done in 0.5 s is 20 per second, with nothing left.
    QTest::newRow("finished") << 10 << 10 << 0.5 << Q("测量 10/10 张，每秒 20 张，还要约 0 秒");
}

void TestCli::progressText() {
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    // ProgressText takes the verb, the done and total counts and the elapsed seconds.
    QCOMPARE(TextToQString(ProgressText(U8("测量"), done, total, seconds)), expected);
}

void TestCli::yesAnswer_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("yes");

    QTest::newRow("y") << "y\n" << true;
    QTest::newRow("Y") << "Y" << true;
    // Case does not matter, and blanks and a newline around the word are ignored.
    QTest::newRow("yes with blanks") << "  Yes \n" << true;
    QTest::newRow("是") << Q("是\n") << true;
    // Only the whole words y, yes and 是 count: an empty answer, n, a longer word or a shorter
    // prefix is a no.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("n") << "n\n" << false;
    QTest::newRow("yess") << "yess" << false;
    QTest::newRow("ye") << "ye" << false;
}

void TestCli::yesAnswer() {
    QFETCH(QString, answer);
    QFETCH(bool, yes);
    QCOMPARE(IsYesAnswer(TextFromQString(answer)), yes);
}

// --- The command line acts only on picture files, and only on the files it measured. ---

void TestCli::commandLinePictureNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("picture");
    // The extensions taken, in any case, and only as the last dot part; a hidden name and a name
    // with two dots still count.
    for (const char* name : {"a.jpg", "a.jpeg", "a.bmp", "a.png", "a.gif", "a.tif", "a.tiff",
                             "a.ico", "A.JPG", "b.Tiff", ".hidden.png", "two.dots.png"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // Pieces of an extension, none at all, or a picture extension that is not the last.
    for (const char* name : {"README", "Makefile", "notes.jp", "doc.pn", "module.i", "test.t",
                             "x.b", "a.tiff.txt", "a.jpg.", "png", "a.", "a.g", "a.jpgx"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void TestCli::commandLinePictureNames() {
    QFETCH(QString, name);
    QFETCH(bool, picture);
    QCOMPARE(IsCommandLinePictureName(TextFromQString(name)), picture);
}

// The folder of the report: files that are no pictures beside the pictures, a text file and a
// damaged picture bearing picture names, a copy of the window program, and a picture the user
// running the program cannot read. A delete of everything narrower than 100 pixels takes the
// readable picture files alone, the damaged one too, as the window takes it.
void TestCli::mixedFolderLosesOnlyPictures() {
    if (!UnprivilegedRunsWork())
        QSKIP("the program cannot be started as the user nobody from this build folder");
    Folders f;
    // nobody deletes in the picture folder; root's 0600 file stays unreadable to it.
    QFile::setPermissions(f.pics, QFile::Permissions(0x7777));
    const QStringList others{QStringLiteral("README"),   QStringLiteral("LICENSE"),
                             QStringLiteral("Makefile"), QStringLiteral("notes.jp"),
                             QStringLiteral("doc.pn"),   QStringLiteral("module.i"),
                             QStringLiteral("test.t"),   QStringLiteral("x.b")};
    // Each text file holds its own name, so the final check can tell that none was overwritten.
    for (const QString& name : others)
        f.add(name, "plain text, " + name.toUtf8());
    // A copy of the window's program, not a link; its name has no picture extension, so it is
    // never listed.
    QVERIFY(QFile::copy(QStringLiteral(WINDOW_PROGRAM), f.pic(QStringLiteral("picture-filter"))));
    f.addPicture(QStringLiteral("small.png"), 20, 20);
    f.addPicture(QStringLiteral("Upper.JPG"), 30, 30);
    // photo.TIF holds PNG bytes: an upper-case extension over content of another format is still
    // taken.
    f.add(QStringLiteral("photo.TIF"), EncodedPicture(40, 40, "PNG"));
    f.add(QStringLiteral("a.tif"), "plain text, a.tif");
    // The first 200 bytes of a JPEG: damaged, yet listed without an error.
    f.add(QStringLiteral("broken.jpg"), EncodedPicture(40, 40, "JPEG").left(200));
    f.addPicture(QStringLiteral("secret.png"), 10, 10);
    // Mode 0600 on a file that root owns shuts nobody out of reading it.
    QVERIFY(::chmod(QFile::encodeName(f.pic(QStringLiteral("secret.png"))).constData(), 0600) == 0);
    const QByteArray secret = ReadFile(f.pic(QStringLiteral("secret.png")));
    const RunAs asNobody{{}, true};

    const CliResult listing = RunCli({QStringLiteral("--json"), f.pics}, {}, asNobody);
    QCOMPARE(listing.exitCode, 0);
    const QMap<QString, QJsonObject> listed = ByName(JsonLines(listing));
    // QMap keys come out sorted with capitals first, so Upper.JPG comes before a.tif.
    QCOMPARE(listed.keys(),
             (QStringList{QStringLiteral("Upper.JPG"), QStringLiteral("a.tif"),
                          QStringLiteral("broken.jpg"), QStringLiteral("photo.TIF"),
                          QStringLiteral("secret.png"), QStringLiteral("small.png")}));
    // secret.png is listed with a reason, not left out.
    QCOMPARE(listed[QStringLiteral("secret.png")][QStringLiteral("error")].toString(),
             Q("无法读取：没有权限"));
    QCOMPARE(listed[QStringLiteral("a.tif")][QStringLiteral("error")].toString(),
             Q("不是图片：文件开头不是任何能读取的图片格式"));
    QVERIFY(!listed[QStringLiteral("broken.jpg")].contains(QStringLiteral("error")));
    QVERIFY(!listed[QStringLiteral("small.png")].contains(QStringLiteral("error")));

    // Under --max-width 100 the readable pictures, 20, 30 and 40 wide, go, and broken.jpg goes
    // with them. a.tif and secret.png fail, so the exit code is 1.
    const CliResult json =
        RunCli({QStringLiteral("--json"), QStringLiteral("--max-width"), QStringLiteral("100"),
                QStringLiteral("--delete"), QStringLiteral("--yes"), f.pics},
               {}, asNobody);
    QCOMPARE(json.exitCode, 1);
    const QJsonObject refused = ByName(JsonLines(json))[QStringLiteral("secret.png")];
    QCOMPARE(refused[QStringLiteral("outcome")].toString(), QString(QStringLiteral("failed")));
    QCOMPARE(refused[QStringLiteral("error")].toString(), Q("无法读取：没有权限"));
    // secret.png's bytes are unchanged when read back by this process.
    QCOMPARE(ReadFile(f.pic(QStringLiteral("secret.png"))), secret);
    QCOMPARE(ByName(JsonLines(json))[QStringLiteral("a.tif")][QStringLiteral("outcome")].toString(),
             QString(QStringLiteral("failed")));
    QCOMPARE(ReadFile(f.pic(QStringLiteral("a.tif"))), QByteArray("plain text, a.tif"));
    // What must remain: the eight text files, the program copy and the two failed files.
    QStringList left = others;
    left << QStringLiteral("picture-filter") << QStringLiteral("a.tif")
         << QStringLiteral("secret.png");
    left.sort();
    // QDir::Hidden also shows dot files, so any leftover temporary file would show up here.
    QStringList now = QDir(f.pics).entryList(QDir::Files | QDir::Hidden);
    now.sort();
    QCOMPARE(now, left);
    for (const QString& name : others)
        QCOMPARE(ReadFile(f.pic(name)), "plain text, " + name.toUtf8());
}

void TestCli::changedPictureIsReported_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A sync client replaces a measured picture while the delete question waits: the new file is
// left alone and reported as changed.
void TestCli::changedPictureIsReported() {
    QFETCH(bool, json);
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is needed to give the program a terminal");
    Folders f;
    f.addPicture(QStringLiteral("a.jpg"), 10, 10);
    f.addPicture(QStringLiteral("b.jpg"), 10, 10);
    QProcess process;
    // With json false an empty word stands between the program and --delete, and the shell drops
    // it.
    const QString command = QStringLiteral("'%1' %2 --delete '%3'")
                                .arg(QStringLiteral(CLI_PROGRAM),
                                     json ? QStringLiteral("--json") : QStringLiteral(""), f.pics);
    QByteArray shown = StartAtDeleteQuestion(process, command);
    QVERIFY2(shown.contains("[y/N]"), shown.constData());
    const QByteArray replacement = EncodedPicture(500, 400, "PNG");
    // Written under a .part name and renamed over a.jpg, so a.jpg is replaced whole by a new file
    // rather than rewritten in place.
    QVERIFY(WriteFile(f.pic(QStringLiteral("a.jpg.part")), replacement));
    QVERIFY(::rename(QFile::encodeName(f.pic(QStringLiteral("a.jpg.part"))).constData(),
                     QFile::encodeName(f.pic(QStringLiteral("a.jpg"))).constData()) == 0);
    process.write("y\n");
    QVERIFY(process.waitForFinished(60000));
    shown += process.readAllStandardOutput();
    // The changed picture counts as a failure in the exit code, while b.jpg is still deleted.
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(ReadFile(f.pic(QStringLiteral("a.jpg"))), replacement);
    QVERIFY(!QFile::exists(f.pic(QStringLiteral("b.jpg"))));
    const QString out = QString::fromUtf8(shown);
    const QString reason = Q("文件在列出和测量之后被替换或改动过");
    if (json) {
        // Line ends on the terminal arrive as CR LF, so lines are split on any run of CR and LF.
        // a.jpg's object is found by its leading name member.
        const QString line =
            out.split(QRegularExpression(QStringLiteral("[\r\n]+")))
                .filter(QRegularExpression(QStringLiteral("^\\{\"name\":\"a\\.jpg\"")))
                .value(0);
        // A missing line parses to an empty object, whose outcome then compares as empty and
        // fails.
        const QJsonObject a = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(a[QStringLiteral("outcome")].toString(), QString(QStringLiteral("changed")));
        QCOMPARE(a[QStringLiteral("error")].toString(), reason);
    } else {
        QVERIFY2(out.contains(Q("文件已改动，未删除：") + reason), qPrintable(out));
    }
}

void TestCli::changedPictureIsLeftAloneByEveryAction_data() {
    QTest::addColumn<QStringList>("action");
    QTest::newRow("trash") << QStringList{QStringLiteral("--trash")};
    QTest::newRow("copy") << QStringList{QStringLiteral("--copy-to"), QStringLiteral("DEST")};
    QTest::newRow("move") << QStringList{QStringLiteral("--move-to"), QStringLiteral("DEST")};
    QTest::newRow("rename") << QStringList{QStringLiteral("--rename"), QStringLiteral("new[i]")};
}

// The run is stopped once its action has begun, the last picture is replaced, and the run goes
// on: that picture is reported as changed and stays as the other program left it.
void TestCli::changedPictureIsLeftAloneByEveryAction() {
    QFETCH(QStringList, action);
    // Damaged pictures: a PNG's signature, then bytes that do not decode (measured 0 x 0).
    const QByteArray kDamagedPng("\x89PNG\r\n\x1a\n", 8);
    Folders f;
    // 600 damaged pictures of 64 KiB each give the run about 39 MB to work through, enough time to
    // stop it. zz.png sorts after p0000 to p0599 and so comes last.
    const int count = 600;
    for (int i = 0; i < count; ++i)
        f.add(QStringLiteral("p%1.png").arg(i, 4, 10, QLatin1Char('0')),
              kDamagedPng + Garbage(64 * 1024));
    f.add(QStringLiteral("zz.png"), kDamagedPng + Garbage(1000, 'z'));
    action.replaceInStrings(QRegularExpression(QStringLiteral("^DEST$")), f.dest);
    // Journals that earlier tests in this class left are noted, so only this run's new journal is
    // looked at.
    const QString journals = home_.journals();
    const QStringList journalsBefore =
        QDir(journals).entryList({QStringLiteral("*.jsonl")}, QDir::Files);

    QProcess process;
    StartCli(process, QStringLiteral(CLI_PROGRAM),
             QStringList{QStringLiteral("--json")} + action + QStringList{f.pics});
    QVERIFY(process.waitForStarted());
    // The journal appears with the first operation: everything is listed and measured by then.
    QElapsedTimer clock;
    clock.start();
    // Polls about every millisecond for a new journal, for up to 120 s, stopping early if the run
    // ends.
    while (QDir(journals).entryList({QStringLiteral("*.jsonl")}, QDir::Files) == journalsBefore &&
           clock.elapsed() < 120000 && process.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // A run that has already ended has no process id: signalling 0 would stop this test's own
    // process group.
    const auto pid = static_cast<pid_t>(process.processId());
    if (process.state() != QProcess::Running || pid <= 0) {
        process.waitForFinished();
        QSKIP("the run ended before it could be stopped");
    }
    // SIGSTOP freezes the run wherever it is.
    QVERIFY(::kill(pid, SIGSTOP) == 0);
    QStringList made = QDir(journals).entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    for (const QString& name : journalsBefore)
        made.removeAll(name);
    // Exactly one journal must be new: the one this run writes.
    QCOMPARE(made.size(), 1);
    // If the journal already names zz.png, the last picture has been acted on and replacing it now
    // would prove nothing, so the run is let go and the test skipped.
    if (ReadFile(journals + QStringLiteral("/") + made.first()).contains("zz.png")) {
        ::kill(pid, SIGCONT);
        process.waitForFinished();
        QSKIP("the run reached the last picture before it could be stopped");
    }
    // A decodable 40 x 30 PNG, unlike the damaged file it replaces, put in place by rename as in
    // changedPictureIsReported.
    const QByteArray replacement = EncodedPicture(40, 30, "PNG");
    QVERIFY(WriteFile(f.pic(QStringLiteral("zz.png.part")), replacement));
    QVERIFY(::rename(QFile::encodeName(f.pic(QStringLiteral("zz.png.part"))).constData(),
                     QFile::encodeName(f.pic(QStringLiteral("zz.png"))).constData()) == 0);
    // SIGCONT lets the run go on; it then reaches zz.png and must see that the file was replaced.
    QVERIFY(::kill(pid, SIGCONT) == 0);
    const CliResult result = Finish(process, {});

    QCOMPARE(result.exitCode, 1);
    const QMap<QString, QJsonObject> byName = ByName(JsonLines(result));
    QCOMPARE(byName[QStringLiteral("zz.png")][QStringLiteral("outcome")].toString(),
             QString(QStringLiteral("changed")));
    QCOMPARE(byName[QStringLiteral("zz.png")][QStringLiteral("error")].toString(),
             Q("文件在列出和测量之后被替换或改动过"));
    // The first picture, acted on before the stop, is done.
    QCOMPARE(byName[QStringLiteral("p0000.png")][QStringLiteral("outcome")].toString(),
             QString(QStringLiteral("done")));
    QCOMPARE(ReadFile(f.pic(QStringLiteral("zz.png"))), replacement);
    // The replacement appears neither in the destination nor among the trash's files, whatever the
    // action.
    QVERIFY(!QFileInfo::exists(f.dst(QStringLiteral("zz.png"))));
    QVERIFY(!Snapshot(home_.trash()).values().contains(replacement));
}

// Two runs move different pictures of the same names into one folder at once: every picture
// ends in the folder or, replaced, in the trash; none is lost.
void TestCli::concurrentReplacingMovesLoseNothing() {
    QTemporaryDir root;
    const QString dest = root.path() + QStringLiteral("/dest");
    QDir().mkpath(dest);
    // Each run gets 40 pictures named p0.png to p39.png, so every name clashes between the two
    // runs.
    const int count = 40;
    QSet<QByteArray> all;
    for (const char* run : {"one", "two"}) {
        const QString pics = root.path() + QStringLiteral("/") + QString::fromUtf8(run);
        QDir().mkpath(pics);
        for (int i = 0; i < count; ++i) {
            QByteArray bytes = EncodedPicture(20 + i, 20, "PNG");
            bytes += QByteArray(run) + QByteArray::number(i); // after the end: still a picture
            QVERIFY(WriteFile(pics + QStringLiteral("/p%1.png").arg(i), bytes));
            // all collects the 80 byte strings; each is unique through its width and the appended
            // run name and number.
            all.insert(bytes);
        }
    }
    // Trash entries from earlier tests are set aside by path, so only entries added now are
    // counted.
    const QMap<QString, QByteArray> trashedBefore =
        Snapshot(home_.trash() + QStringLiteral("/files"));
    QProcess one;
    QProcess two;
    // Both runs start before either is waited on, so their moves into dest overlap.
    StartCli(one, QStringLiteral(CLI_PROGRAM),
             {QStringLiteral("--move-to"), dest, root.path() + QStringLiteral("/one")});
    StartCli(two, QStringLiteral(CLI_PROGRAM),
             {QStringLiteral("--move-to"), dest, root.path() + QStringLiteral("/two")});
    const CliResult first = Finish(one, {});
    const CliResult second = Finish(two, {});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(second.exitCode, 0);

    QSet<QByteArray> found;
    // found is a set of contents: the 40 in dest plus whatever the replacing moves put in the
    // trash.
    for (const QByteArray& bytes : Snapshot(dest))
        found.insert(bytes);
    const QMap<QString, QByteArray> trashed = Snapshot(home_.trash() + QStringLiteral("/files"));
    for (auto it = trashed.begin(); it != trashed.end(); ++it)
        if (!trashedBefore.contains(it.key()))
            found.insert(it.value());
    // All 80 contents must be found. A lost picture leaves a gap, and the set ignores duplicate
    // copies.
    QCOMPARE(found, all);
    // dest holds exactly 40 files, one for each name, with no leftover temporary or hidden file.
    QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden).size(), count);
}

YL_TEST_MAIN(TestCli)
#include "test_cli.moc"

/*
 * Checks the filter conditions with Qt's data-driven tests, apart from any window. It covers how a
 * chooser index maps to a Comparison, and whether a measure is kept against an entered bound when
 * both are compared as whole numbers, as reals with a small tolerance, or as size texts. Each
 * *_data slot fills a table whose columns the matching slot reads back with QFETCH, so both must
 * use the same column names and types. QtTest runs each test slot once per row and names the
 * failing row.
 */
#include <limits>

#include <QtTest>

#include "filter/Conditions.h"
#include "support/TestMain.h"
#include "text/Text.h"

// QTest::addColumn and QFETCH need Comparison declared as a metatype; without this the Comparison
// columns do not compile.
Q_DECLARE_METATYPE(Comparison)

namespace {

// Stand for the aspect ratio of degenerate pictures in the real-valued rows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// The conditions without the window: the comparison a choice stands for, and which measures
// each comparison keeps.
class TestFilterCore : public QObject {
    Q_OBJECT

private slots:
    void comparisonFromIndex_data();
    void comparisonFromIndex();
    void keepsInteger_data();
    void keepsInteger();
    void keepsReal_data();
    void keepsReal();
    void keepsSize_data();
    void keepsSize();
};

void TestFilterCore::comparisonFromIndex_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<Comparison>("expected");
    // Row labels use the on-screen signs, but > and < mean the inclusive AtLeast and AtMost, as
    // the equal rows of the integer test show.
    QTest::newRow("0 =") << 0 << Comparison::Equal;
    QTest::newRow("1 >") << 1 << Comparison::AtLeast;
    QTest::newRow("2 <") << 2 << Comparison::AtMost;
    // Every index other than 0 and 1 maps to AtMost, including -1, 3 and the smallest int, so an
    // out-of-range index never fails.
    QTest::newRow("-1 nothing selected") << -1 << Comparison::AtMost;
    QTest::newRow("3") << 3 << Comparison::AtMost;
    QTest::newRow("int min") << std::numeric_limits<int>::min() << Comparison::AtMost;
}

void TestFilterCore::comparisonFromIndex() {
    QFETCH(int, index);
    QFETCH(Comparison, expected);
    QCOMPARE(ComparisonFromIndex(index), expected);
}

void TestFilterCore::keepsInteger_data() {
    QTest::addColumn<Comparison>("comparison");
    QTest::addColumn<int>("measure");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("keep");
    const auto eq = Comparison::Equal;
    const auto ge = Comparison::AtLeast;
    const auto le = Comparison::AtMost;
    // The measure comes from the picture and the value is the entered bound: for 801 against 800,
    // AtLeast keeps the picture and AtMost drops it.
    QTest::newRow("= equal") << eq << 800 << 800 << true;
    QTest::newRow("= one more") << eq << 801 << 800 << false;
    QTest::newRow("= one less") << eq << 799 << 800 << false;
    QTest::newRow("> equal") << ge << 800 << 800 << true;
    QTest::newRow("> more") << ge << 801 << 800 << true;
    QTest::newRow("> less") << ge << 799 << 800 << false;
    QTest::newRow("< equal") << le << 800 << 800 << true;
    QTest::newRow("< less") << le << 799 << 800 << true;
    QTest::newRow("< more") << le << 801 << 800 << false;
    // A top-down or unreadable picture can measure negative; compared as signed integers.
    QTest::newRow("< negative measure") << le << -480 << 0 << true;
    QTest::newRow("> negative value") << ge << 0 << -1 << true;
    // The difference of these two does not fit in an int, so this row fails for any comparison
    // made by subtracting them.
    QTest::newRow("> extremes") << ge << std::numeric_limits<int>::max()
                                << std::numeric_limits<int>::min() << true;
}

void TestFilterCore::keepsInteger() {
    QFETCH(Comparison, comparison);
    QFETCH(int, measure);
    QFETCH(int, value);
    QFETCH(bool, keep);
    QCOMPARE(KeepsInteger(comparison, measure, value), keep);
}

void TestFilterCore::keepsReal_data() {
    QTest::addColumn<Comparison>("comparison");
    QTest::addColumn<double>("measure");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("keep");
    const auto eq = Comparison::Equal;
    const auto ge = Comparison::AtLeast;
    const auto le = Comparison::AtMost;
    const double wide = 1920.0 / 1080.0;
    const double tv = 1024.0 / 768.0;
    // 1920/1080 is about 2.2e-8 below 1.7777778, inside the tolerance, so all three comparisons
    // keep it.
    QTest::newRow("16:9 within tolerance =") << eq << wide << 1.7777778 << true;
    QTest::newRow("16:9 within tolerance >") << ge << wide << 1.7777778 << true;
    QTest::newRow("16:9 within tolerance <") << le << wide << 1.7777778 << true;
    // 1024/768 is about 3.3e-5 above 1.3333, far outside the tolerance, so only AtLeast keeps it.
    QTest::newRow("4:3 against 1.3333 =") << eq << tv << 1.3333 << false;
    QTest::newRow("4:3 against 1.3333 >") << ge << tv << 1.3333 << true;
    QTest::newRow("4:3 against 1.3333 <") << le << tv << 1.3333 << false;
    // An offset of 5e-8 still counts as equal and one of 2e-7 does not, so the tolerance lies
    // between them; AtLeast and AtMost accept the same slack on their strict side.
    QTest::newRow("just inside above =") << eq << 1.0 + 5e-8 << 1.0 << true;
    QTest::newRow("just outside above =") << eq << 1.0 + 2e-7 << 1.0 << false;
    QTest::newRow("just outside above <") << le << 1.0 + 2e-7 << 1.0 << false;
    QTest::newRow("just inside below >") << ge << 1.0 - 5e-8 << 1.0 << true;
    QTest::newRow("just outside below >") << ge << 1.0 - 2e-7 << 1.0 << false;
    QTest::newRow("just outside below <") << le << 1.0 - 2e-7 << 1.0 << true;
    // 0 x 0: the ratio is NaN and every ordered comparison with it is false.
    QTest::newRow("NaN =") << eq << kNaN << 1.5 << true;
    QTest::newRow("NaN >") << ge << kNaN << 1.5 << false;
    QTest::newRow("NaN <") << le << kNaN << 1.5 << true;
    // Height 0: +inf for a positive width, -inf for a negative one.
    QTest::newRow("+inf =") << eq << kInf << 1.5 << false;
    QTest::newRow("+inf >") << ge << kInf << 1.5 << true;
    QTest::newRow("+inf <") << le << kInf << 1.5 << false;
    QTest::newRow("-inf =") << eq << -kInf << 1.5 << false;
    QTest::newRow("-inf >") << ge << -kInf << 1.5 << false;
    QTest::newRow("-inf <") << le << -kInf << 1.5 << true;
}

// The tolerance lives inside KeepsReal; the test only compares its boolean result.
void TestFilterCore::keepsReal() {
    QFETCH(Comparison, comparison);
    QFETCH(double, measure);
    QFETCH(double, value);
    QFETCH(bool, keep);
    QCOMPARE(KeepsReal(comparison, measure, value), keep);
}

void TestFilterCore::keepsSize_data() {
    QTest::addColumn<Comparison>("comparison");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("keep");
    const auto eq = Comparison::Equal;
    const auto ge = Comparison::AtLeast;
    const auto le = Comparison::AtMost;
    // Equal compares the texts as written: 500.0 differs from 500, as do a leading blank and a
    // trailing zero, while two empty texts match.
    QTest::newRow("= same text") << eq << "500"
                                 << "500" << true;
    QTest::newRow("= 500.0 is not 500") << eq << "500.0"
                                        << "500" << false;
    QTest::newRow("= leading blank in entry") << eq << "500"
                                              << " 500" << false;
    QTest::newRow("= trailing zero in entry") << eq << "0.5"
                                              << "0.50" << false;
    QTest::newRow("= both empty") << eq << ""
                                  << "" << true;
    // AtLeast and AtMost read both texts as numbers, so 500.0 against 500 is kept by both.
    QTest::newRow("> 500.0 vs 500") << ge << "500.0"
                                    << "500" << true;
    QTest::newRow("< 500.0 vs 500") << le << "500.0"
                                    << "500" << true;
    // Under AtLeast and AtMost the leading blank is skipped when the text is read as a number.
    QTest::newRow("> leading blank reads as number") << ge << "500"
                                                     << " 500" << true;
    QTest::newRow("< leading blank reads as number") << le << "500"
                                                     << " 500" << true;
    QTest::newRow("> smaller") << ge << "499.99"
                               << "500" << false;
    QTest::newRow("< larger") << le << "500.01"
                              << "500" << false;
    // 1e+006 reads as 1000000, which is at least 999999 but not at most it.
    QTest::newRow("> exponent form") << ge << "1e+006"
                                     << "999999" << true;
    QTest::newRow("< exponent form") << le << "1e+006"
                                     << "999999" << false;
    // A size of -1 is kept under AtMost against 0, like any other negative number.
    QTest::newRow("< unavailable size -1") << le << "-1"
                                           << "0" << true;
    // An entry that does not read as a number counts as 0, so 0.5 is kept under AtLeast.
    QTest::newRow("> entry not a number counts 0") << ge << "0.5"
                                                   << "abc" << true;
}

void TestFilterCore::keepsSize() {
    QFETCH(Comparison, comparison);
    QFETCH(QString, sizeText);
    QFETCH(QString, entry);
    QFETCH(bool, keep);
    // The size text is the measure and the entry is the bound; both are converted from QString to
    // Text before the call.
    QCOMPARE(KeepsSize(comparison, TextFromQString(sizeText), TextFromQString(entry)), keep);
}

YL_TEST_APPLESS_MAIN(TestFilterCore)
#include "test_filter_core.moc"

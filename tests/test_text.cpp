/*
 * Checks the program's GB18030 text layer with Qt Test. It covers number formatting and parsing,
 * full-width folding, byte-level search, replace and compare, natural ordering, and conversions
 * between Text and QString, UTF-8 and UTF-8 paths. Each check is a pair: a *_data slot adds named
 * rows, and the slot of the same name reads them with QFETCH and compares one result. Inputs go in
 * and results come out through B and Bytes, so rows can state exact bytes, including zero bytes
 * and broken sequences. The last two checks compare the program's conversions with ones made by a
 * new QStringDecoder or QStringEncoder per call. They run after Unsettle has pushed error cases
 * through, and again on a second thread.
 */
#include <QtTest>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "support/TestMain.h"
#include "text/NaturalOrder.h"
#include "text/Text.h"

namespace {

// Passes the size along with the pointer, so a zero byte inside the array (as in the seven bytes
// "a\0b.jpg") is not taken as the end of the text.
Text B(const QByteArray& bytes) {
    return Text::FromBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Turns a result back into a QByteArray, so QCOMPARE can set it against the expected bytes of a
// row and print both on failure.
QByteArray Bytes(const Text& t) {
    return QByteArray::fromStdString(t.bytes());
}

// QCOMPARE on doubles is fuzzy; these rules promise exact values, including the sign of zero.
bool SameDouble(double a, double b) {
    // Equal bit patterns tell 0.0 from -0.0, which differ only in the sign bit. The NaN clause is
    // needed because NaN never equals itself and two NaNs may differ in payload bits.
    return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Seventeen significant digits are enough to tell any two distinct doubles apart, so a failure
// message shows the difference even when it is in the last bit.
QByteArray Describe(double actual, double expected) {
    return QByteArray("actual ") + QByteArray::number(actual, 'g', 17) + ", expected " +
           QByteArray::number(expected, 'g', 17);
}

// The conversions as a converter made for each one gives them, for comparison with the program's
// own, which keeps its converters.
QString FreshDecode(const QByteArray& bytes) {
    // A new decoder for each call, so nothing left from an earlier conversion can change this
    // result.
    QStringDecoder decoder("GB18030");
    QString s = decoder.decode(bytes);
    // Decoding a newline afterwards forces out any bytes the decoder held back as an unfinished
    // character at the end, so they appear as a replacement character instead of vanishing:
    // "a\xCD" gives "a" followed by U+FFFD.
    s += decoder.decode(QByteArrayView("\n", 1));
    // Chops the added newline only when it came out last, leaving just the decoded input.
    if (s.endsWith(u'\n'))
        s.chop(1);
    return s;
}

QByteArray FreshEncode(const QString& s) {
    // A new encoder per call, for the same reason as in FreshDecode.
    QStringEncoder encoder("GB18030");
    return encoder.encode(s);
}

// Gives the UTF-8 path that TextToPath is expected to give, or an empty array where there is none.
QByteArray FreshPath(const QByteArray& bytes) {
    QStringDecoder decoder("GB18030");
    const QString s = decoder.decode(bytes);
    // There is no path when decoding reports an error, when it yields a zero character, or when
    // the decoded characters do not encode back to the very same bytes. The last case catches
    // input that names no exact character sequence.
    if (decoder.hasError() || s.contains(QChar(0)) || FreshEncode(s) != bytes)
        return QByteArray();
    return s.toUtf8();
}

std::optional<QByteArray> FreshFromUtf8(const QByteArray& utf8) {
    // Stateless keeps nothing between calls. ConvertInitialBom keeps a leading U+FEFF as a
    // character instead of skipping it, which matches the "leading U+FEFF" rows that expect it in
    // the GB18030 bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString s = decoder.decode(utf8);
    // Invalid UTF-8 gives no value, the same outcome invalidUtf8HasNoText expects from
    // TextFromUtf8.
    if (decoder.hasError())
        return std::nullopt;
    return FreshEncode(s);
}

// Converts texts that leave an error or an unfinished sequence behind in a converter that is
// used again, so that a conversion after them shows whether any of it carried over.
void Unsettle() {
    // The results are thrown away; only what the conversions leave behind matters. Each string
    // ends in, or contains, a multi-byte sequence that is unfinished or broken.
    for (const char* bytes : {"a\x81", "\x81\x30", "\xFF\x81\x20", "\x84\x31"}) {
        const Text t = Text::FromBytes(bytes);
        TextToQString(t);
        TextToPath(t);
    }
    // A lone high surrogate has no code of its own, so it does the same for the conversion in the
    // other direction.
    TextFromQString(QString(QChar(0xD800)));
}

// Rows that expect an unbounded result use these. SameDouble compares them by bits, so the sign of
// an infinity must match too.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// GB18030 bytes used below. 귭 and 가 are four-byte codes; the second half of 귭 followed by the
// first half of 가 spells 귬, so a search that steps into the middle of 귭 finds 귬 there.
const QByteArray kTuPian("\xCD\xBC\xC6\xAC"); // 图片
const QByteArray kGrin("\x94\x39\xFC\x36");   // 😀
const QByteArray kGyeop("\x82\x38\x82\x38");  // 귭
const QByteArray kGa("\x82\x37\xCF\x35");     // 가
const QByteArray kGyeom("\x82\x38\x82\x37");  // 귬

} // namespace

// Qt Test runs the private slots in order of declaration and feeds each slot the rows of the
// *_data slot with the same name.
class TestText : public QObject {
    Q_OBJECT

private slots:
    void intToText_data();
    void intToText();
    void singleToText_data();
    void singleToText();
    void doubleToText_data();
    void doubleToText();
    void foldFullWidth_data();
    void foldFullWidth();
    void textToInt_data();
    void textToInt();
    void textToReal_data();
    void textToReal();
    void sizeTextReadsBackAsRoundedValue();
    void roundToDecimals_data();
    void roundToDecimals();
    void findText_data();
    void findText();
    void replaceText_data();
    void replaceText();
    void rightText_data();
    void rightText();
    void compareText_data();
    void compareText();
    void concatText();
    void naturalCompare_data();
    void naturalCompare();
    void unicodeRoundTrip_data();
    void unicodeRoundTrip();
    void invalidUtf8HasNoText_data();
    void invalidUtf8HasNoText();
    void textWithoutPath_data();
    void textWithoutPath();
    void unfinishedCharacterIsNotDropped_data();
    void unfinishedCharacterIsNotDropped();
    void bytesAsFreshConvertersGive_data();
    void bytesAsFreshConvertersGive();
    void unicodeAsFreshConvertersGive_data();
    void unicodeAsFreshConvertersGive();
};

void TestText::intToText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("1920") << 1920 << QByteArray("1920");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("minus one") << -1 << QByteArray("-1");
    // The smallest row checks that the one int with no positive counterpart still prints all
    // eleven characters.
    QTest::newRow("largest") << std::numeric_limits<int>::max() << QByteArray("2147483647");
    QTest::newRow("smallest") << std::numeric_limits<int>::min() << QByteArray("-2147483648");
}

void TestText::intToText() {
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(Bytes(IntToText(value)), text);
}

// The expected texts keep six significant digits and drop trailing zeros. They switch to exponent
// form when the decimal exponent is below -4 or at least 6, and the exponent carries a sign and at
// least three digits.
void TestText::singleToText_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0") << 0.0f << QByteArray("0");
    QTest::newRow("0.5") << 0.5f << QByteArray("0.5");
    QTest::newRow("-1") << -1.0f << QByteArray("-1");
    // 12.35f is stored as 12.3500003814697…, which six digits round to 12.3500; dropping the zeros
    // gives "12.35".
    QTest::newRow("12.35") << 12.35f << QByteArray("12.35");
    QTest::newRow("500") << 500.0f << QByteArray("500");
    // 0.1f is 0.100000001490116…, which six digits round to 0.100000 and so print as "0.1".
    QTest::newRow("0.1") << 0.1f << QByteArray("0.1");
    // 123456.79f is stored as 123456.7890625; six digits give 123457, still below 10^6, so there
    // is no exponent.
    QTest::newRow("123456.79") << 123456.79f << QByteArray("123457");
    // 1234567 has decimal exponent 6, equal to the precision, so it takes the exponent form
    // 1.23457e+006.
    QTest::newRow("1234567") << 1234567.0f << QByteArray("1.23457e+006");
    QTest::newRow("1000000") << 1000000.0f << QByteArray("1e+006");
    QTest::newRow("0.0001") << 0.0001f << QByteArray("0.0001");
    QTest::newRow("0.00001") << 0.00001f << QByteArray("1e-005");
    QTest::newRow("1048.58") << 1048.58f << QByteArray("1048.58");
    QTest::newRow("2147483.65") << 2147483.65f << QByteArray("2.14748e+006");
    // An exact tie: half away from zero gives ...003, printf's round-half-even would give ...002.
    QTest::newRow("tie rounds up") << 1000025.0f << QByteArray("1.00003e+006");
    QTest::newRow("negative tie") << -1000025.0f << QByteArray("-1.00003e+006");
    // 999999.5 rounds at six digits to 1000000, which carries into a seventh digit, so it takes
    // the exponent form 1e+006 instead of "1000000".
    QTest::newRow("carry into new digit") << 999999.5f << QByteArray("1e+006");
    QTest::newRow("six digits fixed") << 999999.0f << QByteArray("999999");
    QTest::newRow("smallest exponent-free") << 0.000123456f << QByteArray("0.000123456");
    // Negative zero prints without its sign.
    QTest::newRow("negative zero") << -0.0f << QByteArray("0");
    QTest::newRow("largest float")
        << std::numeric_limits<float>::max() << QByteArray("3.40282e+038");
    QTest::newRow("smallest normal")
        << std::numeric_limits<float>::min() << QByteArray("1.17549e-038");
    // Non-finite values print as lowercase inf, -inf and nan.
    QTest::newRow("infinity") << kInfF << QByteArray("inf");
    QTest::newRow("minus infinity") << -kInfF << QByteArray("-inf");
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << QByteArray("nan");
}

void TestText::singleToText() {
    QFETCH(float, value);
    QFETCH(QByteArray, text);
    QCOMPARE(Bytes(SingleToText(value)), text);
}

// The same layout with 13 significant digits: 1920/1080 = 1.7777… gives 1.777777777778. A 13-digit
// integer stays fixed, while 1e13, with exponent 13, switches to exponent form.
void TestText::doubleToText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("1920/1080") << 1920.0 / 1080 << QByteArray("1.777777777778");
    QTest::newRow("1366/768") << 1366.0 / 768 << QByteArray("1.778645833333");
    QTest::newRow("1280/1024") << 1280.0 / 1024 << QByteArray("1.25");
    QTest::newRow("2/3") << 2.0 / 3 << QByteArray("0.6666666666667");
    QTest::newRow("0.5") << 0.5 << QByteArray("0.5");
    QTest::newRow("500") << 500.0 << QByteArray("500");
    QTest::newRow("1e15") << 1e15 << QByteArray("1e+015");
    QTest::newRow("0.00001") << 0.00001 << QByteArray("1e-005");
    QTest::newRow("-2/3") << -2.0 / 3 << QByteArray("-0.6666666666667");
    QTest::newRow("13 digits fixed") << 1234567890123.0 << QByteArray("1234567890123");
    QTest::newRow("1e13") << 1e13 << QByteArray("1e+013");
    QTest::newRow("14 digits") << 12345678901234.0 << QByteArray("1.234567890123e+013");
    QTest::newRow("0.0001") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("0.00012345") << 0.00012345 << QByteArray("0.00012345");
    // 9.99999999999999 rounds at 13 digits to 10.00000000000, and the zeros after the point are
    // dropped.
    QTest::newRow("rounds up to 10") << 9.99999999999999 << QByteArray("10");
    // 0.1 + 0.2 is 0.30000000000000004 as a double; 13 digits round the error away.
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << QByteArray("0.3");
    QTest::newRow("1e100") << 1e100 << QByteArray("1e+100");
    QTest::newRow("largest double")
        << std::numeric_limits<double>::max() << QByteArray("1.797693134862e+308");
    QTest::newRow("smallest subnormal")
        << std::numeric_limits<double>::denorm_min() << QByteArray("4.940656458412e-324");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("0");
    QTest::newRow("infinity") << kInf << QByteArray("inf");
    QTest::newRow("minus infinity") << -kInf << QByteArray("-inf");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QByteArray("nan");
}

void TestText::doubleToText() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(Bytes(DoubleToText(value)), text);
}

// The rows map the A3 codes from A1 to FE onto ASCII '!' to '~' and map a few A1 codes
// (ideographic space, tilde, both stars) to ASCII. Every other character in them comes out
// unchanged.
void TestText::foldFullWidth_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("folded");
    QTest::newRow("ideographic space") << QByteArray("\xA1\xA1") << QByteArray(" ");
    QTest::newRow("tilde") << QByteArray("\xA1\xAB") << QByteArray("~");
    QTest::newRow("white star") << QByteArray("\xA1\xEE") << QByteArray("*");
    QTest::newRow("black star") << QByteArray("\xA1\xEF") << QByteArray("*");
    QTest::newRow("first full-width form") << QByteArray("\xA3\xA1") << QByteArray("!");
    QTest::newRow("last full-width form") << QByteArray("\xA3\xFE") << QByteArray("~");
    QTest::newRow("digits point signs")
        << QByteArray("\xA3\xAB\xA3\xB1\xA3\xAE\xA3\xB5\xA3\xAD\xA3\xB9") << QByteArray("+1.5-9");
    // A3 A0 lies one below the first form, A3 A1, so it is kept.
    QTest::newRow("A3A0 is not a form") << QByteArray("\xA3\xA0", 2) << QByteArray("\xA3\xA0", 2);
    QTest::newRow("other A1 kept") << QByteArray("\xA1\xA2") << QByteArray("\xA1\xA2");
    QTest::newRow("ideographs kept") << kTuPian << kTuPian;
    QTest::newRow("ASCII kept") << QByteArray("a1 ~") << QByteArray("a1 ~");
    // Two of kGrin's bytes fall in the ASCII digit range, yet the four-byte code must come through
    // whole and unfolded, with the "1" after it kept.
    QTest::newRow("four-byte kept") << kGrin + "1" << kGrin + "1";
    // A lead byte with no trail byte at the end of the text is left out of the result.
    QTest::newRow("lone lead byte dropped") << QByteArray("1\xA3") << QByteArray("1");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestText::foldFullWidth() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, folded);
    // B builds the input from raw bytes, so rows can hold bytes no complete character has, such as
    // a lone lead byte.
    QCOMPARE(Bytes(FoldFullWidth(B(text))), folded);
}

// The rows read leading white space, at most one sign and then digits, stopping at the first other
// character and giving 0 when no digit follows the sign. Full-width digits, signs and the
// ideographic space count as their ASCII forms.
void TestText::textToInt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("1920") << QByteArray("1920") << 1920;
    QTest::newRow("space and unit") << QByteArray(" 42px") << 42;
    QTest::newRow("-7") << QByteArray("-7") << -7;
    QTest::newRow("+5") << QByteArray("+5") << 5;
    QTest::newRow("12.9") << QByteArray("12.9") << 12;
    QTest::newRow("1e3") << QByteArray("1e3") << 1;
    QTest::newRow("abc") << QByteArray("abc") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("full-width 123") << QByteArray("\xA3\xB1\xA3\xB2\xA3\xB3") << 123;
    QTest::newRow("full-width 1920") << QByteArray("\xA3\xB1\xA3\xB9\xA3\xB2\xA3\xB0") << 1920;
    QTest::newRow("ideographic space") << QByteArray("\xA1\xA1"
                                                     "42")
                                       << 42;
    QTest::newRow("full-width minus") << QByteArray("\xA3\xAD\xA3\xB7") << -7;
    QTest::newRow("all white space") << QByteArray("\t\n\v\f\r 7") << 7;
    QTest::newRow("space after sign") << QByteArray("- 5") << 0;
    QTest::newRow("two signs") << QByteArray("++5") << 0;
    QTest::newRow("ideograph first") << kTuPian + "1" << 0;
    // Values past the int range wrap modulo 2^32: 3000000000 - 4294967296 = -1294967296, and
    // 2147483648 wraps to the smallest int.
    QTest::newRow("3000000000 wraps") << QByteArray("3000000000") << -1294967296;
    QTest::newRow("largest") << QByteArray("2147483647") << std::numeric_limits<int>::max();
    QTest::newRow("smallest") << QByteArray("-2147483648") << std::numeric_limits<int>::min();
    QTest::newRow("2^31 wraps") << QByteArray("2147483648") << std::numeric_limits<int>::min();
    QTest::newRow("2^32 wraps to 0") << QByteArray("4294967296") << 0;
    // 10^20 mod 2^32 = 1585 * 2^20 = 1661992960, so 10^20 - 1 wraps to 1661992959.
    QTest::newRow("20 digits") << QByteArray("99999999999999999999") << 1661992959;
}

void TestText::textToInt() {
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(TextToInt(B(text)), value);
}

// A number here is optional space and sign, digits with at most one point, then an optional
// exponent after e, E, d or D. A marker with no exponent digits adds nothing ("1e" and "1e+" give
// 1), and reading stops at the first other character, so "1,5" gives 1.
void TestText::textToReal_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("1.78") << QByteArray("1.78") << 1.78;
    QTest::newRow("500") << QByteArray("500") << 500.0;
    QTest::newRow(" .5") << QByteArray(" .5") << 0.5;
    QTest::newRow("-2.5") << QByteArray("-2.5") << -2.5;
    QTest::newRow("1e3") << QByteArray("1e3") << 1000.0;
    QTest::newRow("2d2") << QByteArray("2d2") << 200.0;
    QTest::newRow("1e") << QByteArray("1e") << 1.0;
    QTest::newRow("1,5") << QByteArray("1,5") << 1.0;
    QTest::newRow("full-width 1.5") << QByteArray("\xA3\xB1\xA3\xAE\xA3\xB5") << 1.5;
    QTest::newRow("abc") << QByteArray("abc") << 0.0;
    QTest::newRow("empty") << QByteArray() << 0.0;
    // These are the SingleToText strings of 1234567 and 2147483.65, so reading them back yields
    // the rounded values, not the originals.
    QTest::newRow("size text") << QByteArray("1.23457e+006") << 1234570.0;
    QTest::newRow("rounded size text") << QByteArray("2.14748e+006") << 2147480.0;
    QTest::newRow("full-width -2.5") << QByteArray("\xA3\xAD\xA3\xB2\xA3\xAE\xA3\xB5") << -2.5;
    QTest::newRow("full-width 1e3") << QByteArray("\xA3\xB1\xA3\xE5\xA3\xB3") << 1000.0;
    QTest::newRow("ideographic space") << QByteArray("\xA1\xA1"
                                                     "1.5")
                                       << 1.5;
    QTest::newRow("E-2") << QByteArray("1E-2") << 0.01;
    QTest::newRow("d-2") << QByteArray("1d-2") << 0.01;
    QTest::newRow("D+2") << QByteArray("2D+2") << 200.0;
    QTest::newRow("marker and sign only") << QByteArray("1e+") << 1.0;
    QTest::newRow("trailing point") << QByteArray("5.") << 5.0;
    QTest::newRow("trailing point, exponent") << QByteArray("5.e3") << 5000.0;
    QTest::newRow("point only") << QByteArray(".") << 0.0;
    // With no digit before the exponent nothing counts as read, so the whole text gives 0.
    QTest::newRow("no digit before exponent") << QByteArray("-.e5") << 0.0;
    // Reading stops at the 'x' after "0", and letters such as inf or nan are not taken as numbers,
    // so all three give 0.
    QTest::newRow("hex is not read") << QByteArray("0x10") << 0.0;
    QTest::newRow("inf is not read") << QByteArray("inf") << 0.0;
    QTest::newRow("nan is not read") << QByteArray("nan") << 0.0;
    // "0.1" must give the double nearest to 0.1 exactly, which SameDouble checks bit for bit.
    QTest::newRow("0.1 nearest") << QByteArray("0.1") << 0.1;
    QTest::newRow("largest double")
        << QByteArray("1.7976931348623157e308") << std::numeric_limits<double>::max();
    // Leading zeros do not add to the exponent; its value here is 3.
    QTest::newRow("long exponent") << QByteArray("1e0000000000000000000003") << 1000.0;
    QTest::newRow("overflow") << QByteArray("1e999") << kInf;
    QTest::newRow("negative overflow") << QByteArray("-1e999") << -kInf;
    // An exponent too long for any integer still gives infinity.
    QTest::newRow("huge exponent") << QByteArray("1e99999999999999999999") << kInf;
    QTest::newRow("underflow") << QByteArray("1e-999") << 0.0;
    // An underflow keeps the sign, so "-1e-999" must give -0.0, which SameDouble tells apart from
    // 0.0.
    QTest::newRow("negative underflow") << QByteArray("-1e-999") << -0.0;
    // The mantissa counts toward the size: 0.1e310 is 1e309, above the largest double (about
    // 1.8e308), so it overflows.
    QTest::newRow("overflow, leading zeros") << QByteArray("0.1e310") << kInf;
    // 1000e-330 is 1e-327, below the smallest subnormal (about 4.94e-324), so it gives 0.
    QTest::newRow("underflow, long mantissa") << QByteArray("1000e-330") << 0.0;
}

void TestText::textToReal() {
    QFETCH(QByteArray, text);
    QFETCH(double, value);
    const double actual = TextToReal(B(text));
    QVERIFY2(SameDouble(actual, value), Describe(actual, value).constData());
}

void TestText::sizeTextReadsBackAsRoundedValue() {
    // The filter pass compares the size text of a row, not the measured size.
    const double back = TextToReal(SingleToText(2147483.65f));
    // SingleToText(2147483.65f) is "2.14748e+006", as in singleToText_data, and reading that back
    // must give exactly 2147480.
    QVERIFY2(SameDouble(back, 2147480.0), Describe(back, 2147480.0).constData());
}

// Halves round away from zero by the decimal literal. 2.675 and 1.005 are stored slightly below
// those decimals, yet they must give 2.68 and 1.01.
void TestText::roundToDecimals_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("result");
    QTest::newRow("12.345") << 12.345 << 2 << 12.35;
    QTest::newRow("2.675") << 2.675 << 2 << 2.68;
    QTest::newRow("1.005") << 1.005 << 2 << 1.01;
    QTest::newRow("0.125") << 0.125 << 2 << 0.13;
    QTest::newRow("-0.125") << -0.125 << 2 << -0.13;
    QTest::newRow("1.2345") << 1.2345 << 2 << 1.23;
    QTest::newRow("zero") << 0.0 << 2 << 0.0;
    // Negative zero, and a negative value that rounds to zero, both keep the minus sign.
    QTest::newRow("negative zero") << -0.0 << 2 << -0.0;
    QTest::newRow("-2.675") << -2.675 << 2 << -2.68;
    QTest::newRow("small positive") << 0.004 << 2 << 0.0;
    QTest::newRow("small negative keeps sign") << -0.004 << 2 << -0.0;
    // 1048.5799560546875 is the float 1048.58f widened to a double (1048 plus 4751 steps of
    // 2^-13); two decimals give back 1048.58.
    QTest::newRow("file size") << 1048.5799560546875 << 2 << 1048.58;
    QTest::newRow("one decimal") << 0.05 << 1 << 0.1;
    QTest::newRow("infinity") << kInf << 2 << kInf;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 2
                         << std::numeric_limits<double>::quiet_NaN();
    // Scaling overflows the double range; the value must not turn into infinity.
    QTest::newRow("scaled beyond range") << 1e300 << 10 << 1e300;
}

void TestText::roundToDecimals() {
    QFETCH(double, x);
    QFETCH(int, n);
    QFETCH(double, result);
    // Compared by bits, so the sign of zero and NaN are checked exactly.
    const double actual = RoundToDecimals(x, n);
    QVERIFY2(SameDouble(actual, result), Describe(actual, result).constData());
}

// Positions are 1-based byte offsets of the first match, and -1 means no match. An empty needle
// gives 1 unless the haystack is empty too.
void TestText::findText_data() {
    QTest::addColumn<QByteArray>("haystack");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<int>("position");
    const QByteArray extensions(".jpg|.jpeg|.bmp|.png|.gif|.tiff|.ico");
    // ".jpg|.jpeg|.bmp|" is 16 bytes, so ".png" starts at 17. Likewise ".tif" matches the start of
    // ".tiff" at 27, after the 26 bytes up to ".gif|".
    QTest::newRow(".png") << extensions << QByteArray(".png") << false << 17;
    QTest::newRow(".JPG without case") << extensions << QByteArray(".JPG") << true << 1;
    QTest::newRow(".JPG with case") << extensions << QByteArray(".JPG") << false << -1;
    QTest::newRow(".tif") << extensions << QByteArray(".tif") << false << 27;
    QTest::newRow("empty needle") << extensions << QByteArray() << false << 1;
    QTest::newRow(".webp") << extensions << QByteArray(".webp") << false << -1;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << false << -1;
    QTest::newRow("empty haystack") << QByteArray() << QByteArray("a") << false << -1;
    QTest::newRow("needle longer") << QByteArray("ab") << QByteArray("abc") << false << -1;
    QTest::newRow("whole haystack") << QByteArray("abc") << QByteArray("abc") << false << 1;
    QTest::newRow("at the end") << QByteArray("abc") << QByteArray("c") << false << 3;
    // The second ideograph's two bytes begin at byte 3.
    QTest::newRow("ideograph") << kTuPian << QByteArray("\xC6\xAC") << false << 3;
    // B1 41 is one character whose trail byte is "A"; only the "A" after it matches.
    QTest::newRow("not on a trail byte") << QByteArray("\xB1\x41"
                                                       "A")
                                         << QByteArray("A") << false << 3;
    QTest::newRow("trail byte keeps its case")
        << QByteArray("\xB1\x61") << QByteArray("\xB1\x41") << true << -1;
    // Case folding in the search covers ASCII letters only; full-width letters and trail bytes
    // keep their case.
    QTest::newRow("full-width letters keep case")
        << QByteArray("\xA3\xC1") << QByteArray("\xA3\xE1") << true << -1;
    // kGrin contains the byte 0x39, a '9', but a match must start on a character, so the match is
    // the '9' at byte 5 after the four-byte code.
    QTest::newRow("ASCII inside four-byte") << kGrin + "96" << QByteArray("9") << false << 5;
    QTest::newRow("four-byte needle") << "a" + kGrin << kGrin << false << 2;
    // kGyeom's bytes occur at bytes 3 to 6, across the two codes, but not at a character start, so
    // there is no match.
    QTest::newRow("no match across four-byte halves") << kGyeop + kGa << kGyeom << false << -1;
    // The real kGyeom starts at byte 9, after two four-byte codes; the false match at byte 3 is
    // passed over.
    QTest::newRow("match after four-byte") << kGyeop + kGa + kGyeom << kGyeom << false << 9;
}

void TestText::findText() {
    QFETCH(QByteArray, haystack);
    QFETCH(QByteArray, needle);
    QFETCH(bool, caseInsensitive);
    QFETCH(int, position);
    QCOMPARE(FindText(B(haystack), B(needle), caseInsensitive), position);
}

// Here caseSensitive false lets "[i]" also match "[I]". Matches are taken left to right without
// overlap, and inserted text is not searched again.
void TestText::replaceText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("oldText");
    QTest::addColumn<QByteArray>("newText");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("rename pattern")
        << kTuPian + "[I]-[i]" << QByteArray("[i]") << QByteArray("7") << false << kTuPian + "7-7";
    QTest::newRow("case-sensitive")
        << kTuPian + "[I]-[i]" << QByteArray("[i]") << QByteArray("7") << true << kTuPian + "[I]-7";
    QTest::newRow("empty old") << QByteArray("abc") << QByteArray() << QByteArray("x") << true
                               << QByteArray("abc");
    QTest::newRow("empty text") << QByteArray() << QByteArray("a") << QByteArray("x") << true
                                << QByteArray();
    QTest::newRow("old longer") << QByteArray("ab") << QByteArray("abc") << QByteArray("x") << true
                                << QByteArray("ab");
    QTest::newRow("empty new deletes")
        << QByteArray("a-b-c") << QByteArray("-") << QByteArray() << true << QByteArray("abc");
    QTest::newRow("inserted text not searched")
        << QByteArray("aa") << QByteArray("a") << QByteArray("aa") << true << QByteArray("aaaa");
    // In "aaa" the first "aa" is replaced and the search resumes after it, so the last 'a' stays:
    // "ba".
    QTest::newRow("left to right, no overlap")
        << QByteArray("aaa") << QByteArray("aa") << QByteArray("b") << true << QByteArray("ba");
    QTest::newRow("not on a trail byte")
        << QByteArray("\xB1\x41"
                      "A")
        << QByteArray("A") << QByteArray("x") << true << QByteArray("\xB1\x41x");
    QTest::newRow("trail byte keeps its case")
        << QByteArray("\xB1\x61") << QByteArray("\xB1\x41") << QByteArray("x") << false
        << QByteArray("\xB1\x61");
    QTest::newRow("ASCII inside four-byte")
        << kGrin + "9" << QByteArray("9") << QByteArray("x") << true << kGrin + "x";
    QTest::newRow("no match across four-byte halves")
        << kGyeop + kGa << kGyeom << QByteArray("x") << true << kGyeop + kGa;
    // Each whole kGrin code is replaced, and the 'a' between them stays.
    QTest::newRow("four-byte old")
        << kGrin + "a" + kGrin << kGrin << QByteArray("b") << true << QByteArray("bab");
    // Two rows take a text ending in a lone lead byte. With "zz" the row expects the text back
    // unchanged; with "z" it expects the lead byte to be gone.
    QTest::newRow("tail shorter than old kept") << QByteArray("ab\x81") << QByteArray("zz")
                                                << QByteArray("x") << true << QByteArray("ab\x81");
    QTest::newRow("last lead byte dropped")
        << QByteArray("ab\x81") << QByteArray("z") << QByteArray("x") << true << QByteArray("ab");
}

void TestText::replaceText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, oldText);
    QFETCH(QByteArray, newText);
    QFETCH(bool, caseSensitive);
    QFETCH(QByteArray, result);
    QCOMPARE(Bytes(ReplaceText(B(text), B(oldText), B(newText), caseSensitive)), result);
}

// n counts bytes, not characters, so n = 1 on a two-byte ideograph returns only its trail byte. An
// n of zero or below gives an empty text, and an n past the length gives the whole text.
void TestText::rightText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("drive root") << QByteArray("C:\\") << 1 << QByteArray("\\");
    QTest::newRow("zero") << QByteArray("abc") << 0 << QByteArray();
    QTest::newRow("negative") << QByteArray("abc") << -1 << QByteArray();
    QTest::newRow("whole") << QByteArray("abc") << 3 << QByteArray("abc");
    QTest::newRow("more than length") << QByteArray("abc") << 10 << QByteArray("abc");
    QTest::newRow("empty") << QByteArray() << 1 << QByteArray();
    QTest::newRow("last character") << kTuPian << 2 << QByteArray("\xC6\xAC");
    QTest::newRow("cuts a character") << kTuPian << 1 << QByteArray("\xAC");
}

void TestText::rightText() {
    QFETCH(QByteArray, text);
    QFETCH(int, n);
    QFETCH(QByteArray, result);
    QCOMPARE(Bytes(RightText(B(text), n)), result);
}

// Bytes compare as unsigned, so 0x80 sorts after 'a' (0x61); a proper prefix sorts first.
void TestText::compareText_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("both empty") << QByteArray() << QByteArray() << 0;
    QTest::newRow("equal") << kTuPian << kTuPian << 0;
    QTest::newRow("text and empty") << QByteArray("a") << QByteArray() << 1;
    QTest::newRow("empty and text") << QByteArray() << QByteArray("a") << -1;
    QTest::newRow("first difference") << QByteArray("abc") << QByteArray("abd") << -1;
    QTest::newRow("prefix is smaller") << QByteArray("ab") << QByteArray("abc") << -1;
    QTest::newRow("bytes are unsigned") << QByteArray("\x80") << QByteArray("a") << 1;
}

void TestText::compareText() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, sign);
    const int c = CompareText(B(a), B(b));
    // Only the sign of CompareText is specified, so the result is reduced to -1, 0 or 1 before
    // comparing.
    QCOMPARE((c > 0) - (c < 0), sign);
}

// Joins the texts in the order given. Empty texts add nothing, and joining only empty texts gives
// an empty text.
void TestText::concatText() {
    QCOMPARE(Bytes(ConcatText(B("C:\\pics\\"), B(kTuPian), B(".jpg"))),
             "C:\\pics\\" + kTuPian + ".jpg");
    QCOMPARE(Bytes(ConcatText(Text(), B("a"), Text())), QByteArray("a"));
    QVERIFY(ConcatText(Text(), Text()).isEmpty());
}

// Digit runs compare by value and letters without case. Only when two names tie that way are they
// ordered by their bytes, as the case and leading-zero rows show.
void TestText::naturalCompare_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("equal") << QByteArray("img1.png") << QByteArray("img1.png") << 0;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << 0;
    QTest::newRow("digit runs by value") << QByteArray("img2") << QByteArray("img10") << -1;
    QTest::newRow("letters without case") << QByteArray("apple") << QByteArray("Banana") << -1;
    // The case-blind comparison ties, and then 'I' (0x49) comes before 'i' (0x69).
    QTest::newRow("case tie by bytes") << QByteArray("IMG1") << QByteArray("img1") << -1;
    // 02 and 2 have the same value, so the tie is broken at '0' (0x30) against '2' (0x32).
    QTest::newRow("leading zeros tie by bytes") << QByteArray("a02") << QByteArray("a2") << -1;
    QTest::newRow("prefix first") << QByteArray("img") << QByteArray("img1") << -1;
    // Digit runs longer than a 64-bit integer can hold must still compare by value, so the shorter
    // run of nines comes first.
    QTest::newRow("runs longer than any integer")
        << QByteArray("a99999999999999999999999") << QByteArray("a100000000000000000000000") << -1;
    QTest::newRow("ASCII before other characters") << QByteArray("z") << kTuPian << -1;
    // 丄 and 乤 differ only in a trail byte that reads as "A" and "a": compared whole, 丄 comes
    // first whatever follows.
    QTest::newRow("trail byte is no letter")
        << QByteArray("\x81\x41") + "z" << QByteArray("\x81\x61") + "a" << -1;
    // 😀 and 😁 differ in a trail byte that reads as a digit, followed by digits.
    QTest::newRow("trail byte is no digit")
        << kGrin + "99" << QByteArray("\x94\x39\xFC\x37") + "1" << -1;
}

void TestText::naturalCompare() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, sign);
    const int ab = NaturalCompare(B(a), B(b));
    const int ba = NaturalCompare(B(b), B(a));
    // Both argument orders are checked, so swapping the names must flip the sign.
    QCOMPARE((ab > 0) - (ab < 0), sign);
    QCOMPARE((ba > 0) - (ba < 0), -sign);
}

void TestText::unicodeRoundTrip_data() {
    QTest::addColumn<QString>("unicode");
    QTest::addColumn<QByteArray>("gb18030");
    QTest::newRow("CJK") << QStringLiteral("图片") << kTuPian;
    QTest::newRow("emoji") << QStringLiteral("😀") << kGrin;
    QTest::newRow("hangul") << QStringLiteral("한") << QByteArray("\x83\x36\x84\x33");
    QTest::newRow("mixed name") << QStringLiteral("图片😀한-1.jpg")
                                << kTuPian + kGrin + "\x83\x36\x84\x33" + "-1.jpg";
    // A leading U+FEFF is part of a name, not a byte-order mark to drop.
    QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFa.jpg")
                                    << QByteArray("\x84\x31\x95\x33"
                                                  "a.jpg");
    // An empty string maps to empty bytes in both directions.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestText::unicodeRoundTrip() {
    QFETCH(QString, unicode);
    QFETCH(QByteArray, gb18030);
    const QByteArray utf8 = unicode.toUtf8();
    const std::string utf8String = utf8.toStdString();

    // Each row must pass all three routes, QString, UTF-8 and path, and come back unchanged.
    const Text fromQString = TextFromQString(unicode);
    QCOMPARE(Bytes(fromQString), gb18030);
    QCOMPARE(TextToQString(fromQString), unicode);

    const std::optional<Text> fromUtf8 = TextFromUtf8(utf8String);
    QVERIFY(fromUtf8.has_value());
    QCOMPARE(Bytes(*fromUtf8), gb18030);
    QCOMPARE(QByteArray::fromStdString(TextToUtf8(*fromUtf8)), utf8);

    // Valid UTF-8 must also be accepted as a path. Here only the path's round trip is checked,
    // since the GB18030 bytes were checked above.
    const std::optional<Text> fromPath = TextFromPath(utf8String);
    QVERIFY(fromPath.has_value());
    QCOMPARE(QByteArray::fromStdString(TextToPath(*fromPath)), utf8);
}

// Each row is malformed UTF-8: a byte that never occurs in UTF-8, a cut sequence, an overlong
// form, an encoded surrogate, and GBK bytes that do not form UTF-8.
void TestText::invalidUtf8HasNoText_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("stray byte") << QByteArray("a\xFF");
    QTest::newRow("truncated") << QByteArray("a\xE5\x9B");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("GBK bytes") << QByteArray("\xD6\xD0\xCE\xC4"); // 中文
}

void TestText::invalidUtf8HasNoText() {
    QFETCH(QByteArray, utf8);
    // Neither UTF-8 route may give a Text for these, so bad input yields no value at all.
    QVERIFY(!TextFromUtf8(utf8.toStdString()).has_value());
    QVERIFY(!TextFromPath(utf8.toStdString()).has_value());
}

void TestText::textWithoutPath_data() {
    QTest::addColumn<QByteArray>("gb18030");
    QTest::newRow("unfinished lead byte") << QByteArray("a\x81");
    QTest::newRow("lead byte before ASCII") << QByteArray("\x81\x20.jpg");
    QTest::newRow("broken four-byte code") << QByteArray("\x81\x30\x20");
    QTest::newRow("zero byte") << QByteArray("a\0b.jpg", 7);
}

// A text that names no character sequence exactly must give no path rather than the path of
// a file with a similar name.
void TestText::textWithoutPath() {
    QFETCH(QByteArray, gb18030);
    // Built with an explicit length, so the zero-byte row keeps all seven bytes.
    const Text t = Text::FromBytes(std::string_view(gb18030.constData(), gb18030.size()));
    // An empty string is the expected result when there is no path.
    QCOMPARE(TextToPath(t), std::string());
}

void TestText::unfinishedCharacterIsNotDropped_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("unicode");
    // A trailing lead byte, or half a four-byte code, must come out as U+FFFD in both QString and
    // UTF-8 instead of vanishing. The complete row shows that whole text is unaffected.
    QTest::newRow("lead byte") << QByteArray("a\xCD") << QStringLiteral("a\uFFFD");
    QTest::newRow("half of four-byte") << QByteArray("a\x81\x30") << QStringLiteral("a\uFFFD0");
    QTest::newRow("complete") << QByteArray("a") + kTuPian << QStringLiteral("a图片");
}

void TestText::unfinishedCharacterIsNotDropped() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, unicode);
    QCOMPARE(TextToQString(B(bytes)), unicode);
    QCOMPARE(QByteArray::fromStdString(TextToUtf8(B(bytes))), unicode.toUtf8());
}

// The rows cover well-formed codes, codes at the edges of the mapping and malformed input, and
// each must convert the same way as with a new converter.
void TestText::bytesAsFreshConvertersGive_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QByteArray("a b.jpg");
    QTest::newRow("two-byte codes") << kTuPian + ".png";
    QTest::newRow("four-byte code outside the BMP") << kGrin + "x";
    QTest::newRow("four-byte code inside the BMP") << kGyeop + kGa;
    QTest::newRow("code of U+E5E5") << QByteArray("\xA3\xA0", 2);
    QTest::newRow("code of U+FFFD") << QByteArray("\x84\x31\xA4\x37");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xE3\x32\x9A\x36"
                                                   "a");
    QTest::newRow("highest four-byte code") << QByteArray("\xFE\x39\xFE\x39");
    QTest::newRow("unfinished lead byte") << QByteArray("a\x81");
    QTest::newRow("half a four-byte code") << QByteArray("a\x81\x30");
    QTest::newRow("lead byte before ASCII") << QByteArray("\x81\x20.jpg");
    QTest::newRow("lone 0x80") << QByteArray("\x80"
                                             "a");
    QTest::newRow("lone 0xFF") << QByteArray("a\xFF");
    QTest::newRow("zero byte") << QByteArray("a\0b.jpg", 7);
    QTest::newRow("zero byte beside a two-byte code") << QByteArray("\0", 1) + kTuPian;
    QTest::newRow("empty") << QByteArray();
}

// Every conversion from GB18030 gives exactly what one with a converter of its own gives, also
// right after texts that leave a reused converter with an error or bytes held back, and on a
// thread of its own.
void TestText::bytesAsFreshConvertersGive() {
    QFETCH(QByteArray, bytes);
    // Unsettle runs before each conversion, so any error or held-back bytes from earlier texts
    // would reach that conversion and make it differ from the new converter.
    const auto check = [&bytes] {
        const Text t = B(bytes);
        Unsettle();
        const QString unicode = TextToQString(t);
        Unsettle();
        const std::string utf8 = TextToUtf8(t);
        Unsettle();
        const std::string path = TextToPath(t);
        // The UTF-8 result is compared with the freshly decoded QString turned into UTF-8, and the
        // path with FreshPath, which is empty where no path exists.
        return unicode == FreshDecode(bytes) &&
               QByteArray::fromStdString(utf8) == FreshDecode(bytes).toUtf8() &&
               QByteArray::fromStdString(path) == FreshPath(bytes);
    };
    QVERIFY(check());
    bool onThread = false;
    // The same check runs on a new thread. join() returns before onThread is read, so the flag is
    // never written and read at the same time.
    std::thread([&] { onThread = check(); }).join();
    QVERIFY(onThread);
}

void TestText::unicodeAsFreshConvertersGive_data() {
    QTest::addColumn<QString>("unicode");
    // fromUtf16 with an explicit length keeps the zero character inside the string.
    QTest::newRow("ASCII with a zero") << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600.png");
    // Unpaired surrogates have no code of their own; whatever a new encoder makes of them,
    // TextFromQString must make the same.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QLatin1Char('a');
    QTest::newRow("lone low surrogate at the end") << QString(QLatin1Char('a')) + QChar(0xDE00);
    QTest::newRow("U+E5E5") << QString(QChar(0xE5E5));
    QTest::newRow("U+FFFD") << QString(QChar(0xFFFD));
    QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFa.jpg");
    QTest::newRow("Chinese") << QStringLiteral("图片1.jpg");
    QTest::newRow("Latin-1 letters") << QStringLiteral("caf\u00E9");
}

// Every conversion into GB18030 gives exactly what one with a converter of its own gives.
void TestText::unicodeAsFreshConvertersGive() {
    QFETCH(QString, unicode);
    const auto check = [&unicode] {
        Unsettle();
        const Text fromQString = TextFromQString(unicode);
        Unsettle();
        const QByteArray utf8 = unicode.toUtf8();
        const std::optional<Text> fromUtf8 = TextFromUtf8(utf8.toStdString());
        const std::optional<QByteArray> fresh = FreshFromUtf8(utf8);
        // For the UTF-8 route both sides must first agree on whether there is a value; the bytes
        // are compared only when there is one.
        return Bytes(fromQString) == FreshEncode(unicode) &&
               fromUtf8.has_value() == fresh.has_value() &&
               (!fromUtf8 || Bytes(*fromUtf8) == *fresh);
    };
    QVERIFY(check());
    bool onThread = false;
    std::thread([&] { onThread = check(); }).join();
    QVERIFY(onThread);
}

// TestText is declared with Q_OBJECT inside this source file, so its meta-object code comes from
// test_text.moc, included after this line.
YL_TEST_APPLESS_MAIN(TestText)
#include "test_text.moc"

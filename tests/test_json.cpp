/*
 * Tests the JSON text the program writes: JsonQuoted on raw UTF-8 bytes, and the JsonLine builder,
 * whose calls chain and each add one member until text() returns the finished object. Each _data
 * slot adds named rows, and QtTest runs the slot of the same name once for each row, fetching its
 * columns by name. The control-character test parses the output with QJsonDocument rather than
 * comparing text, so it checks what a reader actually gets back.
 */
#include <QtTest>

#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonObject>

#include "text/JsonLine.h"

// The one JSON writer of the command line's output and the journal: members in the order added,
// escaping that any JSON reader reads back to the same text, numbers JSON can hold.
class TestJson : public QObject {
    Q_OBJECT

private slots:
    void quoted_data();
    void quoted();
    void everyControlCharacterReadsBack();
    void numbers_data();
    void numbers();
    void membersKeepTheirOrder();
    void emptyAndNested();
};

// Each row pairs raw bytes with their expected quoted form; an empty QByteArray must still give
// two quotes.
void TestJson::quoted_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QByteArray("a.jpg") << QByteArray(R"("a.jpg")");
    QTest::newRow("empty") << QByteArray() << QByteArray(R"("")");
    QTest::newRow("quote and backslash") << QByteArray(R"(a"b\c)") << QByteArray(R"("a\"b\\c")");
    QTest::newRow("line breaks and tab")
        << QByteArray("a\nb\rc\td") << QByteArray(R"("a\nb\rc\td")");
    QTest::newRow("other control characters")
        << QByteArray("\x01\x1f\x08", 3) << QByteArray(R"("\u0001\u001f\u0008")");
    // The length 3 is needed: without it the constructor stops at the zero byte, and the row would
    // test just "a".
    QTest::newRow("a zero byte inside") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")");
    QTest::newRow("Chinese stays UTF-8") << QByteArray("图片1.jpg") << QByteArray("\"图片1.jpg\"");
    // Neither the slash nor byte 0x7F is escaped; in these rows only the quote, the backslash and
    // bytes below 0x20 are.
    QTest::newRow("slash and delete kept") << QByteArray("a/b\x7f") << QByteArray("\"a/b\x7f\"");
}

void TestJson::quoted() {
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, json);
    // The string_view is given its size explicitly, so a zero byte inside the data reaches
    // JsonQuoted.
    QCOMPARE(QByteArray::fromStdString(JsonQuoted(std::string_view(utf8.data(), utf8.size()))),
             json);
}

// A name may hold any byte but "/" and zero; whatever it holds, a reader gets it back.
void TestJson::everyControlCharacterReadsBack() {
    // Covers every code from 1 to 0x1F; zero is left out because no name holds it.
    for (int c = 1; c < 0x20; ++c) {
        const QString name = QStringLiteral("a") + QChar(c) + QStringLiteral("b");
        const std::string line = JsonLine().string("name", name).text();
        // A raw line feed in the member would split the output into two lines.
        QCOMPARE(line.find('\n'), std::string::npos);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value(QStringLiteral("name")).toString(), name);
    }
}

void TestJson::numbers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("json");
    // Whole numbers print without a decimal point, 4/3 needs all 17 significant digits, and huge
    // ones use exponent form; non-finite values become null because JSON has no literal for them.
    QTest::newRow("whole") << 2.0 << QByteArray(R"({"r":2})");
    QTest::newRow("shortest that reads back") << 0.1 << QByteArray(R"({"r":0.1})");
    QTest::newRow("4:3") << 4.0 / 3.0 << QByteArray(R"({"r":1.3333333333333333})");
    QTest::newRow("negative") << -1.5 << QByteArray(R"({"r":-1.5})");
    QTest::newRow("huge") << 1e300 << QByteArray(R"({"r":1e+300})");
    QTest::newRow("infinity is null")
        << std::numeric_limits<double>::infinity() << QByteArray(R"({"r":null})");
    QTest::newRow("NaN is null") << std::nan("") << QByteArray(R"({"r":null})");
}

void TestJson::numbers() {
    QFETCH(double, value);
    QFETCH(QByteArray, json);
    QCOMPARE(QByteArray::fromStdString(JsonLine().number("r", value).text()), json);
}

// The command line's output names its members in a fixed order, which scripts may rely on.
void TestJson::membersKeepTheirOrder() {
    // int64 max must print exactly as its 19 digits; going through a double would round it.
    const std::string line = JsonLine()
                                 .string("name", U8("b.png"))
                                 .integer("width", -7)
                                 .integer("inode", std::numeric_limits<std::int64_t>::max())
                                 .boolean("kept", false)
                                 .null("operation")
                                 .utf8("action", "copy")
                                 .text();
    QCOMPARE(QByteArray::fromStdString(line),
             QByteArray(R"({"name":"b.png","width":-7,"inode":9223372036854775807,)"
                        R"("kept":false,"operation":null,"action":"copy"})"));
}

void TestJson::emptyAndNested() {
    // A builder with no members gives an empty object, and object() nests another builder's
    // members in braces.
    QCOMPARE(QByteArray::fromStdString(JsonLine().text()), QByteArray("{}"));
    const std::string line = JsonLine()
                                 .integer("seq", 1)
                                 .object("trashed", JsonLine().string("file", U8("/t/a")))
                                 .text();
    QCOMPARE(QByteArray::fromStdString(line), QByteArray(R"({"seq":1,"trashed":{"file":"/t/a"}})"));
}

QTEST_APPLESS_MAIN(TestJson)
#include "test_json.moc"

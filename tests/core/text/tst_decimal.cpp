/*
 * Checks that text::parseDecimal accepts an optional minus sign and digits within the signed
 * 32-bit range, and gives no value for the other texts in the table. Each row carries the text,
 * whether it is valid and the number expected, and one test compares the optional result with
 * them.
 */
#include "core/text/decimal.h"

#include <QTest>

class TestDecimal : public QObject {
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("value");
        QTest::newRow("zero") << QByteArray("0") << true << 0ll;
        QTest::newRow("negative") << QByteArray("-42") << true << -42ll;
        QTest::newRow("leading zeros") << QByteArray("007") << true << 7ll;
        QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647ll;
        QTest::newRow("smallest") << QByteArray("-2147483648") << true << -2147483648ll;
        // In rows that are not valid the value is only a filler, since parses() reads it just when
        // a number is expected.
        QTest::newRow("one past largest") << QByteArray("2147483648") << false << 0ll;
        QTest::newRow("empty") << QByteArray("") << false << 0ll;
        QTest::newRow("minus alone") << QByteArray("-") << false << 0ll;
        QTest::newRow("double minus") << QByteArray("--1") << false << 0ll;
        QTest::newRow("plus sign") << QByteArray("+1") << false << 0ll;
        QTest::newRow("leading blank") << QByteArray(" 1") << false << 0ll;
        QTest::newRow("trailing blank") << QByteArray("1 ") << false << 0ll;
        QTest::newRow("hex") << QByteArray("0x10") << false << 0ll;
        QTest::newRow("fraction") << QByteArray("1.5") << false << 0ll;
    }
    void parses()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(qint64, value);
        const auto parsed = text::parseDecimal(std::string_view(text.constData(), text.size()));
        // QCOMPARE leaves the function when it fails, so the dereference below runs only once the
        // result is known to hold a value.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(qint64(*parsed), value);
    }
};

QTEST_APPLESS_MAIN(TestDecimal)
#include "tst_decimal.moc"

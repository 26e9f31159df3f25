#include "core/dump/hexdump.h"

#include <QTest>

#include <string>

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes, qsizetype from = 0, qsizetype count = -1)
{
    const QByteArray::size_type n = count < 0 ? bytes.size() - from : count;
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()) + from, std::size_t(n)};
}

QByteArray textOf(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

const QByteArray kSeparator(10, ' ');

} // namespace

class TestHexDump : public QObject {
    Q_OBJECT
private slots:
    void dump_data();
    void dump();
    void lineInProgress();
    void resetDropsThePendingColumn();
};

void TestHexDump::dump_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("column");   // bytes left on the unfinished line

    QTest::newRow("nothing") << QByteArray() << QByteArray() << 0;
    QTest::newRow("one byte shows its pair only") << QByteArray("A") << QByteArray("41 ") << 1;
    QTest::newRow("controls 00 to 0F")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
        << "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + kSeparator + "................\r\n" << 0;
    QTest::newRow("letters, blank, CR and LF")
        << QByteArray("abcdefghijklm \r\n")
        << "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 20 0D 0A " + kSeparator + "abcdefghijklm...\r\n" << 0;
    QTest::newRow("edges of the character column")
        << QByteArray::fromHex("1f20217e7f80feff41424344454647")
        << QByteArray("1F 20 21 7E 7F 80 FE FF 41 42 43 44 45 46 47 ") << 15;
    QTest::newRow("edges completed")
        << QByteArray::fromHex("1f20217e7f80feff4142434445464748")
        << "1F 20 21 7E 7F 80 FE FF 41 42 43 44 45 46 47 48 " + kSeparator + "..!~\x7f...ABCDEFGH\r\n" << 0;
    QTest::newRow("20 bytes: a line, then four pairs")
        << QByteArray("0123456789ABCDEFGHIJ")
        << "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 " + kSeparator + "0123456789ABCDEF\r\n"
               "47 48 49 4A " << 4;
    QTest::newRow("two whole lines")
        << QByteArray("0123456789abcdefghijklmnopqrstuv")
        << "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 " + kSeparator + "0123456789abcdef\r\n"
               "67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 " + kSeparator + "ghijklmnopqrstuv\r\n" << 0;
}

// The same text whether the bytes come in one block, one at a time, or split anywhere in two.
void TestHexDump::dump()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QFETCH(int, column);

    dump::HexDumper whole;
    QCOMPARE(textOf(whole.feed(bytesOf(bytes))), text);
    QCOMPARE(whole.column(), column);

    dump::HexDumper single;
    QByteArray singly;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        singly += textOf(single.feed(bytesOf(bytes, i, 1)));
    QCOMPARE(singly, text);
    QCOMPARE(single.column(), column);

    for (qsizetype split = 1; split < bytes.size(); ++split) {
        dump::HexDumper two;
        QByteArray joined = textOf(two.feed(bytesOf(bytes, 0, split)));
        joined += textOf(two.feed(bytesOf(bytes, split)));
        QVERIFY2(joined == text, qPrintable(QStringLiteral("split at %1").arg(split)));
    }
}

// Until the sixteenth byte, only the pairs are written; the column waits for it.
void TestHexDump::lineInProgress()
{
    dump::HexDumper dumper;
    QCOMPARE(textOf(dumper.feed(bytesOf("0123456789ABCDEFG \r"))),
             "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 " + kSeparator + "0123456789ABCDEF\r\n"
             "47 20 0D ");
    QCOMPARE(dumper.column(), 3);
    QCOMPARE(dumper.ascii(), std::string("G.."));
    QCOMPARE(textOf(dumper.feed(bytesOf("HIJKLMNOPQRSTUVWX"))),
             "48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 " + kSeparator + "G..HIJKLMNOPQRST\r\n"
             "55 56 57 58 ");
    QCOMPARE(dumper.column(), 4);
    QCOMPARE(dumper.ascii(), std::string("UVWX"));
}

void TestHexDump::resetDropsThePendingColumn()
{
    dump::HexDumper dumper;
    dumper.feed(bytesOf("abcde"));
    dumper.reset();
    QCOMPARE(dumper.column(), 0);
    QVERIFY(dumper.ascii().empty());
    QCOMPARE(textOf(dumper.feed(bytesOf("0123456789ABCDEF"))),
             "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 " + kSeparator + "0123456789ABCDEF\r\n");
}

QTEST_APPLESS_MAIN(TestHexDump)
#include "tst_hexdump.moc"

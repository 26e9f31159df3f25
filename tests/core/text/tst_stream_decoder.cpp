#include "core/text/stream_decoder.h"

#include <QTest>

namespace {

// What the decoder gave, as text: characters as themselves, raw bytes as <XX>.
QString shown(const std::vector<text::Decoded> &decoded)
{
    QString text;
    for (const text::Decoded &d : decoded) {
        if (d.raw)
            text += QStringLiteral("<%1>").arg(uint(d.code), 2, 16, QLatin1Char('0')).toUpper();
        else
            text += QString::fromUcs4(&d.code, 1);
    }
    return text;
}

QString decodeAll(text::StreamDecoder &decoder, const QByteArray &bytes, bool flushAtEnd = false)
{
    std::vector<text::Decoded> out;
    for (const char b : bytes)
        decoder.put(std::uint8_t(b), out);
    if (flushAtEnd)
        decoder.flush(out);
    return shown(out);
}

// A few pairs of code page 936, enough to show how pairs, lone leads and bad trails come out.
std::shared_ptr<const text::DoubleByteTable> smallGbkTable()
{
    auto table = std::make_shared<text::DoubleByteTable>();
    table->at(0xD6, 0xD0) = U'中';
    table->at(0xCE, 0xC4) = U'文';
    table->at(0x81, 0x40) = U'丂';   // the first pair, its trail a printable ASCII byte
    table->single80 = U'€';
    return table;
}

} // namespace

class TestStreamDecoder : public QObject {
    Q_OBJECT
private slots:
    void utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("Router#") << QStringLiteral("Router#");
        QTest::newRow("two, three and four bytes") << QByteArray("\xc2\xa3\xe4\xb8\xad\xf0\x9f\x98\x80")
                                                   << QStringLiteral("£中😀");
        QTest::newRow("a continuation byte alone") << QByteArray("a\x80" "b") << QStringLiteral("a<80>b");
        QTest::newRow("cut short by ASCII") << QByteArray("\xe4\xb8" "A") << QStringLiteral("<E4><B8>A");
        QTest::newRow("cut short by a new lead") << QByteArray("\xe4\xe4\xb8\xad")
                                                 << QStringLiteral("<E4>中");
        QTest::newRow("overlong two-byte form") << QByteArray("\xc0\xaf") << QStringLiteral("<C0><AF>");
        QTest::newRow("overlong three-byte form") << QByteArray("\xe0\x80\xaf")
                                                  << QStringLiteral("<E0><80><AF>");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("<ED><A0><80>");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                       << QStringLiteral("<F4><90><80><80>");
        QTest::newRow("bytes UTF-8 never uses") << QByteArray("\xfe\xff") << QStringLiteral("<FE><FF>");
        QTest::newRow("the highest character") << QByteArray("\xf4\x8f\xbf\xbf")
                                               << QString::fromUcs4(U"\U0010FFFF", 1);
    }
    void utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        text::StreamDecoder decoder(text::Encoding::Utf8);
        QCOMPARE(decodeAll(decoder, bytes, true), shown);
    }

    void gbk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("pairs") << QByteArray("\xd6\xd0\xce\xc4") << QStringLiteral("中文");
        QTest::newRow("ASCII between") << QByteArray("a\xd6\xd0" "b") << QStringLiteral("a中b");
        QTest::newRow("a trail that is ASCII") << QByteArray("\x81\x40") << QStringLiteral("丂");
        QTest::newRow("the euro byte") << QByteArray("\x80") << QStringLiteral("€");
        QTest::newRow("a lead before a byte that is no trail") << QByteArray("\xd6\x20")
                                                               << QStringLiteral("<D6> ");
        // A byte in the lead range is a trail too: the two are one pair, known or not.
        QTest::newRow("a lead before a lead") << QByteArray("\xd6\xd6\xd0") << QStringLiteral("<D6><D6><D0>");
        QTest::newRow("a pair that means nothing") << QByteArray("\xa2\xa0") << QStringLiteral("<A2><A0>");
        QTest::newRow("a pair that means nothing, ASCII trail") << QByteArray("\xa2\x41")
                                                                << QStringLiteral("<A2>A");
        QTest::newRow("0xFF") << QByteArray("\xff") << QStringLiteral("<FF>");
    }
    void gbk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        text::StreamDecoder decoder(text::Encoding::Gbk, smallGbkTable());
        QCOMPARE(decodeAll(decoder, bytes, true), shown);
    }

    void rawBytesAreEachACharacter()
    {
        text::StreamDecoder decoder(text::Encoding::RawBytes);
        QCOMPARE(decodeAll(decoder, QByteArray("a\xd6\xd0")), QStringLiteral("a<D6><D0>"));
    }

    // A character begun in one read waits for the rest; only a flush gives its bytes up.
    void aCharacterWaitsForItsLastByte()
    {
        text::StreamDecoder utf8(text::Encoding::Utf8);
        QCOMPARE(decodeAll(utf8, QByteArray("\xe4\xb8")), QString());
        QVERIFY(utf8.midCharacter());
        QCOMPARE(decodeAll(utf8, QByteArray("\xad")), QStringLiteral("中"));
        QVERIFY(!utf8.midCharacter());

        text::StreamDecoder gbk(text::Encoding::Gbk, smallGbkTable());
        QCOMPARE(decodeAll(gbk, QByteArray("\xd6")), QString());
        QCOMPARE(decodeAll(gbk, QByteArray(), true), QStringLiteral("<D6>"));
    }
};

QTEST_APPLESS_MAIN(TestStreamDecoder)
#include "tst_stream_decoder.moc"

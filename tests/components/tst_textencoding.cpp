// Code page 936 and UTF-8 as the system's converter gives them, checked against bytes written
// out here, never against the converter's own output.
#include "components/TextEncoding.h"

#include <QTest>

namespace {

QString decodeGbk(const QByteArray &bytes)
{
    text::StreamDecoder decoder(text::Encoding::Gbk, gbkTable());
    std::vector<text::Decoded> out;
    for (const char b : bytes)
        decoder.put(std::uint8_t(b), out);
    decoder.flush(out);
    QString shown;
    for (const text::Decoded &d : out)
        shown += d.raw ? QStringLiteral("<%1>").arg(uint(d.code), 2, 16).toUpper() : QString::fromUcs4(&d.code, 1);
    return shown;
}

} // namespace

class TestTextEncoding : public QObject {
    Q_OBJECT
private slots:
    void gbkTableReadsCodePage936_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("中文") << QByteArray("\xd6\xd0\xce\xc4") << QStringLiteral("中文");
        QTest::newRow("你好") << QByteArray("\xc4\xe3\xba\xc3") << QStringLiteral("你好");
        QTest::newRow("GBK beyond GB2312") << QByteArray("\x81\x40") << QStringLiteral("丂");
        QTest::newRow("full-width comma") << QByteArray("\xa3\xac") << QStringLiteral("，");
        QTest::newRow("the euro byte") << QByteArray("\x80") << QStringLiteral("€");
        QTest::newRow("0xFF is nothing") << QByteArray("\xff") << QStringLiteral("<FF>");
    }
    void gbkTableReadsCodePage936()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(decodeGbk(bytes), shown);
    }

    void textBecomesTheBytesOfTheEncoding_data()
    {
        QTest::addColumn<QString>("characters");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("GBK") << QStringLiteral("中文") << int(text::Encoding::Gbk) << QByteArray("\xd6\xd0\xce\xc4");
        QTest::newRow("GBK, ASCII unchanged") << QStringLiteral("show run\r") << int(text::Encoding::Gbk)
                                              << QByteArray("show run\r");
        QTest::newRow("UTF-8") << QStringLiteral("中文") << int(text::Encoding::Utf8)
                               << QByteArray("\xe4\xb8\xad\xe6\x96\x87");
        QTest::newRow("raw bytes, Latin-1") << QStringLiteral("£é") << int(text::Encoding::RawBytes)
                                            << QByteArray("\xa3\xe9");
        QTest::newRow("raw bytes cannot carry 中") << QStringLiteral("a中") << int(text::Encoding::RawBytes)
                                                  << QByteArray("a?");
    }
    void textBecomesTheBytesOfTheEncoding()
    {
        QFETCH(QString, characters);
        QFETCH(int, encoding);
        QFETCH(QByteArray, bytes);
        QCOMPARE(encodeText(characters, text::Encoding(encoding)), bytes);
    }

    void localeCodesetChoosesTheEncoding_data()
    {
        QTest::addColumn<QByteArray>("codeset");
        QTest::addColumn<int>("encoding");
        QTest::newRow("GBK") << QByteArray("GBK") << int(text::Encoding::Gbk);
        QTest::newRow("GB2312") << QByteArray("GB2312") << int(text::Encoding::Gbk);
        QTest::newRow("GB18030") << QByteArray("GB18030") << int(text::Encoding::Gbk);
        QTest::newRow("Windows code page 936") << QByteArray("CP936") << int(text::Encoding::Gbk);
        QTest::newRow("UTF-8") << QByteArray("UTF-8") << int(text::Encoding::Utf8);
        QTest::newRow("utf8") << QByteArray("utf8") << int(text::Encoding::Utf8);
        QTest::newRow("C locale") << QByteArray("ANSI_X3.4-1968") << int(text::Encoding::RawBytes);
        QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << int(text::Encoding::RawBytes);
        QTest::newRow("Windows code page 1252") << QByteArray("CP1252") << int(text::Encoding::RawBytes);
    }
    void localeCodesetChoosesTheEncoding()
    {
        QFETCH(QByteArray, codeset);
        QFETCH(int, encoding);
        QCOMPARE(int(encodingForCodeset(codeset)), encoding);
    }
};

QTEST_APPLESS_MAIN(TestTextEncoding)
#include "tst_textencoding.moc"

/*
 * Ties the terminal's encodings to Qt's converters. gbkTable() decodes every valid lead and trail
 * pair once and shares the result, while encodeText() goes the other way, from text to bytes. An
 * encoding is chosen by encodingNamed(), which falls back to systemDefaultEncoding(), and that
 * passes the system's code set name to encodingForCodeset().
 */
#include "components/TextEncoding.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <langinfo.h>
#endif

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One character of `bytes` as the converter reads it; zero when the bytes are not exactly one
// character (or a replacement for bytes it cannot map).
char32_t soleCharacter(QStringDecoder &decoder, const char *bytes, qsizetype size)
{
    const QString decoded = decoder.decode(QByteArrayView(bytes, size));
    decoder.resetState();
    const QList<uint> codes = decoded.toUcs4();
    // Counted in UCS-4, a surrogate pair is one character. A bad pair read as a replacement plus
    // an ASCII letter counts two and gives zero.
    return codes.size() == 1 && codes[0] != kReplacement ? char32_t(codes[0]) : 0;
}

std::shared_ptr<const text::DoubleByteTable> buildGbkTable()
{
    auto table = std::make_shared<text::DoubleByteTable>();
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return table;   // no converter: every pair shows as its raw bytes
    const char euro = char(0x80);
    table->single80 = soleCharacter(decoder, &euro, 1);
    for (int lead = text::DoubleByteTable::kFirstLead; lead <= text::DoubleByteTable::kLastLead; ++lead) {
        for (int trail = text::DoubleByteTable::kFirstTrail; trail <= text::DoubleByteTable::kLastTrail; ++trail) {
            if (!text::DoubleByteTable::isTrail(std::uint8_t(trail)))
                continue;
            const char pair[2] = {char(lead), char(trail)};
            table->at(std::uint8_t(lead), std::uint8_t(trail)) = soleCharacter(decoder, pair, 2);
        }
    }
    return table;
}

} // namespace

std::shared_ptr<const text::DoubleByteTable> gbkTable()
{
    // Built on the first call, which C++ makes safe between threads; later callers share the same
    // table, which is const because of that.
    static const std::shared_ptr<const text::DoubleByteTable> table = buildGbkTable();
    return table;
}

QByteArray encodeText(const QString &characters, text::Encoding encoding)
{
    switch (encoding) {
    case text::Encoding::Utf8: return characters.toUtf8();
    case text::Encoding::Gbk: {
        QStringEncoder encoder("GBK");
        if (encoder.isValid())
            return encoder.encode(characters);
        // Without a GBK converter the text takes the raw byte path below, where Chinese characters
        // turn into '?'.
        break;
    }
    case text::Encoding::RawBytes: break;
    }
    QByteArray bytes;
    bytes.reserve(characters.size());
    // Goes by UTF-16 units: U+00E9 becomes the byte E9, U+4E2D one '?', and a character beyond
    // U+FFFF two of them.
    for (const QChar c : characters)
        bytes += c.unicode() <= 0xFF ? char(c.unicode()) : '?';
    return bytes;
}

text::Encoding encodingForCodeset(const QByteArray &codeset)
{
    // Spellings differ between systems, so "utf-8" and "UTF_8" both become "UTF8", and "EUC-CN"
    // becomes "EUCCN". The names compared below must be upper case without separators.
    const QByteArray name = codeset.toUpper().replace('-', "").replace('_', "");
    if (name == "GBK" || name == "GB2312" || name == "GB18030" || name == "CP936" || name == "EUCCN")
        return text::Encoding::Gbk;
    if (name == "UTF8")
        return text::Encoding::Utf8;
    return text::Encoding::RawBytes;
}

text::Encoding systemDefaultEncoding()
{
#ifdef Q_OS_WIN
    // Code page 936 becomes "CP936" and so selects GBK.
    return encodingForCodeset("CP" + QByteArray::number(uint(GetACP())));
#else
    // Reads the process's current locale, so the answer depends on what setlocale() has set by
    // then.
    return encodingForCodeset(QByteArray(nl_langinfo(CODESET)));
#endif
}

text::Encoding encodingNamed(const QString &name)
{
    // The match is exact in case: "gbk" or an empty name gets the locale's default.
    const QString trimmed = name.trimmed();
    if (trimmed == QLatin1String("GBK"))
        return text::Encoding::Gbk;
    if (trimmed == QLatin1String("UTF-8"))
        return text::Encoding::Utf8;
    if (trimmed == QLatin1String("RawBytes"))
        return text::Encoding::RawBytes;
    return systemDefaultEncoding();
}

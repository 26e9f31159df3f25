#include "web/BrowserText.h"

#include "components/TextEncoding.h"

BrowserText::BrowserText(text::Encoding encoding)
    : m_decoder(encoding, encoding == text::Encoding::Gbk ? gbkTable() : nullptr)
{
}

QByteArray BrowserText::toBrowser(std::span<const std::uint8_t> bytes)
{
    m_decoded.resize(bytes.size() * text::StreamDecoder::kMostPerByte);
    std::size_t produced = 0;
    std::size_t taken = 0;
    QString characters;
    characters.reserve(qsizetype(bytes.size()));
    while (taken < bytes.size()) {
        taken += m_decoder.decode(bytes.subspan(taken), m_decoded.data(), m_decoded.size(), produced);
        for (std::size_t i = 0; i < produced; ++i) {
            const text::Decoded &d = m_decoded[i];
            // A stray byte above ASCII would read as a C1 control or a wrong letter.
            const char32_t code = d.raw && d.code >= 0x80 ? char32_t(0xFFFD) : d.code;
            if (QChar::requiresSurrogates(code)) {
                characters.append(QChar(QChar::highSurrogate(code)));
                characters.append(QChar(QChar::lowSurrogate(code)));
            } else {
                characters.append(QChar(char16_t(code)));
            }
        }
    }
    return characters.toUtf8();
}

QByteArray BrowserText::toDevice(const QString &typed) const
{
    return encodeText(typed, m_decoder.encoding());
}

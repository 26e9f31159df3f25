#include "core/text/stream_decoder.h"

#include <utility>

namespace text {

StreamDecoder::StreamDecoder(Encoding encoding, std::shared_ptr<const DoubleByteTable> gbk)
    : m_encoding(encoding == Encoding::Gbk && !gbk ? Encoding::RawBytes : encoding)
    , m_gbk(std::move(gbk))
{
}

void StreamDecoder::put(std::uint8_t byte, std::vector<Decoded> &out)
{
    switch (m_encoding) {
    case Encoding::RawBytes: out.push_back({byte, byte >= 0x80}); return;
    case Encoding::Utf8: putUtf8(byte, out); return;
    case Encoding::Gbk: putGbk(byte, out); return;
    }
}

void StreamDecoder::flush(std::vector<Decoded> &out)
{
    for (int i = 0; i < m_pendingCount; ++i)
        out.push_back({m_pending[std::size_t(i)], true});
    m_pendingCount = 0;
}

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
// An invalid sequence gives up its bytes up to the one that proved it wrong, which then
// starts afresh.
void StreamDecoder::putUtf8(std::uint8_t byte, std::vector<Decoded> &out)
{
    if (m_pendingCount == 0) {
        startUtf8(byte, out);
        return;
    }
    if (byte < m_low || byte > m_high) {
        flush(out);
        startUtf8(byte, out);
        return;
    }
    m_pending[std::size_t(m_pendingCount++)] = byte;
    m_code = (m_code << 6) | (byte & 0x3F);
    m_low = 0x80;
    m_high = 0xBF;
    if (m_pendingCount == m_needed) {
        out.push_back({m_code, false});
        m_pendingCount = 0;
    }
}

void StreamDecoder::startUtf8(std::uint8_t byte, std::vector<Decoded> &out)
{
    if (byte < 0x80) {
        out.push_back({byte, false});
        return;
    }
    m_low = 0x80;
    m_high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        m_needed = 2;
        m_code = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        m_needed = 3;
        m_code = byte & 0x0F;
        if (byte == 0xE0)
            m_low = 0xA0;    // below: an overlong form
        else if (byte == 0xED)
            m_high = 0x9F;   // above: a surrogate
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        m_needed = 4;
        m_code = byte & 0x07;
        if (byte == 0xF0)
            m_low = 0x90;    // below: an overlong form
        else if (byte == 0xF4)
            m_high = 0x8F;   // above: past U+10FFFF
    } else {
        out.push_back({byte, true});   // a continuation byte alone, or a byte UTF-8 never uses
        return;
    }
    m_pending[0] = byte;
    m_pendingCount = 1;
}

void StreamDecoder::putGbk(std::uint8_t byte, std::vector<Decoded> &out)
{
    if (m_pendingCount == 1) {
        const std::uint8_t lead = m_pending[0];
        if (DoubleByteTable::isTrail(byte)) {
            m_pendingCount = 0;
            if (const char32_t code = m_gbk->at(lead, byte)) {
                out.push_back({code, false});
            } else {
                out.push_back({lead, true});
                out.push_back({byte, byte >= 0x80});
            }
            return;
        }
        flush(out);   // the byte after a lead is no trail: the lead alone is raw
    }
    if (byte < 0x80) {
        out.push_back({byte, false});
    } else if (byte == 0x80) {
        out.push_back(m_gbk->single80 ? Decoded{m_gbk->single80, false} : Decoded{byte, true});
    } else if (DoubleByteTable::isLead(byte)) {
        m_pending[0] = byte;
        m_pendingCount = 1;
    } else {
        out.push_back({byte, true});
    }
}

} // namespace text

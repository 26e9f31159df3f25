#include "core/dump/hexdump.h"

namespace dump {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kSeparatorBlanks = 10;
constexpr std::size_t kPairSize = 3;                                   // "%02X "
constexpr std::size_t kLineEndSize = kSeparatorBlanks + HexDumper::kBytesPerLine + 2;

// Only visible ASCII (and DEL, which this terminal shows in its font) stands for itself: a blank
// or a control would break the column, and a byte from 0x80 on may be half of a GBK character.
constexpr char shownAs(std::uint8_t b) { return b > 0x20 && b < 0x80 ? char(b) : '.'; }

} // namespace

std::string HexDumper::feed(std::span<const std::uint8_t> bytes)
{
    std::string text;
    const std::size_t lineEnds = (std::size_t(m_column) + bytes.size()) / kBytesPerLine;
    text.reserve(bytes.size() * kPairSize + lineEnds * kLineEndSize);
    for (const std::uint8_t b : bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
        text += ' ';
        m_ascii += shownAs(b);
        if (++m_column < kBytesPerLine)
            continue;
        text.append(kSeparatorBlanks, ' ');
        text += m_ascii;
        text += "\r\n";
        reset();
    }
    return text;
}

void HexDumper::reset()
{
    m_column = 0;
    m_ascii.clear();
}

} // namespace dump

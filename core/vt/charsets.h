#pragma once
// The VT100's character sets and the glyph each byte shows in them.
#include <array>
#include <cstdint>
#include <optional>

namespace vt {

// The VT100's five sets, in the order of its character set numbers.
enum class CharSet : std::uint8_t {
    UsAscii = 0,
    UnitedKingdom = 1,
    LineDrawing = 2,           // DEC special graphics
    AlternateRom = 3,
    AlternateRomGraphics = 4,
};

// What each of the 256 bytes shows, as a Unicode code point (all lie in the BMP). Bytes
// 0x80-0xFF show as themselves in every set.
using GlyphTable = std::array<char16_t, 256>;

const GlyphTable& glyphs(CharSet set);

// The set that SCS designates with final byte `final` (ESC ( final, ESC ) final).
std::optional<CharSet> designatedSet(std::uint8_t final);

} // namespace vt

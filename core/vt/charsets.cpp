#include "core/vt/charsets.h"

namespace vt {

namespace {

// Bytes 0x5F to 0x7E of the DEC special graphics set (VT100 guide, special graphics characters).
constexpr char16_t kLineDrawing[] = {
    u' ',      u'\u25C6', u'\u2592', u'\u2409', u'\u240C', u'\u240D', u'\u240A', u'\u00B0',
    u'\u00B1', u'\u2424', u'\u240B', u'\u2518', u'\u2510', u'\u250C', u'\u2514', u'\u253C',
    u'\u23BA', u'\u23BB', u'\u2500', u'\u23BC', u'\u23BD', u'\u251C', u'\u2524', u'\u2534',
    u'\u252C', u'\u2502', u'\u2264', u'\u2265', u'\u03C0', u'\u2260', u'\u00A3', u'\u00B7',
};

// Every byte shows the character of the same number; 0x7F to 0xFF too, which a VT100 would
// not display but this terminal shows in its font.
constexpr GlyphTable identity()
{
    GlyphTable table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<char16_t>(b);
    return table;
}

constexpr GlyphTable unitedKingdom()
{
    GlyphTable table = identity();
    table['#'] = u'\u00A3';                  // the only difference from US ASCII
    return table;
}

constexpr GlyphTable lineDrawing()
{
    GlyphTable table = identity();
    for (int b = 0x5F; b <= 0x7E; ++b)
        table[b] = kLineDrawing[b - 0x5F];
    return table;
}

constexpr GlyphTable kAscii = identity();
constexpr GlyphTable kUnitedKingdom = unitedKingdom();
constexpr GlyphTable kGraphics = lineDrawing();

// The screen shows a decoded character below U+0100 through the table whatever its bytes were;
// that is only right while bytes 0x80-0xFF show as themselves in every set.
constexpr bool highHalfIsIdentity(const GlyphTable& table)
{
    for (int b = 0x80; b < 256; ++b)
        if (table[b] != b)
            return false;
    return true;
}
static_assert(highHalfIsIdentity(kAscii) && highHalfIsIdentity(kUnitedKingdom) && highHalfIsIdentity(kGraphics));

} // namespace

const GlyphTable& glyphs(CharSet set)
{
    switch (set) {
    case CharSet::UnitedKingdom: return kUnitedKingdom;
    // A VT100 without the alternate character ROM shows its standard sets in their place.
    case CharSet::LineDrawing:
    case CharSet::AlternateRomGraphics: return kGraphics;
    case CharSet::UsAscii:
    case CharSet::AlternateRom: break;
    }
    return kAscii;
}

std::optional<CharSet> designatedSet(std::uint8_t final)
{
    switch (final) {
    case 'A': return CharSet::UnitedKingdom;
    case 'B': return CharSet::UsAscii;
    case '0': return CharSet::LineDrawing;
    case '1': return CharSet::AlternateRom;
    case '2': return CharSet::AlternateRomGraphics;
    default: return std::nullopt;
    }
}

} // namespace vt

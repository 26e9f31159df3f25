#include "core/text/char_width.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace text {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// The wide and fullwidth blocks of UAX #11, merged into ranges, in order.
constexpr std::array kWide = {
    Range{0x1100, 0x115F},   // Hangul Jamo leading consonants
    Range{0x231A, 0x231B}, Range{0x2329, 0x232A}, Range{0x23E9, 0x23EC}, Range{0x23F0, 0x23F0},
    Range{0x23F3, 0x23F3}, Range{0x25FD, 0x25FE}, Range{0x2614, 0x2615}, Range{0x2648, 0x2653},
    Range{0x267F, 0x267F}, Range{0x2693, 0x2693}, Range{0x26A1, 0x26A1}, Range{0x26AA, 0x26AB},
    Range{0x26BD, 0x26BE}, Range{0x26C4, 0x26C5}, Range{0x26CE, 0x26CE}, Range{0x26D4, 0x26D4},
    Range{0x26EA, 0x26EA}, Range{0x26F2, 0x26F3}, Range{0x26F5, 0x26F5}, Range{0x26FA, 0x26FA},
    Range{0x26FD, 0x26FD}, Range{0x2705, 0x2705}, Range{0x270A, 0x270B}, Range{0x2728, 0x2728},
    Range{0x274C, 0x274C}, Range{0x274E, 0x274E}, Range{0x2753, 0x2755}, Range{0x2757, 0x2757},
    Range{0x2795, 0x2797}, Range{0x27B0, 0x27B0}, Range{0x27BF, 0x27BF}, Range{0x2B1B, 0x2B1C},
    Range{0x2B50, 0x2B50}, Range{0x2B55, 0x2B55},
    Range{0x2E80, 0x303E},   // CJK radicals, ideographic description, CJK symbols and punctuation
    Range{0x3041, 0x33FF},   // kana, bopomofo, Hangul compatibility jamo, CJK compatibility
    Range{0x3400, 0x4DBF},   // CJK extension A
    Range{0x4E00, 0x9FFF},   // CJK unified ideographs
    Range{0xA000, 0xA4CF},   // Yi
    Range{0xA960, 0xA97F},   // Hangul Jamo extended A
    Range{0xAC00, 0xD7A3},   // Hangul syllables
    Range{0xF900, 0xFAFF},   // CJK compatibility ideographs
    Range{0xFE10, 0xFE19},   // vertical forms
    Range{0xFE30, 0xFE6F},   // CJK compatibility forms, small form variants
    Range{0xFF00, 0xFF60},   // fullwidth forms
    Range{0xFFE0, 0xFFE6},   // fullwidth signs
    Range{0x16FE0, 0x16FE4}, Range{0x17000, 0x18CFF}, Range{0x18D00, 0x18D08},   // Tangut, Khitan
    Range{0x1AFF0, 0x1B2FF},  // kana supplement and extensions, Nushu
    Range{0x1F004, 0x1F004}, Range{0x1F0CF, 0x1F0CF}, Range{0x1F18E, 0x1F18E},
    Range{0x1F191, 0x1F19A}, Range{0x1F200, 0x1F251}, Range{0x1F260, 0x1F265},
    Range{0x1F300, 0x1F64F},  // pictographs and emoticons
    Range{0x1F680, 0x1F6FF},  // transport and map symbols
    Range{0x1F7E0, 0x1F7EB}, Range{0x1F90C, 0x1F9FF}, Range{0x1FA70, 0x1FAFF},
    Range{0x20000, 0x2FFFD},  // CJK extensions B to F, compatibility supplement
    Range{0x30000, 0x3FFFD},  // CJK extensions G and H
};

} // namespace

bool isWideAbove1100(char32_t code)
{
    if (code < kWide.front().first)
        return false;
    if (code >= 0x4E00 && code <= 0x9FFF)
        return true;    // the unified ideographs, most of any Chinese text
    const auto after = std::upper_bound(kWide.begin(), kWide.end(), code,
                                        [](char32_t c, const Range &range) { return c < range.first; });
    return after != kWide.begin() && code <= std::prev(after)->last;
}

} // namespace text

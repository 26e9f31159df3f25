#pragma once
// How many terminal cells a character takes: two for the East Asian wide and fullwidth
// characters (Unicode UAX #11: Han, kana, Hangul, fullwidth forms, most emoji), one otherwise.
// Ambiguous-width characters count as narrow, as most terminals treat them.

namespace text {

bool isWideAbove1100(char32_t code);   // for code U+1100 and up

// Everything below U+1100, most of what a terminal shows, is narrow without a call, and the
// unified ideographs, most of any Chinese text, are wide without one.
inline bool isWide(char32_t code)
{
    // One test for both common cases (bitwise, so that mixed text does not mispredict).
    const bool ideograph = code - 0x4E00 <= 0x9FFF - 0x4E00;
    if ((code < 0x1100) | ideograph)
        return ideograph;
    return isWideAbove1100(code);
}

} // namespace text

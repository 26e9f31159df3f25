#pragma once
// How many terminal cells a character takes: two for the East Asian wide and fullwidth
// characters (Unicode UAX #11: Han, kana, Hangul, fullwidth forms, most emoji), one otherwise.
// Ambiguous-width characters count as narrow, as most terminals treat them.

namespace text {

bool isWide(char32_t code);

} // namespace text

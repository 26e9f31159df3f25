#pragma once
// Finding the next C0 control in text, 16 bytes at a time where the processor has SSE2 (every
// x86-64 does), a byte at a time elsewhere and for the last few bytes. Console text has long runs
// of printable bytes between controls, so this scan is what most bytes cost in the parser.
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {

// The first byte below 0x20 in [from, end), or end when there is none.
inline const std::uint8_t* findControl(const std::uint8_t* from, const std::uint8_t* end)
{
#if defined(__SSE2__)
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; end - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // Unsigned "below 0x20": the smaller of the byte and 0x1F is the byte itself.
        const int controls = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes));
        if (controls != 0)
            return from + std::countr_zero(static_cast<unsigned>(controls));
    }
#endif
    while (from != end && *from >= 0x20)
        ++from;
    return from;
}

} // namespace vt

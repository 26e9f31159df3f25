#include "core/text/stream_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

StreamDecoder::StreamDecoder(Encoding encoding, std::shared_ptr<const DoubleByteTable> gbk)
    : m_encoding(encoding == Encoding::Gbk && !gbk ? Encoding::RawBytes : encoding)
    , m_gbk(std::move(gbk))
{
}

void StreamDecoder::put(std::uint8_t byte, std::vector<Decoded> &out)
{
    Decoded given[kMostPerByte];
    std::size_t count = 0;
    switch (m_encoding) {
    case Encoding::RawBytes: out.push_back({byte, byte >= 0x80}); return;
    case Encoding::Utf8: count = stepUtf8(byte, given); break;
    case Encoding::Gbk: count = stepGbk(byte, given); break;
    }
    out.insert(out.end(), given, given + count);
}

std::size_t StreamDecoder::decode(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room,
                                  std::size_t &produced, bool asciiBreaks)
{
    std::size_t used = 0;
    std::size_t count = 0;
    switch (m_encoding) {
    case Encoding::RawBytes:
        for (; used < bytes.size() && count < room && (!asciiBreaks || used == 0 || bytes[used] >= 0x80); ++used)
            out[count++] = {bytes[used], bytes[used] >= 0x80};
        break;
    case Encoding::Utf8:
        used = decodeUtf8(bytes, out, room, count, asciiBreaks);
        break;
    case Encoding::Gbk:
        used = decodeGbk(bytes, out, room, count, asciiBreaks);
        break;
    }
    produced = count;
    return used;
}

namespace {

// The first lead byte that a continuation byte follows, or that ends the bytes: the first place
// where a character may begin. Every byte before it stands alone (a lead without a continuation
// after it is given up as a raw byte, and the byte after it starts afresh).
std::size_t findUtf8Start(std::span<const std::uint8_t> bytes)
{
#if defined(__SSE2__)
    const __m128i leadBase = _mm_set1_epi8(char(0xC2)), leadSpan = _mm_set1_epi8(0xF4 - 0xC2);
    const __m128i continuationBase = _mm_set1_epi8(char(0x80)), continuationSpan = _mm_set1_epi8(0x3F);
    // Unsigned "base <= b <= base + span": b - base, wrapped, is at most span.
    auto within = [](__m128i b, __m128i base, __m128i span) {
        const __m128i offset = _mm_sub_epi8(b, base);
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
    };
    // The 16 bytes from `at`, each with the byte after it: a mask of the places found.
    auto starts = [&](const std::uint8_t *at) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
        return unsigned(_mm_movemask_epi8(
            _mm_and_si128(within(here, leadBase, leadSpan), within(next, continuationBase, continuationSpan))));
    };
    std::size_t at = 0;
    for (; at + 17 <= bytes.size(); at += 16) {
        if (const unsigned found = starts(bytes.data() + at))
            return at + std::size_t(std::countr_zero(found));
    }
    // The rest (most runs between controls are this short) in a padded copy: a continuation byte
    // just after the end makes a lead there count, and zeros after it count for nothing.
    std::uint8_t rest[32] = {};
    const std::size_t left = bytes.size() - at;
    std::copy(bytes.begin() + std::ptrdiff_t(at), bytes.end(), rest);
    rest[left] = 0x80;
    const unsigned found = starts(rest) & ((1u << left) - 1);
    return found != 0 ? at + std::size_t(std::countr_zero(found)) : bytes.size();
#else
    auto isLead = [](std::uint8_t b) { return b >= 0xC2 && b <= 0xF4; };
    auto isContinuation = [](std::uint8_t b) { return b >= 0x80 && b <= 0xBF; };
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (isLead(bytes[at]) && (at + 1 == bytes.size() || isContinuation(bytes[at + 1])))
            return at;
    }
    return bytes.size();
#endif
}

} // namespace

std::size_t StreamDecoder::singleBytePrefix(std::span<const std::uint8_t> bytes) const
{
    if (m_pendingCount != 0)
        return 0;
    switch (m_encoding) {
    case Encoding::RawBytes: return bytes.size();
    case Encoding::Utf8: return findUtf8Start(bytes);
    case Encoding::Gbk: break;
    }
    // In GBK every byte from 0x80 to 0xFE may begin a character (0x80 alone may be one).
    std::size_t at = 0;
    while (at < bytes.size() && (bytes[at] < 0x80 || bytes[at] == 0xFF))
        ++at;
    return at;
}

void StreamDecoder::flush(std::vector<Decoded> &out)
{
    Decoded given[kMostPerByte];
    out.insert(out.end(), given, given + giveUp(given));
}

std::size_t StreamDecoder::giveUp(Decoded *out)
{
    const std::size_t count = std::size_t(m_pendingCount);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = {m_pending[i], true};
    m_pendingCount = 0;
    return count;
}

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
// An invalid sequence gives up its bytes up to the one that proved it wrong, which then
// starts afresh.
inline std::size_t StreamDecoder::stepUtf8(std::uint8_t byte, Decoded *out)
{
    if (m_pendingCount == 0)
        return startUtf8(byte, out);
    if (byte < m_low || byte > m_high) {
        const std::size_t count = giveUp(out);
        return count + startUtf8(byte, out + count);
    }
    m_pending[std::size_t(m_pendingCount++)] = byte;
    m_code = (m_code << 6) | (byte & 0x3F);
    m_low = 0x80;
    m_high = 0xBF;
    if (m_pendingCount != m_needed)
        return 0;
    out[0] = {m_code, false};
    m_pendingCount = 0;
    return 1;
}

namespace {

// stepUtf8() as a table-driven state machine, so that random bytes cost no mispredicted
// branches: each byte's class and the state give the next state, and every write is made
// whether or not it counts.
enum Utf8Class : std::uint8_t {
    kAscii, kCont80, kCont90, kContA0, kNever, kLead2, kLead3, kLeadE0, kLeadED, kLead4, kLeadF0, kLeadF4,
    kClasses
};
// States: 0 between characters; 1 one continuation byte to come; 2 two (3 after E0, which
// needs A0-BF first; 4 after ED, which needs 80-9F first); 5 three (6 after F0: 90-BF first;
// 7 after F4: 80-8F first). The flag kReject marks a byte that does not fit.
constexpr std::uint8_t kReject = 0x10;

constexpr std::array<std::uint8_t, 256> utf8Classes()
{
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        std::uint8_t c = kNever;
        if (b < 0x80) c = kAscii;
        else if (b <= 0x8F) c = kCont80;
        else if (b <= 0x9F) c = kCont90;
        else if (b <= 0xBF) c = kContA0;
        else if (b >= 0xC2 && b <= 0xDF) c = kLead2;
        else if (b == 0xE0) c = kLeadE0;
        else if (b == 0xED) c = kLeadED;
        else if (b >= 0xE1 && b <= 0xEF) c = kLead3;
        else if (b == 0xF0) c = kLeadF0;
        else if (b == 0xF4) c = kLeadF4;
        else if (b >= 0xF1 && b <= 0xF3) c = kLead4;
        classes[std::size_t(b)] = c;
    }
    return classes;
}

constexpr std::array<std::uint8_t, 8 * kClasses> utf8Transitions()
{
    std::array<std::uint8_t, 8 * kClasses> next{};
    // A rejected byte starts afresh, as from state 0: its entry holds that state and kReject.
    const std::uint8_t fromGround[kClasses] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < next.size(); ++i)
        next[i] = std::uint8_t(kReject | fromGround[i % kClasses]);
    for (int c = 0; c < kClasses; ++c)
        next[std::size_t(c)] = fromGround[c];
    auto allow = [&next](int state, int c, std::uint8_t to) { next[std::size_t(state * kClasses + c)] = to; };
    for (int c : {kCont80, kCont90, kContA0}) {
        allow(1, c, 0);
        allow(2, c, 1);
        allow(5, c, 2);
    }
    allow(3, kContA0, 1);
    allow(4, kCont80, 1);
    allow(4, kCont90, 1);
    allow(6, kCont90, 2);
    allow(6, kContA0, 2);
    allow(7, kCont80, 2);
    return next;
}

constexpr std::array<std::uint8_t, 256> kUtf8Class = utf8Classes();
constexpr std::array<std::uint8_t, 8 * kClasses> kUtf8Next = utf8Transitions();
// The bits a lead byte of each class carries.
constexpr std::uint8_t kLeadBits[kClasses] = {0, 0, 0, 0, 0, 0x1F, 0x0F, 0x0F, 0x0F, 0x07, 0x07, 0x07};
// Per state: continuation bytes still to come, and the range the next one must lie in.
constexpr std::uint8_t kToCome[8] = {0, 1, 2, 2, 2, 3, 3, 3};
constexpr std::uint8_t kLow[8] = {0x80, 0x80, 0x80, 0xA0, 0x80, 0x80, 0x90, 0x80};
constexpr std::uint8_t kHigh[8] = {0xBF, 0xBF, 0xBF, 0xBF, 0x9F, 0xBF, 0xBF, 0x8F};


struct Utf8Run {
    std::size_t used;
    std::size_t count;
};

// Writes the bytes before the first place a character may begin, each as itself, to `out` from
// `count` on; returns how many.
std::size_t singleBytes(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t &count)
{
    const std::size_t alone = findUtf8Start(bytes);
    for (std::size_t i = 0; i < alone; ++i)
        out[count + i] = {bytes[i], bytes[i] >= 0x80};
    count += alone;
    return alone;
}

// The loop of decodeUtf8(), once with and once without the stop at ASCII, so that the check
// costs nothing where it is not asked for. Masks rather than conditions: on random bytes
// every condition here would be a coin toss.
template <bool AsciiBreaks>
Utf8Run utf8Run(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room, unsigned &state,
                std::size_t &pending, std::array<std::uint8_t, 4> &kept, char32_t &code)
{
    std::size_t count = 0;
    std::size_t used = 0;
    for (;;) {
        // Each byte gives at most kMostPerByte characters: decode in stretches that cannot overrun.
        const std::size_t stretch = std::min(bytes.size() - used, (room - count) / StreamDecoder::kMostPerByte);
        if (stretch == 0)
            return {used, count};
        for (const std::size_t stop = used + stretch; used < stop; ++used) {
            if constexpr (!AsciiBreaks) {
                // Between characters, the bytes that stand alone come out as themselves at once.
                if (state == 0) {
                    used += singleBytes(bytes.subspan(used, stop - used), out, count);
                    if (used == stop)
                        break;
                }
            }
            const std::uint8_t byte = bytes[used];
            if constexpr (AsciiBreaks) {
                if (byte < 0x80 && state == 0 && used != 0)
                    return {used, count};    // ASCII that begins a character ends the run
            }
            const unsigned c = kUtf8Class[byte];
            const unsigned entry = kUtf8Next[state * kClasses + c];
            // A byte that does not fit gives up the bytes kept, then starts afresh.
            const std::size_t reject = 0 - std::size_t(entry >> 4);
            out[count] = {kept[0], true};
            out[count + 1] = {kept[1], true};
            out[count + 2] = {kept[2], true};
            count += pending & reject;
            pending &= ~reject;
            const unsigned next = entry & 0x0F;
            const std::uint32_t fresh = 0u - std::uint32_t((state & ~unsigned(reject)) == 0);
            code = ((byte & kLeadBits[c]) & fresh) | (((code << 6) | (byte & 0x3Fu)) & ~fresh);
            out[count] = {(byte & fresh) | (code & ~fresh), (fresh & (byte >> 7)) != 0};
            count += next == 0;
            kept[pending & 3] = byte;
            pending = (pending + 1) & (0 - std::size_t(next != 0));
            state = next;
        }
    }
}

} // namespace

// stepUtf8() over a run, with the state held in locals so that the loop stays in registers.
std::size_t StreamDecoder::decodeUtf8(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room,
                                      std::size_t &produced, bool asciiBreaks)
{
    std::size_t pending = std::size_t(m_pendingCount);
    std::array<std::uint8_t, 4> kept = m_pending;
    char32_t code = m_code;
    unsigned state = 0;
    if (pending != 0) {
        for (unsigned s = 1; s < 8; ++s) {
            if (std::size_t(kToCome[s]) == std::size_t(m_needed) - pending && kLow[s] == m_low && kHigh[s] == m_high) {
                state = s;
                break;
            }
        }
    }
    const Utf8Run run = asciiBreaks ? utf8Run<true>(bytes, out, room, state, pending, kept, code)
                                    : utf8Run<false>(bytes, out, room, state, pending, kept, code);
    const std::size_t count = run.count;
    const std::size_t used = run.used;
    m_pendingCount = int(pending);
    m_pending = kept;
    m_code = code;
    m_needed = int(pending + kToCome[state]);
    m_low = kLow[state];
    m_high = kHigh[state];
    produced = count;
    return used;
}

inline std::size_t StreamDecoder::startUtf8(std::uint8_t byte, Decoded *out)
{
    if (byte < 0xC2 || byte > 0xF4) {
        // ASCII, or a continuation byte alone, or a byte UTF-8 never uses.
        out[0] = {byte, byte >= 0x80};
        return 1;
    }
    m_low = 0x80;
    m_high = 0xBF;
    if (byte <= 0xDF) {
        m_needed = 2;
        m_code = byte & 0x1F;
    } else if (byte <= 0xEF) {
        m_needed = 3;
        m_code = byte & 0x0F;
        if (byte == 0xE0)
            m_low = 0xA0;    // below: an overlong form
        else if (byte == 0xED)
            m_high = 0x9F;   // above: a surrogate
    } else {
        m_needed = 4;
        m_code = byte & 0x07;
        if (byte == 0xF0)
            m_low = 0x90;    // below: an overlong form
        else if (byte == 0xF4)
            m_high = 0x8F;   // above: past U+10FFFF
    }
    m_pending[0] = byte;
    m_pendingCount = 1;
    return 0;
}

// stepGbk() over a run, with the state held in locals.
std::size_t StreamDecoder::decodeGbk(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room,
                                     std::size_t &produced, bool asciiBreaks)
{
    const DoubleByteTable &table = *m_gbk;
    const char32_t single80 = table.single80;
    std::size_t count = 0;
    std::size_t used = 0;
    bool leadPending = m_pendingCount == 1;
    std::uint8_t lead = m_pending[0];
    for (;;) {
        // Each byte gives at most two characters: decode in stretches that cannot overrun.
        const std::size_t stretch = std::min(bytes.size() - used, (room - count) / 2);
        if (stretch == 0)
            break;
        for (const std::size_t stop = used + stretch; used < stop; ++used) {
            const std::uint8_t byte = bytes[used];
            if (asciiBreaks && byte < 0x80 && !leadPending && used != 0)
                goto done;                   // ASCII that begins a character ends the run
            if (leadPending) {
                leadPending = false;
                if (DoubleByteTable::isTrail(byte)) {
                    if (const char32_t code = table.at(lead, byte)) {
                        out[count++] = {code, false};
                    } else {
                        out[count++] = {lead, true};
                        out[count++] = {byte, byte >= 0x80};
                    }
                    continue;
                }
                out[count++] = {lead, true};   // the byte after a lead is no trail: the lead alone is raw
            }
            if (byte < 0x80) {
                out[count++] = {byte, false};
            } else if (DoubleByteTable::isLead(byte)) {
                lead = byte;
                leadPending = true;
            } else if (byte == 0x80 && single80) {
                out[count++] = {single80, false};
            } else {
                out[count++] = {byte, true};
            }
        }
    }
done:
    m_pending[0] = lead;
    m_pendingCount = leadPending ? 1 : 0;
    produced = count;
    return used;
}

inline std::size_t StreamDecoder::stepGbk(std::uint8_t byte, Decoded *out)
{
    std::size_t count = 0;
    if (m_pendingCount == 1) {
        const std::uint8_t lead = m_pending[0];
        if (DoubleByteTable::isTrail(byte)) {
            m_pendingCount = 0;
            if (const char32_t code = m_gbk->at(lead, byte)) {
                out[0] = {code, false};
                return 1;
            }
            out[0] = {lead, true};
            out[1] = {byte, byte >= 0x80};
            return 2;
        }
        count = giveUp(out);   // the byte after a lead is no trail: the lead alone is raw
    }
    if (byte < 0x80) {
        out[count++] = {byte, false};
    } else if (byte == 0x80) {
        out[count++] = m_gbk->single80 ? Decoded{m_gbk->single80, false} : Decoded{byte, true};
    } else if (DoubleByteTable::isLead(byte)) {
        m_pending[0] = byte;
        m_pendingCount = 1;
    } else {
        out[count++] = {byte, true};
    }
    return count;
}

} // namespace text

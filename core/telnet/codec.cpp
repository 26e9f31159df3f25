#include "core/telnet/codec.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telnet {
namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kTerminalTypeIs = 0;   // RFC 1091
constexpr std::uint8_t kTerminalTypeSend = 1;

// The answer table: what we let the peer perform (its WILL answered DO) and what we perform
// ourselves (its DO answered WILL). Every other request to enable is refused.
struct Agreement {
    std::uint8_t option;
    bool peerMay;
    bool weMay;
};
constexpr Agreement kAgreements[] = {
    {Binary, true, true},
    {Echo, true, false},
    {SuppressGoAhead, true, false},
    {TerminalType, false, true},
};

const Agreement *agreementOn(std::uint8_t option)
{
    for (const Agreement &row : kAgreements)
        if (row.option == option)
            return &row;
    return nullptr;
}

// The control character a console takes for a keyboard command of the telnet layer, or 0.
char consoleCharacterFor(std::uint8_t command)
{
    switch (command) {
    case IP:
        return '\x03';
    case AO:
        return '\x0F';
    case EC:
        return '\x7F';
    case EL:
        return '\x15';
    default:
        return 0;
    }
}

constexpr std::string_view kAreYouThereAnswer = "\r\n[Yes]\r\n";

void appendCommand(std::string &out, std::uint8_t verb, std::uint8_t option)
{
    const char bytes[] = {char(IAC), char(verb), char(option)};
    out.append(bytes, sizeof bytes);
}

// The first byte equal to `a` or `b`, or `end`. Console output has few special bytes, and this
// scan is what decoding and encoding spend their time on: it tests 16 bytes at a time where the
// processor has SSE2 (every x86-64 does), else eight at a time in a plain 64-bit word.
const char *findEither(const char *p, const char *end, std::uint8_t a, std::uint8_t b)
{
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi8(char(a));
    const __m128i wantB = _mm_set1_epi8(char(b));
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, wantA), _mm_cmpeq_epi8(chunk, wantB)));
        if (hits)
            return p + __builtin_ctz(unsigned(hits));
        p += 16;
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t maskA = ones * a;
    const std::uint64_t maskB = ones * b;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t xa = word ^ maskA;
        const std::uint64_t xb = word ^ maskB;
        if ((((xa - ones) & ~xa) | ((xb - ones) & ~xb)) & highs)
            break;   // a zero byte in xa or xb: a match within these eight
        p += 8;
    }
#endif
    while (p != end && std::uint8_t(*p) != a && std::uint8_t(*p) != b)
        ++p;
    return p;
}

} // namespace

bool Codec::peerMayEnable(std::uint8_t option) const
{
    const Agreement *row = agreementOn(option);
    return m_peerAccepted[option] || (row && row->peerMay);
}

bool Codec::weMayEnable(std::uint8_t option) const
{
    if (option == WindowSize)
        return m_columns != 0;
    const Agreement *row = agreementOn(option);
    return row && row->weMay;
}

void Codec::acceptPeerOption(std::uint8_t option)
{
    m_peerAccepted.set(option);
}

void Codec::setWindowSize(std::uint16_t columns, std::uint16_t rows)
{
    m_columns = columns;
    m_rows = rows;
}

void Codec::decode(std::string_view wire, std::string &data, std::string &reply, std::vector<Event> *events)
{
    Output out{data, reply, events};
    const char *p = wire.data();
    const char *const end = p + wire.size();
    while (p != end) {
        if (m_state == State::Data) {
            p = copyData(p, end, data);
            continue;
        }
        const auto byte = std::uint8_t(*p++);
        switch (m_state) {
        case State::Iac:
            if (byte == IAC) {
                data.push_back(char(IAC));
                m_afterCr = false;
                m_state = State::Data;
            } else {
                command(byte, out);
            }
            break;
        case State::Verb:
            negotiate(m_verb, byte, reply);
            m_state = State::Data;
            break;
        case State::Sub:
            if (byte == IAC)
                m_state = State::SubIac;
            else
                subnegotiation(byte);
            break;
        case State::SubIac:
            if (byte == SE) {
                endSubnegotiation(out);
                m_state = State::Data;
            } else if (byte == IAC) {
                subnegotiation(IAC);
                m_state = State::Sub;
            } else {
                // A command inside SB without its IAC SE: drop the subnegotiation, obey the command.
                m_subLength = 0;
                m_subOverflow = false;
                command(byte, out);
            }
            break;
        case State::Data:
            break;
        }
    }
}

// Copies data up to the next IAC, which it consumes. Drops the NUL of a CR NUL pair (RFC 854:
// CR NUL is a bare carriage return) unless the peer sends binary.
const char *Codec::copyData(const char *from, const char *end, std::string &data)
{
    const std::uint8_t second = receivesBinary() ? std::uint8_t(IAC) : kNul;
    const char *run = from;
    const char *p = from;
    for (p = findEither(p, end, IAC, second); p != end; p = findEither(p, end, IAC, second)) {
        if (std::uint8_t(*p) == IAC) {
            data.append(run, p);
            if (p != from)
                m_afterCr = std::uint8_t(p[-1]) == kCr;
            m_state = State::Iac;
            return p + 1;
        }
        const bool afterCr = p != from ? std::uint8_t(p[-1]) == kCr : m_afterCr;
        if (afterCr) {
            data.append(run, p);
            run = p + 1;
        }
        ++p;
    }
    data.append(run, end);
    if (end != from)
        m_afterCr = std::uint8_t(end[-1]) == kCr;
    return end;
}

// The byte after IAC, when it is not a second IAC.
void Codec::command(std::uint8_t byte, Output &out)
{
    m_state = State::Data;
    if (byte >= WILL && byte <= DONT) {
        m_verb = byte;
        m_state = State::Verb;
    } else if (byte == SB) {
        m_subLength = 0;
        m_subOverflow = false;
        m_state = State::Sub;
    } else if (const char control = consoleCharacterFor(byte)) {
        out.data.push_back(control);
        m_afterCr = false;
    } else if (byte == AYT) {
        out.reply.append(kAreYouThereAnswer);
    } else if (byte == BRK && out.events) {
        out.events->push_back({Event::Kind::Break, out.data.size(), {}});
    }
    // NOP, DM, GA, a stray SE and bytes that are no command: removed.
}

// Answers only a request that would change the option's state (RFC 854 "General
// considerations"; RFC 1143 for the state kept per option).
void Codec::negotiate(std::uint8_t verb, std::uint8_t option, std::string &reply)
{
    switch (verb) {
    case WILL:
        if (m_peerEnabled[option])
            return;
        if (peerMayEnable(option)) {
            m_peerEnabled.set(option);
            appendCommand(reply, DO, option);
        } else {
            appendCommand(reply, DONT, option);
        }
        return;
    case WONT:
        if (!m_peerEnabled[option])
            return;
        m_peerEnabled.reset(option);
        appendCommand(reply, DONT, option);
        return;
    case DO:
        if (m_localWithdrawn[option]) {
            // WONT answered by DO (RFC 1143 calls it an error): the option stays off, unless the
            // owner has offered it again meanwhile.
            m_localWithdrawn.reset(option);
            m_localEnabled[option] = m_localQueued[option];
            m_localQueued.reset(option);
            return;
        }
        if (m_localOffered[option]) {   // the answer to our offer
            m_localOffered.reset(option);
            m_localEnabled.set(option);
            if (m_localQueued[option]) {   // withdrawn meanwhile
                m_localQueued.reset(option);
                m_localEnabled.reset(option);
                m_localWithdrawn.set(option);
                appendCommand(reply, WONT, option);
            }
            return;
        }
        if (m_localEnabled[option])
            return;
        if (weMayEnable(option)) {
            m_localEnabled.set(option);
            appendCommand(reply, WILL, option);
            if (option == WindowSize)
                appendWindowSize(reply);
        } else {
            appendCommand(reply, WONT, option);
        }
        return;
    case DONT:
        if (m_localWithdrawn[option] || m_localOffered[option]) {
            // The answer to our WONT, or our offer declined; an offer made again meanwhile goes out now.
            const bool offerAgain = m_localWithdrawn[option] && m_localQueued[option];
            m_localWithdrawn.reset(option);
            m_localOffered.reset(option);
            m_localQueued.reset(option);
            if (offerAgain) {
                m_localOffered.set(option);
                appendCommand(reply, WILL, option);
            }
            return;
        }
        if (!m_localEnabled[option])
            return;
        m_localEnabled.reset(option);
        appendCommand(reply, WONT, option);
        return;
    default:
        return;
    }
}

void Codec::offer(std::uint8_t option, std::string &reply)
{
    if (m_localOffered[option] || m_localWithdrawn[option]) {
        // Awaiting an answer: offered, it stays so; withdrawn, the offer follows the answer.
        m_localQueued[option] = m_localWithdrawn[option];
        return;
    }
    if (m_localEnabled[option])
        return;
    m_localOffered.set(option);
    appendCommand(reply, WILL, option);
}

void Codec::withdraw(std::uint8_t option, std::string &reply)
{
    if (m_localOffered[option] || m_localWithdrawn[option]) {
        // Awaiting an answer: offered, the withdrawal follows the answer; withdrawn, it stays so.
        m_localQueued[option] = m_localOffered[option];
        return;
    }
    if (!m_localEnabled[option])
        return;
    m_localEnabled.reset(option);
    m_localWithdrawn.set(option);
    appendCommand(reply, WONT, option);
}

void Codec::subnegotiation(std::uint8_t byte)
{
    if (m_subLength < m_sub.size())
        m_sub[m_subLength++] = byte;
    else
        m_subOverflow = true;
}

// Only SEND is answered: answering the peer's IS as well would let two layers echo terminal
// types back and forth for ever. An option the owner handles goes to it, once the peer has
// agreed to it.
void Codec::endSubnegotiation(Output &out)
{
    std::string &reply = out.reply;
    if (!m_subOverflow && m_subLength >= 1 && m_peerAccepted[m_sub[0]] && m_peerEnabled[m_sub[0]] && out.events) {
        out.events->push_back({Event::Kind::Subnegotiation, out.data.size(),
                               std::string(reinterpret_cast<const char *>(m_sub.data()), m_subLength)});
    } else if (!m_subOverflow && m_subLength >= 2 && m_sub[0] == TerminalType
        && m_sub[1] == kTerminalTypeSend) {
        const char head[] = {char(IAC), char(SB), char(TerminalType), char(kTerminalTypeIs)};
        const char tail[] = {char(IAC), char(SE)};
        reply.append(head, sizeof head);
        reply.append(kTerminalType);
        reply.append(tail, sizeof tail);
    }
    m_subLength = 0;
    m_subOverflow = false;
}

// RFC 1073: IAC SB NAWS, width and height as 16-bit numbers (an 0xFF byte doubled), IAC SE.
void Codec::appendWindowSize(std::string &reply) const
{
    const char head[] = {char(IAC), char(SB), char(WindowSize)};
    reply.append(head, sizeof head);
    for (const std::uint16_t value : {m_columns, m_rows}) {
        for (const auto byte : {std::uint8_t(value >> 8), std::uint8_t(value & 0xFF)}) {
            reply.push_back(char(byte));
            if (byte == IAC)
                reply.push_back(char(IAC));
        }
    }
    const char tail[] = {char(IAC), char(SE)};
    reply.append(tail, sizeof tail);
}

bool Codec::needsEncoding(std::string_view data, bool binary)
{
    const char *const end = data.data() + data.size();
    return findEither(data.data(), end, IAC, binary ? std::uint8_t(IAC) : kCr) != end;
}

void Codec::encodeBlock(std::string_view data, bool binary, std::string &wire)
{
    const std::uint8_t second = binary ? std::uint8_t(IAC) : kCr;
    const char *run = data.data();
    const char *const end = run + data.size();
    wire.reserve(wire.size() + data.size());
    for (const char *p = findEither(run, end, IAC, second); p != end;
         p = findEither(p, end, IAC, second)) {
        const char *next = p + 1;
        wire.append(run, next);
        if (std::uint8_t(*p) == IAC)
            wire.push_back(char(IAC));
        else if (next == end || *next != '\n')
            wire.push_back('\0');
        run = p = next;
    }
    wire.append(run, end);
}

} // namespace telnet

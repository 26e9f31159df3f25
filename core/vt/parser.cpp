/*
 * Sorts host bytes into text, controls and finished sequences, and reports them to a ParserActions
 * object. In ground state feed() prints whole runs of text; in the other states it hands one byte
 * at a time to the handler for m_state, which may collect it, execute it, change state or dispatch
 * the sequence. State, parameters and intermediates live in members, so a sequence may be split
 * between calls of feed(). Too many parameters or intermediates set m_overflow, and the sequence
 * is then consumed without being dispatched.
 */
#include "core/vt/parser.h"

#include <algorithm>

#include "core/vt/control_scan.h"

namespace vt {

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;

constexpr bool isControl(std::uint8_t b) { return b < 0x20; }
constexpr bool isIntermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool isFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
constexpr bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }
constexpr bool isPrivateMarker(std::uint8_t b) { return b >= 0x3C && b <= 0x3F; }

} // namespace

void Parser::feed(ByteView bytes, ParserActions& out)
{
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p != end) {
        // A run also ends with the block, so text split between two calls arrives as two print()
        // calls.
        if (m_state == State::Ground) {
            // Fast path: every byte from 0x20 up is printable in ground state.
            const std::uint8_t* const run = p;
            p = findControl(p, end);
            if (p != run)
                out.print(ByteView(run, p));
            if (p == end)
                break;
            // A control other than CAN, SUB and ESC leaves the ground state as it is.
            const std::uint8_t control = *p;
            if (control != kEsc && control != kCan && control != kSub) {
                ++p;
                out.execute(control);
                m_unfinishedLength = 0;
                continue;
            }
        }
        const std::uint8_t b = *p++;
        // Tested before the switch so that CAN and SUB break off control strings too, whose
        // handlers would swallow them. The byte itself is still executed.
        if (b == kCan || b == kSub) {      // abort any sequence
            m_state = State::Ground;
            m_unfinishedLength = 0;
            out.execute(b);
            continue;
        }
        // This is also how a control string ends: ST is ESC followed by a backslash, so the ESC
        // leaves the string and the backslash is then dispatched as the final byte of an ordinary
        // escape sequence.
        if (b == kEsc) {                   // ESC restarts from any state
            clear();
            m_state = State::Escape;
            m_unfinished[0] = static_cast<char>(kEsc);
            m_unfinishedLength = 1;
            continue;
        }
        switch (m_state) {
        case State::Ground: ground(b, out); break;
        case State::Escape: escape(b, out); break;
        case State::EscapeIntermediate: escapeIntermediate(b, out); break;
        case State::CsiEntry: csiEntry(b, out); break;
        case State::CsiParam: csiParam(b, out); break;
        case State::CsiIntermediate: csiIntermediate(b, out); break;
        case State::CsiIgnore: csiIgnore(b, out); break;
        case State::DcsHeader: dcsHeader(b); break;
        // Controls inside a string are dropped here, not executed as they are inside a CSI
        // sequence.
        case State::DcsString: break;        // consumed up to ST
        case State::OscString: oscString(b); break;
        case State::SosPmApcString: break;   // consumed up to ST
        case State::Vt52Row: vt52Row(b, out); break;
        case State::Vt52Column: vt52Column(b, out); break;
        }
        // Runs after the handler, because the new state tells whether this byte finished the
        // sequence. The ESC never gets here, so it is stored where it is recognised.
        keepUnfinished(b);
    }
}

void Parser::reset()
{
    // clear() forgets only what a sequence has collected. It leaves VT52 mode alone because each
    // ESC calls it too, so a reset has to drop the mode itself.
    clear();
    m_state = State::Ground;
    m_unfinishedLength = 0;
    m_vt52 = false;
}

bool Parser::inControlString() const
{
    // False as soon as an ESC arrives, so the backslash of ST no longer counts as string content.
    return m_state == State::DcsHeader || m_state == State::DcsString
        || m_state == State::OscString || m_state == State::SosPmApcString;
}

void Parser::ground(std::uint8_t control, ParserActions& out)
{
    out.execute(control);               // printable bytes never get here: feed() prints them as runs
}

void Parser::escape(std::uint8_t b, ParserActions& out)
{
    // A control inside a sequence acts at once and leaves the state alone, so the sequence goes on
    // after it.
    if (isControl(b)) {
        out.execute(b);
        return;
    }
    if (b >= kDel)
        return;                              // DEL and 8-bit bytes are ignored inside sequences
    // Comes before the introducers below, so in VT52 mode ESC [ is a complete sequence and opens
    // no CSI.
    if (m_vt52) {                            // VT52: ESC and one letter, or ESC Y row column
        m_state = b == 'Y' ? State::Vt52Row : State::Ground;
        if (b != 'Y')
            out.escDispatch({}, b);
        return;
    }
    switch (b) {
    case '[': m_state = State::CsiEntry; return;
    case ']': m_state = State::OscString; return;
    case 'P': m_state = State::DcsHeader; return;
    case 'X': case '^': case '_': m_state = State::SosPmApcString; return;
    default: break;
    }
    if (isIntermediate(b)) {
        collect(b);
        m_state = State::EscapeIntermediate;
        return;
    }
    dispatchEscape(b, out);
}

void Parser::escapeIntermediate(std::uint8_t b, ParserActions& out)
{
    // ESC ( B collects the parenthesis and dispatches B with it. Final bytes start at 0x30 here,
    // not at 0x40 as in a CSI sequence.
    if (isControl(b))
        out.execute(b);
    else if (isIntermediate(b))
        collect(b);
    else if (b < kDel)
        dispatchEscape(b, out);
}

void Parser::csiEntry(std::uint8_t b, ParserActions& out)
{
    // A private marker counts only before any parameter: ESC [ ? 25 h gives the intermediates "?",
    // the parameter 25 and the final h. A control in between leaves the state at CsiEntry, so a
    // marker may still follow it.
    if (isPrivateMarker(b)) {
        collect(b);
        m_state = State::CsiParam;
        return;
    }
    csiParam(b, out);
}

void Parser::csiParam(std::uint8_t b, ParserActions& out)
{
    if (isControl(b)) {
        out.execute(b);
    } else if (isDigit(b)) {
        paramDigit(b);
        m_state = State::CsiParam;
    } else if (b == ';') {
        paramSeparator();
        m_state = State::CsiParam;
    } else if (isIntermediate(b)) {
        collect(b);
        m_state = State::CsiIntermediate;
    } else if (isFinal(b)) {
        dispatchCsi(b, out);
    } else if (b < kDel) {
        m_state = State::CsiIgnore;          // ':' or a private marker after parameters
    }
}

void Parser::csiIntermediate(std::uint8_t b, ParserActions& out)
{
    if (isControl(b))
        out.execute(b);
    else if (isIntermediate(b))
        collect(b);
    else if (isFinal(b))
        dispatchCsi(b, out);
    else if (b < kDel)
        m_state = State::CsiIgnore;          // a parameter byte after an intermediate
}

void Parser::csiIgnore(std::uint8_t b, ParserActions& out)
{
    // The rest of a malformed sequence is read up to its final byte, so that it doesn't show up as
    // text.
    if (isControl(b))
        out.execute(b);
    else if (isFinal(b))
        m_state = State::Ground;
}

void Parser::dcsHeader(std::uint8_t b)
{
    // Device control strings carry nothing a VT100 acts on: the header and the data are
    // consumed to the string terminator.
    if (isFinal(b))
        m_state = State::DcsString;
}

void Parser::oscString(std::uint8_t b)
{
    // This BEL is a terminator and is not passed to execute().
    if (b == kBel)                           // BEL also ends an OSC string, as xterm hosts send it
        m_state = State::Ground;
}

void Parser::vt52Row(std::uint8_t b, ParserActions& out)
{
    if (isControl(b)) {
        out.execute(b);
        return;
    }
    // ESC Y % 0 gives row 5 (0x25 - 0x20) and column 16 (0x30 - 0x20). No upper limit is applied:
    // a byte of 0xFF comes out as 223.
    m_vt52Row = b - 0x20;
    m_state = State::Vt52Column;
}

void Parser::vt52Column(std::uint8_t b, ParserActions& out)
{
    if (isControl(b)) {
        out.execute(b);
        return;
    }
    m_state = State::Ground;
    out.vt52CursorAddress(m_vt52Row, b - 0x20);
}

void Parser::clear()
{
    // The old values stay in the array; paramDigit and paramSeparator zero a slot when they open
    // it.
    m_params.m_count = 0;
    m_intermediateCount = 0;
    m_overflow = false;
}

void Parser::keepUnfinished(std::uint8_t b)
{
    if (m_state == State::Ground)
        m_unfinishedLength = 0;
    else if (!isControl(b) && m_unfinishedLength < kMaxUnfinished)
        m_unfinished[m_unfinishedLength++] = static_cast<char>(b);
}

void Parser::collect(std::uint8_t b)
{
    // The private marker takes one of the two places, so it leaves room for one intermediate byte.
    if (m_intermediateCount == kMaxIntermediates)
        m_overflow = true;
    else
        m_intermediates[m_intermediateCount++] = static_cast<char>(b);
}

void Parser::paramDigit(std::uint8_t b)
{
    if (m_params.m_count == 0) {
        m_params.m_values[0] = 0;
        m_params.m_count = 1;
    }
    std::uint16_t& value = m_params.m_values[m_params.m_count - 1];
    // Clamping at each digit keeps the value within 16 bits: 9999 followed by 5 makes 99995 as an
    // int and is stored as 9999.
    value = static_cast<std::uint16_t>(std::min<int>(value * 10 + (b - '0'), Params::kLargest));
}

void Parser::paramSeparator()
{
    // A leading separator stands for an empty first parameter: ";5" gives 0 and 5, and at() turns
    // the 0 into the caller's default.
    if (m_params.m_count == 0) {
        m_params.m_values[0] = 0;
        m_params.m_count = 1;
    }
    // A seventeenth parameter discards the whole sequence. Later digits still land in the last
    // slot, which does no harm as nothing is dispatched.
    if (m_params.m_count == Params::kMax) {
        m_overflow = true;
        return;
    }
    m_params.m_values[m_params.m_count++] = 0;
}

void Parser::dispatchEscape(std::uint8_t final, ParserActions& out)
{
    m_state = State::Ground;
    if (!m_overflow)
        out.escDispatch(intermediates(), final);
}

void Parser::dispatchCsi(std::uint8_t final, ParserActions& out)
{
    // Ground is restored even when the dispatch is withheld, so the byte after the final one is
    // read as text again.
    m_state = State::Ground;
    if (!m_overflow)
        out.csiDispatch(m_params, intermediates(), final);
}

} // namespace vt

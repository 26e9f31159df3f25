#include "core/vt/emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/text/char_width.h"

namespace vt {

namespace {

constexpr std::string_view kDeviceAttributes = "\x1b[?1;2c";   // VT100 with advanced video
constexpr std::string_view kVt52Identify = "\x1b/Z";
constexpr std::string_view kStatusOk = "\x1b[0n";

} // namespace

Emulator::Emulator(std::string answerback)
    : m_answerback(std::move(answerback))
{
    reset();
    m_screen.clearAll();
}

void Emulator::feed(ByteView bytes)
{
    if (!m_hook) {
        interpret(bytes);
        return;
    }
    // Runs of unwatched bytes go to the parser whole; the hook sees each watched byte.
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (m_onlyWatched >= 0) {
            // One watched byte (the usual BEL): memchr finds it faster than a look-up per byte.
            const void* found = std::memchr(bytes.data() + i, m_onlyWatched, bytes.size() - i);
            if (!found)
                break;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
        } else if (!m_watched[bytes[i]]) {
            continue;
        }
        interpret(bytes.subspan(start, i - start));
        start = i;
        if (m_parser.inControlString())
            continue;
        if (const std::optional<std::string_view> text = m_hook(bytes[i])) {
            interpret(ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
            start = i + 1;
        }
    }
    interpret(bytes.subspan(start));
}

void Emulator::feed(std::string_view text)
{
    feed(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Emulator::setCursorRow(int row)
{
    m_screen.moveTo(row - 1, m_screen.cursorColumn());
    reportCursor();
}

void Emulator::setByteHook(std::span<const std::uint8_t> watched, ByteHook hook)
{
    m_watched.fill(false);
    for (const std::uint8_t b : watched)
        m_watched[b] = true;
    m_onlyWatched = std::count(m_watched.begin(), m_watched.end(), true) == 1 ? watched.front() : -1;
    m_hook = std::move(hook);
}

void Emulator::setTextColour(Rgb colour)
{
    m_defaultText = colour;
    m_screen.pen().foreground = colour;
}

void Emulator::setBackgroundColour(Rgb colour)
{
    m_defaultBackground = colour;
    m_screen.pen().background = colour;
}

void Emulator::setCharacterSet(CharSet set)
{
    m_sets.designated[m_sets.shiftedOut] = set;
    updateGlyphs();
}

KeyModes Emulator::keyModes() const
{
    return {!m_parser.vt52(), m_cursorKeysApplication, m_keypadApplication};
}

void Emulator::clearAll()
{
    reset();
    m_screen.clearAll();
    reportCursor();
}

void Emulator::reset()
{
    m_parser.reset();
    m_decoded.clear();
    m_decoder.flush(m_decoded);                          // a character begun goes with the screen
    m_sets = {};
    m_vt52Graphics = false;
    updateGlyphs();
    m_cursorKeysApplication = false;
    m_keypadApplication = false;
    m_newLine = false;
    m_origin = false;
    m_reverseScreen = false;
    m_autoRepeat = true;
    m_cursorVisible = true;
    m_screen.pen() = Cell{U' ', 0, Half::None, m_defaultText, m_defaultBackground};
    m_saved.reset();
    m_screen.setMargins(0, Screen::kRows - 1);
    m_screen.setAutowrap(true);
    m_screen.setInsertMode(false);
    m_screen.resetTabStops();
    m_screen.eraseInDisplay(2);
    m_screen.moveTo(0, 0);
    reportCursor();
}

void Emulator::setEncoding(text::Encoding encoding, std::shared_ptr<const text::DoubleByteTable> gbk)
{
    // A character begun in the old encoding is not finished in the new one: its bytes show.
    m_decoded.clear();
    m_decoder.flush(m_decoded);
    for (const text::Decoded& character : m_decoded)
        printCharacter(character);
    m_decoder = text::StreamDecoder(encoding, std::move(gbk));
    m_decoded.reserve(8);
}

void Emulator::print(ByteView text)
{
    if (m_decoder.encoding() == text::Encoding::RawBytes)
        printBytes(text);
    else
        printDecoded(text);
    if (m_reportedRow == cursorRow())
        m_reportedColumn = cursorColumn();               // printing moves are not told
}

void Emulator::printBytes(ByteView text)
{
    while (!text.empty()) {
        const int row = m_screen.cursorRow();
        text = text.subspan(m_screen.print(text, *m_glyphs));
        if (m_screen.cursorRow() != row)
            reportCursor();                              // wrapped to the next row
    }
}

namespace {

std::size_t asciiPrefix(ByteView text)
{
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80)
        ++ascii;
    return ascii;
}

} // namespace

void Emulator::printDecoded(ByteView text)
{
    while (!text.empty()) {
        // ASCII is the same in every encoding here: runs of it take the byte path. That path
        // tells a wrap to the next row after the rest of its row is written, the character
        // path after the first character; where nothing can wrap the two are alike, and text
        // whose every byte stands for itself takes the byte path too, while other text is
        // decoded all at once. A character takes no more cells than it has bytes, and a
        // character given up adds at most kMostPerByte raw bytes.
        const bool canWrap = m_screen.wrapPending() || m_screen.insertMode()
                          || text.size() + text::StreamDecoder::kMostPerByte
                                 >= static_cast<std::size_t>(Screen::kColumns - m_screen.cursorColumn());
        if (!m_decoder.midCharacter()) {
            const std::size_t plain = canWrap ? asciiPrefix(text) : m_decoder.singleBytePrefix(text);
            if (plain != 0 && (canWrap || plain == text.size())) {
                printBytes(text.first(plain));
                text = text.subspan(plain);
                continue;
            }
        }
        std::size_t produced = 0;
        text = text.subspan(m_decoder.decode(text, m_chunk.data(), m_chunk.size(), produced, canWrap));
        printCharacters(std::span<const text::Decoded>(m_chunk.data(), produced));
    }
}

void Emulator::printCharacter(const text::Decoded& character)
{
    const int row = m_screen.cursorRow();
    if (character.raw || character.code < 0x80)          // shown as the byte is in raw bytes
        m_screen.printCharacter((*m_glyphs)[character.code & 0xFF], false);
    else
        m_screen.printCharacter(character.code, text::isWide(character.code));
    if (m_screen.cursorRow() != row)
        reportCursor();
}

// As printCharacter() for each, with the characters that stay on the cursor's row written
// together; a character that wraps goes alone, so that the cursor is reported where it was.
void Emulator::printCharacters(std::span<const text::Decoded> characters)
{
    while (!characters.empty()) {
        const int row = m_screen.cursorRow();
        std::size_t done = m_screen.printDecoded(characters, *m_glyphs);
        if (done == 0) {
            printCharacter(characters.front());
            done = 1;
        }
        characters = characters.subspan(done);
        if (m_screen.cursorRow() != row)
            reportCursor();
    }
}

void Emulator::execute(std::uint8_t control)
{
    switch (control) {
    case 0x05: reply(m_answerback); break;              // ENQ
    case 0x07: if (m_bell) m_bell(); break;             // BEL
    case 0x08: m_screen.backspace(); break;             // BS
    case 0x09: m_screen.tab(); break;                   // HT
    case 0x0A: case 0x0B: case 0x0C:                    // LF, VT and FF all index
        if (m_newLine)
            m_screen.carriageReturn();
        m_screen.lineFeed();
        break;
    case 0x0D: m_screen.carriageReturn(); break;        // CR
    case 0x0E: m_sets.shiftedOut = 1; updateGlyphs(); break;   // SO
    case 0x0F: m_sets.shiftedOut = 0; updateGlyphs(); break;   // SI
    default: break;                                     // other C0 controls are ignored
    }
    reportCursor();
}

void Emulator::escDispatch(std::string_view intermediates, std::uint8_t final)
{
    if (m_parser.vt52()) {
        vt52Escape(final);
    } else if (intermediates.empty()) {
        switch (final) {
        case '7': saveCursor(); break;                  // DECSC
        case '8': restoreCursor(); break;               // DECRC
        case 'D': m_screen.lineFeed(); break;           // IND
        case 'E':                                       // NEL
            m_screen.carriageReturn();
            m_screen.lineFeed();
            break;
        case 'H': m_screen.setTabStop(); break;         // HTS
        case 'M': m_screen.reverseLineFeed(); break;    // RI
        case 'Z': reply(kDeviceAttributes); break;      // DECID
        case 'c': reset(); break;                       // RIS
        case '=': m_keypadApplication = true; break;    // DECKPAM
        case '>': m_keypadApplication = false; break;   // DECKPNM
        default: break;
        }
    } else if (intermediates == "(") {
        designate(0, final);
    } else if (intermediates == ")") {
        designate(1, final);
    } else if (intermediates == "#" && final == '8') {
        screenAlignment();                              // DECALN
    }
    reportCursor();
}

void Emulator::vt52Escape(std::uint8_t final)
{
    switch (final) {
    case 'A': m_screen.cursorUp(1); break;
    case 'B': m_screen.cursorDown(1); break;
    case 'C': m_screen.cursorForward(1); break;
    case 'D': m_screen.cursorBack(1); break;
    case 'F': m_vt52Graphics = true; updateGlyphs(); break;
    case 'G': m_vt52Graphics = false; updateGlyphs(); break;
    case 'H': m_screen.moveTo(0, 0); break;
    case 'I': m_screen.reverseLineFeed(); break;
    case 'J': m_screen.eraseInDisplay(0); break;
    case 'K': m_screen.eraseInLine(0); break;
    case 'Z': reply(kVt52Identify); break;
    case '=': m_keypadApplication = true; break;
    case '>': m_keypadApplication = false; break;
    case '<':                                           // back to ANSI mode
        m_parser.setVt52(false);
        updateGlyphs();
        break;
    default: break;
    }
}

void Emulator::vt52CursorAddress(int row, int column)
{
    // VT100 guide: a line number beyond the screen leaves the cursor on its line; a column
    // beyond it puts the cursor in the last column.
    const int newRow = row >= 0 && row < Screen::kRows ? row : m_screen.cursorRow();
    m_screen.moveTo(newRow, std::min(column, Screen::kColumns - 1));
    reportCursor();
}

void Emulator::csiDispatch(const Params& params, std::string_view intermediates, std::uint8_t final)
{
    if (intermediates == "?") {
        if (final == 'h' || final == 'l')
            setMode(params, true, final == 'h');
        reportCursor();
        return;
    }
    if (!intermediates.empty())
        return;                                         // nothing a VT100 knows
    const int first = params.at(0, 1);
    switch (final) {
    case 'A': m_screen.cursorUp(first); break;          // CUU
    case 'B': m_screen.cursorDown(first); break;        // CUD
    case 'C': m_screen.cursorForward(first); break;     // CUF
    case 'D': m_screen.cursorBack(first); break;        // CUB
    case 'H': case 'f': cursorPosition(first, params.at(1, 1)); break;   // CUP, HVP
    case 'J': m_screen.eraseInDisplay(params.raw(0)); break;            // ED
    case 'K':                                           // EL, which ends a pending wrap
        m_screen.eraseInLine(params.raw(0));
        m_screen.cancelWrap();
        break;
    case 'L': m_screen.insertLines(first); break;       // IL
    case 'M': m_screen.deleteLines(first); break;       // DL
    case '@': m_screen.insertCharacters(first); break;  // ICH
    case 'P': m_screen.deleteCharacters(first); break;  // DCH
    case 'c':                                           // DA
        if (params.raw(0) == 0)
            reply(kDeviceAttributes);
        break;
    case 'g':                                           // TBC
        if (params.raw(0) == 0)
            m_screen.clearTabStop();
        else if (params.raw(0) == 3)
            m_screen.clearAllTabStops();
        break;
    case 'h': setMode(params, false, true); break;      // SM
    case 'l': setMode(params, false, false); break;     // RM
    case 'm': selectGraphicRendition(params); break;    // SGR
    case 'n':                                           // DSR
        if (params.raw(0) == 5)
            reply(kStatusOk);
        else if (params.raw(0) == 6)
            reportCursorPosition();
        break;
    case 'r': setMargins(params); break;                // DECSTBM
    case 'x': reportTerminalParameters(params.raw(0)); break;   // DECREQTPARM
    default: break;
    }
    reportCursor();
}

void Emulator::setMode(const Params& params, bool privateModes, bool on)
{
    for (int i = 0; i < std::max(1, params.count()); ++i) {
        const int mode = params.raw(i);
        if (privateModes)
            setDecMode(mode, on);
        else if (mode == 4)
            m_screen.setInsertMode(on);                 // IRM
        else if (mode == 20)
            m_newLine = on;                             // LNM
    }
}

void Emulator::setDecMode(int mode, bool on)
{
    switch (mode) {
    case 1: m_cursorKeysApplication = on; break;        // DECCKM
    case 3: selectColumns(); break;                     // DECCOLM
    case 2:                                             // DECANM: reset enters VT52 mode
        if (!on) {
            m_parser.setVt52(true);
            m_vt52Graphics = false;
            updateGlyphs();
        }
        break;
    case 5: m_reverseScreen = on; break;                // DECSCNM
    case 6:                                             // DECOM homes the cursor
        m_origin = on;
        home();
        break;
    case 7: m_screen.setAutowrap(on); break;            // DECAWM
    case 8: m_autoRepeat = on; break;                   // DECARM
    case 25: m_cursorVisible = on; break;               // DECTCEM
    default: break;
    }
}

void Emulator::selectGraphicRendition(const Params& params)
{
    Cell& pen = m_screen.pen();
    const int count = std::max(1, params.count());
    for (int i = 0; i < count; ++i) {
        const int code = params.raw(i);
        switch (code) {
        case 0:
            pen.attributes = 0;
            pen.foreground = m_defaultText;
            pen.background = m_defaultBackground;
            break;
        case 1: pen.attributes |= Bold; break;
        case 4: pen.attributes |= Underline; break;
        case 5: pen.attributes |= Blink; break;
        case 7: pen.attributes |= Reverse; break;
        case 22: pen.attributes &= ~Bold; break;
        case 24: pen.attributes &= ~Underline; break;
        case 25: pen.attributes &= ~Blink; break;
        case 27: pen.attributes &= ~Reverse; break;
        case 38: case 48:
            // Extended colours are not ours to show, but their arguments must not be read as
            // attributes: skip "5;n" or "2;r;g;b".
            i += params.raw(i + 1) == 5 ? 2 : params.raw(i + 1) == 2 ? 4 : 0;
            break;
        case 39: pen.foreground = m_defaultText; break;
        case 49: pen.background = m_defaultBackground; break;
        default:
            if (code >= 30 && code <= 37)
                pen.foreground = kTextPalette[code - 30];
            else if (code >= 40 && code <= 47)
                pen.background = kBackgroundPalette[code - 40];
            break;
        }
    }
}

void Emulator::setMargins(const Params& params)
{
    const int top = params.at(0, 1);
    const int bottom = std::min(params.at(1, Screen::kRows), Screen::kRows);
    if (top >= bottom)
        return;                                         // VT100: a region has two rows at least
    m_screen.setMargins(top - 1, bottom - 1);
    home();
}

void Emulator::cursorPosition(int row, int column)
{
    if (m_origin) {
        const int top = m_screen.marginTop();
        m_screen.moveTo(std::min(top + row - 1, m_screen.marginBottom()), column - 1);
    } else {
        m_screen.moveTo(row - 1, column - 1);
    }
}

void Emulator::designate(int g, std::uint8_t final)
{
    if (const std::optional<CharSet> set = designatedSet(final)) {
        m_sets.designated[g] = *set;
        updateGlyphs();
    }
}

void Emulator::updateGlyphs()
{
    const bool graphics = m_vt52Graphics && m_parser.vt52();
    m_glyphs = &glyphs(graphics ? CharSet::LineDrawing : characterSet());
}

void Emulator::saveCursor()
{
    const Cell& pen = m_screen.pen();
    m_saved = SavedCursor{m_screen.cursorRow(), m_screen.cursorColumn(), m_screen.wrapPending(),
                          pen.attributes, pen.foreground, pen.background, m_sets, m_origin};
}

void Emulator::restoreCursor()
{
    // With nothing saved a VT100 goes home with the default rendition and character sets.
    const SavedCursor saved = m_saved.value_or(SavedCursor{0, 0, false, 0, m_defaultText, m_defaultBackground, {}, false});
    Cell& pen = m_screen.pen();
    pen.attributes = saved.attributes;
    pen.foreground = saved.foreground;
    pen.background = saved.background;
    m_sets = saved.sets;
    m_origin = saved.origin;
    updateGlyphs();
    m_screen.restoreCursor(saved.row, saved.column, saved.wrapPending);
}

void Emulator::screenAlignment()
{
    m_screen.setMargins(0, Screen::kRows - 1);
    m_screen.fill(u'E');
    m_screen.moveTo(0, 0);
}

void Emulator::reportCursorPosition()
{
    // CPR counts rows from the top margin in origin mode (VT100 guide, DSR).
    const int row = cursorRow() - (m_origin ? m_screen.marginTop() : 0);
    char text[24];
    const int length = std::snprintf(text, sizeof text, "\x1b[%d;%dR", row, cursorColumn());
    reply(std::string_view(text, static_cast<std::size_t>(length)));
}

// DECREQTPARM (VT100 guide): 0 asks for reports that may also come unsolicited, 1 for
// solicited ones only; the answer names no parity, 8 bits, 9600 baud both ways, clock
// multiplier 1, no switch flags. The line's real settings are the port's, not ours to know.
void Emulator::reportTerminalParameters(int request)
{
    if (request == 0)
        reply("\x1b[2;1;1;112;112;1;0x");
    else if (request == 1)
        reply("\x1b[3;1;1;112;112;1;0x");
}

// DECCOLM: set or reset, the screen keeps its 80 columns; as on a VT100 the switch erases
// the screen, homes the cursor and ends the scrolling region.
void Emulator::selectColumns()
{
    m_screen.setMargins(0, Screen::kRows - 1);
    m_screen.eraseInDisplay(2);
    m_screen.moveTo(0, 0);
}

void Emulator::reportCursor()
{
    const int row = cursorRow();
    const int column = cursorColumn();
    if (row == m_reportedRow && column == m_reportedColumn)
        return;
    m_reportedRow = row;
    m_reportedColumn = column;
    if (m_cursorMoved)
        m_cursorMoved(row, column);
}

} // namespace vt

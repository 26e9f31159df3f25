#include "core/vt/repaint.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace vt {

namespace {

// Margins, origin mode, insert mode, autowrap, pen, character sets, then home and erase: the
// joining terminal's state does not matter after this.
constexpr std::string_view kStart = "\x1b[r\x1b[?6l\x1b[4l\x1b[?7h\x1b[0m\x1b(B\x1b)B\x0f\x1b[H\x1b[2J";

// What SGR can say of a cell or the pen: a palette index per colour, -1 for the default.
struct Rendition {
    std::uint8_t attributes = 0;
    int foreground = -1;
    int background = -1;

    bool operator==(const Rendition&) const = default;
};

struct Glyph {
    std::uint8_t byte;
    bool graphics;   // shown by the byte in the line-drawing set only
};

constexpr std::array<std::pair<Attribute, char>, 4> kAttributeCodes = {{
    {Bold, '1'}, {Underline, '4'}, {Blink, '5'}, {Reverse, '7'},
}};

char designationFinal(CharSet set)
{
    switch (set) {
    case CharSet::UnitedKingdom: return 'A';
    case CharSet::LineDrawing: return '0';
    case CharSet::AlternateRom: return '1';
    case CharSet::AlternateRomGraphics: return '2';
    case CharSet::UsAscii: break;
    }
    return 'B';
}

int paletteIndex(Rgb colour, Rgb defaultColour, const std::array<Rgb, 8>& palette)
{
    // The default first: where it equals a palette colour, the viewer's default is still meant.
    if (colour == defaultColour)
        return -1;
    const auto found = std::find(palette.begin(), palette.end(), colour);
    return found == palette.end() ? -1 : static_cast<int>(found - palette.begin());
}

Glyph glyphOf(char32_t ch)
{
    // Every byte from 0x20 up prints as the character of its number in ASCII; the UK set's
    // pound sign is byte 0xA3 there too, so only the line-drawing glyphs need another set.
    if (ch >= 0x20 && ch <= 0xFF)
        return {static_cast<std::uint8_t>(ch), false};
    const GlyphTable& graphics = glyphs(CharSet::LineDrawing);
    for (std::size_t b = 0x20; b < graphics.size(); ++b) {
        if (graphics[b] == ch)
            return {static_cast<std::uint8_t>(b), true};
    }
    return {'?', false};
}

class Writer {
public:
    explicit Writer(const Emulator& emulator) : m_emulator(emulator) { m_out = kStart; }

    std::string take() { return std::move(m_out); }

    Rendition renditionOf(const Cell& cell) const
    {
        return {cell.attributes,
                paletteIndex(cell.foreground, m_emulator.defaultTextColour(), Emulator::kTextPalette),
                paletteIndex(cell.background, m_emulator.defaultBackgroundColour(), Emulator::kBackgroundPalette)};
    }

    // What the erase at the start left there.
    bool isBlank(const Cell& cell) const { return cell.ch == U' ' && renditionOf(cell) == Rendition{}; }

    void row(int number)
    {
        const std::span<const Cell> cells = m_emulator.screen().row(number);
        const auto last = std::find_if(cells.rbegin(), cells.rend(), [this](const Cell& c) { return !isBlank(c); });
        const int end = static_cast<int>(cells.rend() - last);
        if (end == 0)
            return;
        const auto first = std::find_if(cells.begin(), cells.end(), [this](const Cell& c) { return !isBlank(c); });
        int column = static_cast<int>(first - cells.begin());
        if (column == 0 && number == m_row + 1)
            m_out += "\r\n";
        else if (column != 0 || number != m_row)   // the same row only at home, before any other
            cursorPosition(number, column + 1);
        m_row = number;
        while (column < end) {
            int blanks = 0;
            while (isBlank(cells[static_cast<std::size_t>(column + blanks)]))
                ++blanks;   // stops at `end` at the latest, a cell that is not blank
            if (blanks == 0) {
                cell(cells[static_cast<std::size_t>(column)]);
                ++column;
                continue;
            }
            // The cells are blank already: step over them, unless spaces are shorter and
            // need no change of the pen.
            if (blanks <= 3 && m_pen == Rendition{})
                m_out.append(static_cast<std::size_t>(blanks), ' ');
            else
                control(blanks, 'C');
            column += blanks;
        }
    }

    // Writes the cell where the cursor is, with its rendition and through the set that shows it.
    void cell(const Cell& c)
    {
        pen(renditionOf(c));
        const Glyph glyph = glyphOf(c.ch);
        if (glyph.graphics) {
            designateG1(CharSet::LineDrawing);
            shift(true);
        } else if (glyphs(m_g1)[glyph.byte] != glyph.byte) {
            shift(false);   // G1 shows another glyph for this byte
        }
        m_out += static_cast<char>(glyph.byte);
    }

    void pen(const Rendition& to)
    {
        if (to == m_pen)
            return;
        // Switching off needs SGR 0 on a VT100 (it knows no 22, 24, 25, 27): then all of `to`.
        const bool drops = (m_pen.attributes & ~to.attributes) != 0
            || (to.foreground < 0 && m_pen.foreground >= 0) || (to.background < 0 && m_pen.background >= 0);
        const Rendition from = drops ? Rendition{} : m_pen;
        std::string codes = drops ? "0" : "";
        const auto add = [&codes](std::string_view code) {
            if (!codes.empty())
                codes += ';';
            codes += code;
        };
        for (const auto& [attribute, code] : kAttributeCodes) {
            if ((to.attributes & attribute) != 0 && (from.attributes & attribute) == 0)
                add(std::string_view(&code, 1));
        }
        if (to.foreground != from.foreground)
            add(std::to_string(30 + to.foreground));
        if (to.background != from.background)
            add(std::to_string(40 + to.background));
        m_out += "\x1b[" + codes + 'm';
        m_pen = to;
    }

    void shift(bool out)
    {
        if (out != m_shiftedOut)
            m_out += out ? '\x0e' : '\x0f';
        m_shiftedOut = out;
    }

    void designateG1(CharSet set)
    {
        if (set != m_g1)
            m_out += std::string("\x1b)") + designationFinal(set);
        m_g1 = set;
    }

    void designateG0(CharSet set)
    {
        if (set != m_g0)
            m_out += std::string("\x1b(") + designationFinal(set);
        m_g0 = set;
    }

    void characterSets(const Emulator::CharSets& sets)
    {
        designateG0(sets.designated[0]);
        designateG1(sets.designated[1]);
        shift(sets.shiftedOut != 0);
    }

    // Puts the cursor at a CUP position; a pending wrap is made as the host made it, by
    // writing the row's last cell, `wrapCell`, there.
    void cursor(int row, int column, const Cell* wrapCell)
    {
        if (wrapCell == nullptr) {
            cursorPosition(row, column);
            return;
        }
        cursorPosition(row, Screen::kColumns);
        cell(*wrapCell);
    }

    // What DECRC brings back, made by DECSC: with the margins still the whole screen, CUP
    // reaches every row in origin mode too.
    void savedCursor(const Emulator::SavedCursor& saved)
    {
        if (saved.origin)
            append("\x1b[?6h");
        cursor(saved.row + 1, saved.column + 1, saved.wrapPending ? &lastCell(saved.row) : nullptr);
        pen(renditionOf(Cell{U' ', saved.attributes, Half::None, saved.foreground, saved.background}));
        characterSets(saved.sets);
        append("\x1b" "7");
        if (saved.origin)
            append("\x1b[?6l");
    }

    const Cell& lastCell(int screenRow) const
    {
        return m_emulator.screen().row(screenRow + 1)[Screen::kColumns - 1];
    }

    void cursorPosition(int row, int column)
    {
        m_out += "\x1b[" + std::to_string(row);
        if (column != 1)
            m_out += ';' + std::to_string(column);
        m_out += 'H';
    }

    void margins(int top, int bottom)
    {
        m_out += "\x1b[" + std::to_string(top) + ';' + std::to_string(bottom) + 'r';
    }

    void control(int count, char final)
    {
        m_out += "\x1b[";
        if (count != 1)
            m_out += std::to_string(count);
        m_out += final;
    }

    void append(std::string_view bytes) { m_out += bytes; }

private:
    const Emulator& m_emulator;
    std::string m_out;
    Rendition m_pen;
    CharSet m_g0 = CharSet::UsAscii;
    CharSet m_g1 = CharSet::UsAscii;
    bool m_shiftedOut = false;
    int m_row = 1;   // where the cursor is while the rows are written
};

} // namespace

std::string repaintOf(const Emulator& emulator)
{
    const Screen& screen = emulator.screen();
    Writer out(emulator);
    for (int row = 1; row <= Screen::kRows; ++row)
        out.row(row);
    // Nothing saved brings back home with the defaults, as a cursor saved there does.
    out.savedCursor(emulator.savedCursor().value_or(Emulator::SavedCursor{
        0, 0, false, 0, emulator.defaultTextColour(), emulator.defaultBackgroundColour(), {}, false}));

    const int top = screen.marginTop() + 1;
    const int bottom = screen.marginBottom() + 1;
    const bool wholeScreen = top == 1 && bottom == Screen::kRows;
    const int row = screen.cursorRow() + 1;
    const int column = screen.cursorColumn() + 1;
    const Cell* const wrapCell = screen.wrapPending() ? &out.lastCell(screen.cursorRow()) : nullptr;
    const Rendition pen = out.renditionOf(screen.pen());
    const Emulator::CharSets sets{{emulator.designation(0), emulator.designation(1)}, emulator.shiftedOut() ? 1 : 0};
    if (emulator.originMode() && (row < top || row > bottom)) {
        // In origin mode CUP cannot leave the margins, but DECRC can (the host got here so):
        // place and save the cursor with origin mode on over the whole screen, set the
        // margins, which home it, and restore it with the pen and sets saved along. The
        // host's own saved cursor is lost here.
        out.append("\x1b[?6h");
        out.cursor(row, column, wrapCell);
        out.pen(pen);
        out.characterSets(sets);
        out.append("\x1b" "7");
        out.margins(top, bottom);
        out.append("\x1b" "8");
    } else {
        // Both home the cursor, so they come before it is placed.
        if (!wholeScreen)
            out.margins(top, bottom);
        if (emulator.originMode())
            out.append("\x1b[?6h");
        out.cursor(emulator.originMode() ? row - top + 1 : row, column, wrapCell);
        out.pen(pen);
        out.characterSets(sets);
    }
    // Last, as the cells are written without them; neither moves the cursor. (A wrap can only
    // be pending with autowrap on.)
    if (screen.insertMode())
        out.append("\x1b[4h");
    if (!screen.autowrap())
        out.append("\x1b[?7l");
    // VT52 mode last of all, as the rest is in ANSI sequences; before a VT52 sequence begun, or
    // the viewer would print its parameters.
    if (!emulator.keyModes().ansi)
        out.append("\x1b[?2l");
    // The host's next bytes finish it.
    out.append(emulator.unfinishedSequence());
    return out.take();
}

} // namespace vt

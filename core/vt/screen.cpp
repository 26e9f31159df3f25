/*
 * Holds the terminal's rows in one flat ring of cells and applies printing, cursor movement,
 * erasing and scrolling to it. Most operations find their row through screenRow(), so a scroll
 * that starts at the top of the screen turns the ring by moving m_oldestSlot, while one inside a
 * lower region copies rows. The print methods write with the pen at the cursor and leave a wrap
 * pending after the last column; the next print carries it out through lineFeed(). Code that
 * overwrites or shifts part of a row also blanks the half of a wide character that would be left
 * alone.
 */
#include "core/vt/screen.h"

#include <algorithm>
#include <cstring>

#include "core/text/char_width.h"

namespace vt {

std::string toUtf8(std::span<const Cell> cells)
{
    std::string out;
    out.reserve(cells.size());
    for (const Cell& cell : cells) {
        const char32_t ch = cell.ch;
        if (cell.half == Half::Right)
            continue;
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else if (ch < 0x800) {
            // U+00E9, for example, gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
            out += static_cast<char>(0xE0 | (ch >> 12));
            out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (ch >> 18));
            out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// The cells start as spaces with both colours 0, and with m_oldestSlot at 0 the top screen row is
// slot 475.
Screen::Screen()
    : m_cells(static_cast<std::size_t>(kBufferRows) * kColumns)
{
    resetTabStops();
}

// A number outside the buffer gives the nearest row. The span points into the ring, so after a
// scroll through scrollOut() the same span belongs to a different row number.
std::span<const Cell> Screen::row(int number) const
{
    return {bufferRow(std::clamp(number, kFirstRow, kLastRow)), kColumns};
}

const Cell* Screen::bufferRow(int number) const
{
    // With m_oldestSlot at 0, row -474 is slot 0, row 1 is slot 475 and row 25 is slot 499. After
    // one turn of the ring row 25 is (1 + 25 + 474) % 500, slot 0.
    const int slot = (m_oldestSlot + number - kFirstRow) % kBufferRows;
    return m_cells.data() + static_cast<std::size_t>(slot) * kColumns;
}

Cell* Screen::screenRow(int row)
{
    // The ring slot without a division: row is 0-24, m_oldestSlot below kBufferRows.
    int slot = m_oldestSlot + kScrollbackRows + row;
    // The sum is at most 499 + 475 + 24 = 998, less than twice kBufferRows, so one subtraction is
    // enough.
    if (slot >= kBufferRows)
        slot -= kBufferRows;
    return m_cells.data() + static_cast<std::size_t>(slot) * kColumns;
}

// An erased cell takes the pen's colours but not its attributes, so erasing while underline is on
// leaves no underlined blanks.
Cell Screen::blank() const
{
    return Cell{U' ', 0, Half::None, m_pen.foreground, m_pen.background};
}

void Screen::clearCells(Cell* from, Cell* to)
{
    // Whole rows are cleared on every scroll: copying a ready blank row is several times
    // faster than filling cell by cell.
    const Cell blankCell = blank();
    // The range must lie within one row, as m_blankRow holds only kColumns cells to copy from.
    const std::size_t count = static_cast<std::size_t>(to - from);
    if (count < 16) {
        std::fill(from, to, blankCell);
        return;
    }
    // Attributes and half need no comparison, as blank() gives them the same values on each call;
    // a change of the pen's colours is what makes the kept row stale.
    if (m_blankRow[0].foreground != blankCell.foreground || m_blankRow[0].background != blankCell.background
        || m_blankRow[0].ch != blankCell.ch)
        m_blankRow.fill(blankCell);
    std::memcpy(static_cast<void*>(from), m_blankRow.data(), count * sizeof(Cell));
}

// Only cells outside the range are blanked, as the caller overwrites those inside. With a wide
// character in columns 4 and 5, a write starting at 5 blanks column 4. The range must not be
// empty, since line[to - 1] is read.
void Screen::unpairEdges(Cell* line, int from, int to)
{
    if (from > 0 && line[from].half == Half::Right)
        line[from - 1] = blank();
    if (to < kColumns && line[to - 1].half == Half::Left)
        line[to] = blank();
}

void Screen::shiftRight(Cell* line, int column, int count)
{
    // The gap opens between the two halves, so neither can stay.
    if (line[column].half == Half::Right) {
        line[column] = blank();
        if (column > 0)
            line[column - 1] = blank();
    }
    // At column 78 with a count of 5 this is 2: nothing is left to copy and both cells are
    // blanked.
    const int shifted = std::min(count, kColumns - column);
    std::copy_backward(line + column, line + kColumns - shifted, line + kColumns);
    clearCells(line + column, line + column + shifted);
    // The right half of this character was pushed off the row.
    if (line[kColumns - 1].half == Half::Left)
        line[kColumns - 1] = blank();
}

void Screen::moveTo(int row, int column)
{
    m_row = std::clamp(row, 0, kRows - 1);
    m_column = std::clamp(column, 0, kColumns - 1);
    m_wrapPending = false;
}

void Screen::restoreCursor(int row, int column, bool wrapPending)
{
    moveTo(row, column);
    // A wrap is pending only in the last column with autowrap on, so a saved one is dropped if
    // autowrap has been switched off since.
    m_wrapPending = wrapPending && m_autowrap && m_column == kColumns - 1;
}

void Screen::setMargins(int top, int bottom)
{
    m_top = top;
    m_bottom = bottom;
}

void Screen::cancelWrap()
{
    m_wrapPending = false;
}

void Screen::setAutowrap(bool on)
{
    m_autowrap = on;
    if (!on)
        m_wrapPending = false;
}

// The caller must call again with the rest when fewer bytes are taken than given. With "abcd" at
// column 78 and autowrap on, "ab" fills the row and 2 is returned; the next call wraps and writes
// "cd". With autowrap off all 4 are taken and "d" ends up in the last column.
std::size_t Screen::print(ByteView text, const GlyphTable& glyphs)
{
    if (m_wrapPending) {
        m_wrapPending = false;
        m_column = 0;
        lineFeed();
    }
    // Looked up after the wrap, because lineFeed() can change m_row or turn the ring.
    Cell* const line = screenRow(m_row);
    Cell cell = m_pen;
    std::size_t used = 0;
    if (m_insert) {
        // One character at a time: each pushes the rest of the row right, the last cell drops off.
        for (; used < text.size() && !m_wrapPending; ++used) {
            shiftRight(line, m_column, 1);
            cell.ch = glyphs[text[used]];
            line[m_column] = cell;
            if (m_column < kColumns - 1)
                ++m_column;
            else
                m_wrapPending = m_autowrap;
        }
        return used;
    }
    const std::size_t room = static_cast<std::size_t>(kColumns - m_column);
    const std::size_t count = std::min(text.size(), room);
    // For empty text at column 0, unpairEdges() would read the cell before the row.
    if (count != 0)
        unpairEdges(line, m_column, m_column + static_cast<int>(count));
    Cell* out = line + m_column;
    for (; used < count; ++used) {
        cell.ch = glyphs[text[used]];
        out[used] = cell;
    }
    m_column += static_cast<int>(count);
    if (m_column == kColumns) {
        m_column = kColumns - 1;
        if (m_autowrap) {
            m_wrapPending = true;
        } else if (used < text.size()) {
            // Without autowrap every further character overwrites the last column.
            cell.ch = glyphs[text.back()];
            unpairEdges(line, kColumns - 1, kColumns);
            line[kColumns - 1] = cell;
            used = text.size();
        }
    }
    return used;
}

void Screen::printCharacter(char32_t ch, bool wide)
{
    if (m_wrapPending) {
        m_wrapPending = false;
        m_column = 0;
        lineFeed();
    }
    // After a wrap the last column keeps what it held; without autowrap the character covers
    // columns 78 and 79.
    if (wide && m_column == kColumns - 1) {
        if (m_autowrap) {
            m_column = 0;
            lineFeed();
        } else {
            m_column = kColumns - 2;
        }
    }
    const int width = wide ? 2 : 1;
    Cell* const line = screenRow(m_row);
    if (m_insert)
        shiftRight(line, m_column, width);
    else
        unpairEdges(line, m_column, m_column + width);
    Cell cell = m_pen;
    cell.ch = ch;
    if (wide) {
        cell.half = Half::Left;
        line[m_column] = cell;
        cell.half = Half::Right;
        line[m_column + 1] = cell;
    } else {
        line[m_column] = cell;
    }
    m_column += width;
    if (m_column >= kColumns) {
        m_column = kColumns - 1;
        m_wrapPending = m_autowrap;
    }
}

std::size_t Screen::printDecoded(std::span<const text::Decoded> text, const GlyphTable& glyphs)
{
    if (m_wrapPending || m_insert || text.empty())
        return 0;
    int column = m_column;
    // Checked before the row is touched: past this point at least one character is written, so
    // blanking the halves cut at either end of the run is justified.
    if (column + (text::isWide(text.front().code) ? 2 : 1) > kColumns)
        return 0;
    Cell* const line = screenRow(m_row);
    // Only the cells at the two ends of the run can split a wide character: every cell between
    // them is written. A right half just past the run lost its left half to it.
    if (column > 0 && line[column].half == Half::Right)
        line[column - 1] = blank();
    Cell cell = m_pen;
    // Takes the right half that a narrow character does not have, so the loop stores one on each
    // pass without touching the next column.
    Cell unused;
    std::size_t count = 0;
    for (; count < text.size(); ++count) {
        const char32_t code = text[count].code;
        const bool wide = text::isWide(code);
        // A wide character at column 79 would need 81 columns. The loop stops with no wrap
        // pending, and printCharacter() then moves that character to the next row.
        if (column + 1 + int(wide) > kColumns)
            break;
        // Bytes 0x80-0xFF show as themselves in every glyph table, so a character below U+0100
        // looks the same whether it came as a raw byte or decoded.
        cell.ch = code < 0x100 ? char32_t(glyphs[code]) : code;
        cell.half = wide ? Half::Left : Half::None;
        line[column] = cell;
        cell.half = Half::Right;
        *(wide ? line + column + 1 : &unused) = cell;
        column += 1 + int(wide);
    }
    if (column < kColumns && line[column].half == Half::Right)
        line[column] = blank();
    if (column == kColumns) {
        m_column = kColumns - 1;
        m_wrapPending = m_autowrap;
    } else {
        m_column = column;
    }
    return count;
}

void Screen::carriageReturn()
{
    m_column = 0;
    m_wrapPending = false;
}

void Screen::backspace()
{
    // From the pending-wrap state too the cursor goes to column 79, as on a VT100.
    if (m_column > 0)
        --m_column;
    m_wrapPending = false;
}

void Screen::lineFeed()
{
    m_wrapPending = false;
    // Only the bottom margin itself scrolls. A cursor below it moves down to the last screen row
    // and then stays there.
    if (m_row == m_bottom) {
        // Rows leaving a region that starts at the top of the screen go to the scrollback; those
        // of a lower region are lost.
        if (m_top == 0)
            scrollOut();
        else
            scrollUp(m_top, m_bottom, 1);
    } else if (m_row < kRows - 1) {
        ++m_row;
    }
}

void Screen::reverseLineFeed()
{
    m_wrapPending = false;
    if (m_row == m_top)
        scrollDown(m_top, m_bottom, 1);
    else if (m_row > 0)
        --m_row;
}

void Screen::cursorUp(int count)
{
    // The top margin stops only a cursor that starts at or below it. With margins 5 to 20, going
    // up 9 from row 10 ends at row 5, but from row 3 at row 0.
    const int limit = m_row >= m_top ? m_top : 0;
    m_row = std::max(limit, m_row - count);
    m_wrapPending = false;
}

void Screen::cursorDown(int count)
{
    const int limit = m_row <= m_bottom ? m_bottom : kRows - 1;
    m_row = std::min(limit, m_row + count);
    m_wrapPending = false;
}

void Screen::cursorForward(int count)
{
    m_column = std::min(kColumns - 1, m_column + count);
    m_wrapPending = false;
}

void Screen::cursorBack(int count)
{
    m_column = std::max(0, m_column - count);
    m_wrapPending = false;
}

void Screen::tab()
{
    // In the last column a tab goes nowhere, and a pending wrap stays pending: the next
    // character still starts the next row instead of overwriting the last column.
    if (m_column == kColumns - 1)
        return;
    int column = m_column + 1;
    // With no stop ahead the cursor ends in the last column: from 3 the default stops lead to 8,
    // from 72 to 79.
    while (column < kColumns - 1 && !m_tabStops[column])
        ++column;
    m_column = std::min(column, kColumns - 1);
    m_wrapPending = false;
}

void Screen::setTabStop()
{
    m_tabStops[m_column] = true;
}

void Screen::clearTabStop()
{
    m_tabStops[m_column] = false;
}

void Screen::clearAllTabStops()
{
    m_tabStops.fill(false);
}

void Screen::resetTabStops()
{
    for (int column = 0; column < kColumns; ++column)
        m_tabStops[column] = column % 8 == 0 && column > 0;
}

void Screen::eraseInDisplay(int mode)
{
    switch (mode) {
    case 0:
        // The cursor's own row is erased only from the cursor on; the rows below go whole and need
        // no check for cut wide characters, which never span two rows.
        eraseInLine(0);
        for (int row = m_row + 1; row < kRows; ++row)
            clearCells(screenRow(row), screenRow(row) + kColumns);
        break;
    case 1:
        for (int row = 0; row < m_row; ++row)
            clearCells(screenRow(row), screenRow(row) + kColumns);
        eraseInLine(1);
        break;
    case 2:
        for (int row = 0; row < kRows; ++row)
            clearCells(screenRow(row), screenRow(row) + kColumns);
        break;
    default:
        break;
    }
}

void Screen::eraseInLine(int mode)
{
    Cell* const line = screenRow(m_row);
    switch (mode) {
    case 0:
        unpairEdges(line, m_column, kColumns);
        clearCells(line + m_column, line + kColumns);
        break;
    case 1:
        // The cursor's cell is erased too, hence the + 1; if it holds a left half, the right half
        // after it is blanked as well.
        unpairEdges(line, 0, m_column + 1);
        clearCells(line, line + m_column + 1);
        break;
    case 2: clearCells(line, line + kColumns); break;
    default: break;
    }
}

void Screen::insertLines(int count)
{
    if (m_row < m_top || m_row > m_bottom)
        return;                                          // outside the scroll region: no effect
    // Scrolls from the cursor's row instead of the top margin; rows pushed past the bottom margin
    // are lost.
    scrollDown(m_row, m_bottom, count);
    m_column = 0;
    m_wrapPending = false;
}

void Screen::deleteLines(int count)
{
    if (m_row < m_top || m_row > m_bottom)
        return;
    // scrollUp() is used even from the top row, so deleted lines do not enter the scrollback.
    scrollUp(m_row, m_bottom, count);
    m_column = 0;
    m_wrapPending = false;
}

void Screen::insertCharacters(int count)
{
    shiftRight(screenRow(m_row), m_column, count);
    m_wrapPending = false;
}

void Screen::deleteCharacters(int count)
{
    Cell* const line = screenRow(m_row);
    // At column 70 a count of 20 becomes 10: nothing is moved and columns 70 to 79 are blanked.
    const int removed = std::min(count, kColumns - m_column);
    // A wide character cut by either end of the deleted cells goes whole.
    if (m_column > 0 && line[m_column].half == Half::Right)
        line[m_column - 1] = blank();
    if (m_column + removed < kColumns && line[m_column + removed].half == Half::Right)
        line[m_column + removed] = blank();
    std::copy(line + m_column + removed, line + kColumns, line + m_column);
    clearCells(line + kColumns - removed, line + kColumns);
    m_wrapPending = false;
}

void Screen::fill(char32_t ch)
{
    Cell cell = blank();
    cell.ch = ch;
    for (int row = 0; row < kRows; ++row)
        std::fill(screenRow(row), screenRow(row) + kColumns, cell);
}

// The ring position and m_rowsScrolledOut stay as they are, as do margins, modes and tab stops.
void Screen::clearAll()
{
    std::fill(m_cells.begin(), m_cells.end(), blank());
    moveTo(0, 0);
}

// Replaces the background whatever it was, but leaves the pen alone: new text and erased cells
// keep the old colour until the caller changes the pen.
void Screen::recolourBackground(Rgb colour)
{
    for (Cell& cell : m_cells)
        cell.background = colour;
}

void Screen::recolourText(Rgb from, Rgb to)
{
    for (Cell& cell : m_cells) {
        // Cells do not record where their colour came from, so text given the same value in
        // another way changes too.
        if (cell.foreground == from)
            cell.foreground = to;
    }
}

void Screen::copyRow(int from, int to)
{
    std::copy_n(screenRow(from), kColumns, screenRow(to));
}

void Screen::scrollUp(int top, int bottom, int count)
{
    count = std::min(count, bottom - top + 1);
    // Goes from the top down so that each row is read before it is overwritten. For rows 5 to 10
    // and a count of 2, rows 7 to 10 move to 5 to 8, then 9 and 10 are cleared.
    for (int row = top; row + count <= bottom; ++row)
        copyRow(row + count, row);
    for (int row = bottom - count + 1; row <= bottom; ++row)
        clearCells(screenRow(row), screenRow(row) + kColumns);
}

void Screen::scrollDown(int top, int bottom, int count)
{
    count = std::min(count, bottom - top + 1);
    // Goes from the bottom up for the same reason: with those numbers, rows 5 to 8 move to 7 to
    // 10, then 5 and 6 are cleared.
    for (int row = bottom; row - count >= top; --row)
        copyRow(row - count, row);
    for (int row = top; row < top + count; ++row)
        clearCells(screenRow(row), screenRow(row) + kColumns);
}

void Screen::scrollOut()
{
    // Turning the ring moves every screen row up by one and row 1 into the scrollback; the
    // oldest scrollback row's slot becomes the new last screen row. Rows below a bottom
    // margin must stay where they are, so they are moved back down.
    if (++m_oldestSlot == kBufferRows)
        m_oldestSlot = 0;
    ++m_rowsScrolledOut;
    // With m_bottom at 19, the turn has put old rows 20 to 24 at 19 to 23. Copying from the last
    // row up returns them to 20 to 24 without overwriting one still to be read.
    for (int row = kRows - 1; row > m_bottom; --row)
        copyRow(row - 1, row);
    // This slot still holds a row moved back down or, with the margin at the last row, the oldest
    // scrollback text.
    clearCells(screenRow(m_bottom), screenRow(m_bottom) + kColumns);
}

} // namespace vt

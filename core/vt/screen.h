#pragma once
// The character grid of the terminal: 25 rows on screen and 475 rows of scrollback above them,
// the cursor, the scroll margins and the tab stops. Coordinates of the cursor and of the
// margins are 0-based screen positions; buffer rows are numbered as the operator sees them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/text/stream_decoder.h"
#include "core/vt/charsets.h"
#include "core/vt/parser.h"

namespace vt {

using Rgb = std::uint32_t;   // 0xRRGGBB

enum Attribute : std::uint8_t {
    Bold = 1,
    Underline = 2,
    Blink = 4,
    Reverse = 8,
};

// A character two cells wide (East Asian wide) fills a left and a right cell; both carry it.
enum class Half : std::uint8_t { None, Left, Right };

struct Cell {
    char32_t ch = U' ';
    std::uint8_t attributes = 0;
    Half half = Half::None;
    Rgb foreground = 0;
    Rgb background = 0;
};

// The characters of a run of cells as UTF-8 text, blanks included; a wide character once
// (its right cell is not written).
std::string toUtf8(std::span<const Cell> cells);

class Screen {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    static constexpr int kScrollbackRows = 475;
    static constexpr int kBufferRows = kRows + kScrollbackRows;
    static constexpr int kFirstRow = 1 - kScrollbackRows;   // the oldest row, -474
    static constexpr int kLastRow = kRows;

    Screen();

    // Buffer row `number`: 1 (top) to 25 on the screen, 0 down to -474 in the scrollback.
    std::span<const Cell> row(int number) const;
    // How many rows have gone from the screen into the scrollback since construction; a
    // view uses it to keep a scrolled-back window on the same text.
    std::uint64_t rowsScrolledOut() const { return m_rowsScrolledOut; }

    // Attributes and colours that new text and erased cells take (its `ch` is unused).
    Cell& pen() { return m_pen; }
    const Cell& pen() const { return m_pen; }

    int cursorRow() const { return m_row; }
    int cursorColumn() const { return m_column; }
    // The cursor sits in the last column after writing there; the next character wraps first.
    bool wrapPending() const { return m_wrapPending; }
    void moveTo(int row, int column);                    // clamped to the screen
    void cancelWrap();                                   // the next character writes the last column
    void restoreCursor(int row, int column, bool wrapPending);

    int marginTop() const { return m_top; }
    int marginBottom() const { return m_bottom; }
    void setMargins(int top, int bottom);                // the caller checks top < bottom

    bool autowrap() const { return m_autowrap; }
    void setAutowrap(bool on);
    bool insertMode() const { return m_insert; }
    void setInsertMode(bool on) { m_insert = on; }

    // Writes printable bytes from the cursor on, through the glyph table, up to the end of the
    // cursor's row: returns how many bytes it took (a wrap happens at the start of the next call).
    std::size_t print(ByteView text, const GlyphTable& glyphs);
    // Writes one character, one or two cells wide. A wide character that does not fit in the
    // last column goes to the next row first (without autowrap it takes the last two columns).
    void printCharacter(char32_t ch, bool wide);
    // Writes decoded characters from the cursor on as printCharacter() would, for as long as
    // they fit in the cursor's row without wrapping; returns how many it wrote. Raw bytes and
    // characters below U+0100 show through the glyph table, as their bytes would. Writes none
    // when a wrap is pending, in insert mode, or when the first one does not fit: those take
    // printCharacter().
    std::size_t printDecoded(std::span<const text::Decoded> text, const GlyphTable& glyphs);

    void carriageReturn();
    void backspace();                                    // stops at the first column
    void lineFeed();                                     // down one row, scrolling at the bottom margin
    void reverseLineFeed();                              // up one row, scrolling at the top margin
    void cursorUp(int count);                            // these four stop at the margins
    void cursorDown(int count);
    void cursorForward(int count);
    void cursorBack(int count);

    void tab();                                          // in the last column: stays, wrap still pending
    void setTabStop();
    void clearTabStop();
    void clearAllTabStops();
    void resetTabStops();                                // every eighth column

    void eraseInDisplay(int mode);                       // 0 to end, 1 from start, 2 all
    void eraseInLine(int mode);
    void insertLines(int count);
    void deleteLines(int count);
    void insertCharacters(int count);
    void deleteCharacters(int count);

    void fill(char32_t ch);                              // every screen cell, for DECALN
    void clearAll();                                     // screen and scrollback, cursor home
    void recolourBackground(Rgb colour);                 // every cell of the buffer
    void recolourText(Rgb from, Rgb to);                 // every cell of the buffer in `from`

private:
    Cell* screenRow(int row);                            // 0-based screen row
    const Cell* bufferRow(int number) const;
    Cell blank() const;
    void clearCells(Cell* from, Cell* to);
    // Cells [from, to) of `line` are about to change: a wide character cut by either edge
    // loses its other half too.
    void unpairEdges(Cell* line, int from, int to);
    // Moves the cells from `column` on right by `count`, blanking the gap; a wide character
    // split at `column` or pushed half off the row is blanked.
    void shiftRight(Cell* line, int column, int count);
    void scrollUp(int top, int bottom, int count);       // never into the scrollback
    void scrollDown(int top, int bottom, int count);
    void scrollOut();                                    // screen row 1 into the scrollback
    void copyRow(int from, int to);

    std::vector<Cell> m_cells;                           // a ring of kBufferRows rows
    int m_oldestSlot = 0;                                // ring slot of row -474
    std::uint64_t m_rowsScrolledOut = 0;
    Cell m_pen;
    int m_row = 0;
    int m_column = 0;
    bool m_wrapPending = false;
    int m_top = 0;
    int m_bottom = kRows - 1;
    bool m_autowrap = true;
    bool m_insert = false;
    std::array<bool, kColumns> m_tabStops{};
    std::array<Cell, kColumns> m_blankRow{};             // what clearCells() copies, in the last blank's colours
};

} // namespace vt

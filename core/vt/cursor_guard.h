#pragma once
// Keeps a console's output at the bottom of the screen, so that the screen reads as a log
// that scrolls upwards: the cursor may go down freely and up one row at a time, but a jump
// upwards (home, clear screen and home, absolute positioning to a higher row) is undone by
// putting the cursor back on the row it had reached. Switched off, every move stands, which
// full-screen programs (editors, top, boot menus) need.
#include <algorithm>
#include <optional>

namespace vt {

class CursorGuard {
public:
    // The row last accepted, 1-based; 1 at start.
    int lastRow() const { return m_lastRow; }
    void reset(int row = 1) { m_lastRow = row; }

    bool enabled() const { return m_enabled; }
    // While off the guard still follows the cursor, so that switching it on again guards
    // from where the cursor is, not from where it was.
    void setEnabled(bool on) { m_enabled = on; }

    // Told each move of the cursor to `row`, inside or outside the scroll region that ends at
    // `regionBottom`: the row to put the cursor back on, or nothing when the move stands. A
    // cursor inside the region is never put back below it, where line feeds would no longer
    // scroll and every line would overwrite the last.
    std::optional<int> moved(int row, int regionBottom)
    {
        if (!m_enabled || row > m_lastRow || row == m_lastRow - 1) {
            m_lastRow = row;
            return std::nullopt;
        }
        if (row <= regionBottom)
            m_lastRow = std::min(m_lastRow, regionBottom);
        if (row == m_lastRow)
            return std::nullopt;                         // already where it belongs
        return m_lastRow;
    }

private:
    int m_lastRow = 1;
    bool m_enabled = true;
};

} // namespace vt

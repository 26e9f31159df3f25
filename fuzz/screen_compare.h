/*
 * Walks two emulators' screens cell by cell, then compares their cursor, margins, modes, pen and
 * character sets, and returns the first mismatch as text. Rows go top to bottom and columns left
 * to right, so the topmost, leftmost differing cell is reported. The remaining state is compared
 * after the last cell has matched.
 */
#pragma once
// The first difference between two emulators' screens and the state a repaint carries (see
// core/vt/repaint.h), as text for the crash report; empty when there is none. Both emulators
// keep the default colours.
#include "core/vt/emulator.h"

#include <functional>
#include <string>

namespace fuzz {

// What `expected`'s cell should look like in the other emulator; the identity by default.
using CellView = std::function<vt::Cell(const vt::Cell &)>;

// `view` is applied to `expected` alone, so a caller can describe what the other side cannot
// reproduce.
inline std::string screenDifference(const vt::Emulator &expected, const vt::Emulator &got,
                                    const CellView &view = [](const vt::Cell &c) { return c; })
{
    // Rows already count from 1 but columns are indexes, hence the + 1: index 0 prints as column
    // 1.
    const auto at = [](int row, std::size_t column) {
        return "row " + std::to_string(row) + ", column " + std::to_string(column + 1) + ": ";
    };
    for (int row = 1; row <= vt::Screen::kRows; ++row) {
        const auto want = expected.screen().row(row);
        const auto have = got.screen().row(row);
        // The width comes from `want`, so both rows must have the same number of cells.
        for (std::size_t column = 0; column < want.size(); ++column) {
            const vt::Cell w = view(want[column]);
            const vt::Cell &g = have[column];
            if (w.ch != g.ch)
                return at(row, column) + "character " + std::to_string(w.ch) + " against " + std::to_string(g.ch);
            if (w.attributes != g.attributes || w.half != g.half || w.foreground != g.foreground
                || w.background != g.background)
                return at(row, column) + "rendition or half";
        }
    }
    const vt::Screen &w = expected.screen();
    const vt::Screen &g = got.screen();
    // Values are widened to long so that one loop can compare flags, positions and colours;
    // autowrap on against off reads "autowrap: 1 against 0".
    const std::pair<const char *, std::pair<long, long>> state[] = {
        {"cursor row", {expected.cursorRow(), got.cursorRow()}},
        {"cursor column", {expected.cursorColumn(), got.cursorColumn()}},
        {"wrap pending", {w.wrapPending(), g.wrapPending()}},
        {"top margin", {w.marginTop(), g.marginTop()}},
        {"bottom margin", {w.marginBottom(), g.marginBottom()}},
        {"origin mode", {expected.originMode(), got.originMode()}},
        {"autowrap", {w.autowrap(), g.autowrap()}},
        {"insert mode", {w.insertMode(), g.insertMode()}},
        {"pen attributes", {w.pen().attributes, g.pen().attributes}},
        {"pen text colour", {w.pen().foreground, g.pen().foreground}},
        {"pen background", {w.pen().background, g.pen().background}},
        {"G0", {int(expected.designation(0)), int(got.designation(0))}},
        {"G1", {int(expected.designation(1)), int(got.designation(1))}},
        {"shifted out", {expected.shiftedOut(), got.shiftedOut()}},
    };
    for (const auto &[name, values] : state)
        if (values.first != values.second)
            return std::string(name) + ": " + std::to_string(values.first) + " against " + std::to_string(values.second);
    return {};
}

} // namespace fuzz

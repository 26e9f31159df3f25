#pragma once
// The first difference between two terminal screens and their state, for tests of what a
// viewer that joins late is shown.
#include <QByteArray>
#include <QString>

#include <string_view>
#include <utility>

#include "core/vt/emulator.h"

namespace screen_difference_detail {

// A character as its code point.

inline QString character(char32_t ch)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(ch), 4, 16, QLatin1Char('0'));
}

} // namespace screen_difference_detail

// The first difference between `expected` and the emulator `repainted` from it, or nothing.
// `repainted` shows `expected`'s default colours in its own.
inline QString screenDifference(const vt::Emulator& expected, const vt::Emulator& repainted)
{
    const auto text = [&](vt::Rgb c) {
        return c == expected.defaultTextColour() ? repainted.defaultTextColour() : c;
    };
    const auto background = [&](vt::Rgb c) {
        return c == expected.defaultBackgroundColour() ? repainted.defaultBackgroundColour() : c;
    };
    for (int row = 1; row <= vt::Screen::kRows; ++row) {
        const auto want = expected.screen().row(row);
        const auto got = repainted.screen().row(row);
        for (std::size_t column = 0; column < want.size(); ++column) {
            const vt::Cell& w = want[column];
            const vt::Cell& g = got[column];
            const QString where = QStringLiteral("row %1, column %2: ").arg(row).arg(column + 1);
            if (w.ch != g.ch)
                return where + QStringLiteral("character %1, repainted %2").arg(screen_difference_detail::character(w.ch), screen_difference_detail::character(g.ch));
            if (w.attributes != g.attributes)
                return where + QStringLiteral("attributes %1, repainted %2").arg(int(w.attributes)).arg(int(g.attributes));
            if (w.half != g.half)
                return where + QStringLiteral("half %1, repainted %2").arg(int(w.half)).arg(int(g.half));
            if (text(w.foreground) != g.foreground)
                return where + QStringLiteral("text colour %1, repainted %2").arg(text(w.foreground), 6, 16).arg(g.foreground, 6, 16);
            if (background(w.background) != g.background)
                return where + QStringLiteral("background %1, repainted %2").arg(background(w.background), 6, 16).arg(g.background, 6, 16);
        }
    }
    const vt::Screen& w = expected.screen();
    const vt::Screen& g = repainted.screen();
    const std::pair<const char*, std::pair<qint64, qint64>> state[] = {
        {"cursor row", {expected.cursorRow(), repainted.cursorRow()}},
        {"cursor column", {expected.cursorColumn(), repainted.cursorColumn()}},
        {"wrap pending", {w.wrapPending(), g.wrapPending()}},
        {"top margin", {w.marginTop(), g.marginTop()}},
        {"bottom margin", {w.marginBottom(), g.marginBottom()}},
        {"origin mode", {expected.originMode(), repainted.originMode()}},
        {"autowrap", {w.autowrap(), g.autowrap()}},
        {"insert mode", {w.insertMode(), g.insertMode()}},
        {"pen attributes", {w.pen().attributes, g.pen().attributes}},
        {"pen text colour", {text(w.pen().foreground), g.pen().foreground}},
        {"pen background", {background(w.pen().background), g.pen().background}},
        {"G0", {int(expected.designation(0)), int(repainted.designation(0))}},
        {"G1", {int(expected.designation(1)), int(repainted.designation(1))}},
        {"shifted out", {expected.shiftedOut(), repainted.shiftedOut()}},
    };
    for (const auto& [name, values] : state) {
        if (values.first != values.second)
            return QStringLiteral("%1: %2, repainted %3").arg(QLatin1String(name)).arg(values.first).arg(values.second);
    }
    return {};
}

// The first difference between the screen a terminal shows after `sent` (what the device wrote)
// and after `received` (what a client that joined late got), or nothing.
inline QString screenDifferenceOf(const QByteArray &sent, const QByteArray &received)
{
    vt::Emulator device;
    device.feed(std::string_view(sent.constData(), std::size_t(sent.size())));
    vt::Emulator viewer;
    viewer.feed(std::string_view(received.constData(), std::size_t(received.size())));
    return screenDifference(device, viewer);
}

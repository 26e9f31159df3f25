#pragma once
// The characters of the VT100's line-drawing set drawn as shapes of the character cell, for
// fonts that lack them: the scan lines, the lines and corners of boxes, the control pictures
// (two small letters, as the VT100 shows them), the diamond and the checkerboard. Few fonts
// hold all of them (no common one has the scan lines), and an empty box in their place
// breaks a menu's frame.
#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

// Draws `ch` filling `cell` in `colour` and returns true, or returns false when `ch` is not
// one of these characters. `font` is the terminal's font, for the control pictures' letters.
bool paintLineGlyph(QPainter &painter, char16_t ch, const QRectF &cell, const QColor &colour, const QFont &font);

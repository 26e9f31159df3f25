#include "termview/LineGlyphs.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

enum Arm : unsigned { Left = 1, Right = 2, Up = 4, Down = 8 };

// The arms of the box-drawing characters of the line-drawing set, from the cell's centre.
unsigned armsOf(char16_t ch)
{
    switch (ch) {
    case u'\u2500': return Left | Right;              // ─
    case u'\u2502': return Up | Down;                 // │
    case u'\u250C': return Right | Down;              // ┌
    case u'\u2510': return Left | Down;               // ┐
    case u'\u2514': return Right | Up;                // └
    case u'\u2518': return Left | Up;                 // ┘
    case u'\u251C': return Up | Down | Right;         // ├
    case u'\u2524': return Up | Down | Left;          // ┤
    case u'\u252C': return Left | Right | Down;       // ┬
    case u'\u2534': return Left | Right | Up;         // ┴
    case u'\u253C': return Left | Right | Up | Down;  // ┼
    default: return 0;
    }
}

// The VT100 draws scan lines 1, 3, 5, 7 and 9 of its nine; 5 is the horizontal line.
int scanLineOf(char16_t ch)
{
    switch (ch) {
    case u'\u23BA': return 1;
    case u'\u23BB': return 3;
    case u'\u23BC': return 7;
    case u'\u23BD': return 9;
    default: return 0;
    }
}

// The two letters of a control picture.
const char *controlPictureOf(char16_t ch)
{
    switch (ch) {
    case u'\u2409': return "HT";
    case u'\u240A': return "LF";
    case u'\u240B': return "VT";
    case u'\u240C': return "FF";
    case u'\u240D': return "CR";
    case u'\u2424': return "NL";
    default: return nullptr;
    }
}

qreal lineWidthFor(const QRectF &cell)
{
    return std::max<qreal>(1, std::round(cell.height() / 16));
}

// The top of a line `width` thick on scan line `scan` (1 at the top, 9 at the bottom).
qreal scanLineTop(const QRectF &cell, int scan, qreal width)
{
    return std::round(cell.top() + (cell.height() - width) * (scan - 1) / 8);
}

void paintArms(QPainter &painter, unsigned arms, const QRectF &cell, const QColor &colour)
{
    const qreal width = lineWidthFor(cell);
    const qreal top = scanLineTop(cell, 5, width);
    const qreal left = std::round(cell.left() + (cell.width() - width) / 2);
    const qreal right = left + width;
    const qreal bottom = top + width;
    // Each arm runs from the cell's edge to the far side of the centre line, so that corners
    // and tees close.
    if (arms & Left)
        painter.fillRect(QRectF(QPointF(cell.left(), top), QPointF(right, bottom)), colour);
    if (arms & Right)
        painter.fillRect(QRectF(QPointF(left, top), QPointF(cell.right(), bottom)), colour);
    if (arms & Up)
        painter.fillRect(QRectF(QPointF(left, cell.top()), QPointF(right, bottom)), colour);
    if (arms & Down)
        painter.fillRect(QRectF(QPointF(left, top), QPointF(right, cell.bottom())), colour);
}

void paintControlPicture(QPainter &painter, const char *letters, const QRectF &cell, const QColor &colour,
                         const QFont &font)
{
    QFont small = font;
    small.setPixelSize(std::max(6, int(cell.height() * 0.45)));
    small.setBold(false);
    painter.save();
    painter.setFont(small);
    painter.setPen(colour);
    const QSizeF half(cell.width() * 0.6, cell.height() / 2);
    painter.drawText(QRectF(cell.topLeft(), half), Qt::AlignCenter, QString(QLatin1Char(letters[0])));
    painter.drawText(QRectF(QPointF(cell.right() - half.width(), cell.top() + half.height()), half),
                     Qt::AlignCenter, QString(QLatin1Char(letters[1])));
    painter.restore();
}

} // namespace

bool paintLineGlyph(QPainter &painter, char16_t ch, const QRectF &cell, const QColor &colour, const QFont &font)
{
    if (const unsigned arms = armsOf(ch)) {
        paintArms(painter, arms, cell, colour);
        return true;
    }
    if (const int scan = scanLineOf(ch)) {
        const qreal width = lineWidthFor(cell);
        painter.fillRect(QRectF(cell.left(), scanLineTop(cell, scan, width), cell.width(), width), colour);
        return true;
    }
    if (const char *letters = controlPictureOf(ch)) {
        paintControlPicture(painter, letters, cell, colour, font);
        return true;
    }
    if (ch == u'\u25C6') {   // ◆
        const QPointF centre = cell.center();
        const qreal radius = std::min(cell.width(), cell.height()) * 0.45;
        const QPolygonF diamond({centre + QPointF(0, -radius), centre + QPointF(radius, 0),
                                 centre + QPointF(0, radius), centre + QPointF(-radius, 0)});
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(diamond);
        painter.restore();
        return true;
    }
    if (ch == u'\u2592') {   // ▒
        painter.fillRect(cell, QBrush(colour, Qt::Dense4Pattern));
        return true;
    }
    return false;
}

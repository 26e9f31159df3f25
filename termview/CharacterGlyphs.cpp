#include "termview/CharacterGlyphs.h"

#include <QTextLayout>

const QList<QGlyphRun> &CharacterGlyphs::runsFor(char32_t ch, const QFont &font, bool bold)
{
    QHash<char32_t, QList<QGlyphRun>> &runs = m_runs[bold ? 1 : 0];
    const auto found = runs.constFind(ch);
    if (found != runs.constEnd())
        return *found;
    if (runs.size() >= kMaxCharacters)
        runs.clear();
    QTextLayout layout(QString::fromUcs4(&ch, 1), font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    QList<QGlyphRun> laidOut = layout.glyphRuns();
    // The layout puts the baseline at the line's ascent; drawText puts it at the point given.
    for (QGlyphRun &run : laidOut) {
        QList<QPointF> positions = run.positions();
        for (QPointF &position : positions)
            position.ry() -= line.ascent();
        run.setPositions(positions);
    }
    return *runs.insert(ch, laidOut);
}

void CharacterGlyphs::clear()
{
    for (auto &runs : m_runs)
        runs.clear();
}

#pragma once
// What QPainter::drawText draws for one character, worked out once per character and font:
// the glyphs that Qt's font fallback picks, or the font's empty box when no font has the
// character. Laying out text for each character is what made such cells slow to paint, and a
// flood of binary output brings the same few of them into every frame.
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>

class CharacterGlyphs {
public:
    // The glyph runs of `ch` in `font`, placed for a baseline through (0, 0). `bold` tells the
    // two fonts of the terminal apart: the cache is keyed by it, not by the font.
    const QList<QGlyphRun> &runsFor(char32_t ch, const QFont &font, bool bold);
    void clear();   // after the font changes

private:
    // Enough for every character a screen can hold; past it the cache starts afresh, so a
    // stream of ever new characters cannot grow it without bound.
    static constexpr qsizetype kMaxCharacters = 4096;

    QHash<char32_t, QList<QGlyphRun>> m_runs[2];   // plain and bold
};

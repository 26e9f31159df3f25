#pragma once
// Colours are stored as the number 0x00BBGGRR: red in the lowest byte.
#include "core/settings/stored_settings.h"

#include <QColor>

inline QColor fromStoredColour(quint32 value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

inline quint32 toStoredColour(const QColor &colour)
{
    return quint32(colour.red()) | quint32(colour.green()) << 8 | quint32(colour.blue()) << 16;
}

inline const QColor kNavy = fromStoredColour(stored::kBackColor.fallback);

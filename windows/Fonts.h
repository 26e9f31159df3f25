#pragma once
// The fonts the windows ask for by name, with fallbacks for systems that lack them.
#include <QFont>
#include <QString>

inline const QString kSongTi = QStringLiteral("宋体");
inline const QString kLiSu = QStringLiteral("隶书");
inline const QString kCourier = QStringLiteral("Courier");

// Maps the named families to installed ones: the Chinese faces to a CJK font, Courier to a
// fixed-pitch one. Call once before the first window is built.
void installFontFallbacks();

QFont namedFont(const QString &family, int pixelSize);

// A font's size in points, also for one sized in pixels (at the 96 dots per inch the windows
// are laid out for).
int pointsOf(const QFont &font);

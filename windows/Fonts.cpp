#include "windows/Fonts.h"

#include <QStringList>

void installFontFallbacks()
{
    const QStringList cjk = {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                             QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                             QStringLiteral("Droid Sans Fallback")};
    QFont::insertSubstitutions(kSongTi, cjk);
    QFont::insertSubstitutions(kLiSu, QStringList{QStringLiteral("LiSu")} + cjk);
    QFont::insertSubstitutions(kCourier, {QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono"),
                                          QStringLiteral("Liberation Mono"),
                                          QStringLiteral("WenQuanYi Micro Hei Mono")});
}

int pointsOf(const QFont &font)
{
    return font.pointSize() > 0 ? font.pointSize() : qRound(font.pixelSize() * 72.0 / 96);
}

QFont namedFont(const QString &family, int pixelSize)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    if (family == kCourier)
        font.setStyleHint(QFont::TypeWriter);
    return font;
}

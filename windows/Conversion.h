#pragma once
// Whole numbers typed by the operator: strict decimal text, and the message for anything else.
#include "core/text/decimal.h"

#include <QString>
#include <optional>

inline std::optional<qint32> integerFromText(const QString &text)
{
    return text::parseDecimal(text.toStdString());
}

inline QString notAnIntegerText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

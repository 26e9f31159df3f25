#include "components/RegionalFormat.h"

QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')   // the time-zone field, however many letters
            continue;
        result.append(c);
    }
    return result.simplified();
}

QString shortDateText(const QDate &date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString longTimeText(const QTime &time)
{
    return QLocale().toString(time, longTimeFormat());
}

#pragma once
// Dates and times in the user's regional formats (the default QLocale, which is the
// system's unless a test sets another).
#include <QDateTime>
#include <QLocale>
#include <QString>

// The locale's long time format without its time-zone field: a console log wants the
// wall-clock time only.
QString longTimeFormat(const QLocale &locale = QLocale());

QString shortDateText(const QDate &date);
QString longTimeText(const QTime &time);

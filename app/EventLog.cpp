/*
 * Wraps a text field in a titled box of fixed height and adds each message as a new paragraph
 * behind a time stamp.
 */
#include "app/EventLog.h"

#include "components/RegionalFormat.h"
#include "windows/Controls.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QVBoxLayout>

EventLog::EventLog(QWidget *parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("GroupBox4"));
    setTitle(QStringLiteral("日志"));
    setFixedHeight(105);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(2, 0, 2, 2);
    LogInfo = makeControl<QPlainTextEdit>(this, "LogInfo");
    LogInfo->setMaximumBlockCount(kLines);
    LogInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->addWidget(LogInfo);
}

void EventLog::append(const QString &message)
{
    // Read once for both parts, so the date and the time cannot fall on different sides of
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    LogInfo->appendPlainText(shortDateText(now.date()) + u' ' + longTimeText(now.time()) + QStringLiteral("->")
                             + message);
}

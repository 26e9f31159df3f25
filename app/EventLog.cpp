// The status text and the event log of the main window.
#include "app/MainWindow.h"
#include "app/SplitterBar.h"
#include "app/StatusBar.h"
#include "components/RegionalFormat.h"

#include <QDateTime>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QToolButton>

void TMainForm::AppendLogLine(const QString &message)
{
    const QDateTime now = QDateTime::currentDateTime();
    LogInfo->appendPlainText(shortDateText(now.date()) + u' ' + longTimeText(now.time())
                             + QStringLiteral("->") + message);
}

void TMainForm::ReportStatus(const QString &text)
{
    SB1->setPanelText(0, text);
    AppendLogLine(SB1->panelText(0));
}

QList<QToolButton *> TMainForm::logButtons() const
{
    return {ToolButton2, ToolButton8, ToolButton11};
}

void TMainForm::ToolButton2Click()
{
    const bool show = GroupBox4->isHidden();
    if (show) {
        GroupBox4->show();
        Splitter2->show();
    } else {
        Splitter2->hide();   // also when the send window stays: it shows the bar again itself
        GroupBox4->hide();
    }
    for (QToolButton *b : logButtons())
        b->setIcon(show ? m_logShownImage : m_logHiddenImage);
}

void TMainForm::SB1Resize()
{
    const int shared = (SB1->width() - 300) / 2;
    SB1->setPanelWidth(0, shared);
    SB1->setPanelWidth(1, shared);
    SB1->setPanelWidth(2, 150);
}

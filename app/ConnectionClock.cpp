// The main window's one-second tick: the clock, the countdown of a connection attempt, the
// reopen on the session port after the hand-off, and the client session's connection time.
#include "app/MainWindow.h"
#include "app/ProgramState.h"
#include "app/StatusBar.h"
#include "components/NetPort.h"
#include "components/RegionalFormat.h"
#include "core/text/connection_time.h"
#include "server/SharingEngine.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

namespace {

QString countdownText(const QString &address, qint32 secondsLeft)
{
    return QStringLiteral("正在连接 %1.....%2秒后超时").arg(address, QString::number(secondsLeft));
}

QString connectionTimeText(quint32 elapsedMs)
{
    return QStringLiteral("连接时间:") + QString::fromStdString(text::connectionTime(elapsedMs));
}

} // namespace

void TMainForm::Timer1Timer()
{
    SB1->setPanelText(3, QStringLiteral("系统时间：") + longTimeText(QTime::currentTime()));
    const Mode mode = checkedMode();
    if (Connecting && mode == Mode::Client)
        countDownClientAttempt();
    else if (Connecting && mode == Mode::TelnetServer)
        countDownTelnetLink();
    if (Connected && mode == Mode::Client)
        SB1->setPanelText(2, connectionTimeText(ticksSince(m_state.ticks(), ConnStartTick)));
}

void TMainForm::countDownClientAttempt()
{
    SB1->setPanelText(0, countdownText(Edit3->text(), ConnCountdown));
    const QString failureSinceLastTick = SessionPortFailure;
    // A refused session port closes the component again, so the reopen repeats at every tick.
    if (HandoffDone && !ApdWinsockPort1->isOpen()) {
        SessionPortFailure.clear();
        if (!ApdWinsockPort1->open()) {
            // A session port the component cannot use would fail at every tick: end the attempt.
            const QString reason = ApdWinsockPort1->errorString();
            endClientAttempt(QStringLiteral("连接 %1 失败：服务器给出的会话端口“%2”无法使用")
                                 .arg(Edit3->text(), ApdWinsockPort1->port()));
            ShowError(reason);
            return;
        }
    }
    if (--ConnCountdown == 0) {
        // Refused at the session port until the end is not a time-out: say what happened.
        endClientAttempt(!failureSinceLastTick.isEmpty() ? failureSinceLastTick
                                                         : QStringLiteral("连接 %1连接超时！").arg(Edit3->text()));
    }
}

void TMainForm::endClientAttempt(const QString &text)
{
    Connecting = false;   // before the close, whose disconnect must not end the attempt again
    closeClientConnection();
    returnClientToIdle();
    ReportStatus(text);
}

void TMainForm::countDownTelnetLink()
{
    SB1->setPanelText(0, countdownText(Edit5->text(), ConnCountdown));
    if (--ConnCountdown != 0)
        return;
    TelnetPort->close();
    Engine->closeSharePort();
    ReportStatus(QStringLiteral("telnet连接超时，停止telnet共享"));
    returnTelnetSharingToIdle();
}

// Telnet server mode: keep one telnet link to a host, share it on the share port once it is
// up, and hand every block the host sends to every connected client.
#include "app/ComForm.h"
#include "app/ProgramState.h"
#include "components/NetPort.h"
#include "server/MultiSock.h"
#include "termview/TerminalView.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QToolButton>

namespace {
constexpr quint32 kStopWaitMs = 5000;
constexpr qint32 kAttemptTicks = 10;
} // namespace

void TMainForm::Button6Click()
{
    Button6->text() == kCaptionStartShare ? startTelnetSharing() : stopTelnetSharing();
}

void TMainForm::startTelnetSharing()
{
    TTDisp->clearAll();
    BitBtn4->setEnabled(true);
    NextClientPort = m_state.StartClientPort;
    TTDisp->setCursorRow(TerminalView::kRows);
    TTDisp->scrollToBottom();
    StartAutoCapture();
    SockLock = std::make_unique<QMutex>();
    BindTerminal(TelnetPort);
    TelnetPort->setAddress(Edit5->text());
    TelnetPort->setPort(Edit6->text());
    if (!TelnetPort->open()) {
        ShowError(TelnetPort->errorString());
        return;
    }
    ConnCountdown = kAttemptTicks;
    Connecting = true;   // the one-second timer now counts the attempt down
    GroupBox1->setEnabled(false);
    Button6->setText(kCaptionStopShare);
    TTDisp->setFocus();
}

void TMainForm::stopTelnetSharing()
{
    if (!CloseAllSessions(kStopWaitMs))
        m_state.SockThreads.abandon();   // their late teardowns will leave the table alone
    SockLock.reset();
    Connecting = false;
    TelnetPort->close();   // an established link reports its end here, in TelnetPortWsDisconnect
    ApdWinsockPort1->close();
    ReportStatus(QStringLiteral("停止telnet共享"));
    Connected = false;
    GroupBox1->setEnabled(true);
    Button6->setText(kCaptionStartShare);
}

void TMainForm::TelnetPortWsConnect()
{
    ApdWinsockPort1->setRole(NetPort::Role::Server);
    ApdWinsockPort1->setPort(Edit4->text());
    if (!ApdWinsockPort1->open()) {
        // The countdown goes on and ends the link as a time-out.
        ShowError(ApdWinsockPort1->errorString());
        return;
    }
    ReportStatus(QStringLiteral("开始启动telnet共享"));
    Connecting = false;
    BitBtn2Click();
}

void TMainForm::TelnetPortTriggerAvail(const QByteArray &block)
{
    FanOut(block);
}

// Runs when the host ends the link and inside every close of an established link, so it
// must find no sessions and no lock without harm.
void TMainForm::TelnetPortWsDisconnect()
{
    // Sessions are told in slot order; telling one again, as the wait below does, changes nothing.
    for (int slot = 0; slot < ClientNum(); ++slot)
        m_state.SockThreads.at(static_cast<std::size_t>(slot))->SessionPortWsDisconnect();
    if (!CloseAllSessions(kStopWaitMs))
        m_state.SockThreads.abandon();
    SockLock.reset();
    Connecting = false;   // the link is gone: no attempt is left to count down
    TelnetPort->close();
    ApdWinsockPort1->close();
    ReportStatus(QStringLiteral("与服务器") + Edit5->text() + QStringLiteral("断开，停止telnet共享"));
    Connected = false;
    GroupBox1->setEnabled(true);
    Button6->setText(kCaptionStartShare);
}

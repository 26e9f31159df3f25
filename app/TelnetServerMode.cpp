// Telnet server mode: keep one telnet link to a host and, once it is up, share it through the
// sharing engine.
#include "app/MainWindow.h"
#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "server/SharingEngine.h"
#include "termview/TerminalView.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

void TMainForm::Button6Click()
{
    Button6->text() == kCaptionStartShare ? startTelnetSharing() : stopTelnetSharing();
}

void TMainForm::startTelnetSharing()
{
    TTDisp->clearAll();
    BitBtn4->setEnabled(true);
    TTDisp->setCursorRow(TerminalView::kRows);
    TTDisp->scrollToBottom();
    StartAutoCapture();
    Engine->setSource(TelnetPort);   // clients get each block before the terminal shows it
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
    Engine->endAllSessions(SharingEngine::Order::LastSlotFirst);
    Connecting = false;
    TelnetPort->close();   // an established link reports its end here, in TelnetPortWsDisconnect
    Engine->closeSharePort();
    Engine->setSource(nullptr);
    ReportStatus(QStringLiteral("停止telnet共享"));
    returnTelnetSharingToIdle();
}

// What every end of the telnet sharing shares: no link, no attempt, the fields editable and the
// button ready to start.
void TMainForm::returnTelnetSharingToIdle()
{
    Connecting = false;
    GroupBox1->setEnabled(true);
    Button6->setText(kCaptionStartShare);
}

void TMainForm::TelnetPortWsConnect()
{
    if (!Engine->openSharePort(Edit4->text())) {
        // The countdown goes on and ends the link as a time-out.
        ShowError(Engine->errorString());
        return;
    }
    ReportStatus(QStringLiteral("开始启动telnet共享"));
    Connecting = false;
    BitBtn2Click();
}

// The link could not be made. A refusal is left to the countdown, as a host that does not answer
// is; a name that cannot be found (looked up in the background) ends the start as a failed open.
void TMainForm::TelnetPortAttemptFailed(QAbstractSocket::SocketError error, const QString &text)
{
    if (!Connecting || checkedMode() != Mode::TelnetServer || error == QAbstractSocket::ConnectionRefusedError)
        return;
    Connecting = false;
    Engine->setSource(nullptr);
    const QString reason = networkErrorText(error, text);
    ReportStatus(QStringLiteral("与服务器") + Edit5->text() + QStringLiteral("连接失败：") + reason);
    ShowError(reason);
    returnTelnetSharingToIdle();
}

// Runs when the host ends the link and inside every close of an established link, so it
// must find no sessions without harm.
void TMainForm::TelnetPortWsDisconnect()
{
    Engine->endAllSessions(SharingEngine::Order::FirstSlotFirst);
    Connecting = false;   // the link is gone: no attempt is left to count down
    TelnetPort->close();
    Engine->closeSharePort();
    Engine->setSource(nullptr);
    ReportStatus(QStringLiteral("与服务器") + Edit5->text() + QStringLiteral("断开，停止telnet共享"));
    returnTelnetSharingToIdle();
}

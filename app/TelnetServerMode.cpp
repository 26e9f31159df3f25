// Telnet server mode: keep one telnet link to a host and, once it is up, share it through the
// sharing engine.
#include "app/MainWindow.h"
#include "app/CaptureButtons.h"
#include "app/TerminalRouting.h"
#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "server/SharingHost.h"
#include "termview/TerminalView.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <optional>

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
    captureButtons->StartAutoCapture();
    Sharing->setSource(SharingHost::Source::TelnetLink);
    terminalRouting->BindTerminal(TelnetPort);
    const std::optional<QString> failure = Sharing->run(
        [address = Edit5->text(), port = Edit6->text()](SharingEngine &engine) -> std::optional<QString> {
            NetPort *link = engine.telnetLink();
            link->setAddress(address);
            link->setPort(port);
            return link->open() ? std::nullopt : std::optional(link->errorString());
        });
    if (failure) {
        ShowError(*failure);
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
    Sharing->run([](SharingEngine &engine) { engine.endAllSessions(SharingEngine::Order::LastSlotFirst); });
    Connecting = false;
    // An established link reports its end here, in TelnetPortWsDisconnect.
    Sharing->run([](SharingEngine &engine) { engine.telnetLink()->close(); });
    closeTelnetSharing();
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
    if (const std::optional<QString> failure = openSharePort(Edit4->text())) {
        // The countdown goes on and ends the link as a time-out.
        ShowError(*failure);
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
    Sharing->setSource(SharingHost::Source::None);
    const QString reason = networkErrorText(error, text);
    ReportStatus(QStringLiteral("与服务器") + Edit5->text() + QStringLiteral("连接失败：") + reason);
    ShowError(reason);
    returnTelnetSharingToIdle();
}

// Runs when the host ends the link and inside every close of an established link, so it
// must find no sessions without harm.
void TMainForm::TelnetPortWsDisconnect()
{
    Sharing->run([](SharingEngine &engine) {
        engine.endAllSessions(SharingEngine::Order::FirstSlotFirst);
        engine.telnetLink()->close();
    });
    Connecting = false;   // the link is gone: no attempt is left to count down
    closeTelnetSharing();
    ReportStatus(QStringLiteral("与服务器") + Edit5->text() + QStringLiteral("断开，停止telnet共享"));
    returnTelnetSharingToIdle();
}

// The share port closed and nothing shared any more: the end of every telnet sharing.
void TMainForm::closeTelnetSharing()
{
    Sharing->run([](SharingEngine &engine) { engine.closeSharePort(); });
    Sharing->setSource(SharingHost::Source::None);
}

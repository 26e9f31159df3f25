// Client mode: connect to another instance's share port, follow its hand-off to the session
// port and work on the shared device from the terminal; or, with the Telnet option, be a
// plain telnet client of any host.
#include "app/MainWindow.h"
#include "app/ProgramState.h"
#include "app/StatusBar.h"
#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "core/share/admission.h"
#include "termview/TerminalView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QToolButton>

namespace {

// Only the text right before the marker can be the session port, so a share connection that
// chatters without ever sending the marker cannot make the collected text grow without end.
constexpr qsizetype kHandoffTextLimit = 64;

const QString kSessionEndedText = QStringLiteral("与服务器连接中断");

// A sharing server closes a share connection with nothing sent when it is at its client limit,
// and when its share port is busy with another client's share connection: the client cannot
// tell the two apart.
QString closedWithoutAnswerText(const QString &address)
{
    return QStringLiteral("服务器 %1 已满或正忙，关闭了连接，请稍后再试").arg(address);
}

QString closedWithoutHandoffText(const QString &address)
{
    return QStringLiteral("服务器 %1 未给出会话端口就关闭了连接").arg(address);
}

} // namespace

void TMainForm::Button8Click()
{
    Button8->text() == kCaptionStartConnect ? startClient() : stopClient();
}

// Closes the connection on this program's own account: its end is not the server's doing.
void TMainForm::closeClientConnection()
{
    const QScopedValueRollback ownClose(ClosingClientConnection, true);
    ApdWinsockPort1->close();
}

void TMainForm::startClient()
{
    TTDisp->clearAll();
    HandoffDone = false;
    HandoffPort.clear();
    HexDump.reset();
    BindTerminal(nullptr);   // the share connection's bytes are the hand-off, not for display
    TTDisp->setCursorRow(TerminalView::kLastRow);
    TTDisp->scrollPages(1);
    // A reopen of an abandoned hand-off may still be under way; the fresh attempt starts
    // from the share port.
    closeClientConnection();
    // A name server that is slow or silent must not freeze the window; failures of the
    // attempt come back through ApdWinsockPort1AttemptFailed.
    ApdWinsockPort1->setLookupInBackground(true);
    ApdWinsockPort1->setAddress(Edit3->text());
    ApdWinsockPort1->setPort(Edit2->text());
    SessionPortFailure.clear();
    StartAutoCapture();
    if (!ApdWinsockPort1->open()) {
        ShowError(ApdWinsockPort1->errorString());
        return;
    }
    HandoffTrigger = ApdWinsockPort1->addDataTrigger(
        QByteArray(share::kHandoffMarker.data(), qsizetype(share::kHandoffMarker.size())), Qt::CaseInsensitive);
    GroupBox1->setEnabled(false);
    BitBtn4->setEnabled(false);
    Button8->setText(kCaptionCancelConnect);
    ConnCountdown = kAttemptTicks;
    Connecting = true;
    TTDisp->setFocus();
}

void TMainForm::stopClient()
{
    closeClientConnection();
    returnClientToIdle();
    BitBtn4->setEnabled(true);
    AppendLogLine(SB1->panelText(0));   // the disconnect text, or the countdown shown until now
}

// What every end of the client mode shares: no connection, no attempt, the fields editable and
// the button ready to start. Only the user's stop enables the log's save button again.
void TMainForm::returnClientToIdle()
{
    Connected = false;
    Connecting = false;
    GroupBox1->setEnabled(true);
    Button8->setText(kCaptionStartConnect);
}

void TMainForm::TelnetCheckClick()
{
    if (TelnetCheck->isChecked())
        Edit2->setText(QStringLiteral("23"));
}

void TMainForm::ApdWinsockPort1WsConnect()
{
    if (checkedMode() != Mode::Client)
        return;
    if (!HandoffDone && !TelnetCheck->isChecked())
        return;   // the share connection: the marker is awaited
    if (!HexDisplay)   // with the hex dump on, the data handler shows the session from its first byte
        BindTerminal(ApdWinsockPort1);
    Connected = true;
    Connecting = false;
    GroupBox1->setEnabled(false);
    ConnStartTick = m_state.ticks();
    ReportStatus(QStringLiteral("与服务器:") + Edit3->text() + QStringLiteral("已连接"));
    TTDisp->setCursorRow(TerminalView::kLastRow);
    BitBtn2Click();
    HandoffDone = false;
    Button8->setText(kCaptionDisconnect);
}

void TMainForm::ApdWinsockPort1WsDisconnect()
{
    if (checkedMode() != Mode::Client)
        return;
    ApdWinsockPort1->close();
    if (Connected) {
        returnClientToIdle();
        if (ClosingClientConnection)
            SB1->setPanelText(0, kSessionEndedText);   // the stop writes the log line
        else
            ReportStatus(kSessionEndedText);
        return;
    }
    // The hand-off's own close, or an attempt that is being ended here.
    if (ClosingClientConnection || HandoffDone || !Connecting)
        return;
    // The share connection ended before the marker: the server turned this client away.
    endClientAttempt(HandoffPort.isEmpty() ? closedWithoutAnswerText(Edit3->text())
                                           : closedWithoutHandoffText(Edit3->text()));
}

// The connection could not be made (name not found, refused, unreachable); the port has closed.
void TMainForm::ApdWinsockPort1AttemptFailed(QAbstractSocket::SocketError error, const QString &text)
{
    if (checkedMode() != Mode::Client || !Connecting)
        return;
    const QString failure = QStringLiteral("连接 %1:%2 失败：%3")
                                .arg(Edit3->text(), ApdWinsockPort1->port(), networkErrorText(error, text));
    // The session port may not listen yet: the timer tries it again at its next tick.
    if (HandoffDone && error == QAbstractSocket::ConnectionRefusedError) {
        SessionPortFailure = failure;
        return;
    }
    endClientAttempt(failure);
}

void TMainForm::ApdWinsockPort1TriggerAvail(int count)
{
    if (checkedMode() != Mode::Client)
        return;
    if (Connected && HexDisplay) {
        ShowHexDump(ApdWinsockPort1->read(count));
        return;
    }
    if (HandoffDone || Connected)
        return;
    HandoffPort += QString::fromLatin1(ApdWinsockPort1->read(count));
    if (HandoffPort.size() > kHandoffTextLimit)
        HandoffPort.remove(0, HandoffPort.size() - kHandoffTextLimit);
}

// The marker has arrived: what came before it is the session port. The timer reopens the
// connection there at its next tick.
void TMainForm::ApdWinsockPort1TriggerData(int)
{
    if (checkedMode() != Mode::Client || HandoffDone)
        return;
    HandoffDone = true;
    ApdWinsockPort1->removeTrigger(HandoffTrigger);
    ApdWinsockPort1->close();
    // The same server, at the address already looked up: no second lookup at every reopen.
    const QHostAddress server = ApdWinsockPort1->resolvedAddress();
    ApdWinsockPort1->setAddress(server.isNull() ? Edit3->text() : server.toString());
    ApdWinsockPort1->setPort(HandoffPort);
}

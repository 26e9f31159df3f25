// Serial-port server mode: start and stop the sharing of one serial port, and hand every
// block the device sends to every connected client.
#include "app/ComForm.h"
#include "app/Conversion.h"
#include "app/ProgramState.h"
#include "app/StatusBar.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "server/MultiSock.h"
#include "termview/TerminalView.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QToolButton>

#include <array>

namespace {
constexpr quint32 kStopWaitMs = 5000;
// A client that stops reading is cut off once this much waits for it, rather than letting
// memory grow or dropping bytes from the middle of its stream.
constexpr qint64 kSessionBacklogLimit = 4 << 20;
} // namespace

void TMainForm::Button1Click()
{
    Button1->text() == kCaptionStartShare ? startSerialSharing() : stopSerialSharing();
}

void TMainForm::startSerialSharing()
{
    TTDisp->clearAll();
    BitBtn4->setEnabled(true);
    NextClientPort = m_state.StartClientPort;
    TTDisp->setCursorRow(TerminalView::kRows);
    TTDisp->scrollToBottom();
    BindTerminal(ApdComPort1);
    ApdComPort1->setComNumber(ComboBox1->currentIndex() + 1);
    const auto baud = integerFromText(ComboBox2->currentText());
    if (!baud) {
        ShowError(notAnIntegerText(ComboBox2->currentText()));
        return;
    }
    ApdComPort1->setBaudRate(*baud);
    if (!ApdComPort1->open()) {
        ApdComPort1->close();
        ShowError(QStringLiteral("串口打开错误!"), QStringLiteral("错误"), ApdComPort1->errorString());
        return;
    }
    StartAutoCapture();
    SB1->setPanelText(0, QStringLiteral("开始启动") + ComboBox1->currentText() + QStringLiteral("共享"));
    SockLock = std::make_unique<QMutex>();
    ApdWinsockPort1->setRole(NetPort::Role::Server);
    ApdWinsockPort1->setPort(Edit1->text());
    if (!ApdWinsockPort1->open()) {
        ShowError(ApdWinsockPort1->errorString());
        return;
    }
    AppendLogLine(SB1->panelText(0));
    GroupBox1->setEnabled(false);
    Button1->setText(kCaptionStopShare);
    BitBtn2Click();
    TTDisp->setFocus();
}

void TMainForm::stopSerialSharing()
{
    if (!CloseAllSessions(kStopWaitMs))
        m_state.SockThreads.abandon();   // their late teardowns will leave the table alone
    SockLock.reset();
    ApdWinsockPort1->close();
    ApdComPort1->close();
    ReportStatus(QStringLiteral("停止串口") + ComboBox1->currentText() + QStringLiteral("共享"));
    Connected = false;
    GroupBox1->setEnabled(true);
    Button1->setText(kCaptionStartShare);
}

void TMainForm::ApdComPort1TriggerAvail(const QByteArray &block)
{
    FanOut(block);
}

// Every connected session gets the block, in slot order. It is put in wire form once for
// each telnet state the sessions are in (in practice once), not once per client.
void TMainForm::FanOut(const QByteArray &block)
{
    std::array<QByteArray, 2> wire;   // by whether the session sends binary
    const auto &sessions = m_state.SockThreads;
    for (std::size_t slot = 0; slot < sessions.count(); ++slot) {
        ThWinsock *session = sessions.at(slot);
        if (!session->Accepted)
            continue;
        NetPort *port = session->SessionPort;
        QByteArray &encoded = wire[port->sendsBinary()];
        if (encoded.isNull())
            encoded = port->encode(block);
        if (port->bytesToWrite() + encoded.size() > kSessionBacklogLimit)
            session->SessionPortWsDisconnect();
        else
            port->sendEncoded(encoded);
    }
}

// The device went away (a USB adapter pulled): say so and, when sharing, stop as the button does.
void TMainForm::ApdComPort1DeviceLost()
{
    ReportStatus(QStringLiteral("串口") + ComboBox1->currentText() + QStringLiteral("已断开!"));
    if (Button1->text() != kCaptionStartShare)
        stopSerialSharing();
}

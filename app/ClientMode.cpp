// Client mode in the window: the group's button and option start and stop the client
// connection (client/ClientConnection), and the window shows what it reports.
#include "app/MainWindow.h"
#include "app/CaptureButtons.h"
#include "app/StatusBar.h"
#include "client/ClientConnection.h"
#include "components/NetPort.h"
#include "termview/TerminalView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

void TMainForm::wireClient()
{
    connect(Button8, &QPushButton::clicked, this, &TMainForm::Button8Click);
    connect(TelnetCheck, &QCheckBox::clicked, this, &TMainForm::TelnetCheckClick);
    connect(Client, &ClientConnection::status, this, &TMainForm::showClientStatus);
    connect(Client, &ClientConnection::connected, this, &TMainForm::showClientConnected);
    connect(Client, &ClientConnection::idle, this, &TMainForm::showClientIdle);
    connect(Client, &ClientConnection::sessionData, this, [this](const QByteArray &bytes) {
        if (HexDisplay.isOn())   // otherwise the terminal, bound to the connection, shows them
            ShowHexDump(bytes);
    });
    connect(Client, &ClientConnection::connectionTime, this,
            [this](const QString &text) { SB1->setPanelText(2, text); });
    connect(Client, &ClientConnection::error, this, [this](const QString &text) { ShowError(text); });
}

void TMainForm::Button8Click()
{
    Button8->text() == kCaptionStartConnect ? startClient() : stopClient();
}

void TMainForm::startClient()
{
    TTDisp->clearAll();
    HexDisplay.reset();
    BindTerminal(nullptr);   // the share connection's bytes are the hand-off, not for display
    TTDisp->setCursorRow(TerminalView::kLastRow);
    TTDisp->scrollPages(1);
    captureButtons->StartAutoCapture();
    if (!Client->start(Edit3->text(), Edit2->text(), TelnetCheck->isChecked()))
        return;   // the error box says why
    GroupBox1->setEnabled(false);
    BitBtn4->setEnabled(false);
    Button8->setText(kCaptionCancelConnect);
    TTDisp->setFocus();
}

// Only the user's stop gives the client list button back, and it logs what the status shows:
// the session's end, or the countdown until now.
void TMainForm::stopClient()
{
    Client->stop();
    BitBtn4->setEnabled(true);
    AppendLogLine(SB1->panelText(0));
}

void TMainForm::TelnetCheckClick()
{
    if (TelnetCheck->isChecked())
        Edit2->setText(QStringLiteral("23"));
}

void TMainForm::showClientStatus(const QString &text, bool logged)
{
    if (logged)
        ReportStatus(text);
    else
        SB1->setPanelText(0, text);
}

void TMainForm::showClientConnected()
{
    if (!HexDisplay.isOn())   // with the hex dump on, the data handler shows the session from its first byte
        BindTerminal(ApdWinsockPort1);
    GroupBox1->setEnabled(false);
    TTDisp->setCursorRow(TerminalView::kLastRow);
    BitBtn2Click();
    Button8->setText(kCaptionDisconnect);
}

void TMainForm::showClientIdle()
{
    GroupBox1->setEnabled(true);
    Button8->setText(kCaptionStartConnect);
}

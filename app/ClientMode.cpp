// Client mode in the window: the group's button and option start and stop the client
// connection (client/ClientConnection), and the window shows what it reports.
#include "app/MainWindow.h"
#include "app/CaptureButtons.h"
#include "app/StatusBar.h"
#include "app/TerminalRouting.h"
#include "client/ClientConnection.h"
#include "components/NetPort.h"
#include "termview/TerminalView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

void TMainForm::Button8Click()
{
    Button8->text() == kCaptionStartConnect ? startClient() : stopClient();
}

void TMainForm::startClient()
{
    TTDisp->clearAll();
    terminalRouting->resetHexDisplay();
    terminalRouting->BindTerminal(nullptr);   // the share connection's bytes are the hand-off, not for display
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
    if (!terminalRouting->hexDisplay().isOn())   // with the hex dump on, the data handler shows the session from its first byte
        terminalRouting->BindTerminal(ApdWinsockPort1);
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

// Serial-port server mode: start and stop the sharing of one serial port. The sharing engine
// does the sharing; this window starts it, stops it and shows what it reports.
#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "components/ComPort.h"
#include "server/SharingEngine.h"
#include "termview/TerminalView.h"
#include "windows/Conversion.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

void TMainForm::Button1Click()
{
    Button1->text() == kCaptionStartShare ? startSerialSharing() : stopSerialSharing();
}

void TMainForm::startSerialSharing()
{
    TTDisp->clearAll();
    BitBtn4->setEnabled(true);
    TTDisp->setCursorRow(TerminalView::kRows);
    TTDisp->scrollToBottom();
    Engine->setSource(ApdComPort1);   // clients get each block before the terminal shows it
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
    if (!Engine->openSharePort(Edit1->text())) {
        ShowError(Engine->errorString());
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
    Engine->endAllSessions(SharingEngine::Order::LastSlotFirst);
    Engine->closeSharePort();
    ApdComPort1->close();
    Engine->setSource(nullptr);
    ReportStatus(QStringLiteral("停止串口") + ComboBox1->currentText() + QStringLiteral("共享"));
    GroupBox1->setEnabled(true);
    Button1->setText(kCaptionStartShare);
}

// The device went away (a USB adapter pulled): say so and, when sharing, stop as the button does.
void TMainForm::ApdComPort1DeviceLost()
{
    ReportStatus(QStringLiteral("串口") + ComboBox1->currentText() + QStringLiteral("已断开!"));
    if (Button1->text() != kCaptionStartShare)
        stopSerialSharing();
}

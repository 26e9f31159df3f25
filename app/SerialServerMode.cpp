// Serial-port server mode: start and stop the sharing of one serial port. The sharing engine
// does the sharing; this window starts it, stops it and shows what it reports.
#include "app/MainWindow.h"
#include "app/CaptureButtons.h"
#include "app/StatusBar.h"
#include "app/TerminalRouting.h"
#include "components/ComPort.h"
#include "server/SharingHost.h"
#include "termview/TerminalView.h"
#include "windows/Conversion.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <optional>

// The caption serves as the running state. It changes to the stop caption at the very end of a
// successful start, so after a failed one the next click tries again.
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
    Sharing->setSource(SharingHost::Source::SerialPort);
    terminalRouting->BindTerminal(ApdComPort1);
    const int comNumber = ComboBox1->currentIndex() + 1;
    // The number is read from the widget first and captured by value, so the code run on the
    // engine touches no widget.
    Sharing->run([comNumber](SharingEngine &engine) { engine.serialPort()->setComNumber(comNumber); });
    const auto baud = integerFromText(ComboBox2->currentText());
    if (!baud) {
        ShowError(notAnIntegerText(ComboBox2->currentText()));
        return;
    }
    // An empty result means the port is open; otherwise it holds the port's error text, which the
    // box shows as the detail.
    const std::optional<QString> openFailure = Sharing->run([baud](SharingEngine &engine) -> std::optional<QString> {
        ComPort *port = engine.serialPort();
        port->setBaudRate(*baud);
        if (port->open())
            return std::nullopt;
        port->close();
        return port->errorString();
    });
    if (openFailure) {
        ShowError(QStringLiteral("串口打开错误!"), QStringLiteral("错误"), *openFailure);
        return;
    }
    captureButtons->StartAutoCapture();
    SB1->setPanelText(0, QStringLiteral("开始启动") + ComboBox1->currentText() + QStringLiteral("共享"));
    if (const std::optional<QString> failure = openSharePort(Edit1->text())) {
        ShowError(*failure);
        return;
    }
    // The log line is taken from panel 0, which was filled before the share port was opened. It is
    // written after that succeeded, and panelText() returns the full text even where the panel
    // shows it cut.
    AppendLogLine(SB1->panelText(0));
    GroupBox1->setEnabled(false);
    Button1->setText(kCaptionStopShare);
    BitBtn2Click();
    TTDisp->setFocus();
}

void TMainForm::stopSerialSharing()
{
    // Sessions end first, then the share port closes, and the serial port they were sharing goes
    // last. The source is set to None after that, once the port is closed.
    Sharing->run([](SharingEngine &engine) {
        engine.endAllSessions(SharingEngine::Order::LastSlotFirst);
        engine.closeSharePort();
        engine.serialPort()->close();
    });
    Sharing->setSource(SharingHost::Source::None);
    ReportStatus(QStringLiteral("停止串口") + ComboBox1->currentText() + QStringLiteral("共享"));
    GroupBox1->setEnabled(true);
    Button1->setText(kCaptionStartShare);
}

// The device went away (a USB adapter pulled): say so and, when sharing, stop as the button does.
void TMainForm::ApdComPort1DeviceLost()
{
    // Reported before the stop, which reports a text of its own, so the loss comes first. With no
    // sharing under way this report is all that happens.
    ReportStatus(QStringLiteral("串口") + ComboBox1->currentText() + QStringLiteral("已断开!"));
    if (Button1->text() != kCaptionStartShare)
        stopSerialSharing();
}

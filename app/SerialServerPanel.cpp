/*
 * Lets the user pick a serial port, its speed and a share port, and turns button clicks into start
 * and stop calls on the sharing mode. The mode answers with signals: sharing enables the Break
 * button, lineChanged updates the speed shown, and ended returns the controls to idle. The start
 * button's caption tells the click handler which of the two to do. Settings are loaded into the
 * same fields the start reads.
 */
#include "app/SerialServerPanel.h"

#include "app/SerialPortList.h"

#include "components/ComPort.h"
#include "components/SettingsStore.h"
#include "servermode/SerialSharing.h"
#include "windows/Controls.h"
#include "windows/Conversion.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

SerialServerPanel::SerialServerPanel(SerialSharing *mode, QWidget *parent)
    : ModeGroup(parent, "GroupBox2", QStringLiteral("串口服务器模式")), m_mode(mode)
{
    Label4 = makeLabel(this, "Label4", QStringLiteral("串口选择："));
    ComboBox1 = makeControl<SerialPortList>(this, "ComboBox1");
    Label5 = makeLabel(this, "Label5", QStringLiteral("串口速率："));
    ComboBox2 = makeControl<QComboBox>(this, "ComboBox2");
    // Editable, so a speed outside the list can be typed; Button1Click() therefore has to check
    // that the text is an integer.
    ComboBox2->setEditable(true);
    ComboBox2->addItems({QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
                         QStringLiteral("19200"), QStringLiteral("9600"), QStringLiteral("2400")});
    ComboBox2->setCurrentText(SettingsStore::fallbackOf(stored::kComBaud));
    Label6 = makeLabel(this, "Label6", QStringLiteral("服务器端口："));
    Edit1 = makeEdit(this, "Edit1", SettingsStore::fallbackOf(stored::kSerPort));
    addFieldRow({Label4, ComboBox1, Label5, ComboBox2, Label6, Edit1});

    Button1 = makeButton(this, "Button1", kCaptionStartShare);
    BitBtn6 = makeToolButton(this, "BitBtn6", QStringLiteral("帮助"));
    BreakButton = makeToolButton(this, "BreakButton", QStringLiteral("向设备发送Break信号"));
    BreakButton->setText(QStringLiteral("Break"));
    BreakButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Stays disabled until the mode signals sharing, and is disabled again when it ends.
    BreakButton->setEnabled(false);
    addButtonRow(Button1, "Button2", "Button9", "ToolBar1", "ToolButton1", "ToolButton2", {BreakButton, BitBtn6});
    connect(BreakButton, &QToolButton::clicked, m_mode, &SerialSharing::sendBreak);
    connect(m_mode, &ServerMode::sharing, BreakButton, [this] { BreakButton->setEnabled(true); });
    connect(m_mode, &SerialSharing::lineChanged, ComboBox2,
            [this](qint32 baud) { ComboBox2->setCurrentText(QString::number(baud)); });

    connect(Button1, &QPushButton::clicked, this, &SerialServerPanel::Button1Click);
    startOnEnter({Edit1, ComboBox2, ComboBox1}, Button1, kCaptionStartShare);
    // The controls return to idle here and not in Button1Click(), so a sharing that ends by itself
    // leaves them in the same state as one stopped by the button.
    connect(m_mode, &ServerMode::ended, this, [this] {
        Button1->setText(kCaptionStartShare);
        BreakButton->setEnabled(false);
        emit busy(false);
    });
}

QString SerialServerPanel::portName() const
{
    return ComboBox1->label();
}

QString SerialServerPanel::runningTitle() const
{
    // Both values go into one arg() call, which fills the places in a single pass: a "%2" inside a
    // device path stays as it is.
    return QStringLiteral("%1，共享端口%2").arg(portName(), Edit1->text().trimmed());
}

void SerialServerPanel::Button1Click()
{
    if (Button1->text() != kCaptionStartShare) {
        m_mode->stop();
        return;
    }
    // Emitted before the speed is checked, so listeners also hear of starts that then fail.
    // busy(true) follows only a successful start.
    emit starting();
    const auto baud = integerFromText(ComboBox2->currentText());
    if (!baud) {
        emit failed(notAnIntegerText(ComboBox2->currentText()));
        return;
    }
    // The framing is what the settings dialog last gave the port.
    if (!m_mode->start({ComboBox1->comNumber(), ComboBox1->devicePath(), portName(), *baud, std::nullopt, Edit1->text()}))
        return;   // the mode has said why
    Button1->setText(kCaptionStopShare);
    emit busy(true);
}

// A value missing from the store leaves its field alone. The number is stored counting from 0, so
// COM3 is kept as 2. The device is applied after the number, so a stored path wins over it.
void SerialServerPanel::loadFields(SettingsStore &store)
{
    if (const auto index = store.readValue(stored::kComNum))
        ComboBox1->chooseCom(*index + ComPort::kFirstComNumber);
    if (const auto device = store.readValue(stored::kComDevice); device && !device->isEmpty())
        ComboBox1->chooseDevice(*device);
    if (const auto baud = store.readValue(stored::kComBaud))
        ComboBox2->setCurrentText(*baud);
    loadField(store, stored::kSerPort, Edit1);
}

void SerialServerPanel::saveFields(SettingsStore &store) const
{
    // For a device chosen by path the number is not written, and the stored one stays.
    if (ComboBox1->comNumber() != 0)
        store.writeValue(stored::kComNum, ComboBox1->comNumber() - ComPort::kFirstComNumber);
    // Written for COM ports too, as an empty string. Otherwise a path saved earlier would override
    // the COM number at the next load.
    store.writeValue(stored::kComDevice, ComboBox1->devicePath());
    store.writeValue(stored::kComBaud, ComboBox2->currentText());
    store.writeValue(stored::kSerPort, Edit1->text());
}

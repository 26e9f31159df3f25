#pragma once
// Serial-port server mode's group: the COM port, its speed and the share port, and the button
// that starts and stops the sharing (servermode/SerialSharing).
#include "app/ModeGroup.h"

class QComboBox;
class QLabel;
class SerialSharing;
class SerialPortList;

class SerialServerPanel : public ModeGroup {
    Q_OBJECT
public:
    SerialServerPanel(SerialSharing *mode, QWidget *parent);

    QToolButton *helpButton() const { return BitBtn6; }
    // "COM3": the port as the status texts name it.
    QString portName() const;

    void loadFields(SettingsStore &store) override;
    void saveFields(SettingsStore &store) const override;
    void keyWithPortClosed() override {}
    QString runningTitle() const override;

private:
    void Button1Click();

    SerialSharing *m_mode;
    QLabel *Label4;
    SerialPortList *ComboBox1;
    QLabel *Label5;
    QComboBox *ComboBox2;
    QLabel *Label6;
    QLineEdit *Edit1;
    QPushButton *Button1;
    QToolButton *BitBtn6;
    QToolButton *BreakButton;   // a break to the device while sharing
};

#pragma once
// Telnet server mode's group: the telnet host and port, the share port, and the button that
// starts and stops the sharing of the link (servermode/TelnetSharing).
#include "app/ModeGroup.h"

class QLabel;
class TelnetSharing;

class TelnetServerPanel : public ModeGroup {
    Q_OBJECT
public:
    TelnetServerPanel(TelnetSharing *mode, QWidget *parent);

    QToolButton *helpButton() const { return BitBtn7; }

    void loadFields(SettingsStore &store) override;
    void saveFields(SettingsStore &store) const override;
    // Starts sharing, or stops an attempt whose link was refused, as the button does.
    void keyWithPortClosed() override;
    QString runningTitle() const override;

private:
    void Button6Click();

    TelnetSharing *m_mode;
    QLabel *Label8;
    QLineEdit *Edit5;
    QLabel *Label10;
    QLineEdit *Edit6;
    QLabel *Label11;
    QLineEdit *Edit4;
    QPushButton *Button6;
    QToolButton *BitBtn7;
};

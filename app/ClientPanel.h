#pragma once
// Client mode's group: the server's address and port, the telnet option, the button that
// starts, cancels and ends the connection (client/ClientConnection), and the HEX tool.
#include "app/ModeGroup.h"

class ClientConnection;
class QCheckBox;
class QLabel;

class ClientPanel : public ModeGroup {
    Q_OBJECT
public:
    ClientPanel(ClientConnection *client, QWidget *parent);

    QToolButton *hexButton() const { return ToolButton10; }

    void loadFields(SettingsStore &store) override;
    void saveFields(SettingsStore &store) const override;
    // Starts a connection, never cancels one that is between the hand-off and its session.
    void keyWithPortClosed() override;
    QString runningTitle() const override;

signals:
    // The user ended the attempt or the session.
    void stoppedByUser();

private:
    void Button8Click();
    void TelnetCheckClick();

    ClientConnection *m_client;
    QLabel *Label7;
    QLineEdit *Edit3;
    QLabel *Label9;
    QLineEdit *Edit2;
    QCheckBox *TelnetCheck;
    QPushButton *Button8;
    QToolButton *ToolButton10;
};

#pragma once
// The configuration panel above the terminal: the mode selector, the three modes' groups in one
// place (only the checked mode's shows), and the panel's own buttons (hide the panel, show or
// hide the client list, minimise), with the help button in the window's top right corner. It
// hides itself to a small button that brings it back.
#include <QWidget>

class ClientPanel;
class ModeGroup;
class QGroupBox;
class QRadioButton;
class QToolButton;
class SerialServerPanel;
class TelnetServerPanel;

class ConfigurationPanel : public QWidget {
    Q_OBJECT
public:
    // RadioButton2, the client, is second here and in the code, third on screen.
    enum class Mode { SerialServer, Client, TelnetServer };

    // The groups become the panel's children.
    ConfigurationPanel(SerialServerPanel *serial, ClientPanel *client, TelnetServerPanel *telnet, QWidget *parent);

    Mode checkedMode() const;
    ModeGroup *groupOf(Mode mode) const;
    // The mode cannot be changed while one runs.
    void lockModeSelector(bool locked);

    // Hides everything but the small button that shows the panel again, and back.
    void BitBtn2Click();
    void BitBtn1Click();
    // The buttons kept at the window's top edge, placed for its width.
    void placeCornerButtons(int windowWidth);

    // The buttons the window wires: the client list's pair, minimise, help.
    QToolButton *showClientListButton() const { return BitBtn4; }
    QToolButton *hideClientListButton() const { return BitBtn5; }
    QToolButton *minimiseButton() const { return BitBtn3; }
    QToolButton *helpButton() const { return TitleBarHelpBtn; }

signals:
    // The checked mode changed; the panel's height changed as it hid or showed itself.
    void modeChanged();
    void heightChanged();

private:
    void buildModeSelector();
    void buildButtons();
    void showGroupOf(Mode mode);

    QGroupBox *GroupBox1 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QRadioButton *RadioButton3 = nullptr;
    SerialServerPanel *m_serial;
    ClientPanel *m_client;
    TelnetServerPanel *m_telnet;
    QWidget *Panel2 = nullptr;
    QToolButton *BitBtn1 = nullptr;
    QToolButton *BitBtn2 = nullptr;
    QToolButton *BitBtn3 = nullptr;
    QToolButton *BitBtn4 = nullptr;
    QToolButton *BitBtn5 = nullptr;
    QToolButton *TitleBarHelpBtn = nullptr;
};

#pragma once
// The main window: the mode selector and the three mode groups, the terminal, the event log,
// the send window and the status bar. It composes the objects that own each behaviour (the
// server modes' lives, the client connection, the capture, the terminal's routing and
// controls, the mode groups) and shows what they report; each control has its object name, by
// which tests and the other windows' code find it.

#include "app/ConfigurationPanel.h"

#include <QIcon>
#include <QMainWindow>
#include <QStringList>

#include <initializer_list>

struct AccessTexts;
class CaptureButtons;
class Channel;
class ClientConnection;
class ClientPanel;
class EventLog;
class ModeGroup;
class NotificationIcon;
class QTimer;
class QToolButton;
class SendWindow;
class SerialServerPanel;
class SerialSharing;
class ServerMode;
class SessionCapture;
class SettingsStore;
class SharingHost;
class SplitterBar;
class StatusBar;
class TelnetServerPanel;
class TelnetSharing;
class TerminalControls;
class TerminalRouting;
class TerminalView;
class TAboutForm;
class TForm1;
class TForm2;
class TConfigForm;
struct ChosenLook;
struct DialogSettings;
struct ProgramState;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(ProgramState &state, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The other windows, known once they have all been created; the settings dialog's share
    // of the stored settings is read here.
    void setWindows(TAboutForm *about, TForm2 *clientList, TConfigForm *config, TForm1 *greeting);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // The port each mode works on: the serial port, the client connection or the telnet link.
    using Mode = ConfigurationPanel::Mode;
    Channel *portOfMode(Mode mode) const;
    Channel *portOfCheckedMode() const;

    // Status panel 0 and the event log.
    void ReportStatus(const QString &text);
    void AppendLogLine(const QString &message);
    void ShowError(const QString &text, const QString &detail = QString());

    // Building.
    void buildConfigurationPanel();
    void buildStatusBar();
    void keepKeyboardOnTerminal();

    // The modes: what each group and mode object reports reaches the status, the log, the
    // terminal and the mode selector.
    void wireModeGroup(ModeGroup *group);
    void wireServerMode(ServerMode *mode, ModeGroup *group, Channel *port);
    void wireClient();
    void wireSharing();
    void readyTerminalForServer(Channel *port);
    void logStraightPorts();
    void readyTerminalForClient();
    void showClientConnected();
    void showClientStatus(const QString &text, bool logged);

    // The client list, the log panel and send window, the status bar, the clock, the window.
    void BitBtn4Click();
    void BitBtn5Click();
    void ToolButton1Click();
    void ToolButton2Click();
    void SB1Resize();
    void showTitle();
    void Timer1Timer();
    void FormCreate();
    void FormResize();
    void FormClose();
    void DockClientList();

    // The terminal: its own controls (app/TerminalControls), which port it is bound to
    // (app/TerminalRouting); a key typed while the mode's port is closed starts the mode.
    void wireTerminal();
    void startModeOnKey();
    Channel *portAfterHexDisplay() const;
    // The window's first size, and its growth when the terminal's font needs more room:
    // the terminal's whole screen, as far as the screen allows.
    void fitWindowToTerminal();

    void wireCapture();
    void wireSendWindow();
    QList<QToolButton *> sendButtons() const;
    QList<QToolButton *> logButtons() const;

    // Stored settings (MainSettings.cpp): the window's share, read at creation and written at
    // close; the settings dialog's, read when it joins and applied and stored when confirmed.
    void LoadSettings();
    void SaveSettings();
    void loadAccess(SettingsStore &store);
    void putAccessInForce(const AccessTexts &typed);
    void wireSettingsDialog();
    void loadDialogSettings();
    void applyChosenLook(const ChosenLook &look);
    void applyDialogSettings(const DialogSettings &settings, const ChosenLook &look);

    ProgramState &m_state;
    QString m_titleMode;      // the port of the mode that runs, for the title
    QString m_titleCapture;   // the capture file's name, for the title
    TAboutForm *AboutForm = nullptr;
    TForm2 *Form2 = nullptr;
    TConfigForm *ConfigForm = nullptr;
    TForm1 *Form1 = nullptr;
    QStringList m_rejectedSettings;   // stored values that were malformed and skipped

    // The behaviour objects: the sharing engine on its own thread and the two server modes'
    // lives over it, the client connection, the capture of what the terminal receives.
    SharingHost *Sharing = nullptr;
    SerialSharing *m_serialSharing = nullptr;
    TelnetSharing *m_telnetSharing = nullptr;
    ClientConnection *Client = nullptr;
    Channel *ApdComPort1 = nullptr;
    Channel *TelnetPort = nullptr;
    Channel *ApdWinsockPort1 = nullptr;   // the client connection's port
    SessionCapture *TerminalCapture = nullptr;
    CaptureButtons *m_captureButtons = nullptr;
    TerminalRouting *m_terminalRouting = nullptr;
    TerminalControls *m_terminalControls = nullptr;

    // The configuration panel: the mode selector, the mode groups, the panel's own buttons.
    ConfigurationPanel *m_panel = nullptr;
    SerialServerPanel *m_serialGroup = nullptr;
    ClientPanel *m_clientGroup = nullptr;
    TelnetServerPanel *m_telnetGroup = nullptr;
    // Terminal, log, send window, status bar.
    SplitterBar *Splitter1 = nullptr;
    TerminalView *TTDisp = nullptr;
    SplitterBar *Splitter2 = nullptr;
    EventLog *m_log = nullptr;
    SendWindow *SendConfig = nullptr;
    StatusBar *SB1 = nullptr;
    QTimer *Timer1 = nullptr;
    NotificationIcon *m_trayIcon = nullptr;
    QIcon m_logHiddenImage;
    QIcon m_logShownImage;
    QIcon m_sendHiddenImage;
    QIcon m_sendShownImage;
    bool m_closing = false;
    bool m_placed = false;   // the window has had its first size and place
};

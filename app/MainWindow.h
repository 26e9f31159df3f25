#pragma once
// The main window: mode selector and the three mode groups, the terminal, the event log,
// the send window and the status bar. It composes the objects that own each behaviour and shows
// what they report; its own handlers are in app/, a file for each mode and concern.

#include <QAbstractSocket>
#include <QIcon>
#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>

#include <initializer_list>
#include <memory>
#include <optional>

class CaptureButtons;
class Channel;
class ClientConnection;
class HostedPort;
class NetPort;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class SendWindow;
class SessionCapture;
class QToolBar;
class QToolButton;
class SharingHost;
class SplitterBar;
class StatusBar;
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
    // Captions that decide what a toggle button does next.
    static inline const QString kCaptionStartShare = QStringLiteral("开始共享");
    static inline const QString kCaptionStartConnect = QStringLiteral("开始连接");
    static inline const QString kCaptionStopShare = QStringLiteral("停止共享");
    static inline const QString kCaptionDisconnect = QStringLiteral("断开");
    static inline const QString kCaptionCancelConnect = QStringLiteral("取消连接");
    // Ticks of the one-second timer the telnet link's attempt may take.
    static constexpr qint32 kAttemptTicks = 10;

    explicit TMainForm(ProgramState &state, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The other windows, known once they have all been created.
    void setWindows(TAboutForm *about, TForm2 *clientList, TConfigForm *config, TForm1 *greeting);
    TAboutForm *AboutForm = nullptr;
    TForm2 *Form2 = nullptr;
    TConfigForm *ConfigForm = nullptr;
    TForm1 *Form1 = nullptr;

    // Status panel 0 and the event log.
    void ReportStatus(const QString &text);
    void AppendLogLine(const QString &message);
    // Names of stored settings that were malformed and skipped at start-up.
    QStringList RejectedSettings;

    // What the window is made of and works with: the behaviour objects it composes (the
    // sharing engine on its own thread, the client connection, the capture) and the ports as
    // this thread sees them.
    SharingHost *Sharing = nullptr;
    HostedPort *ApdComPort1 = nullptr;
    HostedPort *TelnetPort = nullptr;
    ClientConnection *Client = nullptr;
    NetPort *ApdWinsockPort1 = nullptr;   // the client connection's port
    SessionCapture *TerminalCapture = nullptr;
    int ClientNum() const;

    // Which port the terminal shows and types into, and the hex display.
    TerminalRouting *terminalRouting = nullptr;
    // The terminal's context menu, keys, wheel and cursor guard.
    TerminalControls *terminalControls = nullptr;

    // The telnet link's attempt, counted down by the one-second timer.
    bool Connecting = false;
    qint32 ConnCountdown = 0;

    // Handlers that tests and the program drive as the timers and menus do.
    void Timer1Timer();
    bool SetTrayIcon(bool add);
    void TrayIconMessage(QSystemTrayIcon::ActivationReason reason);

    // Configuration panel.
    QWidget *Panel1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QRadioButton *RadioButton3 = nullptr;
    // Serial-port server group.
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label4 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QLabel *Label5 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button9 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *ToolButton1 = nullptr;
    QToolButton *ToolButton2 = nullptr;
    QToolButton *BitBtn6 = nullptr;
    // Client group.
    QGroupBox *GroupBox3 = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLabel *Label9 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QCheckBox *TelnetCheck = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button3 = nullptr;
    QToolBar *ToolBar2 = nullptr;
    QToolButton *ToolButton6 = nullptr;
    QToolButton *ToolButton8 = nullptr;
    QToolButton *ToolButton10 = nullptr;
    // Telnet server group.
    QGroupBox *GroupBox5 = nullptr;
    QLabel *Label8 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLabel *Label10 = nullptr;
    QLineEdit *Edit6 = nullptr;
    QLabel *Label11 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button7 = nullptr;
    QToolBar *ToolBar3 = nullptr;
    QToolButton *ToolButton3 = nullptr;
    QToolButton *ToolButton11 = nullptr;
    QToolButton *BitBtn7 = nullptr;
    // Panel buttons and the help button by the title.
    QToolButton *BitBtn1 = nullptr;
    QWidget *Panel2 = nullptr;
    QToolButton *BitBtn2 = nullptr;
    QToolButton *BitBtn3 = nullptr;
    QToolButton *BitBtn4 = nullptr;
    QToolButton *BitBtn5 = nullptr;
    QToolButton *TitleBarHelpBtn = nullptr;
    // Terminal, log, send window, status bar.
    SplitterBar *Splitter1 = nullptr;
    TerminalView *TTDisp = nullptr;
    SplitterBar *Splitter2 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QPlainTextEdit *LogInfo = nullptr;
    SendWindow *SendConfig = nullptr;
    StatusBar *SB1 = nullptr;
    QTimer *Timer1 = nullptr;
    QSystemTrayIcon *TrayIcon = nullptr;
    // The send tool's buttons' icons, as the send window is hidden or shown.
    QIcon SendHiddenImage;
    QIcon SendShownImage;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // An error box owned by this window that does not hold up the event loop.
    void ShowError(const QString &text, const QString &caption = QStringLiteral("Varnex"),
                   const QString &detail = QString());

    // Handlers of the configuration panel and the window (MainWindow.cpp).
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn5Click();
    void BitBtn6Click();
    void Button9Click();
    void suiForm1TitleBarHelpBtnClick();
    void ToolButton2Click();
    void SB1Resize();

    // The checked mode, and the port it works on: the serial port, the client connection or
    // the telnet link. RadioButton2, the client, is second here and in the code, third on
    // screen.
    enum class Mode { SerialServer, Client, TelnetServer };
    Mode checkedMode() const;
    Channel *portOfMode(Mode mode) const;
    Channel *portOfCheckedMode() const { return portOfMode(checkedMode()); }

    // Serial server mode (SerialServerMode.cpp).
    void Button1Click();
    void startSerialSharing();
    void stopSerialSharing();
    void ApdComPort1DeviceLost();
    // Opens the engine's share port; why not, when it cannot.
    std::optional<QString> openSharePort(const QString &portText);
    void wireSharing();

    // Telnet server mode (TelnetServerMode.cpp).
    void Button6Click();
    void startTelnetSharing();
    void stopTelnetSharing();
    void closeTelnetSharing();
    void returnTelnetSharingToIdle();
    void TelnetPortWsConnect();
    void TelnetPortWsDisconnect();
    void TelnetPortAttemptFailed(QAbstractSocket::SocketError error, const QString &text);
    void countDownTelnetLink();

    // Client mode (ClientMode.cpp): the connection, its attempt and hand-off are the Client
    // object's; the window starts and stops it and shows what it reports.
    void Button8Click();
    void TelnetCheckClick();
    void wireClient();
    void startClient();
    void stopClient();
    void showClientStatus(const QString &text, bool logged);
    void showClientConnected();
    void showClientIdle();

    // Capture of what the terminal receives: its buttons and dialog are the CaptureButtons'.
    void wireCapture();
    CaptureButtons *captureButtons = nullptr;

    // The terminal: its own controls (app/TerminalControls), which port it is bound to
    // (app/TerminalRouting); a key typed while the mode is idle starts it.
    void wireTerminal();
    void startModeOnKey();
    // The port the terminal shows when the hex dump is switched off.
    Channel *portAfterHexDisplay() const;
    // The window's first size, and its growth when the terminal's font needs more room:
    // the terminal's whole screen, as far as the screen allows.
    void fitWindowToTerminal();

    // The send window (app/SendWindow) and the buttons that show and hide it.
    void wireSendWindow();
    void ToolButton1Click();

    struct NamedButton {
        const char *name;
        QToolButton **button;
    };
    QToolBar *makeSendAndLogBar(QWidget *parent, const char *name, NamedButton send, NamedButton log);

    void buildConfigurationPanel();
    void buildModeSelector();
    void buildSerialServerGroup();
    void buildClientGroup();
    void buildTelnetServerGroup();
    void buildPanelButtons();
    void buildLogPanel();
    void buildStatusBar();
    void wireEvents();
    void keepKeyboardOnTerminal();
    void startOnEnter(std::initializer_list<QWidget *> fields, QPushButton *start, const QString &startCaption);

    void FormCreate();
    void FormResize();
    void FormClose();
    void LoadSettings();
    void SaveSettings();
    // The settings dialog's values: read when it joins, applied and stored when it is confirmed.
    void wireSettingsDialog();
    void loadDialogSettings();
    void applyChosenLook(const ChosenLook &look);
    void applyDialogSettings(const DialogSettings &settings, const ChosenLook &look);
    void DockClientList();
    void showModeGroup(QGroupBox *group);
    QList<QToolButton *> logButtons() const;


    ProgramState &m_state;
    QIcon m_logHiddenImage;
    QIcon m_logShownImage;
    bool m_closing = false;
    bool m_placed = false;   // the window has had its first size and place
};

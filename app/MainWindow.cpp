#include "app/MainWindow.h"

#include "app/CaptureButtons.h"
#include "app/ClientPanel.h"
#include "app/EventLog.h"
#include "app/NotificationIcon.h"
#include "app/ProgramState.h"
#include "app/SendWindow.h"
#include "app/SerialServerPanel.h"
#include "app/SplitterBar.h"
#include "app/StatusBar.h"
#include "app/TelnetServerPanel.h"
#include "app/TerminalControls.h"
#include "app/TerminalRouting.h"
#include "client/ClientConnection.h"
#include "components/NetPort.h"
#include "components/RegionalFormat.h"
#include "components/SettingsStore.h"
#include "console/SessionCapture.h"
#include "server/SharingHost.h"
#include "servermode/SerialSharing.h"
#include "servermode/TelnetSharing.h"
#include "termview/TerminalView.h"
#include "windows/About.h"
#include "windows/ClientListForm.h"
#include "windows/Controls.h"
#include "windows/Fonts.h"
#include "windows/GreetingWindow.h"
#include "windows/SettingsDialog.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// The window as designed; it is larger where the terminal's font needs it.
constexpr QSize kDesignSize(760, 595);
// A window manager's frame around a window not yet shown, whose frame is not known yet.
constexpr QSize kAssumedFrame(16, 40);
} // namespace

TMainForm::TMainForm(ProgramState &state, QWidget *parent)
    : QMainWindow(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("MainForm"));
    showTitle();
    setFont(namedFont(kSongTi, 15));
    setMinimumWidth(130);
    setWindowIcon(QIcon(QStringLiteral(":/varnex.png")));
    m_logHiddenImage = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    m_logShownImage = style()->standardIcon(QStyle::SP_FileDialogListView);
    m_sendHiddenImage = style()->standardIcon(QStyle::SP_ArrowForward);
    m_sendShownImage = style()->standardIcon(QStyle::SP_ArrowDown);

    Sharing = new SharingHost([this] {
        SharingEngine::Settings settings;
        settings.MaxSockNum = m_state.MaxSockNum;
        settings.StartClientPort = m_state.StartClientPort;
        settings.OnlyReceive = m_state.OnlyReceive;
        settings.ReplayScreen = m_state.ReplayScreen;
        settings.SessionAcceptMs = m_state.SessionAcceptMs;
        settings.Access = m_state.access();
        return settings;
    }, this);
    Sharing->setObjectName(QStringLiteral("Sharing"));
    ApdComPort1 = Sharing->serialPort();
    ApdComPort1->setObjectName(QStringLiteral("ApdComPort1"));
    TelnetPort = Sharing->telnetLink();
    TelnetPort->setObjectName(QStringLiteral("TelnetPort"));
    // The terminal's capture outlives a mode: a mode starts it (with AutoSave on) and never ends it.
    ServerMode::Options options;
    options.waitOutRefusal = true;
    options.startCapture = [this] {
        m_captureButtons->StartAutoCapture();
        return true;   // sharing goes on without its record; the box says why
    };
    m_serialSharing = new SerialSharing(*Sharing, options, this);
    m_serialSharing->setObjectName(QStringLiteral("serialSharing"));
    m_telnetSharing = new TelnetSharing(*Sharing, options, this);
    m_telnetSharing->setObjectName(QStringLiteral("telnetSharing"));
    // The ticks are read through the state at each use: a test replaces its tick source later.
    Client = new ClientConnection([this] { return m_state.ticks(); }, this);
    Client->setObjectName(QStringLiteral("Client"));
    ApdWinsockPort1 = Client->port();
    ApdWinsockPort1->setObjectName(QStringLiteral("ApdWinsockPort1"));

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    buildConfigurationPanel();
    Splitter1 = new SplitterBar([this] { return m_panel; }, true, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    TTDisp = makeControl<TerminalView>(central, "TTDisp");
    TTDisp->setFont(namedFont(kCourier, 20));
    TTDisp->setTextColour(QColor(192, 192, 192));   // silver
    m_log = new EventLog(central);
    SendConfig = new SendWindow(central);
    Splitter2 = new SplitterBar([this] { return !m_log->isHidden() ? static_cast<QWidget *>(m_log) : SendConfig; },
                                false, central);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    column->addWidget(m_panel);
    column->addWidget(Splitter1);
    column->addWidget(TTDisp, 1);
    column->addWidget(Splitter2);
    column->addWidget(m_log);
    column->addWidget(SendConfig);
    Splitter2->hide();
    m_log->hide();
    SendConfig->hide();
    buildStatusBar();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    m_trayIcon = new NotificationIcon(this);

    wireTerminal();
    wireCapture();
    wireSharing();
    for (ModeGroup *group : std::initializer_list<ModeGroup *>{m_serialGroup, m_clientGroup, m_telnetGroup})
        wireModeGroup(group);
    wireServerMode(m_serialSharing, m_serialGroup, ApdComPort1);
    wireServerMode(m_telnetSharing, m_telnetGroup, TelnetPort);
    wireClient();
    wireSendWindow();
    connect(m_panel->minimiseButton(), &QToolButton::clicked, m_trayIcon, &NotificationIcon::hideWindow);
    connect(SB1, &StatusBar::resized, this, &TMainForm::SB1Resize);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    keepKeyboardOnTerminal();
    FormCreate();
    fitWindowToTerminal();
    Timer1->start();
}

void TMainForm::setWindows(TAboutForm *about, TForm2 *clientList, TConfigForm *config, TForm1 *greeting)
{
    AboutForm = about;
    Form2 = clientList;
    ConfigForm = config;
    Form1 = greeting;
    connect(Sharing, &SharingAccess::clientConnected, Form2, &TForm2::addClient);
    connect(Sharing, &SharingAccess::clientLoggedIn, Form2, &TForm2::setRole);
    connect(Sharing, &SharingAccess::clientRemoved, Form2, &TForm2::removeClient);
    connect(Form2, &TForm2::kickRequested, this, [this](const QString &port) {
        Sharing->run([port](SharingEngine &engine) { engine.endSessionNamed(port); });
    });
    wireSettingsDialog();
    DockClientList();
    if (!m_rejectedSettings.isEmpty())
        AppendLogLine(SettingsStore::rejectedText(m_rejectedSettings));
}

// The engine's thread reads this window's settings until the host has stopped it: the host
// goes first, while every member is still there.
TMainForm::~TMainForm()
{
    delete Sharing;
}

// --- the status text, the event log, error boxes ----------------------------------------

void TMainForm::ReportStatus(const QString &text)
{
    SB1->setPanelText(0, text);
    AppendLogLine(SB1->panelText(0));
}

void TMainForm::AppendLogLine(const QString &message)
{
    m_log->append(message);
}

void TMainForm::ShowError(const QString &text, const QString &detail)
{
    showErrorBox(this, text, QStringLiteral("Varnex"), detail);
}

// --- building the controls --------------------------------------------------------------

// A white question mark on a blue disc: reads as "help" in every style, unlike the styles'
// own help images (a red cross in some).
static QIcon questionMarkImage()
{
    QIcon icon;
    for (int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(32, 96, 200));
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
        QFont font;
        font.setBold(true);
        font.setPixelSize(side * 3 / 4);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("?"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TMainForm::buildConfigurationPanel()
{
    m_serialGroup = new SerialServerPanel(m_serialSharing, nullptr);
    m_clientGroup = new ClientPanel(Client, nullptr);
    m_telnetGroup = new TelnetServerPanel(m_telnetSharing, nullptr);
    // The images first: the panel sizes the groups to what they hold.
    for (QToolButton *b : sendButtons())
        b->setIcon(m_sendHiddenImage);
    for (QToolButton *b : logButtons())
        b->setIcon(m_logHiddenImage);
    const QIcon helpImage = questionMarkImage();
    for (QToolButton *help : {m_serialGroup->helpButton(), m_telnetGroup->helpButton()}) {
        help->setIcon(helpImage);
        connect(help, &QToolButton::clicked, this, [this] { AboutForm->exec(); });
    }
    // Room for a 16-pixel image and the frame around it, even where the row is tight.
    for (QToolButton *b : sendButtons() + logButtons()
                              + QList<QToolButton *>{m_clientGroup->hexButton(), m_serialGroup->helpButton(),
                                                     m_telnetGroup->helpButton()})
        b->setMinimumSize(24, 24);
    m_panel = new ConfigurationPanel(m_serialGroup, m_clientGroup, m_telnetGroup, centralWidget());
    connect(m_panel, &ConfigurationPanel::heightChanged, this, &TMainForm::FormResize);
    connect(m_panel->showClientListButton(), &QToolButton::clicked, this, &TMainForm::BitBtn4Click);
    connect(m_panel->hideClientListButton(), &QToolButton::clicked, this, &TMainForm::BitBtn5Click);
    connect(m_panel->helpButton(), &QToolButton::clicked, this, [this] { Form1->exec(); });
}

void TMainForm::buildStatusBar()
{
    SB1 = new StatusBar(4, this);
    SB1->setObjectName(QStringLiteral("SB1"));
    SB1->setPanelText(0, QStringLiteral("提示："));
    SB1->setPanelText(1, CaptureButtons::kNoCaptureFile);
    SB1->setPanelText(2, QStringLiteral("连接时间："));
    SB1->setPanelText(3, QStringLiteral("系统时间："));
    setStatusBar(SB1);
}

// The buttons serve the console: after a click the keyboard is the terminal's, where the next
// key belongs, never the button's, where a space would click it again (and stop the capture or
// the mode it had just started). Dialogs a button opens have closed by the time this runs.
void TMainForm::keepKeyboardOnTerminal()
{
    for (QAbstractButton *button : m_panel->findChildren<QAbstractButton *>()) {
        if (!qobject_cast<QPushButton *>(button) && !qobject_cast<QToolButton *>(button))
            continue;
        button->setFocusPolicy(Qt::TabFocus);   // reachable with Tab, not taken by a click
        connect(button, &QAbstractButton::clicked, TTDisp, [this] { TTDisp->setFocus(Qt::OtherFocusReason); });
    }
}

// --- the modes ----------------------------------------------------------------------------------

// What every mode group shares: its tools, and the mode selector locked while the mode runs.
void TMainForm::wireModeGroup(ModeGroup *group)
{
    connect(group->settingsButton(), &QPushButton::clicked, this, [this] {
        ConfigForm->exec();
        TTDisp->setFocus();
    });
    connect(group->sendButton(), &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    connect(group->logButton(), &QToolButton::clicked, this, &TMainForm::ToolButton2Click);
    connect(group, &ModeGroup::failed, this, [this](const QString &text) { ShowError(text); });
    connect(group, &ModeGroup::busy, this, [this, group](bool running) {
        m_titleMode = running ? group->runningTitle() : QString();
        showTitle();
        m_panel->lockModeSelector(running);
        if (running)
            TTDisp->setFocus();
    });
}

void TMainForm::wireServerMode(ServerMode *mode, ModeGroup *group, Channel *port)
{
    connect(group, &ModeGroup::starting, this, [this, port] { readyTerminalForServer(port); });
    connect(mode, &ServerMode::shown, this, [this](const QString &text) { SB1->setPanelText(0, text); });
    connect(mode, &ServerMode::reported, this, &TMainForm::ReportStatus);
    connect(mode, &ServerMode::logged, this, &TMainForm::AppendLogLine);
    connect(mode, &ServerMode::failed, this, [this](const QString &summary, const QString &reason) {
        showErrorBox(this, summary, QStringLiteral("错误"), reason);
    });
    connect(mode, &ServerMode::sharing, m_panel, &ConfigurationPanel::BitBtn2Click);   // room for the terminal
    connect(mode, &ServerMode::sharing, this, &TMainForm::logStraightPorts);
}

// Where clients may join besides the share port, once it listens.
void TMainForm::logStraightPorts()
{
    const auto [direct, raw] = Sharing->run([](SharingEngine &engine) {
        return std::pair(engine.directPortNumber(), engine.rawPortNumber());
    });
    if (direct)
        AppendLogLine(QStringLiteral("直连端口%1：telnet客户端可以直接连接").arg(direct));
    if (raw)
        AppendLogLine(QStringLiteral("原始端口%1：不用telnet协议%2").arg(raw).arg(
            m_state.TypedAccess.rawWatchers ? QStringLiteral("，客户端只看") : QString()));
}

// A server mode's terminal: cleared, at its bottom row, showing the mode's port.
void TMainForm::readyTerminalForServer(Channel *port)
{
    TTDisp->clearAll();
    TTDisp->setAnswering(true);
    m_panel->showClientListButton()->setEnabled(true);
    TTDisp->setCursorRow(TerminalView::kRows);
    TTDisp->scrollToBottom();
    m_terminalRouting->BindTerminal(port);
}

// Before the session is up, the client's connection carries the hand-off, which is not for
// display: the terminal is bound once the session is established.
void TMainForm::readyTerminalForClient()
{
    SB1->setPanelText(2, QStringLiteral("连接时间："));   // the last session's time is not this attempt's
    TTDisp->clearAll();
    m_terminalRouting->resetHexDisplay();
    m_terminalRouting->BindTerminal(nullptr);
    TTDisp->setCursorRow(TerminalView::kLastRow);
    TTDisp->scrollPages(1);
    m_captureButtons->StartAutoCapture();
}

// What the client connection reports reaches the status bar, the terminal and the group's button.
void TMainForm::wireClient()
{
    connect(m_clientGroup, &ModeGroup::starting, this, &TMainForm::readyTerminalForClient);
    connect(m_clientGroup, &ModeGroup::busy, this, [this](bool running) {
        if (running)
            m_panel->showClientListButton()->setEnabled(false);
    });
    // Only the user's stop gives the client list button back, and it logs what the status
    // shows: the session's end, or the countdown until now.
    connect(m_clientGroup, &ClientPanel::stoppedByUser, this, [this] {
        m_panel->showClientListButton()->setEnabled(true);
        AppendLogLine(SB1->panelText(0));
    });
    connect(Client, &ClientConnection::status, this, &TMainForm::showClientStatus);
    connect(Client, &ClientConnection::connected, this, &TMainForm::showClientConnected);
    connect(Client, &ClientConnection::sessionData, m_terminalRouting, &TerminalRouting::showClientData);
    connect(Client, &ClientConnection::connectionTime, this,
            [this](const QString &text) { SB1->setPanelText(2, text); });
    connect(Client, &ClientConnection::error, this, [this](const QString &text) { ShowError(text); });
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
    if (!m_terminalRouting->hexDisplay().isOn())   // with the hex dump on, the data handler shows the session from its first byte
        m_terminalRouting->BindTerminal(ApdWinsockPort1);
    // One answer to each query: a shared console's own terminal gives it.
    TTDisp->setAnswering(!Client->watchesASharedConsole());
    m_panel->lockModeSelector(true);
    TTDisp->setCursorRow(TerminalView::kLastRow);
    m_panel->BitBtn2Click();
}

// What the engine reports itself reaches the status text, the event log and, for errors, a
// message box; the client list keeps its rows from the same reports.
void TMainForm::wireSharing()
{
    connect(Sharing, &SharingAccess::status, this, &TMainForm::ReportStatus);
    connect(Sharing, &SharingAccess::failed, this, [this](const QString &text) { ShowError(text); });
}

// --- mode selection and the configuration panel ------------------------------------------

Channel *TMainForm::portOfMode(Mode mode) const
{
    switch (mode) {
    case Mode::SerialServer: return ApdComPort1;
    case Mode::Client: return ApdWinsockPort1;
    case Mode::TelnetServer: return TelnetPort;
    }
    return nullptr;
}

Channel *TMainForm::portOfCheckedMode() const
{
    return portOfMode(m_panel->checkedMode());
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMainForm::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    DockClientList();
}

void TMainForm::FormResize()
{
    m_panel->placeCornerButtons(width());
    DockClientList();
}

// The program, the port of the mode that runs, and the capture file.
void TMainForm::showTitle()
{
    QString title = QStringLiteral("Varnex V1.1版");
    if (!m_titleMode.isEmpty())
        title += QStringLiteral(" [%1]").arg(m_titleMode);
    if (!m_titleCapture.isEmpty())
        title += QStringLiteral("--") + m_titleCapture;
    setWindowTitle(title);
}

// The status text, where the client count shows, takes the room the other panels leave: they
// are as wide as their texts, the capture file's at most a fifth of the bar.
void TMainForm::SB1Resize()
{
    SB1->setPanelWidth(1, std::min(SB1->widthToShow(SB1->panelText(1)), SB1->width() / 5));
    SB1->setPanelWidth(2, SB1->widthToShow(QStringLiteral("连接时间：00:00:00")));
    SB1->setPanelWidth(3, SB1->widthToShow(QStringLiteral("系统时间：00:00:00")));
}

// The one-second tick: the clock, and the client connection's countdown and connection time.
void TMainForm::Timer1Timer()
{
    SB1->setPanelText(3, QStringLiteral("系统时间：") + longTimeText(QTime::currentTime()));
    if (m_panel->checkedMode() == Mode::Client)
        Client->tick();
}

// --- the log panel and the send window ------------------------------------------------------

QList<QToolButton *> TMainForm::sendButtons() const
{
    return {m_serialGroup->sendButton(), m_clientGroup->sendButton(), m_telnetGroup->sendButton()};
}

QList<QToolButton *> TMainForm::logButtons() const
{
    return {m_serialGroup->logButton(), m_clientGroup->logButton(), m_telnetGroup->logButton()};
}

void TMainForm::ToolButton2Click()
{
    const bool show = m_log->isHidden();
    if (show) {
        m_log->show();
        Splitter2->show();
    } else {
        Splitter2->hide();   // also when the send window stays: it shows the bar again itself
        m_log->hide();
    }
    for (QToolButton *b : logButtons())
        b->setIcon(show ? m_logShownImage : m_logHiddenImage);
}

void TMainForm::wireSendWindow()
{
    SendConfig->setChannel(portOfCheckedMode());
    connect(m_panel, &ConfigurationPanel::modeChanged, this, [this] { SendConfig->setChannel(portOfCheckedMode()); });
    connect(SendConfig, &SendWindow::stopReported, this, &TMainForm::ReportStatus);
    connect(SendConfig, &SendWindow::failed, this,
            [this](const QString &text, const QString &caption, const QString &detail) {
                showErrorBox(this, text, caption, detail);
            });
}

void TMainForm::ToolButton1Click()
{
    const bool show = SendConfig->isHidden();
    SendConfig->setVisible(show);
    Splitter2->setVisible(show);   // the bar is shared with the log panel
    for (QToolButton *b : sendButtons())
        b->setIcon(show ? m_sendShownImage : m_sendHiddenImage);
}

// The capture records what the terminal is fed; its buttons report to the event log, the
// status bar and the error box.
void TMainForm::wireCapture()
{
    TerminalCapture = new SessionCapture(this);
    TerminalCapture->setObjectName(QStringLiteral("TerminalCapture"));
    connect(TTDisp, &TerminalView::fed, TerminalCapture, &SessionCapture::record);
    m_captureButtons = new CaptureButtons(this, m_state, TerminalCapture,
                                          {m_serialGroup->captureButton(), m_clientGroup->captureButton(),
                                           m_telnetGroup->captureButton()});
    connect(m_captureButtons, &CaptureButtons::logLine, this, &TMainForm::AppendLogLine);
    connect(m_captureButtons, &CaptureButtons::captureNamed, this, [this](const QString &name) {
        m_titleCapture = name;
        showTitle();
    });
    connect(m_captureButtons, &CaptureButtons::fileShown, this, [this](const QString &text) {
        SB1->setPanelText(1, text);
        SB1Resize();
    });
    connect(m_captureButtons, &CaptureButtons::failed, this, &TMainForm::ShowError);
}

// --- creation -----------------------------------------------------------------------------

void TMainForm::FormCreate()
{
    m_state.MaxSockNum = stored::kMaxSockNum.fallback;
    m_state.StartClientPort = stored::kStartClientPort.fallback;
    m_state.OnlyReceive = stored::kOnlyReceive.fallback;
    m_state.AutoSave = stored::kAutoSave.fallback;
    m_state.RndFlag = stored::kRndFlag.fallback;
    TTDisp->setKeyMap(vt::vt100Key);   // MyVT100KeyMap
    LoadSettings();
    TTDisp->clearAll();
    m_terminalControls->cursorGuard.reset(1);
    // US ASCII, so that "Router#" shows and copies as "#"; the host may still choose the
    // United Kingdom set.
    TTDisp->setCharacterSet(vt::CharSet::UsAscii);
}

// --- the client list window ----------------------------------------------------------------

// Beside the window's right edge; where the screen ends before the list does, the list moves
// left over the window, so that its last columns (role, connection time) stay in sight.
void TMainForm::DockClientList()
{
    if (!Form2)
        return;
    const QRect outer = frameGeometry();
    int x = outer.left() + outer.width();
    if (const QScreen *screen = this->screen()) {
        const int listWidth = Form2->frameGeometry().width();
        const int screenEnd = screen->availableGeometry().left() + screen->availableGeometry().width();
        if (x + listWidth > screenEnd && x < screenEnd)
            x = std::max(screen->availableGeometry().left(), screenEnd - listWidth);
    }
    Form2->move(x, outer.top());
    Form2->resize(Form2->width(), height());
}

// Shown first, so that its frame is known where it is placed.
void TMainForm::BitBtn4Click()
{
    Form2->show();
    DockClientList();
    const QScreen *screen = this->screen();
    if (screen && Form2->x() >= screen->geometry().width())
        Form2->move(screen->geometry().width() / 2, Form2->y());
    m_panel->showClientListButton()->hide();
    m_panel->hideClientListButton()->show();
}

void TMainForm::BitBtn5Click()
{
    Form2->hide();
    m_panel->showClientListButton()->show();
    m_panel->hideClientListButton()->hide();
}

void TMainForm::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();   // a sideways wheel scrolls nothing here
        return;
    }
    m_terminalControls->FormMouseWheel(delta);
    event->accept();
}

// --- the terminal and the window's size -------------------------------------------------------

void TMainForm::wireTerminal()
{
    m_terminalRouting = new TerminalRouting(TTDisp, ApdWinsockPort1, m_clientGroup->hexButton(),
                                            [this] { return portAfterHexDisplay(); }, this);
    m_terminalRouting->setObjectName(QStringLiteral("terminalRouting"));
    m_terminalControls = new TerminalControls(TTDisp, m_state, [this] { return portOfCheckedMode(); }, this);
    m_terminalControls->setObjectName(QStringLiteral("terminalControls"));
    for (Channel *port : std::initializer_list<Channel *>{ApdComPort1, ApdWinsockPort1, TelnetPort})
        m_terminalControls->watchPort(port);
    connect(m_terminalControls, &TerminalControls::typing, m_terminalRouting, &TerminalRouting::typeInHexDisplay);
    connect(m_terminalControls, &TerminalControls::keyPressed, this, &TMainForm::startModeOnKey);
    connect(m_terminalControls, &TerminalControls::failed, this, [this](const QString &text) { ShowError(text); });
    connect(TTDisp, &TerminalView::cellSizeChanged, this, [this] {
        if (m_placed)   // the first size waits for the stored font
            fitWindowToTerminal();
    });
}

// Before the session is up, the client's connection carries the hand-off, which is not for
// display; the session binds the terminal when it is established.
Channel *TMainForm::portAfterHexDisplay() const
{
    if (m_panel->checkedMode() == Mode::Client && !Client->isConnected())
        return nullptr;
    return portOfCheckedMode();
}

void TMainForm::startModeOnKey()
{
    const Mode mode = m_panel->checkedMode();
    if (!portOfMode(mode)->isOpen())
        m_panel->groupOf(mode)->keyWithPortClosed();
}

void TMainForm::fitWindowToTerminal()
{
    if (isMaximized() || isFullScreen())
        return;
    const QScreen *screen = m_placed ? this->screen() : QGuiApplication::primaryScreen();
    const QSize frame = m_placed && isVisible() ? frameGeometry().size() - size() : kAssumedFrame;
    const QRect room = screen ? screen->availableGeometry() : QRect(QPoint(), sizeHint() + frame);
    const QSize largest = room.size() - frame;
    // The layout's wish holds the terminal at its size hint: all 80 columns and 25 rows at the
    // cell size of the font in use.
    if (QLayout *layout = centralWidget()->layout())
        layout->activate();
    const QSize wanted = sizeHint();
    if (!m_placed) {
        resize(wanted.expandedTo(kDesignSize).boundedTo(largest));
        move(room.center() - rect().center());
        m_placed = true;
        return;
    }
    const QSize grown = size().expandedTo(wanted).boundedTo(largest.expandedTo(size()));
    if (grown == size())
        return;
    resize(grown);
    // Grown to the right and down; moved back where that left the screen.
    const QPoint inside(std::max(room.left(), std::min(x(), room.right() + 1 - grown.width() - frame.width())),
                        std::max(room.top(), std::min(y(), room.bottom() + 1 - grown.height() - frame.height())));
    if (inside != pos())
        move(inside);
}

// --- closing -----------------------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (!m_closing) {
        m_closing = true;
        FormClose();
    }
    event->accept();
}

void TMainForm::FormClose()
{
    Sharing->run([](SharingEngine &engine) { engine.closeSharePort(); });
    Client->port()->close();
    Sharing->run([](SharingEngine &engine) {
        engine.serialPort()->close();
        engine.telnetLink()->close();
    });
    SaveSettings();
    Sharing->run([](SharingEngine &engine) { engine.endAllSessions(SharingEngine::Order::LastSlotFirst); });
}

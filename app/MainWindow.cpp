#include "app/MainWindow.h"

#include "app/CaptureButtons.h"
#include "app/ProgramState.h"
#include "app/SendWindow.h"
#include "app/SplitterBar.h"
#include "app/StatusBar.h"
#include "app/TerminalControls.h"
#include "app/TerminalRouting.h"
#include "client/ClientConnection.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "console/SessionCapture.h"
#include "server/SharingHost.h"
#include "termview/TerminalView.h"
#include "windows/About.h"
#include "windows/ClientListForm.h"
#include "windows/Controls.h"
#include "windows/Fonts.h"
#include "windows/SettingsDialog.h"
#include "windows/GreetingWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

namespace {
constexpr int kPanel1Height = 78;
constexpr int kModeGroupHeight = 72;
// The event log keeps this many lines: enough for a long day's connections, bounded for a long run.
constexpr int kLogLines = 10000;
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
    setWindowTitle(QStringLiteral("Varnex V1.1版"));
    setFont(namedFont(kSongTi, 15));
    setMinimumWidth(130);
    setWindowIcon(QIcon(QStringLiteral(":/varnex.png")));
    m_logHiddenImage = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    m_logShownImage = style()->standardIcon(QStyle::SP_FileDialogListView);

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    buildConfigurationPanel();
    Splitter1 = new SplitterBar([this] { return Panel1; }, true, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    TTDisp = makeControl<TerminalView>(central, "TTDisp");
    TTDisp->setFont(namedFont(kCourier, 20));
    TTDisp->setTextColour(QColor(192, 192, 192));   // silver
    Splitter2 = new SplitterBar([this] { return !GroupBox4->isHidden() ? GroupBox4 : SendConfig; },
                                false, central);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    buildLogPanel();
    SendConfig = new SendWindow(centralWidget());
    column->addWidget(Panel1);
    column->addWidget(Splitter1);
    column->addWidget(TTDisp, 1);
    column->addWidget(Splitter2);
    column->addWidget(GroupBox4);
    column->addWidget(SendConfig);
    Splitter2->hide();
    GroupBox4->hide();
    SendConfig->hide();
    buildStatusBar();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Sharing = new SharingHost([this] {
        return SharingEngine::Settings{m_state.MaxSockNum, m_state.StartClientPort, m_state.OnlyReceive,
                                       m_state.SessionAcceptMs};
    }, this);
    Sharing->setObjectName(QStringLiteral("Sharing"));
    ApdComPort1 = Sharing->serialPort();
    ApdComPort1->setObjectName(QStringLiteral("ApdComPort1"));
    // The ticks are read through the state at each use: a test replaces its tick source later.
    Client = new ClientConnection([this] { return m_state.ticks(); }, this);
    Client->setObjectName(QStringLiteral("Client"));
    ApdWinsockPort1 = Client->port();
    ApdWinsockPort1->setObjectName(QStringLiteral("ApdWinsockPort1"));
    TelnetPort = Sharing->telnetLink();   // looks names up in the background
    TelnetPort->setObjectName(QStringLiteral("TelnetPort"));
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setToolTip(QStringLiteral("Varnex"));

    wireTerminal();
    wireEvents();
    wireCapture();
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
    wireSettingsDialog();
    DockClientList();
}

// The engine's thread reads this window's settings until the host has stopped it: the host
// goes first, while every member is still there.
TMainForm::~TMainForm()
{
    delete Sharing;
}

int TMainForm::ClientNum() const
{
    return Sharing->clientCount();
}

// --- building the controls --------------------------------------------------------------

// A mode group's tool bar: the send tool's button, a separator, the log's button.
QToolBar *TMainForm::makeSendAndLogBar(QWidget *parent, const char *name, NamedButton send, NamedButton log)
{
    QToolBar *bar = makeToolBar(parent, name);
    *send.button = makeToolButton(bar, send.name, QStringLiteral("发送工具"));
    *log.button = makeToolButton(bar, log.name, QStringLiteral("日志"));
    bar->addWidget(*send.button);
    bar->addSeparator();
    bar->addWidget(*log.button);
    return bar;
}

// The designed heights hold the controls with a compact font; with the fonts at hand the
// groups grow until nothing in them is squeezed, all four alike, and the panel with them.
static void fitGroupsToTheirContents(QWidget *panel, std::initializer_list<QGroupBox *> groups)
{
    int height = kModeGroupHeight;
    for (QGroupBox *group : groups)
        height = qMax(height, group->sizeHint().height());
    for (QGroupBox *group : groups)
        group->setFixedHeight(height);
    panel->setFixedHeight(height + kPanel1Height - kModeGroupHeight);
}

void TMainForm::buildConfigurationPanel()
{
    Panel1 = makeControl<QWidget>(centralWidget(), "Panel1");
    Panel1->setFixedHeight(kPanel1Height);
    auto *row = new QHBoxLayout(Panel1);
    row->setContentsMargins(2, 2, 0, 2);
    row->setSpacing(4);

    buildModeSelector();
    buildSerialServerGroup();
    buildClientGroup();
    buildTelnetServerGroup();
    buildPanelButtons();
    fitGroupsToTheirContents(Panel1, {GroupBox1, GroupBox2, GroupBox3, GroupBox5});

    // The three mode groups share one place; only the checked mode's group is visible.
    auto *modeGroups = new QGridLayout;
    modeGroups->setContentsMargins(0, 0, 0, 0);
    modeGroups->addWidget(GroupBox2, 0, 0);
    modeGroups->addWidget(GroupBox3, 0, 0);
    modeGroups->addWidget(GroupBox5, 0, 0);
    row->addWidget(GroupBox1);
    row->addLayout(modeGroups, 1);
    row->addWidget(Panel2);
    GroupBox3->hide();
    GroupBox5->hide();

    BitBtn1 = makeToolButton(Panel1, "BitBtn1", QStringLiteral("显示配置项目"));
    BitBtn1->setArrowType(Qt::DownArrow);
    BitBtn1->setFixedSize(15, 14);
    BitBtn1->hide();

    // Qt frames have no help button of their own: this one sits in the window's top right corner.
    TitleBarHelpBtn = makeToolButton(Panel1, "TitleBarHelpBtn", QStringLiteral("恭贺新禧"));
    TitleBarHelpBtn->setText(QStringLiteral("?"));
    TitleBarHelpBtn->setFixedSize(15, 14);
}

void TMainForm::buildModeSelector()
{
    GroupBox1 = makeControl<QGroupBox>(Panel1, "GroupBox1");
    GroupBox1->setTitle(QStringLiteral("模式选择"));
    GroupBox1->setFixedHeight(kModeGroupHeight);
    auto *buttons = new QVBoxLayout(GroupBox1);
    buttons->setContentsMargins(6, 0, 6, 2);
    buttons->setSpacing(2);
    RadioButton1 = makeControl<QRadioButton>(GroupBox1, "RadioButton1");
    RadioButton1->setText(QStringLiteral("串口服务器模式"));
    RadioButton3 = makeControl<QRadioButton>(GroupBox1, "RadioButton3");
    RadioButton3->setText(QStringLiteral("telnet服务器模式"));
    RadioButton2 = makeControl<QRadioButton>(GroupBox1, "RadioButton2");
    RadioButton2->setText(QStringLiteral("客户端模式"));
    buttons->addWidget(RadioButton1);
    buttons->addWidget(RadioButton3);
    buttons->addWidget(RadioButton2);
    RadioButton1->setChecked(true);
}

// Two rows in a mode group: the connection fields above, the buttons and tools below.
static QGridLayout *modeGroupLayout(QGroupBox *group)
{
    group->setFixedHeight(kModeGroupHeight);
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(6, 0, 6, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    return grid;
}

// One row of a mode group, left-aligned.
static void addRow(QGridLayout *grid, int row, std::initializer_list<QWidget *> widgets)
{
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    for (QWidget *w : widgets)
        line->addWidget(w);
    line->addStretch();
    grid->addLayout(line, row, 0);
}

void TMainForm::buildSerialServerGroup()
{
    GroupBox2 = makeControl<QGroupBox>(Panel1, "GroupBox2");
    GroupBox2->setTitle(QStringLiteral("串口服务器模式"));
    QGridLayout *grid = modeGroupLayout(GroupBox2);

    Label4 = makeLabel(GroupBox2, "Label4", QStringLiteral("串口选择："));
    ComboBox1 = makeControl<QComboBox>(GroupBox2, "ComboBox1");
    for (int n = 1; n <= 16; ++n)
        ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
    Label5 = makeLabel(GroupBox2, "Label5", QStringLiteral("串口速率："));
    ComboBox2 = makeControl<QComboBox>(GroupBox2, "ComboBox2");
    ComboBox2->setEditable(true);
    ComboBox2->addItems({QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
                         QStringLiteral("19200"), QStringLiteral("9600"), QStringLiteral("2400")});
    ComboBox2->setCurrentText(QStringLiteral("9600"));
    Label6 = makeLabel(GroupBox2, "Label6", QStringLiteral("服务器端口："));
    Edit1 = makeEdit(GroupBox2, "Edit1", QStringLiteral("6669"));
    addRow(grid, 0, {Label4, ComboBox1, Label5, ComboBox2, Label6, Edit1});

    Button1 = makeButton(GroupBox2, "Button1", kCaptionStartShare);
    Button1->setDefault(true);
    Button2 = makeButton(GroupBox2, "Button2", QStringLiteral("存盘.."));
    Button9 = makeButton(GroupBox2, "Button9", QStringLiteral("设置.."));
    ToolBar1 = makeSendAndLogBar(GroupBox2, "ToolBar1", {"ToolButton1", &ToolButton1}, {"ToolButton2", &ToolButton2});
    BitBtn6 = makeToolButton(GroupBox2, "BitBtn6", QStringLiteral("帮助"));
    addRow(grid, 1, {Button1, Button2, Button9, ToolBar1, BitBtn6});
}

void TMainForm::buildClientGroup()
{
    GroupBox3 = makeControl<QGroupBox>(Panel1, "GroupBox3");
    GroupBox3->setTitle(QStringLiteral("客户端模式"));
    QGridLayout *grid = modeGroupLayout(GroupBox3);

    Label7 = makeLabel(GroupBox3, "Label7", QStringLiteral("服务器地址："));
    Edit3 = makeEdit(GroupBox3, "Edit3", QStringLiteral("127.0.0.1"));
    Label9 = makeLabel(GroupBox3, "Label9", QStringLiteral("服务器端口："));
    Edit2 = makeEdit(GroupBox3, "Edit2", QStringLiteral("6669"));
    TelnetCheck = makeControl<QCheckBox>(GroupBox3, "TelnetCheck");
    TelnetCheck->setText(QStringLiteral("Telnet"));
    addRow(grid, 0, {Label7, Edit3, Label9, Edit2, TelnetCheck});

    Button8 = makeButton(GroupBox3, "Button8", kCaptionStartConnect);
    Button8->setDefault(true);
    Button5 = makeButton(GroupBox3, "Button5", QStringLiteral("存盘.."));
    Button3 = makeButton(GroupBox3, "Button3", QStringLiteral("设置.."));
    ToolBar2 = makeSendAndLogBar(GroupBox3, "ToolBar2", {"ToolButton6", &ToolButton6}, {"ToolButton8", &ToolButton8});
    ToolButton10 = makeToolButton(ToolBar2, "ToolButton10", QStringLiteral("HEX显示"));
    ToolButton10->setText(QStringLiteral("HEX"));
    ToolButton10->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar2->addSeparator();
    ToolBar2->addWidget(ToolButton10);
    addRow(grid, 1, {Button8, Button5, Button3, ToolBar2});
}

void TMainForm::buildTelnetServerGroup()
{
    GroupBox5 = makeControl<QGroupBox>(Panel1, "GroupBox5");
    GroupBox5->setTitle(QStringLiteral("telnet服务器模式"));
    QGridLayout *grid = modeGroupLayout(GroupBox5);

    Label8 = makeLabel(GroupBox5, "Label8", QStringLiteral("telnet地址："));
    Edit5 = makeEdit(GroupBox5, "Edit5", QStringLiteral("127.0.0.1"));
    Label10 = makeLabel(GroupBox5, "Label10", QStringLiteral("telnet端口号："));
    Edit6 = makeEdit(GroupBox5, "Edit6", QStringLiteral("23"));
    Label11 = makeLabel(GroupBox5, "Label11", QStringLiteral("服务器端口："));
    Edit4 = makeEdit(GroupBox5, "Edit4", QStringLiteral("6669"));
    addRow(grid, 0, {Label8, Edit5, Label10, Edit6, Label11, Edit4});

    Button6 = makeButton(GroupBox5, "Button6", kCaptionStartShare);
    Button6->setDefault(true);
    Button4 = makeButton(GroupBox5, "Button4", QStringLiteral("存盘.."));
    Button7 = makeButton(GroupBox5, "Button7", QStringLiteral("设置.."));
    ToolBar3 = makeSendAndLogBar(GroupBox5, "ToolBar3", {"ToolButton3", &ToolButton3}, {"ToolButton11", &ToolButton11});
    BitBtn7 = makeToolButton(GroupBox5, "BitBtn7", QStringLiteral("帮助"));
    addRow(grid, 1, {Button6, Button4, Button7, ToolBar3, BitBtn7});
}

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

void TMainForm::buildPanelButtons()
{
    const QIcon sendImage = style()->standardIcon(QStyle::SP_ArrowForward);
    const QIcon helpImage = questionMarkImage();
    for (QToolButton *b : {ToolButton1, ToolButton6, ToolButton3})
        b->setIcon(sendImage);
    for (QToolButton *b : logButtons())
        b->setIcon(m_logHiddenImage);
    for (QToolButton *b : {BitBtn6, BitBtn7})
        b->setIcon(helpImage);
    // Room for a 16-pixel image and the frame around it, even where the row is tight.
    for (QToolButton *b : {ToolButton1, ToolButton2, ToolButton6, ToolButton8, ToolButton10, ToolButton3,
                           ToolButton11, BitBtn6, BitBtn7})
        b->setMinimumSize(24, 24);

    Panel2 = makeControl<QWidget>(Panel1, "Panel2");
    Panel2->setFixedWidth(22);
    auto *buttons = new QVBoxLayout(Panel2);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    BitBtn2 = makeToolButton(Panel2, "BitBtn2", QStringLiteral("隐藏配置项目"));
    BitBtn2->setArrowType(Qt::UpArrow);
    BitBtn4 = makeToolButton(Panel2, "BitBtn4", QStringLiteral("显示客户端列表"));
    BitBtn4->setArrowType(Qt::RightArrow);
    BitBtn5 = makeToolButton(Panel2, "BitBtn5", QStringLiteral("隐藏客户端列表"));
    BitBtn5->setArrowType(Qt::LeftArrow);
    BitBtn3 = makeToolButton(Panel2, "BitBtn3", QStringLiteral("最小化"));
    BitBtn3->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
    for (QToolButton *b : {BitBtn2, BitBtn4, BitBtn5, BitBtn3})
        b->setFixedSize(22, 22);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn4);   // BitBtn4 and BitBtn5 take turns at the same place
    buttons->addWidget(BitBtn5);
    buttons->addStretch();
    buttons->addWidget(BitBtn3);
    BitBtn5->hide();
}

void TMainForm::buildLogPanel()
{
    GroupBox4 = makeControl<QGroupBox>(centralWidget(), "GroupBox4");
    GroupBox4->setTitle(QStringLiteral("日志"));
    GroupBox4->setFixedHeight(105);
    auto *box = new QVBoxLayout(GroupBox4);
    box->setContentsMargins(2, 0, 2, 2);
    LogInfo = makeControl<QPlainTextEdit>(GroupBox4, "LogInfo");
    LogInfo->setMaximumBlockCount(kLogLines);
    LogInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->addWidget(LogInfo);
}

void TMainForm::buildStatusBar()
{
    SB1 = new StatusBar(4, this);
    SB1->setObjectName(QStringLiteral("SB1"));
    SB1->setPanelText(0, QStringLiteral("提示："));
    SB1->setPanelText(1, QStringLiteral("无存盘文件"));
    SB1->setPanelText(2, QStringLiteral("连接时间："));
    SB1->setPanelText(3, QStringLiteral("系统时间："));
    SB1->setPanelWidth(2, 150);
    SB1->setPanelWidth(3, 150);
    setStatusBar(SB1);
}

namespace {

// Enter or Return in a field that has no line edit of its own (a plain combo box).
class EnterKeyFilter : public QObject {
public:
    EnterKeyFilter(QObject *parent, std::function<void()> onEnter) : QObject(parent), m_onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_onEnter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEnter;
};

} // namespace

// The buttons serve the console: after a click the keyboard is the terminal's, where the next
// key belongs, never the button's, where a space would click it again (and stop the capture or
// the mode it had just started). Dialogs a button opens have closed by the time this runs.
void TMainForm::keepKeyboardOnTerminal()
{
    for (QAbstractButton *button : Panel1->findChildren<QAbstractButton *>()) {
        if (!qobject_cast<QPushButton *>(button) && !qobject_cast<QToolButton *>(button))
            continue;
        button->setFocusPolicy(Qt::TabFocus);   // reachable with Tab, not taken by a click
        connect(button, &QAbstractButton::clicked, TTDisp, [this] { TTDisp->setFocus(Qt::OtherFocusReason); });
    }
}

// Enter in one of the fields clicks the group's start button, but only while it would start:
// a mode that runs is never stopped by Enter.
void TMainForm::startOnEnter(std::initializer_list<QWidget *> fields, QPushButton *start, const QString &startCaption)
{
    const auto clickToStart = [start, startCaption] {
        if (start->text() == startCaption && start->isEnabled())
            start->click();
    };
    for (QWidget *field : fields) {
        auto *combo = qobject_cast<QComboBox *>(field);
        auto *edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit *>(field);
        if (edit)
            connect(edit, &QLineEdit::returnPressed, this, clickToStart);
        else
            field->installEventFilter(new EnterKeyFilter(field, clickToStart));
    }
}

void TMainForm::wireEvents()
{
    connect(RadioButton1, &QRadioButton::clicked, this, &TMainForm::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TMainForm::RadioButton2Click);
    connect(RadioButton3, &QRadioButton::clicked, this, &TMainForm::RadioButton3Click);
    connect(BitBtn1, &QToolButton::clicked, this, &TMainForm::BitBtn1Click);
    connect(BitBtn2, &QToolButton::clicked, this, &TMainForm::BitBtn2Click);
    connect(BitBtn3, &QToolButton::clicked, this, &TMainForm::BitBtn3Click);
    connect(BitBtn4, &QToolButton::clicked, this, &TMainForm::BitBtn4Click);
    connect(BitBtn5, &QToolButton::clicked, this, &TMainForm::BitBtn5Click);
    connect(BitBtn6, &QToolButton::clicked, this, &TMainForm::BitBtn6Click);
    connect(BitBtn7, &QToolButton::clicked, this, &TMainForm::BitBtn6Click);
    connect(Button9, &QPushButton::clicked, this, &TMainForm::Button9Click);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button9Click);
    connect(Button7, &QPushButton::clicked, this, &TMainForm::Button9Click);
    connect(TitleBarHelpBtn, &QToolButton::clicked, this, &TMainForm::suiForm1TitleBarHelpBtnClick);
    for (QToolButton *b : logButtons())
        connect(b, &QToolButton::clicked, this, &TMainForm::ToolButton2Click);
    connect(SB1, &StatusBar::resized, this, &TMainForm::SB1Resize);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    // Queued: the icon reports a click from inside its own mouse handling, and hiding it
    // there pulls the icon out from under that handler.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TMainForm::TrayIconMessage, Qt::QueuedConnection);
    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(Sharing, &SharingHost::deviceLost, this, &TMainForm::ApdComPort1DeviceLost);
    wireSharing();
    wireClient();
    // Enter in a connection field starts its mode, as a dialog's default button would.
    startOnEnter({Edit3, Edit2}, Button8, kCaptionStartConnect);
    startOnEnter({Edit5, Edit6, Edit4}, Button6, kCaptionStartShare);
    startOnEnter({Edit1, ComboBox2, ComboBox1}, Button1, kCaptionStartShare);
    // Telnet server mode:
    connect(Button6, &QPushButton::clicked, this, &TMainForm::Button6Click);
    connect(Sharing, &SharingHost::linkConnected, this, &TMainForm::TelnetPortWsConnect);
    connect(Sharing, &SharingHost::linkDisconnected, this, &TMainForm::TelnetPortWsDisconnect);
    connect(Sharing, &SharingHost::linkAttemptFailed, this, &TMainForm::TelnetPortAttemptFailed);
    // Send tool:
    wireSendWindow();
}

// --- creation -----------------------------------------------------------------------------

void TMainForm::FormCreate()
{
    ComboBox1->setCurrentIndex(0);
    m_state.MaxSockNum = 20;
    m_state.StartClientPort = 7000;
    m_state.OnlyReceive = false;
    m_state.AutoSave = false;
    m_state.RndFlag = true;
    TTDisp->setKeyMap(vt::vt100Key);   // MyVT100KeyMap
    LoadSettings();
    TTDisp->clearAll();
    terminalControls->cursorGuard.reset(1);
    Connecting = false;
    // US ASCII, so that "Router#" shows and copies as "#"; the host may still choose the
    // United Kingdom set.
    TTDisp->setCharacterSet(vt::CharSet::UsAscii);
}

// --- mode selection and the configuration panel ------------------------------------------

TMainForm::Mode TMainForm::checkedMode() const
{
    if (RadioButton2->isChecked())
        return Mode::Client;
    if (RadioButton3->isChecked())
        return Mode::TelnetServer;
    return Mode::SerialServer;   // the one checked at start-up
}

Channel *TMainForm::portOfMode(Mode mode) const
{
    switch (mode) {
    case Mode::SerialServer: return ApdComPort1;
    case Mode::Client: return ApdWinsockPort1;
    case Mode::TelnetServer: return TelnetPort;
    }
    return nullptr;
}

void TMainForm::showModeGroup(QGroupBox *group)
{
    for (QGroupBox *g : {GroupBox2, GroupBox3, GroupBox5})
        g->setVisible(g == group && !GroupBox1->isHidden());
}

void TMainForm::RadioButton1Click()
{
    showModeGroup(GroupBox2);
}

void TMainForm::RadioButton2Click()
{
    showModeGroup(GroupBox3);
}

void TMainForm::RadioButton3Click()
{
    showModeGroup(GroupBox5);
}

void TMainForm::BitBtn2Click()
{
    for (QWidget *w : std::initializer_list<QWidget *>{GroupBox1, GroupBox2, GroupBox3, GroupBox5, Panel2})
        w->hide();
    BitBtn1->show();
    BitBtn1->move(width() / 2 - 7, 0);
    Panel1->setFixedHeight(BitBtn1->height() + 2);
    FormResize();
}

void TMainForm::BitBtn1Click()
{
    Panel1->setFixedHeight(GroupBox1->height() + 8);
    GroupBox1->show();
    switch (checkedMode()) {
    case Mode::SerialServer: showModeGroup(GroupBox2); break;
    case Mode::Client: showModeGroup(GroupBox3); break;
    case Mode::TelnetServer: showModeGroup(GroupBox5); break;
    }
    Panel2->show();
    BitBtn1->hide();
    FormResize();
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
    if (width() > 14)
        BitBtn1->move(width() / 2 - 7, BitBtn1->y());
    const int rightMargin = !Panel2->isHidden() ? Panel2->width() + 4 : 2;
    TitleBarHelpBtn->move(width() - TitleBarHelpBtn->width() - rightMargin, 1);
    TitleBarHelpBtn->raise();
    DockClientList();
}

// --- the client list window ----------------------------------------------------------------

void TMainForm::DockClientList()
{
    if (!Form2)
        return;
    const QRect outer = frameGeometry();
    Form2->move(outer.left() + outer.width(), outer.top());
    Form2->resize(Form2->width(), height());
}

void TMainForm::BitBtn4Click()
{
    DockClientList();
    const QScreen *screen = this->screen();
    if (screen && Form2->x() >= screen->geometry().width())
        Form2->move(screen->geometry().width() / 2, Form2->y());
    Form2->show();
    BitBtn4->hide();
    BitBtn5->show();
}

void TMainForm::BitBtn5Click()
{
    Form2->hide();
    BitBtn4->show();
    BitBtn5->hide();
}

// --- notification area -------------------------------------------------------------------------

void TMainForm::BitBtn3Click()
{
    // Without a notification area an icon could never bring the window back: minimise instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    SetTrayIcon(true);
}

bool TMainForm::SetTrayIcon(bool add)
{
    TrayIcon->setVisible(add);
    return TrayIcon->isVisible() == add;
}

void TMainForm::TrayIconMessage(QSystemTrayIcon::ActivationReason reason)
{
    // A double click or the right button brings the window back; a single click does nothing.
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Context)
        return;
    SetTrayIcon(false);
    showNormal();
    activateWindow();
}

// --- help and settings -----------------------------------------------------------------------

void TMainForm::suiForm1TitleBarHelpBtnClick()
{
    Form1->exec();
}

void TMainForm::BitBtn6Click()
{
    AboutForm->exec();
}

void TMainForm::Button9Click()
{
    ConfigForm->exec();
    TTDisp->setFocus();
}

void TMainForm::ShowError(const QString &text, const QString &caption, const QString &detail)
{
    auto *box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TMainForm::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();   // a sideways wheel scrolls nothing here
        return;
    }
    terminalControls->FormMouseWheel(delta);
    event->accept();
}

// --- the terminal and the window's size -------------------------------------------------------

void TMainForm::wireTerminal()
{
    terminalRouting = new TerminalRouting(TTDisp, ApdWinsockPort1, ToolButton10, [this] { return portAfterHexDisplay(); }, this);
    terminalRouting->setObjectName(QStringLiteral("terminalRouting"));
    terminalControls = new TerminalControls(TTDisp, m_state, [this] { return portOfCheckedMode(); }, this);
    terminalControls->setObjectName(QStringLiteral("terminalControls"));
    for (Channel *port : std::initializer_list<Channel *>{ApdComPort1, ApdWinsockPort1, TelnetPort})
        terminalControls->watchPort(port);
    connect(terminalControls, &TerminalControls::typing, terminalRouting, &TerminalRouting::typeInHexDisplay);
    connect(terminalControls, &TerminalControls::keyPressed, this, &TMainForm::startModeOnKey);
    connect(terminalControls, &TerminalControls::failed, this, [this](const QString &text) { ShowError(text); });
    connect(TTDisp, &TerminalView::cellSizeChanged, this, [this] {
        if (m_placed)   // the first size waits for the stored font
            fitWindowToTerminal();
    });
}

// Before the session is up, the client's connection carries the hand-off, which is not for
// display; the session binds the terminal when it is established.
Channel *TMainForm::portAfterHexDisplay() const
{
    if (checkedMode() == Mode::Client && !Client->isConnected())
        return nullptr;
    return portOfCheckedMode();
}

// A key typed while the mode's connection is closed starts the mode; it never cancels an
// attempt whose connection is closed only between the hand-off and the session.
void TMainForm::startModeOnKey()
{
    const Mode mode = checkedMode();
    if (mode == Mode::Client && !ApdWinsockPort1->isOpen() && Button8->text() == kCaptionStartConnect)
        Button8->click();
    if (mode == Mode::TelnetServer && !TelnetPort->isOpen())
        Button6->click();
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
    ApdWinsockPort1->close();
    Sharing->run([](SharingEngine &engine) {
        engine.serialPort()->close();
        engine.telnetLink()->close();
    });
    SaveSettings();
    Sharing->run([](SharingEngine &engine) { engine.endAllSessions(SharingEngine::Order::LastSlotFirst); });
}

// The capture records what the terminal is fed; its buttons report to the event log, the
// status bar and the error box.
void TMainForm::wireCapture()
{
    TerminalCapture = new SessionCapture(this);
    connect(TTDisp, &TerminalView::fed, TerminalCapture, &SessionCapture::record);
    captureButtons = new CaptureButtons(this, m_state, TerminalCapture, {Button2, Button5, Button4});
    connect(captureButtons, &CaptureButtons::logLine, this, &TMainForm::AppendLogLine);
    connect(captureButtons, &CaptureButtons::fileShown, this, [this](const QString &text) { SB1->setPanelText(1, text); });
    connect(captureButtons, &CaptureButtons::failed, this,
            [this](const QString &text, const QString &detail) { ShowError(text, QStringLiteral("Varnex"), detail); });
}

// What the client connection reports reaches the status bar, the terminal and the group's button.
void TMainForm::wireClient()
{
    connect(Button8, &QPushButton::clicked, this, &TMainForm::Button8Click);
    connect(TelnetCheck, &QCheckBox::clicked, this, &TMainForm::TelnetCheckClick);
    connect(Client, &ClientConnection::status, this, &TMainForm::showClientStatus);
    connect(Client, &ClientConnection::connected, this, &TMainForm::showClientConnected);
    connect(Client, &ClientConnection::idle, this, &TMainForm::showClientIdle);
    connect(Client, &ClientConnection::sessionData, terminalRouting, &TerminalRouting::showClientData);
    connect(Client, &ClientConnection::connectionTime, this,
            [this](const QString &text) { SB1->setPanelText(2, text); });
    connect(Client, &ClientConnection::error, this, [this](const QString &text) { ShowError(text); });
}

void TMainForm::wireSendWindow()
{
    SendHiddenImage = ToolButton1->icon();
    SendShownImage = style()->standardIcon(QStyle::SP_ArrowDown);
    for (QToolButton *b : {ToolButton1, ToolButton6, ToolButton3})
        connect(b, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    SendConfig->setChannel(portOfCheckedMode());
    for (QRadioButton *mode : {RadioButton1, RadioButton2, RadioButton3})
        connect(mode, &QRadioButton::toggled, this, [this] { SendConfig->setChannel(portOfCheckedMode()); });
    connect(SendConfig, &SendWindow::stopReported, this, &TMainForm::ReportStatus);
    connect(SendConfig, &SendWindow::failed, this, &TMainForm::ShowError);
}

void TMainForm::ToolButton1Click()
{
    const bool show = SendConfig->isHidden();
    SendConfig->setVisible(show);
    Splitter2->setVisible(show);   // the bar is shared with the log panel
    for (QToolButton *b : {ToolButton1, ToolButton6, ToolButton3})
        b->setIcon(show ? SendShownImage : SendHiddenImage);
}

std::optional<QString> TMainForm::openSharePort(const QString &portText)
{
    return Sharing->run([portText](SharingEngine &engine) -> std::optional<QString> {
        return engine.openSharePort(portText) ? std::nullopt : std::optional(engine.errorString());
    });
}

// What the engine reports reaches the status text, the event log, the client list and, for
// errors, a message box.
void TMainForm::wireSharing()
{
    connect(Sharing, &SharingHost::status, this, &TMainForm::ReportStatus);
    connect(Sharing, &SharingHost::failed, this, [this](const QString &text) { ShowError(text); });
    connect(Sharing, &SharingHost::clientConnected, this, [this](const QString &address, const QString &port) {
        new QTreeWidgetItem(Form2->ClientView, {address, port});
    });
    connect(Sharing, &SharingHost::clientRemoved, this, [this](const QString &port) {
        QTreeWidget *view = Form2->ClientView;
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            if (view->topLevelItem(i)->text(1) == port) {
                delete view->takeTopLevelItem(i);
                return;
            }
        }
    });
}

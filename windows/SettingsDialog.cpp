#include "windows/SettingsDialog.h"

#include "core/share/admission.h"
#include "core/settings/stored_settings.h"
#include "windows/Controls.h"
#include "windows/Conversion.h"
#include "windows/Fonts.h"
#include "windows/TerminalEncodingList.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The ranges the stored values keep.
constexpr stored::Number kStartPort = stored::kStartClientPort;
constexpr stored::Number kSessions = stored::kMaxSockNum;

// 10000 plus a number below 9999.
QString randomStartPort()
{
    return QString::number(share::randomFirstSessionPort(QRandomGenerator::global()->generate()));
}

QComboBox *listOf(QWidget *parent, const char *name, const QStringList &entries)
{
    auto *list = named(new QComboBox(parent), name);
    list->addItems(entries);
    return list;
}

} // namespace

TConfigForm::TConfigForm(QWidget *parent)
    : QDialog(parent)
    , m_currentLook([] { return TerminalLook{}; })
    , m_listenAddressCheck([](const QString &) { return true; })
    , m_allowListCheck([](const QString &) { return true; })
    , m_passwordFileCheck([](const QString &) { return QString(); })
{
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("设置"));
    setFont(namedFont(kSongTi, 15));
    buildControls();
    // As designed, or larger where the fonts at hand need more room for every option.
    setFixedSize(std::max(405, minimumSizeHint().width()), std::max(345, sizeHint().height()));
    connect(CheckBox4, &QCheckBox::clicked, this, &TConfigForm::CheckBox4Click);
    connect(Button3, &QPushButton::clicked, this, &TConfigForm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TConfigForm::Button4Click);
    connect(TextColourButton, &QPushButton::clicked, this, &TConfigForm::TextColourButtonClick);
    connect(Button1, &QPushButton::clicked, this, &TConfigForm::Button1Click);
    showSettings(DialogSettings{});
}

void TConfigForm::buildControls()
{
    GroupBox2 = named(new QGroupBox(QStringLiteral("串口高级设置"), this), "GroupBox2");
    Label7 = named(new QLabel(QStringLiteral("数据位："), GroupBox2), "Label7");
    ComboBox4 = listOf(GroupBox2, "ComboBox4", kDataBitsEntries);
    Label8 = named(new QLabel(QStringLiteral("停止位："), GroupBox2), "Label8");
    ComboBox3 = listOf(GroupBox2, "ComboBox3", kStopBitsEntries);
    Label9 = named(new QLabel(QStringLiteral("奇偶位："), GroupBox2), "Label9");
    ComboBox5 = listOf(GroupBox2, "ComboBox5", kParityEntries);
    Label10 = named(new QLabel(QStringLiteral("流控："), GroupBox2), "Label10");
    ComboBox6 = listOf(GroupBox2, "ComboBox6", kFlowControlEntries);
    auto *serial = new QFormLayout(GroupBox2);
    serial->addRow(Label7, ComboBox4);
    serial->addRow(Label8, ComboBox3);
    serial->addRow(Label9, ComboBox5);
    serial->addRow(Label10, ComboBox6);

    GroupBox3 = named(new QGroupBox(QStringLiteral("服务器设置"), this), "GroupBox3");
    Label1 = named(new QLabel(QStringLiteral("最大客户端连接数目:"), GroupBox3), "Label1");
    Edit1 = named(new QLineEdit(QString::number(kSessions.fallback), GroupBox3), "Edit1");
    Label2 = named(new QLabel(QStringLiteral("服务器线程起始端口号:"), GroupBox3), "Label2");
    Edit2 = named(new QLineEdit(QString::number(kStartPort.fallback), GroupBox3), "Edit2");
    CheckBox4 = named(new QCheckBox(QStringLiteral("随机"), GroupBox3), "CheckBox4");
    CheckBox4->setChecked(true);
    CheckBox4->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);   // beside the port, no wider than its text
    CheckBox1 = named(new QCheckBox(QStringLiteral("客户端只接收不发送"), GroupBox3), "CheckBox1");
    ReplayScreenBox = named(new QCheckBox(QStringLiteral("新客户端先看到当前屏幕"), GroupBox3), "ReplayScreenBox");
    ReplayScreenBox->setToolTip(QStringLiteral("客户端连接（输入密码）后，先收到控制台当前的屏幕，再收到新的输出。下次开始共享时生效。"));
    // The long labels get lines of their own; the numbers sit under them.
    auto *server = new QGridLayout(GroupBox3);
    server->addWidget(Label1, 0, 0, 1, 2);
    server->addWidget(Edit1, 1, 0);
    server->addWidget(Label2, 2, 0, 1, 2);
    server->addWidget(Edit2, 3, 0);
    server->addWidget(CheckBox4, 3, 1);
    server->addWidget(CheckBox1, 4, 0, 1, 2);
    server->addWidget(ReplayScreenBox, 5, 0, 1, 2);
    for (QLineEdit *edit : {Edit1, Edit2})
        edit->setMaximumWidth(90);

    GroupBox1 = named(new QGroupBox(QStringLiteral("系统设置"), this), "GroupBox1");
    CheckBox3 = named(new QCheckBox(QStringLiteral("连接后自动存盘"), GroupBox1), "CheckBox3");
    auto *systemRows = new QVBoxLayout(GroupBox1);
    CaptureLineTimeStampsBox = named(new QCheckBox(QStringLiteral("存盘文件每行前加上收到的时间"), GroupBox1),
                                     "CaptureLineTimeStampsBox");
    CursorGuardBox = named(new QCheckBox(QStringLiteral("输出保持在屏幕底部"), GroupBox1), "CursorGuardBox");
    CursorGuardBox->setToolTip(QStringLiteral("光标不跳回上方，新输出总在底部行。\n"
                                              "取消后主机可把光标放到任意位置，vi、top、clear 和启动菜单等全屏程序才能正常显示。"));
    systemRows->addWidget(CheckBox3);
    systemRows->addWidget(CaptureLineTimeStampsBox);
    systemRows->addWidget(CursorGuardBox);
    TerminalEncodingLabel = named(new QLabel(QStringLiteral("终端编码："), GroupBox1), "TerminalEncodingLabel");
    TerminalEncodingBox = listOf(GroupBox1, "TerminalEncodingBox", kTerminalEncodingCaptions);
    AnswerbackEdit = named(new QLineEdit(GroupBox1), "AnswerbackEdit");
    AnswerbackEdit->setPlaceholderText(QStringLiteral("无"));
    AnswerbackEdit->setToolTip(QStringLiteral("设备发来ENQ（0x05）时终端回答的文字；空白则不回答。"));
    AnswerbackEdit->setMaximumWidth(120);
    auto *encodingRow = new QHBoxLayout;
    encodingRow->addWidget(TerminalEncodingLabel);
    encodingRow->addWidget(TerminalEncodingBox);
    encodingRow->addWidget(named(new QLabel(QStringLiteral("ENQ应答："), GroupBox1), "AnswerbackLabel"));
    encodingRow->addWidget(AnswerbackEdit);
    encodingRow->addStretch();
    systemRows->addLayout(encodingRow);
    // Made in the order they stand, which Tab follows. Enter after one of their dialogs is the
    // dialog's OK, not that button again.
    Button3 = named(new QPushButton(QStringLiteral("字体.."), GroupBox1), "Button3");
    TextColourButton = named(new QPushButton(QStringLiteral("文字颜色.."), GroupBox1), "TextColourButton");
    Button4 = named(new QPushButton(QStringLiteral("背景.."), GroupBox1), "Button4");
    for (QPushButton *button : {Button3, TextColourButton, Button4})
        button->setAutoDefault(false);
    auto *look = new QHBoxLayout;
    look->addWidget(Button3);
    look->addWidget(TextColourButton);
    look->addWidget(Button4);
    look->addStretch();
    systemRows->addLayout(look);

    AccessGroup = buildAccessGroup();
    Button1 = named(new QPushButton(QStringLiteral("确定"), this), "Button1");
    Button1->setDefault(true);
    auto *column = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(GroupBox2);
    top->addWidget(GroupBox3, 1);
    column->addLayout(top);
    column->addWidget(GroupBox1);
    column->addWidget(AccessGroup);
    column->addStretch();
    column->addWidget(Button1, 0, Qt::AlignHCenter);
}

// Who may join: where the ports listen and which addresses clients may come from.
QGroupBox *TConfigForm::buildAccessGroup()
{
    auto *group = named(new QGroupBox(QStringLiteral("客户端接入"), this), "AccessGroup");
    ListenAddressEdit = named(new QLineEdit(group), "ListenAddressEdit");
    ListenAddressEdit->setPlaceholderText(QStringLiteral("全部地址"));
    ListenAddressEdit->setToolTip(QStringLiteral("共享端口和会话端口只在这个本机地址上监听（IPv4或IPv6）；空白为全部地址。"));
    AllowListEdit = named(new QLineEdit(group), "AllowListEdit");
    AllowListEdit->setPlaceholderText(QStringLiteral("全部客户端"));
    AllowListEdit->setToolTip(QStringLiteral("只接受来自这些地址或网段的客户端，用逗号分隔，例如 10.0.0.0/8, 192.168.1.7；空白为全部。"));
    PasswordFileEdit = named(new QLineEdit(group), "PasswordFileEdit");
    PasswordFileEdit->setPlaceholderText(QStringLiteral("不要密码"));
    PasswordFileEdit->setToolTip(QStringLiteral("客户端先输入密码：文件中每行为“writer 密码”（可写）或“watcher 密码”（旁观），"
                                                "文件只能由所有者读写（chmod 600）。空白为不要密码。下次开始共享时生效。"));
    PasswordFileButton = named(new QToolButton(group), "PasswordFileButton");
    PasswordFileButton->setText(QStringLiteral("…"));
    PasswordFileButton->setToolTip(QStringLiteral("选择密码文件"));
    connect(PasswordFileButton, &QToolButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("密码文件"), PasswordFileEdit->text());
        if (!chosen.isEmpty())
            PasswordFileEdit->setText(chosen);
    });
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(PasswordFileEdit, 1);
    passwordRow->addWidget(PasswordFileButton);
    DirectPortEdit = named(new QLineEdit(group), "DirectPortEdit");
    DirectPortEdit->setPlaceholderText(QStringLiteral("不开"));
    DirectPortEdit->setToolTip(QStringLiteral("telnet客户端（PuTTY、telnet、pyserial的rfc2217://）直接连到这个端口，不经过交接。空白为不开。"));
    RawPortEdit = named(new QLineEdit(group), "RawPortEdit");
    RawPortEdit->setPlaceholderText(QStringLiteral("不开"));
    RawPortEdit->setToolTip(QStringLiteral("不用telnet协议的TCP端口，字节原样收发（socat、nc、脚本）。空白为不开。"));
    RawWatchersBox = named(new QCheckBox(QStringLiteral("只看"), group), "RawWatchersBox");
    RawWatchersBox->setToolTip(QStringLiteral("原始端口的客户端只能看，不能输入；设了密码文件时必须选。"));
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(DirectPortEdit, 1);
    portRow->addWidget(named(new QLabel(QStringLiteral("原始端口："), group), "RawPortLabel"));
    portRow->addWidget(RawPortEdit, 1);
    portRow->addWidget(RawWatchersBox);
    auto *rows = new QFormLayout(group);
    rows->addRow(named(new QLabel(QStringLiteral("监听地址："), group), "ListenAddressLabel"), ListenAddressEdit);
    rows->addRow(named(new QLabel(QStringLiteral("允许的客户端："), group), "AllowListLabel"), AllowListEdit);
    rows->addRow(named(new QLabel(QStringLiteral("密码文件："), group), "PasswordFileLabel"), passwordRow);
    rows->addRow(named(new QLabel(QStringLiteral("直连端口："), group), "DirectPortLabel"), portRow);
    return group;
}

void TConfigForm::setAccessChecks(TextCheck listenAddress, TextCheck allowList, FileCheck passwordFile)
{
    m_listenAddressCheck = std::move(listenAddress);
    m_allowListCheck = std::move(allowList);
    m_passwordFileCheck = std::move(passwordFile);
}

// Refuses a listen address or allow-list that cannot be used, as refuseField() does.
bool TConfigForm::accessAccepted()
{
    if (!m_listenAddressCheck(ListenAddressEdit->text())) {
        refuseField(ListenAddressEdit, QStringLiteral("监听地址“%1”不是本机可用的IPv4或IPv6地址。空白为全部地址。")
                                            .arg(ListenAddressEdit->text().trimmed()));
        return false;
    }
    if (!m_allowListCheck(AllowListEdit->text())) {
        refuseField(AllowListEdit, QStringLiteral("允许的客户端“%1”中有不是地址或网段的内容，应写成例如 10.0.0.0/8, 192.168.1.7。")
                                        .arg(AllowListEdit->text().trimmed()));
        return false;
    }
    if (const QString problem = m_passwordFileCheck(PasswordFileEdit->text().trimmed()); !problem.isEmpty()) {
        refuseField(PasswordFileEdit, QStringLiteral("密码文件不能使用：") + problem);
        return false;
    }
    if (!portFieldAccepted(DirectPortEdit, QStringLiteral("直连端口")) || !portFieldAccepted(RawPortEdit, QStringLiteral("原始端口")))
        return false;
    if (!RawPortEdit->text().trimmed().isEmpty() && !PasswordFileEdit->text().trimmed().isEmpty()
        && !RawWatchersBox->isChecked()) {
        refuseField(RawPortEdit, QStringLiteral("原始端口没有telnet协议，无法询问密码：设了密码文件时，请选“只看”，或不开原始端口。"));
        return false;
    }
    return true;
}

// Empty (not opened) or a port number.
bool TConfigForm::portFieldAccepted(QLineEdit *edit, const QString &name)
{
    const QString typed = edit->text().trimmed();
    bool number = false;
    const int port = typed.toInt(&number);
    if (typed.isEmpty() || (number && port >= 1 && port <= stored::kHighestPort))
        return true;
    refuseField(edit, QStringLiteral("%1必须是1到%2之间的端口号，或者空白（不开），输入的是“%3”。")
                          .arg(name).arg(stored::kHighestPort).arg(typed));
    return false;
}

void TConfigForm::showFraming(const SerialFramingChoice &framing)
{
    ComboBox4->setCurrentIndex(framing.dataBits);
    ComboBox3->setCurrentIndex(framing.stopBits);
    ComboBox5->setCurrentIndex(framing.parity);
    ComboBox6->setCurrentIndex(framing.flowControl);
}

void TConfigForm::showSettings(const DialogSettings &settings)
{
    showFraming(settings.framing);
    Edit1->setText(QString::number(settings.MaxSockNum));
    Edit2->setText(QString::number(settings.StartClientPort));
    CheckBox4->setChecked(settings.RndFlag);
    Edit2->setEnabled(!settings.RndFlag);
    CheckBox1->setChecked(settings.OnlyReceive);
    ReplayScreenBox->setChecked(settings.ReplayScreen);
    CheckBox3->setChecked(settings.AutoSave);
    CaptureLineTimeStampsBox->setChecked(settings.CaptureLineTimeStamps);
    CursorGuardBox->setChecked(settings.CursorGuard);
    TerminalEncodingBox->setCurrentIndex(encodingIndex(settings.TerminalEncoding));
    ListenAddressEdit->setText(settings.Access.listenAddress);
    AllowListEdit->setText(settings.Access.allowList);
    PasswordFileEdit->setText(settings.Access.passwordFile);
    DirectPortEdit->setText(settings.Access.directPort);
    RawPortEdit->setText(settings.Access.rawPort);
    RawWatchersBox->setChecked(settings.Access.rawWatchers);
    AnswerbackEdit->setText(settings.Answerback);
}

void TConfigForm::setLookSource(std::function<TerminalLook()> currentLook)
{
    m_currentLook = std::move(currentLook);
}

void TConfigForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TConfigForm::FormActivate()
{
    FontChosen = false;
    TextColourChosen = false;
    BackColorChosen = false;
}

void TConfigForm::CheckBox4Click()
{
    if (CheckBox4->isChecked())
        Edit2->setText(randomStartPort());
    Edit2->setEnabled(!CheckBox4->isChecked());
}

// The whole number in an edit (blanks around it allowed), or the conversion error shown and nothing.
std::optional<qint32> TConfigForm::numberIn(QLineEdit *edit)
{
    const auto value = integerFromText(edit->text().trimmed());
    if (!value)
        QMessageBox::critical(this, QStringLiteral("Varnex"), notAnIntegerText(edit->text()));
    return value;
}

// Tells the operator why what is typed in a field cannot be used and puts the cursor on it; the
// dialog stays open.
void TConfigForm::refuseField(QLineEdit *edit, const QString &why)
{
    QMessageBox::warning(this, QStringLiteral("Varnex"), why);
    activateWindow();   // not every window manager gives it back when the box closes
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

// Fixed-pitch fonts only: the terminal's columns need characters of one width.
void TConfigForm::Button3Click()
{
    // Started on the face in use: the name asked for ("Courier") may stand for another face,
    // and a name missing from the list would start the dialog on a slanted style of another.
    QFont current = m_currentLook().font;
    const QFontInfo inUse(current);
    current.setFamily(inUse.family());
    current.setStyleName(inUse.styleName());
    bool accepted = false;
    const QFont font = QFontDialog::getFont(&accepted, current, this, QStringLiteral("字体"),
                                            QFontDialog::MonospacedFonts);
    if (accepted)
        chooseFont(font);
}

// Qt's font dialog has no colour of its own: the text colour is chosen apart.
void TConfigForm::TextColourButtonClick()
{
    const QColor initial = TextColourChosen ? m_chosenTextColour : m_currentLook().textColour;
    const QColor colour = QColorDialog::getColor(initial, this, QStringLiteral("文字颜色"));
    if (colour.isValid())
        chooseTextColour(colour);
}

void TConfigForm::Button4Click()
{
    const QColor colour = QColorDialog::getColor(m_currentLook().backgroundColour, this, QStringLiteral("背景"));
    if (colour.isValid())
        chooseBackColour(colour);
}

void TConfigForm::chooseFont(const QFont &font)
{
    m_chosenFont = font;
    // Weight and slant say it all; a style name ("Book") would also hold the terminal's bold
    // text to that style.
    m_chosenFont.setStyleName(QString());
    FontChosen = true;
}

void TConfigForm::chooseTextColour(const QColor &colour)
{
    m_chosenTextColour = colour;
    TextColourChosen = true;
}

void TConfigForm::chooseBackColour(const QColor &colour)
{
    m_chosenBackColour = colour;
    BackColorChosen = true;
}

ChosenLook TConfigForm::chosenLook() const
{
    ChosenLook look;
    if (FontChosen)
        look.font = m_chosenFont;
    if (TextColourChosen)
        look.textColour = m_chosenTextColour;
    if (BackColorChosen)
        look.backgroundColour = m_chosenBackColour;
    return look;
}

DialogSettings TConfigForm::chosenSettings(qint32 startPort, qint32 maxSessions) const
{
    DialogSettings settings;
    settings.framing = {ComboBox4->currentIndex(), ComboBox3->currentIndex(), ComboBox5->currentIndex(),
                        ComboBox6->currentIndex()};
    settings.MaxSockNum = maxSessions;
    settings.StartClientPort = startPort;
    settings.RndFlag = CheckBox4->isChecked();
    settings.OnlyReceive = CheckBox1->isChecked();
    settings.ReplayScreen = ReplayScreenBox->isChecked();
    settings.AutoSave = CheckBox3->isChecked();
    settings.CaptureLineTimeStamps = CaptureLineTimeStampsBox->isChecked();
    settings.CursorGuard = CursorGuardBox->isChecked();
    settings.TerminalEncoding = kTerminalEncodings[std::clamp(TerminalEncodingBox->currentIndex(), 0,
                                                              int(std::size(kTerminalEncodings)) - 1)];
    settings.Access = {ListenAddressEdit->text().trimmed(), AllowListEdit->text().trimmed(),
                       PasswordFileEdit->text().trimmed(),    DirectPortEdit->text().trimmed(),
                       RawPortEdit->text().trimmed(),         RawWatchersBox->isChecked()};
    settings.Answerback = AnswerbackEdit->text();
    return settings;
}

void TConfigForm::Button1Click()
{
    const ChosenLook look = chosenLook();
    emit lookChosen(look);   // the font and the colours take effect before the numbers are checked
    const auto startPort = numberIn(Edit2);
    if (!startPort)
        return;
    if (*startPort < kStartPort.low || *startPort > kStartPort.high) {
        refuseField(Edit2, QStringLiteral("服务器线程起始端口号必须在%1到%2之间，输入的是%3。")
                                .arg(kStartPort.low).arg(kStartPort.high).arg(*startPort));
        return;
    }
    emit firstSessionPortTaken(*startPort);
    const auto maxSessions = numberIn(Edit1);
    if (!maxSessions)
        return;
    if (*maxSessions < kSessions.low || *maxSessions > kSessions.high) {
        refuseField(Edit1, QStringLiteral("最大客户端连接数目必须在%1到%2之间，输入的是%3。")
                                .arg(kSessions.low).arg(kSessions.high).arg(*maxSessions));
        return;
    }
    // Each client gets a session port of its own, counted up from the first one.
    const qint64 lastSessionPort = qint64(*startPort) + *maxSessions - 1;
    if (lastSessionPort > stored::kHighestPort) {
        refuseField(Edit2->isEnabled() ? Edit2 : Edit1,
                     QStringLiteral("会话端口不够：从服务器线程起始端口号%1起，%2个客户端要用到端口%3，"
                                    "而端口号最大为%4。请减小起始端口号或最大客户端连接数目。")
                         .arg(*startPort).arg(*maxSessions).arg(lastSessionPort).arg(stored::kHighestPort));
        return;
    }
    if (!accessAccepted())
        return;
    emit confirmed(chosenSettings(*startPort, *maxSessions), look);
    accept();
}

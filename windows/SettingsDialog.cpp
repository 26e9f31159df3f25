#include "windows/SettingsDialog.h"

#include "windows/Fonts.h"
#include "app/ProgramState.h"
#include "core/share/admission.h"
#include "core/share/session_table.h"
#include "app/StoredColour.h"
#include "app/TerminalEncodingSetting.h"
#include "components/ComPort.h"
#include "components/SettingsStore.h"
#include "termview/TerminalView.h"
#include "windows/Conversion.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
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
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
constexpr int kMostSessions = int(share::SessionTable<void *>::kSlots);

// 10000 plus a number below 9999.
QString randomStartPort()
{
    return QString::number(share::randomFirstSessionPort(QRandomGenerator::global()->generate()));
}

template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QComboBox *listOf(QWidget *parent, const char *name, const QStringList &entries)
{
    auto *list = named(new QComboBox(parent), name);
    list->addItems(entries);
    return list;
}

} // namespace

TConfigForm::TConfigForm(ProgramState &state, ComPort *serialPort, TerminalView *terminal, QWidget *parent)
    : QDialog(parent)
    , m_state(state)
    , m_serialPort(serialPort)
    , m_terminal(terminal)
{
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("设置"));
    setFont(namedFont(kSongTi, 15));
    buildControls();
    // As designed, or taller where the fonts at hand need more room for every option.
    setFixedSize(405, std::max(345, sizeHint().height()));
    connect(CheckBox4, &QCheckBox::clicked, this, &TConfigForm::CheckBox4Click);
    connect(Button3, &QPushButton::clicked, this, &TConfigForm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TConfigForm::Button4Click);
    connect(TextColourButton, &QPushButton::clicked, this, &TConfigForm::TextColourButtonClick);
    connect(Button1, &QPushButton::clicked, this, &TConfigForm::Button1Click);
    FormCreate();
}

void TConfigForm::buildControls()
{
    GroupBox2 = named(new QGroupBox(QStringLiteral("串口高级设置"), this), "GroupBox2");
    Label7 = named(new QLabel(QStringLiteral("数据位："), GroupBox2), "Label7");
    ComboBox4 = listOf(GroupBox2, "ComboBox4", {"8", "7", "6", "5"});
    Label8 = named(new QLabel(QStringLiteral("停止位："), GroupBox2), "Label8");
    ComboBox3 = listOf(GroupBox2, "ComboBox3", {"1", "2"});
    Label9 = named(new QLabel(QStringLiteral("奇偶位："), GroupBox2), "Label9");
    ComboBox5 = listOf(GroupBox2, "ComboBox5", {QStringLiteral("无"), QStringLiteral("奇校验"),
                                                QStringLiteral("偶校验"), QStringLiteral("标记"),
                                                QStringLiteral("空格")});
    Label10 = named(new QLabel(QStringLiteral("流控："), GroupBox2), "Label10");
    ComboBox6 = listOf(GroupBox2, "ComboBox6", {QStringLiteral("无"), QStringLiteral("硬件流控"),
                                                QStringLiteral("软件流控")});
    auto *serial = new QFormLayout(GroupBox2);
    serial->addRow(Label7, ComboBox4);
    serial->addRow(Label8, ComboBox3);
    serial->addRow(Label9, ComboBox5);
    serial->addRow(Label10, ComboBox6);

    GroupBox3 = named(new QGroupBox(QStringLiteral("服务器设置"), this), "GroupBox3");
    Label1 = named(new QLabel(QStringLiteral("最大客户端连接数目:"), GroupBox3), "Label1");
    Edit1 = named(new QLineEdit(QStringLiteral("20"), GroupBox3), "Edit1");
    Label2 = named(new QLabel(QStringLiteral("服务器线程起始端口号:"), GroupBox3), "Label2");
    Edit2 = named(new QLineEdit(QStringLiteral("7000"), GroupBox3), "Edit2");
    CheckBox4 = named(new QCheckBox(QStringLiteral("随机"), GroupBox3), "CheckBox4");
    CheckBox4->setChecked(true);
    CheckBox1 = named(new QCheckBox(QStringLiteral("客户端只接收不发送"), GroupBox3), "CheckBox1");
    // The long labels get lines of their own; the numbers sit under them.
    auto *server = new QGridLayout(GroupBox3);
    server->addWidget(Label1, 0, 0, 1, 2);
    server->addWidget(Edit1, 1, 0);
    server->addWidget(Label2, 2, 0, 1, 2);
    server->addWidget(Edit2, 3, 0);
    server->addWidget(CheckBox4, 3, 1);
    server->addWidget(CheckBox1, 4, 0, 1, 2);
    for (QLineEdit *edit : {Edit1, Edit2})
        edit->setMaximumWidth(90);

    GroupBox1 = named(new QGroupBox(QStringLiteral("系统设置"), this), "GroupBox1");
    CheckBox3 = named(new QCheckBox(QStringLiteral("连接后自动存盘"), GroupBox1), "CheckBox3");
    Button3 = named(new QPushButton(QStringLiteral("字体.."), GroupBox1), "Button3");
    TextColourButton = named(new QPushButton(QStringLiteral("文字颜色.."), GroupBox1), "TextColourButton");
    Button4 = named(new QPushButton(QStringLiteral("背景.."), GroupBox1), "Button4");
    auto *systemRows = new QVBoxLayout(GroupBox1);
    CaptureLineTimeStampsBox = named(new QCheckBox(QStringLiteral("存盘文件每行前加上收到的时间"), GroupBox1),
                                     "CaptureLineTimeStampsBox");
    CaptureLineTimeStampsBox->setChecked(m_state.CaptureLineTimeStamps);
    CursorGuardBox = named(new QCheckBox(QStringLiteral("输出保持在屏幕底部"), GroupBox1), "CursorGuardBox");
    CursorGuardBox->setToolTip(QStringLiteral("光标不跳回上方，新输出总在底部行。\n"
                                              "取消后主机可把光标放到任意位置，vi、top、clear 和启动菜单等全屏程序才能正常显示。"));
    CursorGuardBox->setChecked(m_state.CursorGuard);
    systemRows->addWidget(CheckBox3);
    systemRows->addWidget(CaptureLineTimeStampsBox);
    systemRows->addWidget(CursorGuardBox);
    TerminalEncodingLabel = named(new QLabel(QStringLiteral("终端编码："), GroupBox1), "TerminalEncodingLabel");
    TerminalEncodingBox = listOf(GroupBox1, "TerminalEncodingBox", kTerminalEncodingCaptions);
    TerminalEncodingBox->setCurrentIndex(encodingIndex(m_state.TerminalEncoding));
    auto *encodingRow = new QHBoxLayout;
    encodingRow->addWidget(TerminalEncodingLabel);
    encodingRow->addWidget(TerminalEncodingBox);
    encodingRow->addStretch();
    systemRows->addLayout(encodingRow);
    auto *look = new QHBoxLayout;
    look->addWidget(Button3);
    look->addWidget(TextColourButton);
    look->addWidget(Button4);
    look->addStretch();
    systemRows->addLayout(look);

    Button1 = named(new QPushButton(QStringLiteral("确定"), this), "Button1");
    Button1->setDefault(true);
    auto *column = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(GroupBox2);
    top->addWidget(GroupBox3, 1);
    column->addLayout(top);
    column->addWidget(GroupBox1);
    column->addStretch();
    column->addWidget(Button1, 0, Qt::AlignHCenter);
}

void TConfigForm::FormCreate()
{
    for (QComboBox *list : {ComboBox3, ComboBox4, ComboBox5, ComboBox6})
        list->setCurrentIndex(0);
    SettingsStore store;
    if (store.exists()) {
        const auto select = [&store](const char *name, QComboBox *list) {
            if (const auto v = store.listIndex(QLatin1String(name), list->count()))
                list->setCurrentIndex(*v);
        };
        const auto check = [&store](const char *name, QCheckBox *box) {
            if (const auto v = store.flag(QLatin1String(name)))
                box->setChecked(*v);
        };
        select("ComDataBit", ComboBox4);
        select("ComStopBit", ComboBox3);
        select("ComParitBit", ComboBox5);
        select("ComFlowBit", ComboBox6);
        if (const auto v = store.number(QStringLiteral("MaxSockNum")))
            Edit1->setText(QString::number(*v));
        if (const auto v = store.number(QStringLiteral("StartClientPort")))
            Edit2->setText(QString::number(*v));
        check("OnlyReceive", CheckBox1);
        check("AutoSave", CheckBox3);
        check("RndFlag", CheckBox4);
        RejectedSettings = store.rejected();
        applySerialFraming();
    }
    m_state.RndFlag = CheckBox4->isChecked();
    if (CheckBox4->isChecked()) {
        Edit2->setText(randomStartPort());
        m_state.StartClientPort = Edit2->text().toInt();
    }
    Edit2->setEnabled(!CheckBox4->isChecked());
}

bool TConfigForm::applySerialFraming()
{
    return m_serialPort->setFraming(serialFramingFromLists(ComboBox4->currentIndex(), ComboBox3->currentIndex(),
                                                    ComboBox5->currentIndex(), ComboBox6->currentIndex()));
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

// Tells the operator why a number cannot be used and puts the cursor on it; the dialog stays open.
void TConfigForm::refuseNumber(QLineEdit *edit, const QString &why)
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
    QFont current = m_terminal->font();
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
    const QColor initial = TextColourChosen ? m_chosenTextColour : m_terminal->textColour();
    const QColor colour = QColorDialog::getColor(initial, this, QStringLiteral("文字颜色"));
    if (colour.isValid())
        chooseTextColour(colour);
}

void TConfigForm::Button4Click()
{
    const QColor colour = QColorDialog::getColor(m_terminal->backgroundColour(), this, QStringLiteral("背景"));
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

// The font and the background take effect at once, before the numbers are checked.
void TConfigForm::applyLook()
{
    if (TextColourChosen)
        m_terminal->changeTextColour(m_chosenTextColour);   // the text shown in the old colour too
    else if (FontChosen)   // the font's colour: the text colour in use when it was chosen
        m_terminal->setTextColour(m_terminal->textColour());
    if (FontChosen) {
        m_terminal->setCharacterSet(vt::CharSet::UsAscii);
        m_terminal->setFont(m_chosenFont);
    }
    if (BackColorChosen) {
        m_terminal->recolourBackground(m_chosenBackColour);   // scrollback included
        m_terminal->setBackgroundColour(m_chosenBackColour);
    }
}

void TConfigForm::storeLook(SettingsStore &store)
{
    if (FontChosen || TextColourChosen)
        store.writeNumber(QStringLiteral("ForeColor"), toStoredColour(m_terminal->textColour()));
    if (FontChosen) {
        store.writeText(QStringLiteral("FontName"), m_chosenFont.family());
        store.writeNumber(QStringLiteral("FontSize"), pointsOf(m_chosenFont));
    }
    if (BackColorChosen)
        store.writeNumber(QStringLiteral("BackColor"), toStoredColour(m_chosenBackColour));
}

void TConfigForm::Button1Click()
{
    applyLook();
    const auto startPort = numberIn(Edit2);
    if (!startPort)
        return;
    if (*startPort < kLowestPort || *startPort > kHighestPort) {
        refuseNumber(Edit2, QStringLiteral("服务器线程起始端口号必须在%1到%2之间，输入的是%3。")
                                .arg(kLowestPort).arg(kHighestPort).arg(*startPort));
        return;
    }
    m_state.StartClientPort = *startPort;
    const auto maxSessions = numberIn(Edit1);
    if (!maxSessions)
        return;
    if (*maxSessions < 1 || *maxSessions > kMostSessions) {
        refuseNumber(Edit1, QStringLiteral("最大客户端连接数目必须在1到%1之间，输入的是%2。")
                                .arg(kMostSessions).arg(*maxSessions));
        return;
    }
    // Each client gets a session port of its own, counted up from the first one.
    const qint64 lastSessionPort = qint64(*startPort) + *maxSessions - 1;
    if (lastSessionPort > kHighestPort) {
        refuseNumber(Edit2->isEnabled() ? Edit2 : Edit1,
                     QStringLiteral("会话端口不够：从服务器线程起始端口号%1起，%2个客户端要用到端口%3，"
                                    "而端口号最大为%4。请减小起始端口号或最大客户端连接数目。")
                         .arg(*startPort).arg(*maxSessions).arg(lastSessionPort).arg(kHighestPort));
        return;
    }
    m_state.MaxSockNum = *maxSessions;
    m_state.OnlyReceive = CheckBox1->isChecked();
    m_state.AutoSave = CheckBox3->isChecked();
    m_state.RndFlag = CheckBox4->isChecked();
    if (!applySerialFraming())   // an open port may refuse what the device cannot do
        QMessageBox::warning(this, QStringLiteral("Varnex"), m_serialPort->errorString());

    SettingsStore store;
    storeLook(store);
    store.writeNumber(QStringLiteral("StartClientPort"), m_state.StartClientPort);
    store.writeNumber(QStringLiteral("MaxSockNum"), m_state.MaxSockNum);
    store.writeNumber(QStringLiteral("ComDataBit"), ComboBox4->currentIndex());
    store.writeNumber(QStringLiteral("ComStopBit"), ComboBox3->currentIndex());
    store.writeNumber(QStringLiteral("ComParitBit"), ComboBox5->currentIndex());
    store.writeNumber(QStringLiteral("ComFlowBit"), ComboBox6->currentIndex());
    store.writeFlag(QStringLiteral("OnlyReceive"), m_state.OnlyReceive);
    store.writeFlag(QStringLiteral("AutoSave"), m_state.AutoSave);
    store.writeFlag(QStringLiteral("RndFlag"), m_state.RndFlag);
    m_state.CaptureLineTimeStamps = CaptureLineTimeStampsBox->isChecked();
    store.writeFlag(SettingsStore::kCaptureLineTimeStamps, m_state.CaptureLineTimeStamps);
    m_state.CursorGuard = CursorGuardBox->isChecked();
    store.writeFlag(SettingsStore::kCursorGuard, m_state.CursorGuard);
    const text::Encoding encoding = encodingAt(TerminalEncodingBox->currentIndex());
    const bool encodingChanged = encoding != m_state.TerminalEncoding;
    m_state.TerminalEncoding = encoding;
    store.writeText(kTerminalEncodingKey, kTerminalEncodingNames.value(TerminalEncodingBox->currentIndex()));
    if (encodingChanged) {
        applyTerminalEncoding(m_state, m_terminal, nullptr);
        emit terminalEncodingChosen();
    }
    if (!store.commit())
        QMessageBox::warning(this, QStringLiteral("Varnex"),
                             QStringLiteral("设置无法保存到 %1").arg(SettingsStore::folder()));
    accept();
}

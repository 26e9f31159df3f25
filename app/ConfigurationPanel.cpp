/*
 * Lays out the mode selector, the three mode groups and the side buttons in one row, and switches
 * between the full panel and a thin strip. The radio buttons hold the current mode: checkedMode()
 * reads it, groupOf() maps it to a group and showGroupOf() makes that group the visible one.
 * Whether GroupBox1 is hidden serves as the mark of the collapsed state. Each change of height is
 * announced with heightChanged() after the new height is set.
 */
#include "app/ConfigurationPanel.h"

#include "app/ClientPanel.h"
#include "app/SerialServerPanel.h"
#include "app/TelnetServerPanel.h"
#include "windows/Controls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPanelHeight = 78;
constexpr int kModeGroupHeight = 72;

// The designed heights hold the controls with a compact font; with the fonts at hand the
// groups grow until nothing in them is squeezed, all four alike, and the panel with them.
void fitGroupsToTheirContents(QWidget *panel, std::initializer_list<QGroupBox *> groups)
{
    // The designed height is the lower limit. If the tallest group asks for 80, all four get 80
    // and the panel 80 + 78 - 72 = 86; if none asks for more than 72, the panel stays at 78.
    int height = kModeGroupHeight;
    for (QGroupBox *group : groups)
        height = qMax(height, group->sizeHint().height());
    for (QGroupBox *group : groups)
        group->setFixedHeight(height);
    panel->setFixedHeight(height + kPanelHeight - kModeGroupHeight);
}

} // namespace

ConfigurationPanel::ConfigurationPanel(SerialServerPanel *serial, ClientPanel *client, TelnetServerPanel *telnet,
                                       QWidget *parent)
    : QWidget(parent), m_serial(serial), m_client(client), m_telnet(telnet)
{
    setObjectName(QStringLiteral("Panel1"));
    setFixedHeight(kPanelHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 0, 2);
    row->setSpacing(4);

    buildModeSelector();
    for (QGroupBox *group : std::initializer_list<QGroupBox *>{m_serial, m_client, m_telnet})
        group->setParent(this);   // sized below in the window's fonts
    buildButtons();
    // Needs the selector built and the groups already reparented, since their size hints depend on
    // their contents and on the fonts they inherit here.
    fitGroupsToTheirContents(this, {GroupBox1, m_serial, m_client, m_telnet});

    // The three mode groups share one place; only the checked mode's group is visible.
    auto *modeGroups = new QGridLayout;
    modeGroups->setContentsMargins(0, 0, 0, 0);
    for (QGroupBox *group : std::initializer_list<QGroupBox *>{m_serial, m_client, m_telnet})
        modeGroups->addWidget(group, 0, 0);
    row->addWidget(GroupBox1);
    row->addLayout(modeGroups, 1);
    row->addWidget(Panel2);
    // The serial group stays visible to match RadioButton1, which buildModeSelector() checks.
    m_client->hide();
    m_telnet->hide();
}

void ConfigurationPanel::buildModeSelector()
{
    GroupBox1 = makeControl<QGroupBox>(this, "GroupBox1");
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
    // Checked before the signals are connected, so building the panel emits no modeChanged(). The
    // three buttons share a parent, which makes them exclusive.
    RadioButton1->setChecked(true);
    for (QRadioButton *radio : {RadioButton1, RadioButton2, RadioButton3}) {
        connect(radio, &QRadioButton::clicked, this, [this] { showGroupOf(checkedMode()); });
        // A change toggles two buttons, one off and one on; the test lets only the second through,
        // so modeChanged() comes once. Unlike clicked, toggled also fires when code checks a
        // button.
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                emit modeChanged();
        });
    }
}

void ConfigurationPanel::buildButtons()
{
    Panel2 = makeControl<QWidget>(this, "Panel2");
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
    // Starts hidden, so the pair first offers to show the client list; the swap is left to whoever
    // wires the buttons.
    BitBtn5->hide();
    connect(BitBtn2, &QToolButton::clicked, this, &ConfigurationPanel::BitBtn2Click);

    // This button and the help button are in no layout: they are positioned by hand and stay
    // outside Panel2, so hiding that leaves them usable.
    BitBtn1 = makeToolButton(this, "BitBtn1", QStringLiteral("显示配置项目"));
    BitBtn1->setArrowType(Qt::DownArrow);
    BitBtn1->setFixedSize(15, 14);
    BitBtn1->hide();
    connect(BitBtn1, &QToolButton::clicked, this, &ConfigurationPanel::BitBtn1Click);

    // Qt frames have no help button of their own: this one sits in the window's top right corner.
    TitleBarHelpBtn = makeToolButton(this, "TitleBarHelpBtn", QStringLiteral("恭贺新禧"));
    TitleBarHelpBtn->setText(QStringLiteral("?"));
    TitleBarHelpBtn->setFixedSize(15, 14);
}

ConfigurationPanel::Mode ConfigurationPanel::checkedMode() const
{
    if (RadioButton2->isChecked())
        return Mode::Client;
    if (RadioButton3->isChecked())
        return Mode::TelnetServer;
    return Mode::SerialServer;   // the one checked at start-up
}

// showGroupOf() uses the result without a null check, so a new Mode needs its case here and its
// place in that method's list.
ModeGroup *ConfigurationPanel::groupOf(Mode mode) const
{
    switch (mode) {
    case Mode::SerialServer: return m_serial;
    case Mode::Client: return m_client;
    case Mode::TelnetServer: return m_telnet;
    }
    return nullptr;
}

void ConfigurationPanel::lockModeSelector(bool locked)
{
    GroupBox1->setEnabled(!locked);
}

void ConfigurationPanel::showGroupOf(Mode mode)
{
    // While the panel is collapsed no group may appear, whatever mode is chosen. isHidden()
    // reports only an explicit hide, so the test also holds before the window is first shown.
    for (Mode m : {Mode::SerialServer, Mode::Client, Mode::TelnetServer})
        groupOf(m)->setVisible(m == mode && !GroupBox1->isHidden());
}

void ConfigurationPanel::BitBtn2Click()
{
    for (QWidget *w : std::initializer_list<QWidget *>{GroupBox1, m_serial, m_client, m_telnet, Panel2})
        w->hide();
    BitBtn1->show();
    BitBtn1->move(width() / 2 - 7, 0);
    // Leaves a strip of 14 + 2 = 16 pixels for the small button.
    setFixedHeight(BitBtn1->height() + 2);
    emit heightChanged();
}

void ConfigurationPanel::BitBtn1Click()
{
    // As tall as it opened: any taller and the terminal would lose its last row.
    setFixedHeight(GroupBox1->height() + kPanelHeight - kModeGroupHeight);
    // Must come before showGroupOf(), which keeps every group hidden as long as GroupBox1 is.
    GroupBox1->show();
    showGroupOf(checkedMode());
    Panel2->show();
    BitBtn1->hide();
    emit heightChanged();
}

void ConfigurationPanel::placeCornerButtons(int windowWidth)
{
    // Centres the 15 pixel button: a width of 800 puts it at 400 - 7 = 393. The limit keeps a very
    // narrow window from giving a negative position.
    if (windowWidth > 14)
        BitBtn1->move(windowWidth / 2 - 7, BitBtn1->y());
    // Keeps the help button clear of Panel2. At a width of 800 it sits at 800 - 15 - 26 = 759 with
    // the panel open and at 800 - 15 - 2 = 783 when collapsed.
    const int rightMargin = !Panel2->isHidden() ? Panel2->width() + 4 : 2;
    TitleBarHelpBtn->move(windowWidth - TitleBarHelpBtn->width() - rightMargin, 1);
    TitleBarHelpBtn->raise();
}

#include "windows/About.h"

#include "windows/Fonts.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char *const kGuide =
    "本程序用于共享串口或telnet会话。\n"
    "\n"
    "在连接串口或能访问telnet的机器上，\n"
    "选择服务器模式，填写串口号和速率，\n"
    "或telnet地址和端口，以及服务器端口，\n"
    "然后点击\"开始共享\"。\n"
    "服务器端口就是客户端连接的共享端口。\n"
    "\n"
    "在其他机器上选择客户端模式，\n"
    "填写服务器地址和服务器端口，\n"
    "然后点击\"开始连接\"。\n"
    "\n"
    "要共享多个串口或telnet连接，\n"
    "请运行多个程序，每个使用不同的\n"
    "服务器端口。\n"
    "\n"
    "本程序也可作为普通串口终端：\n"
    "选择串口服务器模式，选择串口和速率，\n"
    "点击\"开始共享\"。\n"
    "\n"
    "也可作为telnet终端：选择客户端模式，\n"
    "服务器地址填telnet主机地址，\n"
    "勾选\"Telnet\"，端口填23，点击\"开始连接\"；\n"
    "或直接使用telnet服务器模式。\n"
    "\n"
    "本版本支持多个客户端同时连接。\n";
} // namespace

TAboutForm::TAboutForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("帮助"));
    setFont(namedFont(kSongTi, 15));
    setFixedSize(475, 443);
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setReadOnly(true);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont bold = namedFont(kSongTi, 15);
    bold.setBold(true);
    Memo2->setFont(bold);
    Memo2->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #008080; color: white; }"));
    Memo2->setPlainText(QString::fromUtf8(kGuide));

    // A window manager may give a tool window no close button of its own: this one always works.
    CloseButton = new QPushButton(QStringLiteral("关闭"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

    // The guide takes all the room the button leaves, so no bare band remains below it.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(21, 16, 21, 12);
    column->setSpacing(10);
    column->addWidget(Memo2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    column->addLayout(buttons);
}

/*
 * Feeds the text in a box to a send tool line by line and shows how the job goes. A click on the
 * start button checks the box and the pace, hands lines, pace, cyclic flag and line end to the
 * tool and starts it; after that the timer's timeouts drive it through tick(). The tool answers
 * with signals, which update the progress label, the pass count and the button's caption. That
 * caption is also the state the click handler goes by, so it has to be put back whenever a job
 * ends or is refused.
 */
#include "app/SendWindow.h"

#include "windows/Controls.h"
#include "windows/Conversion.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {

// SendTxtClick() compares the button's text with this caption to tell a start from a stop, so the
// wording must come from this constant wherever the button is set.
const QString kCaptionStartSending = QStringLiteral("开始发送");
const QString kCaptionStopSending = QStringLiteral("停止发送");
constexpr int kUnitMilliseconds = 0;   // the items of SendDelay, in order
constexpr int kUnitMinutes = 2;
constexpr int kSecondMs = 1000;
constexpr int kMinuteMs = 60 * kSecondMs;
// A text box holding more than this is no longer usable, and reading it would hold up the window.
constexpr qint64 kLargestLoadableFile = 16 * 1024 * 1024;

// The raw text keeps non-breaking spaces, which toPlainText() would turn into ordinary ones. It
// also separates paragraphs with U+2029 instead of a newline, so the splitting has to go by that
// character.
QStringList linesOfBox(const QPlainTextEdit *box)
{
    return sendLinesOf(box->document()->toRawText());
}

}   // namespace

// build() must come first, since wire() connects the widgets and the dialog it creates. The check
// boxes also get their initial state before the handlers that use sendTool are connected; sendTool
// is null until wire().
SendWindow::SendWindow(QWidget *parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("SendConfig"));
    build();
    wire();
}

void SendWindow::build()
{
    setTitle(QStringLiteral("发送窗口"));
    setFixedHeight(150);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(2, 0, 2, 2);
    SendT = makeControl<QPlainTextEdit>(this, "SendT");
    SendT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SendT->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Label69 = makeLabel(this, "Label69", QStringLiteral("行发送间隔时间："));
    SendDelayTime = makeEdit(this, "SendDelayTime", QStringLiteral("1"));
    SendDelayTime->setFixedWidth(60);
    SendDelay = makeControl<QComboBox>(this, "SendDelay");
    // The positions matter: kUnitMilliseconds is 0, kUnitMinutes is 2, and seconds at 1 fall to
    // the default branch in SendTxtClick(). Together with the "1" above, index 1 makes the initial
    // pace one second.
    SendDelay->addItems({QStringLiteral("毫秒"), QStringLiteral("秒"), QStringLiteral("分钟")});
    SendDelay->setCurrentIndex(1);
    RecyFlag = makeControl<QCheckBox>(this, "RecyFlag");
    RecyFlag->setText(QStringLiteral("循环发送"));
    CRFlag = makeControl<QCheckBox>(this, "CRFlag");
    CRFlag->setText(QStringLiteral("回车"));
    CRFlag->setChecked(true);
    LFFlag = makeControl<QCheckBox>(this, "LFFlag");
    LFFlag->setText(QStringLiteral("换行"));
    LFFlag->setChecked(true);
    SendTxt = makeButton(this, "SendTxt", kCaptionStartSending);
    CSend = makeLabel(this, "CSend", QStringLiteral("循环发送次数："));
    CSend->setStyleSheet(QStringLiteral("color: blue"));
    CSend->hide();
    // Beside the text: where it comes from and how far sending has got.
    SendLoadFile = makeToolButton(this, "SendLoadFile", QStringLiteral("从文件载入要发送的文本"));
    SendLoadFile->setText(QStringLiteral("载入文件..."));
    SendLoadFile->setAutoRaise(false);
    SendProgress = makeLabel(this, "SendProgress", QString());
    SendProgress->setWordWrap(true);
    SendProgress->hide();
    auto *side = new QVBoxLayout;
    side->addWidget(SendLoadFile);
    side->addWidget(SendProgress);
    side->addStretch();
    auto *text = new QHBoxLayout;
    text->addWidget(SendT, 1);
    text->addLayout(side);
    // setFixedWidth() resizes the button at once, so width() on the next line already gives the
    // new value. With the same fixed width and word wrap, a long progress text cannot widen the
    // column.
    SendLoadFile->setFixedWidth(SendLoadFile->sizeHint().width() + 16);
    SendProgress->setFixedWidth(SendLoadFile->width());
    auto *controls = new QHBoxLayout;
    for (QWidget *w :
         std::initializer_list<QWidget *> {Label69, SendDelayTime, SendDelay, RecyFlag, CRFlag, LFFlag, SendTxt, CSend})
        controls->addWidget(w);
    controls->addStretch();
    box->addLayout(text, 1);
    box->addLayout(controls);

    SendOpenDialog = new QFileDialog(this, QStringLiteral("载入发送文本"));
    SendOpenDialog->setObjectName(QStringLiteral("SendOpenDialog"));
    SendOpenDialog->setFileMode(QFileDialog::ExistingFile);
    SendOpenDialog->setNameFilters({QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    SendOpenDialog->setDirectory(QDir::homePath());   // not wherever the program was started from
}

void SendWindow::wire()
{
    sendTool = new SendTool(this);
    sendTool->setObjectName(QStringLiteral("sendTool"));
    SendTime = sendTool->timer();
    SendTime->setObjectName(QStringLiteral("SendTime"));
    connect(SendTxt, &QPushButton::clicked, this, &SendWindow::SendTxtClick);
    connect(SendTime, &QTimer::timeout, this, &SendWindow::SendTimeTimer);

    // What the operator changes while sending counts from the next line on.
    connect(SendT->document(), &QTextDocument::contentsChanged, this, [this] {
        // While idle nothing is passed on, because SendTxtClick() reads the box afresh at the
        // start. A file loaded in the middle of a job also comes through here and replaces the
        // lines being sent.
        if (sendTool->isRunning())
            sendTool->setLines(linesOfBox(SendT));
    });
    connect(RecyFlag, &QCheckBox::toggled, sendTool, &SendTool::setCyclic);
    for (QCheckBox *flag : {CRFlag, LFFlag})
        connect(flag, &QCheckBox::toggled, this, [this] { sendTool->setLineEnd(sendLineEnd()); });

    connect(sendTool, &SendTool::lineSent, this, [this](int number, int count, int pass) {
        // Testing the pass as well keeps it on show when cycling is switched off midway: in pass 3
        // the label still names the pass though the box is no longer checked.
        SendProgress->setText(RecyFlag->isChecked() || pass > 1
                                  ? QStringLiteral("第 %1 轮\n第 %2/%3 行").arg(pass).arg(number).arg(count)
                                  : QStringLiteral("第 %1/%2 行").arg(number).arg(count));
    });
    connect(sendTool, &SendTool::passCompleted, this, [this](int passes) {
        CSend->setText(QStringLiteral("循环发送次数：%1").arg(passes));
        CSend->show();
    });
    connect(sendTool, &SendTool::finished, this, &SendWindow::sendingEnded);

    // open() returns at once instead of waiting for a choice, so sending can go on while the
    // dialog is up; the path arrives later through fileSelected.
    connect(SendLoadFile, &QToolButton::clicked, SendOpenDialog, qOverload<>(&QFileDialog::open));
    connect(SendOpenDialog, &QFileDialog::fileSelected, this, &SendWindow::loadSendText);
}

void SendWindow::setChannel(Channel *port)
{
    sendTool->setChannel(port);
}

// CR goes before LF, so both boxes together give "\r\n". With neither checked the result is empty
// and the lines get no end at all.
QByteArray SendWindow::sendLineEnd() const
{
    QByteArray end;
    if (CRFlag->isChecked())
        end += '\r';
    if (LFFlag->isChecked())
        end += '\n';
    return end;
}

void SendWindow::SendTxtClick()
{
    if (SendTxt->text() != kCaptionStartSending) {
        // If the stop caption is showing while the tool is idle, there is no job to stop, so the
        // window is reset directly.
        if (sendTool->isRunning())
            sendTool->stop();   // sendingEnded() puts the window back
        else
            sendingEnded(SendTool::End::Stopped);
        return;
    }
    // Both checks come before the tool or the window is touched: an empty box or a pace that is no
    // integer leaves everything as it was.
    const QStringList lines = linesOfBox(SendT);
    if (lines.isEmpty()) {
        emit failed(QStringLiteral("请输入发送字符!"), QStringLiteral("Error"), QString());
        return;
    }
    const std::optional<qint32> value = integerFromText(SendDelayTime->text());
    if (!value) {
        emit failed(notAnIntegerText(SendDelayTime->text()), QStringLiteral("Varnex"), QString());
        return;
    }
    // Unit and number are passed separately: 5 minutes gives setPace(60000, 5), 250 ms gives
    // setPace(250, 1). Multiplied here, 40000 minutes would be 2,400,000,000 ms, more than a
    // 32-bit int holds.
    switch (SendDelay->currentIndex()) {
    case kUnitMilliseconds:
        // A timer of 0 ms would fire without pause: below 1 ms a line goes at every tick of
        // the fastest timer, as 0 or less does for the other units.
        sendTool->setPace(std::max(*value, 1), 1);
        break;
    case kUnitMinutes: sendTool->setPace(kMinuteMs, *value); break;
    default: sendTool->setPace(kSecondMs, *value); break;
    }
    sendTool->setLines(lines);
    // The toggled connections pass on changes alone, and CR and LF were checked before those
    // connections existed, so the tool is given the current state here.
    sendTool->setCyclic(RecyFlag->isChecked());
    sendTool->setLineEnd(sendLineEnd());

    SendTxt->setText(kCaptionStopSending);   // before the first line: a one-line text ends with it
    // Cleared before start(), because the first line may already be reported from inside it and
    // clearing afterwards would wipe that text.
    SendProgress->clear();
    SendProgress->show();
    if (sendTool->start() == SendTool::Refusal::NoOpenChannel) {
        SendTxt->setText(kCaptionStartSending);
        SendProgress->hide();
        // Counting passes that reach nobody would only look like sending.
        emit failed(QStringLiteral("所选模式尚未启动，没有可以发送的连接！请先启动该模式，再开始发送。"),
                    QStringLiteral("错误"), QString());
    }
}

void SendWindow::SendTimeTimer()
{
    sendTool->tick();
}

// Reached from the tool's finished signal, or directly from SendTxtClick(). The caption goes back
// for all four ends, but the pass count is hidden on a stop alone, and just the two ends forced by
// the connection are passed on through stopReported().
void SendWindow::sendingEnded(SendTool::End how)
{
    SendTxt->setText(kCaptionStartSending);
    switch (how) {
    case SendTool::End::Completed:   // the pass count stays on show until the next stop
        SendProgress->setText(QStringLiteral("发送完成\n共 %1 行").arg(sendTool->lineCount()));
        break;
    case SendTool::End::Stopped:
        CSend->hide();
        SendProgress->setText(QStringLiteral("已停止发送"));
        break;
    case SendTool::End::ChannelClosed:
        SendProgress->setText(QStringLiteral("连接已关闭\n发送停止"));
        emit stopReported(QStringLiteral("发送工具已停止：所选模式的连接已关闭"));
        break;
    case SendTool::End::WriteFailed:
        SendProgress->setText(QStringLiteral("写入失败\n发送停止"));
        emit stopReported(QStringLiteral("发送工具已停止：") + sendTool->errorString());
        break;
    }
}

// Each failure returns before the box is touched, so the text there survives. The file is opened
// without text translation, which leaves its line ends as they are.
void SendWindow::loadSendText(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit failed(QStringLiteral("无法打开文件：%1").arg(shown), QStringLiteral("错误"), file.errorString());
        return;
    }
    // Checked before reading, so an oversized file never gets into memory. Exactly 16777216 bytes
    // still pass, and the shift by 20 in the message turns that limit into 16.
    if (file.size() > kLargestLoadableFile) {
        emit failed(QStringLiteral("文件太大，无法载入：%1（最大 %2 MB）").arg(shown).arg(kLargestLoadableFile >> 20),
                    QStringLiteral("错误"), QString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own: an empty array can be an empty file or a failed
    // read, and error() tells them apart.
    if (file.error() != QFileDevice::NoError) {
        emit failed(QStringLiteral("无法读取文件：%1").arg(shown), QStringLiteral("错误"), file.errorString());
        return;
    }
    // Read in the character set the lines go out in, so the file's bytes are what is sent.
    SendT->setPlainText(sendTool->decode(bytes));
}

// The send window's handlers: they read the window's controls, hand them to the send tool's
// job (console/SendTool) and show what it reports.
#include "app/MainWindow.h"
#include "app/SplitterBar.h"
#include "console/SendTool.h"
#include "windows/Conversion.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

const QString kCaptionStartSending = QStringLiteral("开始发送");
const QString kCaptionStopSending = QStringLiteral("停止发送");
constexpr int kUnitMilliseconds = 0;   // the items of SendDelay, in order
constexpr int kUnitMinutes = 2;
constexpr int kSecondMs = 1000;
constexpr int kMinuteMs = 60 * kSecondMs;
// A text box holding more than this is no longer usable, and reading it would hold up the window.
constexpr qint64 kLargestLoadableFile = 16 * 1024 * 1024;

QStringList linesOfBox(const QPlainTextEdit *box)
{
    return sendLinesOf(box->document()->toRawText());
}

} // namespace

void TMainForm::wireSendTool()
{
    sendTool = new SendTool(this);
    sendTool->setObjectName(QStringLiteral("sendTool"));
    SendTime = sendTool->timer();
    SendTime->setObjectName(QStringLiteral("SendTime"));
    SendHiddenImage = ToolButton1->icon();
    SendShownImage = style()->standardIcon(QStyle::SP_ArrowDown);
    for (QToolButton *b : {ToolButton1, ToolButton6, ToolButton3})
        connect(b, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    connect(SendTxt, &QPushButton::clicked, this, &TMainForm::SendTxtClick);
    connect(SendTime, &QTimer::timeout, this, &TMainForm::SendTimeTimer);

    // What the operator changes while sending counts from the next line on.
    connect(SendT->document(), &QTextDocument::contentsChanged, this, [this] {
        if (sendTool->isRunning())
            sendTool->setLines(linesOfBox(SendT));
    });
    connect(RecyFlag, &QCheckBox::toggled, sendTool, &SendTool::setCyclic);
    for (QCheckBox *flag : {CRFlag, LFFlag})
        connect(flag, &QCheckBox::toggled, this, [this] { sendTool->setLineEnd(sendLineEnd()); });
    for (QRadioButton *mode : {RadioButton1, RadioButton2, RadioButton3})
        connect(mode, &QRadioButton::toggled, this, [this] { sendTool->setChannel(portOfCheckedMode()); });

    connect(sendTool, &SendTool::lineSent, this, [this](int number, int count, int pass) {
        SendProgress->setText(RecyFlag->isChecked() || pass > 1
                                  ? QStringLiteral("第 %1 轮\n第 %2/%3 行").arg(pass).arg(number).arg(count)
                                  : QStringLiteral("第 %1/%2 行").arg(number).arg(count));
    });
    connect(sendTool, &SendTool::passCompleted, this, [this](int passes) {
        CSend->setText(QStringLiteral("循环发送次数：%1").arg(passes));
        CSend->show();
    });
    connect(sendTool, &SendTool::finished, this, [this](SendTool::End end) { sendingEnded(int(end)); });

    SendOpenDialog = new QFileDialog(this, QStringLiteral("载入发送文本"));
    SendOpenDialog->setObjectName(QStringLiteral("SendOpenDialog"));
    SendOpenDialog->setFileMode(QFileDialog::ExistingFile);
    SendOpenDialog->setNameFilters({QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    SendOpenDialog->setDirectory(QDir::homePath());   // not wherever the program was started from
    connect(SendLoadFile, &QToolButton::clicked, SendOpenDialog, qOverload<>(&QFileDialog::open));
    connect(SendOpenDialog, &QFileDialog::fileSelected, this, &TMainForm::loadSendText);
}

QByteArray TMainForm::sendLineEnd() const
{
    QByteArray end;
    if (CRFlag->isChecked())
        end += '\r';
    if (LFFlag->isChecked())
        end += '\n';
    return end;
}

void TMainForm::ToolButton1Click()
{
    const bool show = SendConfig->isHidden();
    SendConfig->setVisible(show);
    Splitter2->setVisible(show);   // the bar is shared with the log panel
    for (QToolButton *b : {ToolButton1, ToolButton6, ToolButton3})
        b->setIcon(show ? SendShownImage : SendHiddenImage);
}

void TMainForm::SendTxtClick()
{
    if (SendTxt->text() != kCaptionStartSending) {
        if (sendTool->isRunning())
            sendTool->stop();   // sendingEnded() puts the window back
        else
            sendingEnded(int(SendTool::End::Stopped));
        return;
    }
    const QStringList lines = linesOfBox(SendT);
    if (lines.isEmpty()) {
        ShowError(QStringLiteral("请输入发送字符!"), QStringLiteral("Error"));
        return;
    }
    const std::optional<qint32> value = integerFromText(SendDelayTime->text());
    if (!value) {
        ShowError(notAnIntegerText(SendDelayTime->text()));
        return;
    }
    switch (SendDelay->currentIndex()) {
    case kUnitMilliseconds:
        // A timer of 0 ms would fire without pause: below 1 ms a line goes at every tick of
        // the fastest timer, as 0 or less does for the other units.
        sendTool->setPace(std::max(*value, 1), 1);
        break;
    case kUnitMinutes:
        sendTool->setPace(kMinuteMs, *value);
        break;
    default:
        sendTool->setPace(kSecondMs, *value);
        break;
    }
    sendTool->setLines(lines);
    sendTool->setCyclic(RecyFlag->isChecked());
    sendTool->setLineEnd(sendLineEnd());
    sendTool->setChannel(portOfCheckedMode());

    SendTxt->setText(kCaptionStopSending);   // before the first line: a one-line text ends with it
    SendProgress->clear();
    SendProgress->show();
    if (sendTool->start() == SendTool::Refusal::NoOpenChannel) {
        SendTxt->setText(kCaptionStartSending);
        SendProgress->hide();
        // Counting passes that reach nobody would only look like sending.
        ShowError(QStringLiteral("所选模式尚未启动，没有可以发送的连接！请先启动该模式，再开始发送。"),
                  QStringLiteral("错误"));
    }
}

void TMainForm::SendTimeTimer()
{
    sendTool->tick();
}

void TMainForm::sendingEnded(int how)
{
    SendTxt->setText(kCaptionStartSending);
    switch (SendTool::End(how)) {
    case SendTool::End::Completed:   // the pass count stays on show until the next stop
        SendProgress->setText(QStringLiteral("发送完成\n共 %1 行").arg(sendTool->lineCount()));
        break;
    case SendTool::End::Stopped:
        CSend->hide();
        SendProgress->setText(QStringLiteral("已停止发送"));
        break;
    case SendTool::End::ChannelClosed:
        SendProgress->setText(QStringLiteral("连接已关闭\n发送停止"));
        ReportStatus(QStringLiteral("发送工具已停止：所选模式的连接已关闭"));
        break;
    case SendTool::End::WriteFailed:
        SendProgress->setText(QStringLiteral("写入失败\n发送停止"));
        ReportStatus(QStringLiteral("发送工具已停止：") + sendTool->errorString());
        break;
    }
}

void TMainForm::loadSendText(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("无法打开文件：%1").arg(shown), QStringLiteral("错误"), file.errorString());
        return;
    }
    if (file.size() > kLargestLoadableFile) {
        ShowError(QStringLiteral("文件太大，无法载入：%1（最大 %2 MB）").arg(shown).arg(kLargestLoadableFile >> 20),
                  QStringLiteral("错误"));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ShowError(QStringLiteral("无法读取文件：%1").arg(shown), QStringLiteral("错误"), file.errorString());
        return;
    }
    // Read in the character set the lines go out in, so the file's bytes are what is sent.
    SendT->setPlainText(sendTool->decode(bytes));
}

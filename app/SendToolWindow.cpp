// The send tool: sends the rows of SendT one at a time at a fixed interval, once or in cycles,
// to the port of the mode selected on the main window.
#include "app/ComForm.h"
#include "app/Conversion.h"
#include "app/SplitterBar.h"
#include "components/Channel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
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

// The rows a paragraph takes in the box, wrapped at the box's width.
int rowsOf(const QTextBlock &block)
{
    if (auto *layout = qobject_cast<QPlainTextDocumentLayout *>(block.document()->documentLayout()))
        layout->ensureBlockLayout(block);
    return std::max(block.layout()->lineCount(), 1);
}

// The box's lines are the rows it shows; an empty last row is not a line.
int lineCount(const QPlainTextEdit *box)
{
    const QTextDocument *text = box->document();
    int rows = 0;
    for (QTextBlock block = text->firstBlock(); block.isValid(); block = block.next())
        rows += rowsOf(block);
    return text->lastBlock().length() <= 1 ? rows - 1 : rows;   // length counts the paragraph end
}

// Row `index` of the box as it shows now; past the end, an empty line.
QString lineText(const QPlainTextEdit *box, int index)
{
    for (QTextBlock block = box->document()->firstBlock(); block.isValid(); block = block.next()) {
        const int rows = rowsOf(block);
        if (index < rows) {
            const QTextLine row = block.layout()->lineAt(index);
            if (!row.isValid())
                return {};
            QString line = block.text().mid(row.textStart(), row.textLength());
            line.remove(QChar::LineSeparator);   // a Shift+Enter break ends the row, it is no text
            return line;
        }
        index -= rows;
    }
    return {};
}

} // namespace

void TMainForm::wireSendTool()
{
    SendTime = new QTimer(this);
    SendTime->setObjectName(QStringLiteral("SendTime"));
    SendTime->setInterval(kSecondMs);
    SendHiddenImage = ToolButton1->icon();
    SendShownImage = style()->standardIcon(QStyle::SP_ArrowDown);
    for (QToolButton *b : {ToolButton1, ToolButton6, ToolButton3})
        connect(b, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    connect(SendTxt, &QPushButton::clicked, this, &TMainForm::SendTxtClick);
    connect(SendTime, &QTimer::timeout, this, &TMainForm::SendTimeTimer);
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
        SendTime->stop();
        CSend->hide();
        SendTxt->setText(kCaptionStartSending);
        return;
    }
    if (lineCount(SendT) == 0) {
        ShowError(QStringLiteral("请输入发送字符!"), QStringLiteral("Error"));
        return;
    }
    SendLine = 0;
    const std::optional<qint32> value = integerFromText(SendDelayTime->text());
    if (!value) {
        ShowError(notAnIntegerText(SendDelayTime->text()));
        return;
    }
    switch (SendDelay->currentIndex()) {
    case kUnitMilliseconds:
        SendPeriod = 1;
        SendTicks = 1;
        // A timer of 0 ms would fire without pause: below 1 ms a line goes at every tick of
        // the fastest timer, as 0 or less does for the other units.
        SendTime->setInterval(std::max(*value, 1));
        break;
    case kUnitMinutes:
        SendPeriod = *value;
        SendTicks = *value;
        SendTime->setInterval(kMinuteMs);
        break;
    default:
        SendPeriod = *value;
        SendTicks = *value;
        SendTime->setInterval(kSecondMs);
        break;
    }
    SendTxt->setText(kCaptionStopSending);
    SendCycles = 0;
    SendTimeTimer();   // the first line goes out at once: SendTicks already equals SendPeriod
}

void TMainForm::SendTimeTimer()
{
    if (SendTicks < SendPeriod)   // never counts past the period, so a huge one cannot overflow
        ++SendTicks;
    if (SendTicks < SendPeriod)
        return;
    SendTicks = 0;
    SendTime->stop();

    QByteArray line = lineText(SendT, SendLine).toLocal8Bit();
    if (CRFlag->isChecked())
        line += '\r';
    if (LFFlag->isChecked())
        line += '\n';
    if (Channel *port = portOfCheckedMode(); port && port->isOpen())
        port->send(line);   // a closed port drops the line, and the pass goes on as if sent
    SendTime->start();      // the next line comes a full interval after this one

    if (++SendLine < lineCount(SendT))
        return;
    SendLine = 0;
    if (RecyFlag->isChecked()) {
        ++SendCycles;
        CSend->setText(QStringLiteral("循环发送次数：%1").arg(SendCycles));
        CSend->show();
        return;
    }
    SendTime->stop();
    SendTxt->setText(kCaptionStartSending);
}

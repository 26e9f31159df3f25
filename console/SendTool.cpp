#include "console/SendTool.h"

#include "components/Channel.h"

#include <QTimer>

#ifndef Q_OS_WIN
#include <langinfo.h>
#include <locale.h>
#endif

QStringList sendLinesOf(const QString &text)
{
    // A text box joins its paragraphs with U+2029 and keeps a Shift+Enter break as U+2028;
    // plain text from elsewhere ends its lines with LF, or CR LF.
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : flat) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\r')
            c = u'\n';
    }
    QStringList lines = flat.split(u'\n');
    if (lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray systemTextEncoding()
{
#ifdef Q_OS_WIN
    return {};
#else
    // Asked of the environment, not of the running process: Qt may have moved the process's
    // own locale to UTF-8 at start-up.
    QByteArray name;
    if (locale_t environment = ::newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
        name = ::nl_langinfo_l(CODESET, environment);
        ::freelocale(environment);
    }
    const bool plainAscii = name == "ANSI_X3.4-1968" || name.compare("US-ASCII", Qt::CaseInsensitive) == 0
                            || name.compare("ASCII", Qt::CaseInsensitive) == 0;
    if (name.isEmpty() || plainAscii || !QStringEncoder(name.constData()).isValid())
        return QByteArrayLiteral("UTF-8");
    return name;
#endif
}

SendTool::SendTool(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    // A coarse timer may fire 5% early or late; the operator set this interval to the line.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1000);
    setTextEncoding({});
}

SendTool::~SendTool() = default;

void SendTool::setPace(int tickMs, qint32 ticksPerLine)
{
    m_timer->setInterval(tickMs);
    m_ticksPerLine = ticksPerLine;
}

void SendTool::setLines(const QStringList &lines)
{
    m_lines = lines;
}

void SendTool::setCyclic(bool cyclic)
{
    m_cyclic = cyclic;
}

void SendTool::setLineEnd(const QByteArray &bytes)
{
    m_lineEnd = bytes;
}

void SendTool::setChannel(Channel *channel)
{
    m_channel = channel;
}

void SendTool::setTextEncoding(const QByteArray &name)
{
    const QByteArray chosen = name.isEmpty() ? systemTextEncoding() : name;
    m_encoding = chosen;
    if (chosen.isEmpty()) {
        m_encoder = QStringEncoder(QStringConverter::System);
        m_decoder = QStringDecoder(QStringConverter::System);
        return;
    }
    m_encoder = QStringEncoder(chosen.constData());
    m_decoder = QStringDecoder(chosen.constData());
    if (!m_encoder.isValid() || !m_decoder.isValid()) {
        m_encoding = QByteArrayLiteral("UTF-8");
        m_encoder = QStringEncoder(QStringConverter::Utf8);
        m_decoder = QStringDecoder(QStringConverter::Utf8);
    }
}

QByteArray SendTool::encode(const QString &text) const
{
    m_encoder.resetState();   // each line stands alone, also in encodings that shift
    return m_encoder.encode(text);
}

QString SendTool::decode(const QByteArray &bytes) const
{
    m_decoder.resetState();
    return m_decoder.decode(bytes);
}

SendTool::Refusal SendTool::start()
{
    if (m_running)
        finish(End::Stopped);
    if (m_lines.isEmpty())
        return Refusal::NoLines;
    if (!m_channel || !m_channel->isOpen())
        return Refusal::NoOpenChannel;
    m_error.clear();
    m_next = 0;
    m_passes = 0;
    m_ticks = m_ticksPerLine;   // so the first tick sends at once
    m_running = true;
    // A repeating precise timer keeps its ticks at start + n * interval: it is never
    // restarted between lines, so the time a line takes does not add up.
    m_timer->start();
    tick();
    return Refusal::None;
}

void SendTool::stop()
{
    if (!m_running)
        return;
    // What the device has not taken yet would go on reaching it long after the stop.
    if (m_channel)
        m_channel->discardUnsent();
    finish(End::Stopped);
}

void SendTool::tick()
{
    if (!m_running)
        return;
    if (m_ticks < m_ticksPerLine)   // never counts past the period, so a huge one cannot overflow
        ++m_ticks;
    if (m_ticks < m_ticksPerLine)
        return;
    // A device slower than the schedule holds the next line back instead of letting the lines
    // pile up in the program: the line goes at the first tick after it has caught up.
    if (m_channel && m_channel->isOpen() && m_channel->bytesToWrite() > kMaxAhead)
        return;
    m_ticks = 0;
    sendLine();
}

void SendTool::sendLine()
{
    if (!m_channel || !m_channel->isOpen()) {
        finish(End::ChannelClosed);
        return;
    }
    const QString text = m_next < m_lines.size() ? m_lines.at(m_next) : QString();
    if (!m_channel->send(encode(text) + m_lineEnd)) {
        m_error = m_channel->errorString();
        finish(End::WriteFailed);
        return;
    }
    ++m_next;
    emit lineSent(m_next, lineCount(), m_passes + 1);
    if (!m_running || m_next < m_lines.size())   // a receiver of lineSent may have stopped us
        return;
    m_next = 0;
    if (m_cyclic) {
        ++m_passes;
        emit passCompleted(m_passes);
        return;
    }
    finish(End::Completed);
}

void SendTool::finish(End end)
{
    m_running = false;
    m_timer->stop();
    m_ticks = 0;
    emit finished(end);
}

#include "server/RemoteLineControl.h"

#include "components/ComPort.h"
#include "core/telnet/codec.h"
#include "server/ThWinsock.h"

#include <algorithm>
#include <limits>

namespace {

using telnet::Flow;
using telnet::Parity;
using telnet::StopSize;

Parity parityOf(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::OddParity: return Parity::Odd;
    case QSerialPort::EvenParity: return Parity::Even;
    case QSerialPort::MarkParity: return Parity::Mark;
    case QSerialPort::SpaceParity: return Parity::Space;
    default: return Parity::None;
    }
}

QSerialPort::Parity qtParity(Parity parity)
{
    switch (parity) {
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

StopSize stopSizeOf(QSerialPort::StopBits bits)
{
    switch (bits) {
    case QSerialPort::TwoStop: return StopSize::Two;
    case QSerialPort::OneAndHalfStop: return StopSize::OneAndHalf;
    default: return StopSize::One;
    }
}

QSerialPort::StopBits qtStopBits(StopSize size)
{
    switch (size) {
    case StopSize::Two: return QSerialPort::TwoStop;
    case StopSize::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case StopSize::One: break;
    }
    return QSerialPort::OneStop;
}

Flow flowOf(QSerialPort::FlowControl flow)
{
    switch (flow) {
    case QSerialPort::HardwareControl: return Flow::Hardware;
    case QSerialPort::SoftwareControl: return Flow::XonXoff;
    default: return Flow::None;
    }
}

QSerialPort::FlowControl qtFlow(Flow flow)
{
    switch (flow) {
    case Flow::Hardware: return QSerialPort::HardwareControl;
    case Flow::XonXoff: return QSerialPort::SoftwareControl;
    case Flow::None: break;
    }
    return QSerialPort::NoFlowControl;
}

} // namespace

RemoteLineControl::RemoteLineControl(ComPort &port, Send send, QObject *parent)
    : QObject(parent), m_port(port), m_send(std::move(send))
{
}

// Always answered with the line as it is afterwards, so that the client sees what was refused.
void RemoteLineControl::take(ThWinsock *session, std::string_view payload, bool mayChange,
                             const std::vector<ThWinsock *> &others)
{
    if (payload.empty() || std::uint8_t(payload.front()) != telnet::ComPortControl)
        return;
    using Kind = telnet::ComPortRequest::Kind;
    const telnet::ComPortRequest request = session->comPort.take(payload.substr(1));
    const telnet::ComPortLine before = lineOf(m_port);
    if (mayChange && request.kind == Kind::Change)
        applyLine(m_port, telnet::withChange(before, request));
    if (mayChange && request.kind == Kind::Purge) {
        const auto purge = telnet::Purge(request.value);
        m_port.purge(purge == telnet::Purge::Receive    ? QSerialPort::Input
                     : purge == telnet::Purge::Transmit ? QSerialPort::Output
                                                        : QSerialPort::AllDirections);
    }
    const telnet::ComPortLine after = lineOf(m_port);
    m_send(session, telnet::comPortReply(request, after));
    if (after == before || session->Ending)
        return;
    if (!m_lineBeforeChanges)
        m_lineBeforeChanges = before;
    if (std::find(m_changers.begin(), m_changers.end(), session) == m_changers.end())
        m_changers.push_back(session);
    const QString client = QStringLiteral("客户端:") + session->ClientAddr;
    if (after.breakOn != before.breakOn)
        emit status(client + (after.breakOn ? QStringLiteral("向串口发送了Break信号。") : QStringLiteral("结束了Break信号。")));
    if (lineText(after) != lineText(before))
        emit status(client + QStringLiteral("把串口设置改为") + lineText(after) + QStringLiteral("。"));
    tell(before, after, others);
}

void RemoteLineControl::sessionEnded(const ThWinsock *session, const std::vector<ThWinsock *> &others)
{
    const auto changer = std::find(m_changers.begin(), m_changers.end(), session);
    if (changer == m_changers.end())
        return;
    m_changers.erase(changer);
    if (!m_changers.empty() || !m_lineBeforeChanges)
        return;
    const telnet::ComPortLine wanted = *m_lineBeforeChanges;
    m_lineBeforeChanges.reset();
    if (!m_port.isOpen())
        return;
    const telnet::ComPortLine before = lineOf(m_port);
    applyLine(m_port, wanted);
    const telnet::ComPortLine after = lineOf(m_port);
    if (after == before)
        return;
    emit status(QStringLiteral("改过串口设置的客户端都已离开，串口设置恢复为") + lineText(after) + QStringLiteral("。"));
    tell(before, after, others);
}

// The other clients that speak the option hear of a change as the changer's answer.
void RemoteLineControl::tell(const telnet::ComPortLine &before, const telnet::ComPortLine &after,
                             const std::vector<ThWinsock *> &others)
{
    const std::string notice = telnet::lineChanges(before, after);
    for (ThWinsock *other : others)
        if (other->codec.peerEnabled(telnet::ComPortControl))
            m_send(other, notice);
    emit lineChanged();
}

telnet::ComPortLine lineOf(ComPort &port)
{
    const SerialFraming framing = port.framing();
    telnet::ComPortLine line;
    line.baud = std::uint32_t(std::max(port.baudRate(), 0));
    line.dataSize = std::uint8_t(framing.dataBits);
    line.parity = parityOf(framing.parity);
    line.stopSize = stopSizeOf(framing.stopBits);
    line.flow = flowOf(framing.flowControl);
    line.dtr = port.dataTerminalReady();
    line.rts = port.requestToSend();
    line.breakOn = port.breakOn();
    return line;
}

void applyLine(ComPort &port, const telnet::ComPortLine &wanted)
{
    const telnet::ComPortLine now = lineOf(port);
    if (wanted.baud != now.baud && wanted.baud <= std::uint32_t(std::numeric_limits<qint32>::max()))
        port.setBaudRate(qint32(wanted.baud));
    if (wanted.dataSize != now.dataSize || wanted.parity != now.parity || wanted.stopSize != now.stopSize
        || wanted.flow != now.flow) {
        SerialFraming framing = port.framing();
        const SerialFraming before = framing;
        if (wanted.dataSize >= 5 && wanted.dataSize <= 8)
            framing.dataBits = QSerialPort::DataBits(wanted.dataSize);
        framing.parity = qtParity(wanted.parity);
        framing.stopBits = qtStopBits(wanted.stopSize);
        framing.flowControl = qtFlow(wanted.flow);
        if (!port.setFraming(framing))
            port.setFraming(before);   // all of it or nothing: a half-set framing helps nobody
    }
    if (wanted.dtr != now.dtr)
        port.setDataTerminalReady(wanted.dtr);
    if (wanted.rts != now.rts)
        port.setRequestToSend(wanted.rts);
    if (wanted.breakOn != now.breakOn)
        port.setBreakOn(wanted.breakOn);
}

QString lineText(const telnet::ComPortLine &line)
{
    static const char parities[] = "?NOEMS";
    static const char *const stops[] = {"?", "1", "2", "1.5"};
    static const char *const flows[] = {"?", "", ",XON/XOFF", ",RTS/CTS"};
    return QStringLiteral("%1,%2,%3,%4%5")
        .arg(line.baud)
        .arg(line.dataSize)
        .arg(QChar::fromLatin1(parities[std::min<std::size_t>(std::size_t(line.parity), 5)]))
        .arg(QString::fromLatin1(stops[std::min<std::size_t>(std::size_t(line.stopSize), 3)]))
        .arg(QString::fromLatin1(flows[std::min<std::size_t>(std::size_t(line.flow), 3)]));
}

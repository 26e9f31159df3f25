#include "server/RemoteLineControl.h"

#include "components/ComPort.h"
#include "core/telnet/codec.h"
#include "server/ThWinsock.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

using telnet::Flow;
using telnet::Parity;
using telnet::StopSize;

// The option's values beside Qt's, one table for each setting, read either way.
template <class Ours, class Qts, std::size_t N>
struct ValueTable {
    std::array<std::pair<Ours, Qts>, N> rows;

    Ours ours(Qts value) const
    {
        for (const auto &[mine, theirs] : rows)
            if (theirs == value)
                return mine;
        return rows.front().first;
    }
    Qts qts(Ours value) const
    {
        for (const auto &[mine, theirs] : rows)
            if (mine == value)
                return theirs;
        return rows.front().second;
    }
};

// The first row of each table is what an unknown value stands for.
constexpr ValueTable<Parity, QSerialPort::Parity, 5> kParities{{{
    {Parity::None, QSerialPort::NoParity},
    {Parity::Odd, QSerialPort::OddParity},
    {Parity::Even, QSerialPort::EvenParity},
    {Parity::Mark, QSerialPort::MarkParity},
    {Parity::Space, QSerialPort::SpaceParity},
}}};
constexpr ValueTable<StopSize, QSerialPort::StopBits, 3> kStopSizes{{{
    {StopSize::One, QSerialPort::OneStop},
    {StopSize::Two, QSerialPort::TwoStop},
    {StopSize::OneAndHalf, QSerialPort::OneAndHalfStop},
}}};
constexpr ValueTable<Flow, QSerialPort::FlowControl, 3> kFlows{{{
    {Flow::None, QSerialPort::NoFlowControl},
    {Flow::Hardware, QSerialPort::HardwareControl},
    {Flow::XonXoff, QSerialPort::SoftwareControl},
}}};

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
    line.parity = kParities.ours(framing.parity);
    line.stopSize = kStopSizes.ours(framing.stopBits);
    line.flow = kFlows.ours(framing.flowControl);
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
        framing.parity = kParities.qts(wanted.parity);
        framing.stopBits = kStopSizes.qts(wanted.stopSize);
        framing.flowControl = kFlows.qts(wanted.flow);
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

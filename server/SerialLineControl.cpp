#include "server/SerialLineControl.h"

#include "components/ComPort.h"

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

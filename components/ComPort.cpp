#include "components/ComPort.h"

#include "components/SerialErrorText.h"

#include "components/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstddef>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

template <class T, std::size_t N>
T entryOrFirst(const T (&entries)[N], int index)
{
    return index >= 0 && std::size_t(index) < N ? entries[index] : entries[0];
}

// Errors an open port reports when its device has gone or stopped answering. QSerialPort keeps
// the port open after them and, on a hung-up device, repeats them on every pass of the loop.
bool isDeviceFailure(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError:
        return true;
    default:
        return false;
    }
}

} // namespace

// Each table is its list in order: data bits are 8 minus the index.
constexpr QSerialPort::DataBits kDataBitsList[] = {QSerialPort::Data8, QSerialPort::Data7, QSerialPort::Data6,
                                                   QSerialPort::Data5};
constexpr QSerialPort::Parity kParityList[] = {QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
                                               QSerialPort::MarkParity, QSerialPort::SpaceParity};
constexpr QSerialPort::FlowControl kFlowControlList[] = {QSerialPort::NoFlowControl, QSerialPort::HardwareControl,
                                                         QSerialPort::SoftwareControl};

SerialFraming serialFramingFromLists(int dataBitsIndex, int stopBitsIndex, int parityIndex,
                                     int flowControlIndex)
{
    return {entryOrFirst(kDataBitsList, dataBitsIndex),
            stopBitsIndex == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop,
            entryOrFirst(kParityList, parityIndex),
            entryOrFirst(kFlowControlList, flowControlIndex)};
}

std::array<int, 4> serialFramingLists(const SerialFraming &framing)
{
    const auto indexIn = [](const auto &list, auto value) {
        const auto found = std::find(std::begin(list), std::end(list), value);
        return found == std::end(list) ? 0 : int(found - std::begin(list));
    };
    return {indexIn(kDataBitsList, framing.dataBits), framing.stopBits == QSerialPort::OneStop ? 0 : 1,
            indexIn(kParityList, framing.parity), indexIn(kFlowControlList, framing.flowControl)};
}

ComPort::ComPort(QObject *parent)
    : Channel(parent)
{
    // A bounded buffer: while it is full QSerialPort stops reading the device, so a pause holds.
    m_port.setReadBufferSize(kReadChunk);
    connect(&m_port, &QSerialPort::readyRead, this, [this] { readAvailable(Reach::BufferAndDriver); });
    connect(&m_port, &QSerialPort::errorOccurred, this, &ComPort::noteError);
    connect(&m_port, &QSerialPort::bytesWritten, this, &ComPort::bytesSent);
}

ComPort::~ComPort()
{
    // The serial port closes itself when destroyed, after this destructor has run; what it
    // reports then must not reach this half-destroyed object.
    m_port.disconnect(this);
}

QString ComPort::deviceFor(int comNumber)
{
    const QString name = QStringLiteral("COM%1").arg(comNumber);
#ifdef Q_OS_WIN
    return name;
#else
    const QFileInfo link(QDir(SettingsStore::folder()).filePath(name.toLower()));
    if (!link.isSymLink())
        return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
    // The final device, so that its lock file is the one other programs use too; a link
    // to nothing still names where it points, for the error text.
    const QString device = link.canonicalFilePath();
    return device.isEmpty() ? link.symLinkTarget() : device;
#endif
}

QString ComPort::portLabel() const
{
    return m_label.isEmpty() ? QStringLiteral("COM%1").arg(m_comNumber) : m_label;
}

QString ComPort::portError() const
{
    return serialErrorText(m_port.error(), m_port.errorString(), m_device);
}

bool ComPort::setBaudRate(qint32 baud)
{
    if (m_port.setBaudRate(baud))
        return true;
    setErrorString(QStringLiteral("%1不接受波特率%2：%3").arg(portLabel()).arg(baud).arg(portError()));
    return false;
}

bool ComPort::setFraming(const SerialFraming &framing)
{
    if (m_port.setDataBits(framing.dataBits) && m_port.setStopBits(framing.stopBits)
        && m_port.setParity(framing.parity) && m_port.setFlowControl(framing.flowControl))
        return true;
    setErrorString(QStringLiteral("%1不接受这种数据格式：%2").arg(portLabel(), portError()));
    return false;
}

SerialFraming ComPort::framing() const
{
    return {m_port.dataBits(), m_port.stopBits(), m_port.parity(), m_port.flowControl()};
}

// Each character is a start bit, its data bits, a parity bit where one is set, and its stop
// bits (one and a half counted as two).
qint64 ComPort::lineBytesPerSecond() const
{
    if (!m_port.isOpen())
        return 0;
    const int bits = 1 + int(m_port.dataBits()) + (m_port.parity() == QSerialPort::NoParity ? 0 : 1)
                     + (m_port.stopBits() == QSerialPort::OneStop ? 1 : 2);
    return m_port.baudRate() / bits;
}

bool ComPort::open()
{
    if (m_port.isOpen())
        return true;
    if (m_devicePath.isEmpty() && (m_comNumber < kFirstComNumber || m_comNumber > kLastComNumber)) {
        setErrorString(QStringLiteral("COM%1不是可用的串口（COM%2到COM%3）")
                           .arg(m_comNumber).arg(kFirstComNumber).arg(kLastComNumber));
        return false;
    }
    const QString name = QStringLiteral("COM%1").arg(m_comNumber);
    const QString device = m_devicePath.isEmpty() ? deviceFor(m_comNumber) : m_devicePath;
    m_label = device == name || device == m_devicePath ? device : QStringLiteral("%1 (%2)").arg(name, device);
    m_device = device;
    // Asked at every block the source delivers, so the path is looked at once, here.
    m_pseudoTerminal = QFileInfo(device).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
    m_port.setPortName(device);
    m_lossReason.clear();
    if (!m_port.open(QIODevice::ReadWrite)) {
        setErrorString(QStringLiteral("无法打开%1：%2").arg(portLabel(), portError()));
        return false;
    }
    setModemLines();
    return true;
}

void ComPort::setModemLines()
{
    // DTR stays low while the port is open; RTS is up unless the RTS/CTS handshake drives it.
    // A device without modem lines (a pseudo-terminal, some adapters) refuses both; that
    // costs nothing, so the refusal is not an open failure.
    setDataTerminalReady(false);
    if (m_port.flowControl() != QSerialPort::HardwareControl)
        setRequestToSend(true);
}

bool ComPort::setDataTerminalReady(bool on)
{
    if (!isOpen())
        return false;
    if (m_pseudoTerminal) {
        m_terminalDtr = on;
        return true;
    }
    return m_port.setDataTerminalReady(on);
}

bool ComPort::setRequestToSend(bool on)
{
    if (!isOpen())
        return false;
    if (m_pseudoTerminal) {
        m_terminalRts = on;
        return true;
    }
    return m_port.setRequestToSend(on);
}

bool ComPort::dataTerminalReady()
{
    return isOpen() && (m_pseudoTerminal ? m_terminalDtr : m_port.isDataTerminalReady());
}

bool ComPort::requestToSend()
{
    return isOpen() && (m_pseudoTerminal ? m_terminalRts : m_port.isRequestToSend());
}

bool ComPort::sendBreak(int ms)
{
    if (!m_port.isOpen()) {
        setErrorString(QStringLiteral("%1没有打开").arg(portLabel()));
        return false;
    }
    m_port.flush();   // what was typed before the break goes out before it
    if (!m_port.setBreakEnabled(true)) {
        setErrorString(QStringLiteral("%1无法发送Break信号：%2").arg(portLabel(), portError()));
        return false;
    }
    QTimer::singleShot(ms, this, [this] {
        if (m_port.isOpen())
            m_port.setBreakEnabled(false);
    });
    return true;
}

void ComPort::close()
{
    if (!m_port.isOpen())
        return;
    m_port.close();
    m_lossReason.clear();
    emit closed();
}

bool ComPort::send(const QByteArray &bytes)
{
    if (!m_port.isOpen()) {
        setErrorString(QStringLiteral("%1没有打开").arg(portLabel()));
        return false;
    }
    if (m_port.write(bytes) != bytes.size()) {
        setErrorString(QStringLiteral("无法写入%1：%2").arg(portLabel(), portError()));
        return false;
    }
    return true;
}

void ComPort::setReceivePaused(bool paused)
{
    if (m_receivePaused == paused)
        return;
    m_receivePaused = paused;
    if (!paused)   // what waited in the buffer raises no new readyRead
        QMetaObject::invokeMethod(this, [this] { readAvailable(Reach::BufferOnly); }, Qt::QueuedConnection);
}

bool ComPort::canHoldBackSender() const
{
    return m_port.flowControl() != QSerialPort::NoFlowControl || m_pseudoTerminal;
}

void ComPort::readAvailable(Reach reach)
{
    if (m_receivePaused || !m_port.isOpen())
        return;
    QByteArray bytes = m_port.readAll();
    if (reach == Reach::BufferAndDriver)
        takeFromDriver(bytes);
    if (!bytes.isEmpty())
        emit received(bytes);
}

// A pseudo-terminal gives a few KiB per read: what else has come is taken in this pass too,
// straight from the driver (the port's own buffer is empty now, so the order holds).
void ComPort::takeFromDriver([[maybe_unused]] QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    while (bytes.size() < kReadChunk) {
        const qsizetype had = bytes.size();
        bytes.resize(kReadChunk);
        const ssize_t got = ::read(int(m_port.handle()), bytes.data() + had, std::size_t(kReadChunk - had));
        bytes.resize(had + std::max<qsizetype>(got, 0));
        if (got <= 0)
            break;   // nothing more now, or a failure the port itself will report
    }
#endif
}

void ComPort::noteError(QSerialPort::SerialPortError error)
{
    if (!isDeviceFailure(error) || !m_port.isOpen() || !m_lossReason.isNull())
        return;
    m_lossReason = QStringLiteral("%1：%2").arg(portLabel(), portError());
    // QSerialPort reports this from inside its own read or write handling, which goes on
    // using its buffers after the signal returns; so the port is closed from the event
    // loop, on its next pass, and later repeats of the error are ignored until then.
    QMetaObject::invokeMethod(this, &ComPort::dropLostDevice, Qt::QueuedConnection);
}

void ComPort::dropLostDevice()
{
    if (m_lossReason.isNull())
        return;                          // closed by its owner in the meantime
    const QString reason = m_lossReason;
    m_port.close();                      // errors raised while closing are ignored: reason is set
    m_lossReason.clear();
    setErrorString(reason);
    emit deviceLost(reason);
    emit closed();
}

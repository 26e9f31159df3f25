#include "servermode/SerialSharing.h"

#include "server/SharingAccess.h"

#include <QFileInfo>

SerialSharing::SerialSharing(SharingAccess &sharing, Options options, QObject *parent)
    : ServerMode(sharing, std::move(options), parent)
{
    m_reopenClock.setInterval(kReopenMs);
    connect(&m_reopenClock, &QTimer::timeout, this, &SerialSharing::tryToReopen);
    connect(&m_sharing, &SharingAccess::deviceLost, this, &SerialSharing::onDeviceLost);
    connect(&m_sharing, &SharingAccess::serialLineChanged, this, [this] {
        const auto [baud, framing] = m_sharing.run([](SharingEngine &engine) {
            return std::pair(engine.serialPort()->baudRate(), engine.serialPort()->framing());
        });
        emit lineChanged(baud, framing);
    });
}

bool SerialSharing::start(const Share &share)
{
    m_label = share.label;
    m_share = share;
    // Set before the capture starts: clients get each block before the capture writes it.
    m_sharing.setSource(SharingAccess::Source::SerialPort);
    const QString problem = openPort(share);
    if (!problem.isEmpty()) {
        m_sharing.setSource(SharingAccess::Source::None);
        fail(QStringLiteral("串口打开错误!"), problem);
        return false;
    }
    if (!m_options.startCapture()) {
        closeEverything();
        return false;
    }
    const QString startText = QStringLiteral("开始启动") + m_label + QStringLiteral("共享");
    if (const QString failure = openSharePort(share.sharePort); !failure.isEmpty()) {
        closeEverything();
        m_options.stopCapture();
        fail(startText + QStringLiteral("失败"), failure);
        return false;
    }
    m_active = true;
    emit reported(startText);
    emit sharing();
    return true;
}

// A missing device is named as such: the system's own text for it says less.
QString SerialSharing::openPort(const Share &share)
{
    const QString device = share.devicePath.isEmpty() ? ComPort::deviceFor(share.comNumber) : share.devicePath;
    if (device.contains(u'/') && !QFileInfo::exists(device))
        return device == share.label ? QStringLiteral("%1不存在").arg(device)
                                     : QStringLiteral("%1指向%2，该设备不存在").arg(share.label, device);
    return m_sharing.run([&share](SharingEngine &engine) {
        ComPort *port = engine.serialPort();
        port->setDevicePath(share.devicePath);
        port->setComNumber(share.comNumber);
        if (port->setBaudRate(share.baud) && (!share.framing || port->setFraming(*share.framing)) && port->open()) {
            engine.setSourceAway(false);   // told before the device's first bytes
            return QString();
        }
        const QString reason = port->errorString();
        port->close();
        return reason;
    });
}

void SerialSharing::stop()
{
    if (!m_active)
        return;
    closeEverything();
    emit reported(stoppedText());
    finish(End::Stopped);
}

void SerialSharing::closeEverything()
{
    m_reopenClock.stop();
    m_sharing.run([](SharingEngine &engine) {
        engine.endAllSessions(SharingEngine::Order::LastSlotFirst);
        engine.closeSharePort();
        engine.serialPort()->close();
    });
    m_sharing.setSource(SharingAccess::Source::None);
}

// The device went away (a USB adapter pulled): say so, with the system's reason, and wait for
// it with every session kept, or stop.
void SerialSharing::onDeviceLost(const QString &reason)
{
    if (!m_active)
        return;
    emit reported(QStringLiteral("串口") + m_label + QStringLiteral("已断开!"));
    emit logged(reason);
    if (m_options.endOnDeviceLoss) {
        closeEverything();
        emit reported(stoppedText());
        finish(End::Failed);
        return;
    }
    m_sharing.run([](SharingEngine &engine) { engine.setSourceAway(true); });
    emit reported(QStringLiteral("串口") + m_label + QStringLiteral("已断开，等待重新连接…"));
    m_reopenClock.start();
}

// The same device again (a COMn or by-id link that points to it again counts), with the same
// speed and framing; quietly until it is there.
void SerialSharing::tryToReopen()
{
    Share again = m_share;
    again.framing = m_sharing.run([](SharingEngine &engine) { return engine.serialPort()->framing(); });
    if (!openPort(again).isEmpty())
        return;
    m_reopenClock.stop();
    emit reported(QStringLiteral("串口") + m_label + QStringLiteral("已重新连接"));
}

QString SerialSharing::stoppedText() const
{
    return QStringLiteral("停止串口") + m_label + QStringLiteral("共享");
}

void SerialSharing::sendBreak()
{
    const QString failure = m_sharing.run([](SharingEngine &engine) {
        ComPort *port = engine.serialPort();
        return port->sendBreak() ? QString() : port->errorString();
    });
    emit logged(failure.isEmpty() ? QStringLiteral("操作员向%1发送了Break信号。").arg(m_label)
                                  : QStringLiteral("Break信号没有发出：") + failure);
}

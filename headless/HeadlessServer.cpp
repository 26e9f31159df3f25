#include "headless/HeadlessServer.h"

#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "console/SessionCapture.h"
#include "server/SharingEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

QString countdownText(const QString &address, int secondsLeft)
{
    return QStringLiteral("正在连接 %1.....%2秒后超时").arg(address, QString::number(secondsLeft));
}

} // namespace

HeadlessServer::HeadlessServer(const ServeConfig &config, const QString &appDir, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_appDir(appDir)
    , m_engine(new SharingEngine([this] {
        return SharingEngine::Settings{m_config.maxClients, m_config.firstSessionPort, m_config.readOnly};
    }, this))
    , m_capture(new SessionCapture(this))
{
    connect(m_engine, &SharingEngine::status, this, &HeadlessServer::logLine);
    connect(m_engine, &SharingEngine::failed, this, &HeadlessServer::logLine);
    m_capture->setLineStamps(m_config.captureLineStamps);
    connect(m_capture, &SessionCapture::failed, this, [this](const QString &reason) {
        // Sharing matters more than its record: it goes on, and the log says the record ends here.
        emit logLine(QStringLiteral("存盘文件写入失败：%1 (%2)，存盘已停止").arg(m_capture->file(), reason));
        stopCapture();
    });
    m_attempt.setSingleShot(true);
    m_attempt.setInterval(kAttemptMs);
    connect(&m_attempt, &QTimer::timeout, this, &HeadlessServer::onAttemptTimedOut);
}

HeadlessServer::~HeadlessServer()
{
    m_engine->serialPort()->disconnect(this);
    m_engine->telnetLink()->disconnect(this);
}

bool HeadlessServer::start()
{
    if (!m_config.rejectedSettings.isEmpty())
        emit logLine(QStringLiteral("设置中的无效值已忽略：") + m_config.rejectedSettings.join(QStringLiteral(", ")));
    return m_config.source == ServeConfig::Source::Serial ? startSerial() : startTelnet();
}

// --- serial port ------------------------------------------------------------------------------

bool HeadlessServer::startSerial()
{
    ComPort *port = m_engine->serialPort();
    m_engine->setSource(port);   // clients get each block before the capture writes it
    connect(port, &Channel::received, m_capture, &SessionCapture::record);
    connect(port, &ComPort::deviceLost, this, &HeadlessServer::onDeviceLost);
    port->setDevicePath(m_config.devicePath);
    port->setComNumber(m_config.comNumber);
    const QString device = m_config.devicePath.isEmpty() ? ComPort::deviceFor(m_config.comNumber) : m_config.devicePath;
    QString problem;
    if (!QFileInfo::exists(device)) {
        problem = device == m_config.serialLabel()
                      ? tr("%1 does not exist").arg(device)
                      : tr("%1 is %2, which does not exist").arg(m_config.serialLabel(), device);
    } else if (!port->setBaudRate(m_config.baud) || !port->setFraming(m_config.framing) || !port->open()) {
        problem = port->errorString();
    }
    if (!problem.isEmpty()) {
        port->close();
        m_engine->setSource(nullptr);
        emit logLine(QStringLiteral("串口打开错误! ") + problem);
        return false;
    }
    if (!startCapture()) {
        port->close();
        m_engine->setSource(nullptr);
        return false;
    }
    if (!m_engine->openSharePort(m_config.sharePort)) {
        emit logLine(QStringLiteral("开始启动") + m_config.serialLabel() + QStringLiteral("共享失败：")
                     + m_engine->errorString());
        stopCapture();
        port->close();
        m_engine->setSource(nullptr);
        return false;
    }
    emit logLine(QStringLiteral("开始启动") + m_config.serialLabel() + QStringLiteral("共享"));
    logSharing();
    return true;
}

void HeadlessServer::stopSerial()
{
    m_engine->endAllSessions(SharingEngine::Order::LastSlotFirst);
    m_engine->closeSharePort();
    m_engine->serialPort()->close();
    m_engine->setSource(nullptr);
    emit logLine(QStringLiteral("停止串口") + m_config.serialLabel() + QStringLiteral("共享"));
    stopCapture();
}

void HeadlessServer::onDeviceLost(const QString &reason)
{
    if (m_ended)
        return;
    emit logLine(QStringLiteral("串口") + m_config.serialLabel() + QStringLiteral("已断开!"));
    emit logLine(reason);
    stopSerial();
    end(kFailed);
}

// --- telnet link ------------------------------------------------------------------------------

bool HeadlessServer::startTelnet()
{
    if (!startCapture())
        return false;
    NetPort *link = m_engine->telnetLink();
    link->setLookupInBackground(true);
    m_engine->setSource(link);   // clients get each block before the capture writes it
    connect(link, &Channel::received, m_capture, &SessionCapture::record);
    connect(link, &NetPort::connected, this, &HeadlessServer::onLinkUp);
    connect(link, &NetPort::disconnected, this, &HeadlessServer::onLinkDown);
    connect(link, &NetPort::attemptFailed, this, [this](QAbstractSocket::SocketError error, const QString &text) {
        onAttemptFailed(networkErrorText(error, text));
    });
    link->setAddress(m_config.telnetHost);
    link->setPort(m_config.telnetPort);
    if (!link->open()) {
        m_engine->setSource(nullptr);
        emit logLine(QStringLiteral("与服务器") + m_config.telnetHost + QStringLiteral("连接失败：") + link->errorString());
        stopCapture();
        return false;
    }
    emit logLine(countdownText(m_config.telnetHost, kAttemptMs / 1000));
    m_attempt.start();
    return true;
}

void HeadlessServer::onLinkUp()
{
    m_attempt.stop();
    if (!m_engine->openSharePort(m_config.sharePort)) {
        emit logLine(QStringLiteral("开始启动telnet共享失败：") + m_engine->errorString());
        closeTelnet();
        stopCapture();
        end(kFailed);
        return;
    }
    m_linkUp = true;
    emit logLine(QStringLiteral("开始启动telnet共享"));
    logSharing();
}

// Runs when the host ends the link and inside every close of an established link.
void HeadlessServer::onLinkDown()
{
    if (!m_linkUp)
        return;
    m_linkUp = false;
    m_engine->endAllSessions(SharingEngine::Order::FirstSlotFirst);
    m_engine->telnetLink()->close();
    m_engine->closeSharePort();
    m_engine->setSource(nullptr);
    emit logLine(QStringLiteral("与服务器") + m_config.telnetHost + QStringLiteral("断开，停止telnet共享"));
    if (m_stopping)
        return;   // the stop goes on and reports its own end
    stopCapture();
    end(kFailed);
}

// A refusal, an unknown name, an unreachable host: a service has no one to wait for, so the
// attempt ends at once with the reason instead of counting down.
void HeadlessServer::onAttemptFailed(const QString &reason)
{
    if (m_linkUp || m_ended)
        return;
    m_attempt.stop();
    m_engine->setSource(nullptr);
    emit logLine(QStringLiteral("与服务器") + m_config.telnetHost + QStringLiteral("连接失败：") + reason);
    stopCapture();
    end(kFailed);
}

void HeadlessServer::onAttemptTimedOut()
{
    closeTelnet();
    emit logLine(QStringLiteral("telnet连接超时，停止telnet共享"));
    stopCapture();
    end(kFailed);
}

void HeadlessServer::closeTelnet()
{
    m_attempt.stop();
    m_linkUp = false;   // closing here is not the host's doing
    m_engine->endAllSessions(SharingEngine::Order::LastSlotFirst);
    m_engine->telnetLink()->close();
    m_engine->closeSharePort();
    m_engine->setSource(nullptr);
}

// --- both -------------------------------------------------------------------------------------

void HeadlessServer::stop(const QString &why)
{
    if (m_ended || m_stopping)
        return;
    m_stopping = true;
    emit logLine(why);
    if (m_config.source == ServeConfig::Source::Serial) {
        stopSerial();
    } else {
        m_attempt.stop();
        m_engine->endAllSessions(SharingEngine::Order::LastSlotFirst);
        m_engine->telnetLink()->close();   // an established link reports its end here, in onLinkDown
        m_engine->closeSharePort();
        m_engine->setSource(nullptr);
        emit logLine(QStringLiteral("停止telnet共享"));
        stopCapture();
    }
    end(kStopped);
}

void HeadlessServer::logSharing()
{
    const qint64 last = qint64(m_config.firstSessionPort) + m_config.maxClients - 1;
    QString text = QStringLiteral("共享端口%1，会话端口%2-%3%4，最多%5个客户端")
                       .arg(m_engine->sharePortNumber())
                       .arg(m_config.firstSessionPort)
                       .arg(last)
                       .arg(m_config.randomSessionPorts ? QStringLiteral("（随机）") : QString())
                       .arg(m_config.maxClients);
    if (m_config.readOnly)
        text += QStringLiteral("，客户端只接收不发送");
    emit logLine(text);
}

bool HeadlessServer::startCapture()
{
    const QDateTime now = QDateTime::currentDateTime();
    switch (m_config.capture) {
    case ServeConfig::Capture::Off:
        return true;
    case ServeConfig::Capture::File:
        if (m_capture->startAppending(m_config.capturePath)) {
            emit logLine((m_capture->appended() ? QStringLiteral("追加存盘-") : QStringLiteral("自动存盘开始-"))
                         + m_capture->file());
            return true;
        }
        emit logLine(QStringLiteral("自动存盘失败：无法打开文件%1 (%2)").arg(m_config.capturePath, m_capture->errorString()));
        return false;
    case ServeConfig::Capture::Folder:
        if (m_capture->startInFolder(m_config.capturePath, now)) {
            emit logLine(QStringLiteral("自动存盘开始-") + m_capture->file());
            return true;
        }
        emit logLine(QStringLiteral("自动存盘失败：无法在%1创建文件 (%2)").arg(m_config.capturePath, m_capture->errorString()));
        return false;
    case ServeConfig::Capture::ProgramFolder:
        break;
    }
    if (m_capture->startInFolder(m_appDir, now)) {
        emit logLine(QStringLiteral("自动存盘开始-") + m_capture->file());
        return true;
    }
    const QString programFolderReason = m_capture->errorString();
    const QString documents = SessionCapture::documentsFolder();
    if (!documents.isEmpty() && m_capture->startInFolder(documents, now)) {
        emit logLine(QStringLiteral("程序目录%1无法写入 (%2)，自动存盘改存到%3").arg(m_appDir, programFolderReason, documents));
        emit logLine(QStringLiteral("自动存盘开始-") + m_capture->file());
        return true;
    }
    emit logLine(QStringLiteral("自动存盘失败：无法在%1创建文件 (%2)，也无法在%3创建文件 (%4)")
                     .arg(m_appDir, programFolderReason, documents, m_capture->errorString()));
    return false;
}

void HeadlessServer::stopCapture()
{
    if (!m_capture->isCapturing())
        return;
    m_capture->stop();
    emit logLine(QStringLiteral("停止存盘-") + m_capture->file());
}

void HeadlessServer::end(int exitStatus)
{
    if (m_ended)
        return;
    m_ended = true;
    emit finished(exitStatus);
}

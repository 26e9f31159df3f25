/*
 * Runs one sharing mode, serial or telnet, without a window, and turns what its parts report into
 * log lines. start() opens the web port and then the mode; the mode calls back to begin and end
 * the capture, and its `ended` signal closes the web port and becomes finished() with an exit
 * status. stop() only asks the mode to stop, so finished() comes out the same way for a requested
 * stop and a lost device. The configuration is constant, so everything is derived from it when
 * needed.
 */
#include "headless/HeadlessServer.h"

#include "components/Channel.h"
#include "components/SettingsStore.h"
#include "console/SessionCapture.h"
#include "server/LocalSharing.h"
#include "servermode/SerialSharing.h"
#include "servermode/TelnetSharing.h"
#include "web/WebFront.h"

#include <QDateTime>

// Members are initialised in the order the class declares them: makeMode() reads m_config and
// m_sharing, and m_web takes *m_sharing, so those must stay declared ahead of m_mode and m_web.
HeadlessServer::HeadlessServer(const ServeConfig &config, const QString &appDir, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_appDir(appDir)
    , m_sharing(new LocalSharing([this] {
        SharingEngine::Settings settings;
        settings.MaxSockNum = m_config.maxClients;
        settings.StartClientPort = m_config.firstSessionPort;
        settings.OnlyReceive = m_config.readOnly;
        settings.ReplayScreen = m_config.replayScreen;
        settings.Access = m_config.access;
        return settings;
    }, this))
    , m_capture(new SessionCapture(this))
    , m_mode(makeMode())
    , m_web(new WebFront(*m_sharing, this))
{
    connect(m_web, &WebFront::logLine, this, &HeadlessServer::logLine);
    connect(m_sharing, &SharingAccess::status, this, &HeadlessServer::logLine);
    connect(m_sharing, &SharingAccess::failed, this, &HeadlessServer::logLine);
    connect(m_mode, &ServerMode::reported, this, &HeadlessServer::logLine);
    connect(m_mode, &ServerMode::logged, this, &HeadlessServer::logLine);
    connect(m_mode, &ServerMode::sharing, this, &HeadlessServer::logSharing);
    connect(m_mode, &ServerMode::ended, this, [this](ServerMode::End how) {
        m_web->close();
        if (m_ended)
            return;
        // Set before the signal goes out, so that a slot that calls stop() finds the server ended
        // and returns, and a second `ended` emits nothing.
        m_ended = true;
        emit finished(how == ServerMode::End::Stopped ? kStopped : kFailed);
    });
    m_capture->setLineStamps(m_config.captureLineStamps);
    connect(m_capture, &SessionCapture::failed, this, [this](const QString &reason) {
        // Sharing matters more than its record: it goes on, and the log says the record ends here.
        emit logLine(SessionCapture::writeFailedText(m_capture->file(), reason));
        endCapture();
    });
}

HeadlessServer::~HeadlessServer() = default;

// Called from the constructor's initialiser list, before m_web exists. The callbacks hold `this`
// and are for the mode to call later.
ServerMode *HeadlessServer::makeMode()
{
    ServerMode::Options options;
    options.startCapture = [this] { return beginCapture(); };
    options.stopCapture = [this] { endCapture(); };
    options.endOnDeviceLoss = m_config.exitOnDeviceLoss;
    if (m_config.source == ServeConfig::Source::Serial)
        return new SerialSharing(*m_sharing, options, this);
    return new TelnetSharing(*m_sharing, options, this);
}

// The web port comes first, so a port that cannot be opened ends the start before the device or
// host is touched. If the mode then fails, the web port is closed again.
bool HeadlessServer::start()
{
    if (!m_config.rejectedSettings.isEmpty())
        emit logLine(SettingsStore::rejectedText(m_config.rejectedSettings));
    if (!openWebPort())
        return false;
    const QString &sharePort = m_config.sharePort;
    bool started = false;
    // makeMode() creates one of two classes, so a mode that is not SerialSharing is a
    // TelnetSharing and the static_cast holds.
    if (auto *serial = qobject_cast<SerialSharing *>(m_mode))
        started = serial->start({m_config.comNumber, m_config.devicePath, m_config.serialLabel(), m_config.baud,
                                 m_config.framing, sharePort});
    else
        started = static_cast<TelnetSharing *>(m_mode)->start({m_config.telnetHost, m_config.telnetPort, sharePort});
    if (!started)
        m_web->close();
    return started;
}

// An empty port means that no web page is wanted, which counts as success.
bool HeadlessServer::openWebPort()
{
    if (m_config.webPort.isEmpty())
        return true;
    if (m_web->open({m_config.webPort, m_config.access, m_config.encoding, m_config.webLook}))
        return true;
    emit logLine(QStringLiteral("网页端口：") + m_web->failure());
    return false;
}

// Does nothing before the mode is active or after it has ended, so repeated signals log `why` no
// further once sharing is over.
void HeadlessServer::stop(const QString &why)
{
    if (m_ended || !m_mode->isActive())
        return;
    emit logLine(why);
    m_mode->stop();
}

void HeadlessServer::logSharing()
{
    // The range includes both ends: first port 10000 with 5 clients ends at 10004.
    const qint64 last = qint64(m_config.firstSessionPort) + m_config.maxClients - 1;
    QString text = QStringLiteral("共享端口%1，会话端口%2-%3%4，最多%5个客户端")
                       .arg(m_sharing->run([](SharingEngine &engine) { return engine.sharePortNumber(); }))
                       .arg(m_config.firstSessionPort)
                       .arg(last)
                       .arg(m_config.randomSessionPorts ? QStringLiteral("（随机）") : QString())
                       .arg(m_config.maxClients);
    if (m_config.readOnly)
        text += QStringLiteral("，客户端只接收不发送");
    if (m_config.access.listenAddress != QHostAddress(QHostAddress::AnyIPv4))
        text += QStringLiteral("，只在%1上监听").arg(m_config.access.listenAddress.toString());
    if (!m_config.access.allowList.isEmpty())
        text += QStringLiteral("，只接受来自%1的客户端").arg(m_config.allowText);
    // Both numbers are fetched in one run() call on the engine; a zero leaves that port out of the
    // line.
    const auto [direct, raw] = m_sharing->run([](SharingEngine &engine) {
        return std::pair(engine.directPortNumber(), engine.rawPortNumber());
    });
    if (direct)
        text += QStringLiteral("，直连端口%1").arg(direct);
    if (raw)
        text += QStringLiteral("，原始端口%1%2").arg(raw).arg(m_config.access.rawWatchers ? QStringLiteral("（只看）") : QString());
    if (!m_config.webPort.isEmpty())
        text += QStringLiteral("，网页端口%1").arg(m_web->port());
    if (!m_config.access.passwordFile.isEmpty())
        text += QStringLiteral("，客户端须输入密码（%1）").arg(m_config.access.passwordFile);
    emit logLine(text);
}

// The mode has just made its port the engine's source: the capture reads it after the clients.
bool HeadlessServer::beginCapture()
{
    Channel *source = m_config.source == ServeConfig::Source::Serial ? m_sharing->serialPort() : m_sharing->telnetLink();
    // The unique connection keeps a repeated beginCapture() on the same source from recording its
    // data twice.
    connect(source, &Channel::received, m_capture, &SessionCapture::record, Qt::UniqueConnection);
    return openConfiguredCapture();
}

// True means that sharing may go on, which includes having no capture to open; false follows a
// logged reason.
bool HeadlessServer::openConfiguredCapture()
{
    const QDateTime now = QDateTime::currentDateTime();
    switch (m_config.capture) {
    case ServeConfig::Capture::Off:
        return true;
    case ServeConfig::Capture::File:
        if (m_capture->startAppending(m_config.capturePath)) {
            using Kind = SessionCapture::Kind;
            emit logLine(SessionCapture::startedText(m_capture->appended() ? Kind::Appended : Kind::Automatic,
                                                     m_capture->file()));
            return true;
        }
        emit logLine(QStringLiteral("自动存盘失败：无法打开文件%1 (%2)").arg(m_config.capturePath, m_capture->errorString()));
        return false;
    case ServeConfig::Capture::Folder:
        if (m_capture->startInFolder(m_config.capturePath, now)) {
            emit logLine(SessionCapture::startedText(SessionCapture::Kind::Automatic, m_capture->file()));
            return true;
        }
        emit logLine(QStringLiteral("自动存盘失败：无法在%1创建文件 (%2)").arg(m_config.capturePath, m_capture->errorString()));
        return false;
    case ServeConfig::Capture::ProgramFolder:
        // The program folder is handled below the switch; the other cases have all returned by
        // then.
        break;
    }
    if (!m_capture->startAutomatic(m_appDir, now)) {
        emit logLine(m_capture->errorString());
        return false;
    }
    if (!m_capture->movedNote().isEmpty())
        emit logLine(m_capture->movedNote());
    emit logLine(SessionCapture::startedText(SessionCapture::Kind::Automatic, m_capture->file()));
    return true;
}

// Reached both from the mode and from a failed write, so the check keeps the closing line from
// being logged twice.
void HeadlessServer::endCapture()
{
    if (!m_capture->isCapturing())
        return;
    m_capture->stop();
    emit logLine(SessionCapture::stoppedText(m_capture->file()));
}

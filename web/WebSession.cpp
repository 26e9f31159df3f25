#include "web/WebSession.h"

#include "components/ClientAccess.h"
#include "server/SharingAccess.h"
#include "server/ThWinsock.h"

#include <QTimer>
#include <QWebSocket>

#include <array>
#include <string_view>
#include <sys/socket.h>

namespace {

constexpr qint64 kReadChunk = 64 << 10;

const char *pageRoleName(share::Role role)
{
    switch (role) {
    case share::Role::LoggingIn: return "login";
    case share::Role::Writer: return "writer";
    case share::Role::Watcher: return "watcher";
    case share::Role::ReadOnly: break;
    }
    return "readonly";
}

} // namespace

WebSession::WebSession(QWebSocket *socket, SharingAccess &sharing, text::Encoding encoding, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_sharing(sharing)
    , m_text(encoding)
    , m_portText(ThWinsock::straightPortText(ThWinsock::Entry::Web, socket->peerPort()))
    , m_awayNotice(SharingEngine::kSourceAwayNotice, false)
    , m_backNotice(SharingEngine::kSourceBackNotice, false)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMostWaitingForDevice));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMostWaitingForDevice));
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSession::onTyped);
    connect(socket, &QWebSocket::bytesWritten, this, &WebSession::onBrowserTookBytes);
    connect(socket, &QWebSocket::disconnected, this, &WebSession::finish);
    connect(&sharing, &SharingAccess::clientConnected, this,
            [this](const QString &, const QString &port, share::Role role) { onRole(port, role); });
    connect(&sharing, &SharingAccess::clientLoggedIn, this, &WebSession::onRole);
}

bool WebSession::start()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        closeBrowser(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
        return false;
    }
    m_engineSide = new StreamSocket(ends[1], this);
    connect(m_engineSide, &StreamSocket::readable, this, &WebSession::readEngine);
    connect(m_engineSide, &StreamSocket::writable, this, &WebSession::sendToEngine);
    const QHostAddress peer = plainAddress(m_socket->peerAddress());
    const quint16 peerPort = m_socket->peerPort();
    const bool admitted = m_sharing.run(
        [&](SharingEngine &engine) { return engine.addWebSession(ends[0], peer, peerPort); });
    if (!admitted) {
        // The engine has told why in its log; the page says the server is full.
        closeBrowser(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
        return false;
    }
    m_reading = true;
    m_engineSide->watchReads(true);
    return true;
}

void WebSession::close()
{
    closeBrowser(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("server stopped"));
}

void WebSession::readEngine()
{
    if (m_socket->bytesToWrite() > kMostWaitingForBrowser) {
        m_reading = false;
        m_engineSide->watchReads(false);
        return;
    }
    std::array<char, kReadChunk> buffer;
    const qint64 got = m_engineSide->receive(buffer.data(), qint64(buffer.size()));
    if (got < 0) {   // the engine ended the session
        closeBrowser(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("session ended"));
        return;
    }
    if (got == 0)
        return;
    const auto *first = reinterpret_cast<const std::uint8_t *>(buffer.data());
    const QByteArray shown = m_text.toBrowser({first, std::size_t(got)});
    if (!shown.isEmpty())
        m_socket->sendBinaryMessage(shown);
    watchNotices({buffer.data(), std::size_t(got)});
}

void WebSession::onBrowserTookBytes()
{
    if (!m_reading && m_engineSide && m_socket->bytesToWrite() <= kResumeBelow) {
        m_reading = true;
        m_engineSide->watchReads(true);
    }
}

void WebSession::onTyped(const QString &typed)
{
    if (!m_engineSide)
        return;
    m_toEngine += m_text.toDevice(typed);
    if (m_toEngine.size() > kMostWaitingForDevice) {
        closeBrowser(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("too much typed at once"));
        return;
    }
    sendToEngine();
}

void WebSession::sendToEngine()
{
    const std::string_view piece(m_toEngine.constData(), std::size_t(m_toEngine.size()));
    const qint64 sent = m_engineSide->send({&piece, 1});
    if (sent < 0) {
        closeBrowser(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("session ended"));
        return;
    }
    m_toEngine.remove(0, sent);
    m_engineSide->watchWrites(!m_toEngine.isEmpty());
}

// The engine writes its notices into the output in order; the page hears of them in the same place.
void WebSession::watchNotices(std::string_view bytes)
{
    for (const char byte : bytes) {
        if (m_awayNotice.step(byte))
            tellPage("console", "away");
        if (m_backNotice.step(byte))
            tellPage("console", "back");
    }
}

void WebSession::tellPage(const char *key, const char *value)
{
    m_socket->sendTextMessage(QStringLiteral("{\"%1\":\"%2\"}").arg(QLatin1String(key), QLatin1String(value)));
}

void WebSession::onRole(const QString &port, share::Role role)
{
    if (port == m_portText && m_engineSide)
        tellPage("role", pageRoleName(role));
}

// The engine's side goes at once (it sees its session's stream end); the browser gets what
// waits for it and the end, unless it has stopped taking what it is sent.
void WebSession::closeBrowser(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    dropEngineSide();
    if (m_socket->bytesToWrite() > kMostWaitingForBrowser) {
        m_socket->abort();
        return;
    }
    m_socket->close(code, reason);
    QTimer::singleShot(kCloseGraceMs, m_socket, &QWebSocket::abort);
}

void WebSession::dropEngineSide()
{
    if (m_engineSide)
        m_engineSide->deleteLater();   // may be inside its own event
    m_engineSide = nullptr;
    m_reading = false;
}

void WebSession::finish()
{
    dropEngineSide();
    if (!m_finished) {
        m_finished = true;
        emit ended(this);
    }
}

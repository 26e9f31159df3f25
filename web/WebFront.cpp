#include "web/WebFront.h"

#include "components/TcpListener.h"
#include "server/SharingAccess.h"
#include "web/WebSession.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

struct RequestHead {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;   // names in lower case

    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

namespace {

constexpr QByteArrayView kEndOfHead = "\r\n\r\n";
constexpr char kWebSocketPath[] = "/ws";

struct ServedFile {
    const char *path;
    const char *resource;
    const char *type;
};
// The page itself is made from its template (page()); these are served as they are.
constexpr ServedFile kServedFiles[] = {
    {"/xterm.js", ":/web/xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", ":/web/xterm.css", "text/css; charset=utf-8"},
    {"/page.js", ":/web/page.js", "text/javascript; charset=utf-8"},
    {"/page.css", ":/web/page.css", "text/css; charset=utf-8"},
};

// The request line and header fields; nothing when they are not HTTP/1.x.
std::optional<RequestHead> parseRequestHead(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1."))
        return std::nullopt;
    RequestHead parsed{request[0], request[1], {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            parsed.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return parsed;
}

QByteArray resource(const char *name)
{
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A browser's page of this server names the host the request went to, with the same scheme.
bool fromOwnPage(const RequestHead &head)
{
    const QByteArray origin = head.header("origin");
    return origin.isEmpty() || origin == "http://" + head.header("host");
}

} // namespace

WebFront::WebFront(SharingAccess &sharing, QObject *parent)
    : QObject(parent)
    , m_sharing(sharing)
    , m_listener(new TcpListener(this))
    , m_webSockets(new QWebSocketServer(QStringLiteral("Varnex"), QWebSocketServer::NonSecureMode, this))
{
    m_clock.start();
    m_webSockets->setHandshakeTimeout(std::chrono::milliseconds(kRequestMs));
    connect(m_listener, &TcpListener::connectionArrived, this, &WebFront::onConnection);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &WebFront::onWebSocket);
}

WebFront::~WebFront()
{
    close();
}

bool WebFront::open(const Options &options)
{
    m_options = options;
    return m_listener->listenOn(options.access.listenAddress, options.portText);
}

void WebFront::close()
{
    m_listener->close();
    for (QTcpSocket *socket : m_requests.keys())
        socket->abort();
    for (WebSession *session : std::vector(m_sessions))
        session->close();
}

quint16 WebFront::port() const
{
    return m_listener->serverPort();
}

QString WebFront::failure() const
{
    return m_listener->failure();
}

void WebFront::onConnection(qintptr descriptor, const QHostAddress &peer)
{
    if (!m_options.access.allows(peer)) {
        closeDescriptor(descriptor);
        if (const auto counted = m_refusals.close(m_clock.elapsed()))
            emit logLine(QStringLiteral("最近一分钟内另有%1个网页连接被拒绝，来自%2个地址").arg(counted->connections).arg(counted->addresses));
        if (m_refusals.refused(m_clock.elapsed(), peer.toString().toStdString()))
            emit logLine(QStringLiteral("客户端:") + peer.toString() + QStringLiteral("网页连接被拒绝。不在允许的地址范围内"));
        return;
    }
    if (m_requests.size() >= kMostWaitingRequests) {
        closeDescriptor(descriptor);
        return;
    }
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kMostRequestHead);   // a longer head is refused, never kept
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    deadline->start(kRequestMs);
    m_requests.insert(socket, deadline);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
}

void WebFront::onRequestBytes(QTcpSocket *socket)
{
    // Looked at in place: a WebSocket's handshake must still be there for QWebSocketServer.
    const QByteArray waiting = socket->peek(kMostRequestHead);
    const qsizetype end = waiting.indexOf(kEndOfHead);
    if (end < 0) {
        if (waiting.size() >= kMostRequestHead)
            respond(socket, "431 Request Header Fields Too Large", "text/plain; charset=utf-8", "Request too large\n");
        return;
    }
    const auto head = parseRequestHead(QByteArrayView(waiting).first(end));
    if (!head) {
        respond(socket, "400 Bad Request", "text/plain; charset=utf-8", "Bad request\n");
        return;
    }
    answer(socket, *head);
}

void WebFront::answer(QTcpSocket *socket, const RequestHead &head)
{
    if (head.method != "GET") {
        respond(socket, "405 Method Not Allowed", "text/plain; charset=utf-8", "Only GET\n");
        return;
    }
    const QByteArray path = QUrl(QString::fromLatin1(head.path)).path().toLatin1();
    if (path == kWebSocketPath && head.header("upgrade").toLower() == "websocket") {
        if (fromOwnPage(head))
            handOverWebSocket(socket);
        else
            respond(socket, "403 Forbidden", "text/plain; charset=utf-8", "Forbidden\n");
        return;
    }
    if (path == "/" || path == "/index.html") {
        respond(socket, "200 OK", "text/html; charset=utf-8", page());
        return;
    }
    const auto *served = std::find_if(std::begin(kServedFiles), std::end(kServedFiles),
                                      [&path](const ServedFile &file) { return path == file.path; });
    if (served == std::end(kServedFiles)) {
        respond(socket, "404 Not Found", "text/plain; charset=utf-8", "Not found\n");
        return;
    }
    respond(socket, "200 OK", served->type, resource(served->resource));
}

void WebFront::respond(QTcpSocket *socket, QByteArray status, const QByteArray &type, const QByteArray &body)
{
    // One request a connection: the answer is the last word.
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    socket->read(socket->bytesAvailable());
    QByteArray reply = "HTTP/1.1 " + status + "\r\n";
    reply += "Content-Type: " + type + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Cache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\n"
             "Referrer-Policy: no-referrer\r\n"
             // xterm.js sets its colours in a style element of its own: inline styles only.
             "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
             "connect-src 'self'; font-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
             "frame-ancestors 'none'\r\n"
             "Connection: close\r\n\r\n";
    socket->write(reply + body);
    socket->disconnectFromHost();   // after what was written has gone out
}

void WebFront::handOverWebSocket(QTcpSocket *socket)
{
    delete m_requests.take(socket);
    socket->disconnect(this);
    socket->setReadBufferSize(0);   // the WebSocket's frames are bounded by WebSession instead
    m_webSockets->handleConnection(socket);
}

void WebFront::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        auto *session = new WebSession(socket, m_sharing, m_options.encoding, this);
        m_sessions.push_back(session);
        connect(session, &WebSession::ended, this, [this](WebSession *ended) {
            std::erase(m_sessions, ended);
            ended->deleteLater();
        });
        session->start();
    }
}

void WebFront::forget(QTcpSocket *socket)
{
    m_requests.remove(socket);
    socket->deleteLater();
}

QByteArray WebFront::page() const
{
    const Look &look = m_options.look;
    QByteArray html = resource(":/web/index.html");
    html.replace("@BACKGROUND@", look.background.toHtmlEscaped().toUtf8());
    html.replace("@FOREGROUND@", look.foreground.toHtmlEscaped().toUtf8());
    html.replace("@FONT@", look.fontFamily.toHtmlEscaped().toUtf8());
    return html;
}

#include "server/ThWinsock.h"

#include "components/StreamSocket.h"
#include "components/TcpListener.h"

#include <QTimer>

ThWinsock::ThWinsock(const QHostAddress &listenAddress, quint16 port, const QHostAddress &admittedAddress,
                     int acceptMs, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_portText(QString::number(port))
    , m_admittedAddress(admittedAddress)
    , m_listener(new TcpListener(this))
    , m_acceptTimer(new QTimer(this))
{
    connect(m_listener, &TcpListener::connectionArrived, this, &ThWinsock::onConnection);
    m_listener->listenOn(listenAddress, portText());
    m_acceptTimer->setSingleShot(true);
    m_acceptTimer->setInterval(acceptMs);
    connect(m_acceptTimer, &QTimer::timeout, this, [this] {
        if (pending())
            emit timedOut(this);
    });
    m_acceptTimer->start();
    lastProgress.start();
}

ThWinsock::ThWinsock(Entry entry, qintptr descriptor, const QHostAddress &peer, quint16 peerPort, QObject *parent)
    : QObject(parent)
    , m_port(0)
    , m_portText(straightPortText(entry, peerPort))
    , m_admittedAddress(peer)
    , m_raw(entry != Entry::Direct)
    , m_asksPassword(entry != Entry::Raw)
{
    lastProgress.start();
    takeSocket(descriptor, peer);
}

ThWinsock::~ThWinsock() = default;

QString ThWinsock::straightPortText(Entry entry, quint16 peerPort)
{
    switch (entry) {
    case Entry::Direct: return QStringLiteral("%1(直连)").arg(peerPort);
    case Entry::Raw: return QStringLiteral("%1(原始)").arg(peerPort);
    case Entry::Web: break;
    }
    return QStringLiteral("%1(web)").arg(peerPort);
}

bool ThWinsock::listening() const
{
    return !m_listener || m_listener->isListening();
}

QString ThWinsock::failure() const
{
    return m_listener ? m_listener->failure() : QString();
}

share::WireForm ThWinsock::wireForm() const
{
    if (m_raw)
        return share::WireForm::Raw;
    return codec.sendsBinary() ? share::WireForm::TelnetBinary : share::WireForm::Telnet;
}

void ThWinsock::onConnection(qintptr descriptor, const QHostAddress &peer)
{
    // Only the client that was handed this port may take it, and only once: anyone racing it
    // to the port would take over its session.
    if (m_socket || m_ended || peer != m_admittedAddress) {
        closeDescriptor(descriptor);
        return;
    }
    m_acceptTimer->stop();
    takeSocket(descriptor, peer);
    emit clientArrived(this);
}

void ThWinsock::takeSocket(qintptr descriptor, const QHostAddress &peer)
{
    m_socket = new StreamSocket(descriptor, this);
    connect(m_socket, &StreamSocket::readable, this, [this] { emit readable(this); });
    connect(m_socket, &StreamSocket::writable, this, [this] { emit writable(this); });
    ClientAddr = peer.toString();
}

// Stops listening and timing; the engine then closes or aborts the connection and lets go.
void ThWinsock::end()
{
    m_ended = true;
    Accepted = false;
    if (m_listener) {
        m_acceptTimer->stop();
        m_listener->close();
    }
}

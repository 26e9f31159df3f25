#include "components/NetPort.h"

#include "components/NetworkErrorText.h"

#include "core/text/port_number.h"
#include "core/text/text_watch.h"
#include "core/vt/screen.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netdb.h>
#endif

namespace {

// How long a closed connection may take to hand its queued bytes to a peer that stopped reading.
constexpr int kLingerMs = 10000;
// A block encoded for sending keeps its buffer only up to this size.
constexpr std::size_t kKeptEncodeCapacity = 256 * 1024;

bool isBlankOrControl(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control;
}

QString trimmedOfBlanksAndControls(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlankOrControl(text[from]))
        ++from;
    while (to > from && isBlankOrControl(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// A decimal port number or a service name known to the system (getservbyname).
std::optional<quint16> portNumber(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    if (text.front().isDigit())
        return text::parsePortNumber(text.toStdString(), text::PortZero::Refused);
    const QByteArray name = text.toLatin1();
    if (QString::fromLatin1(name) != text)
        return std::nullopt;
    const servent *service = getservbyname(name.constData(), "tcp");
    if (!service)
        return std::nullopt;
    return qFromBigEndian(quint16(service->s_port));
}

// A looked-up host's address, an IPv4 one preferred.
std::optional<QHostAddress> preferredAddress(const QHostInfo &info)
{
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    if (!addresses.isEmpty())
        return addresses.first();
    return std::nullopt;
}

// Dotted text as it is; a host name looked up now.
std::optional<QHostAddress> hostAddress(const QString &text, QString *error)
{
    const QHostAddress literal(text);
    if (!literal.isNull())
        return literal;
    const QHostInfo info = QHostInfo::fromName(text);
    const std::optional<QHostAddress> address = preferredAddress(info);
    if (!address)
        *error = networkErrorText(QAbstractSocket::HostNotFoundError, info.errorString());
    return address;
}

// Lets the socket hand over what is queued, then deletes it; a peer that does not read gets
// kLingerMs.
void release(QTcpSocket *socket, QObject *owner)
{
    socket->disconnect(owner);
    socket->setParent(owner);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

} // namespace

struct NetPort::Trigger {
    int handle;
    text::TextWatch watch;
};

NetPort::NetPort(QObject *parent) : Channel(parent) {}

NetPort::~NetPort()
{
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(m_lookupId);
    // No events from a port that is going away.
    if (m_socket)
        m_socket->disconnect(this);
}

void NetPort::setAddress(const QString &text)
{
    m_address = trimmedOfBlanksAndControls(text);
}

void NetPort::setPort(const QString &text)
{
    m_port = trimmedOfBlanksAndControls(text);
}

bool NetPort::fail(const QString &text)
{
    setErrorString(text);
    return false;
}

bool NetPort::open()
{
    if (m_open)
        return true;
    if (m_address.isEmpty())
        return fail(QStringLiteral("没有给出地址"));
    const std::optional<quint16> port = portNumber(m_port);
    if (!port)
        return fail(QStringLiteral("“%1”既不是端口号，也不是已知的服务名").arg(m_port));
    if (m_lookupInBackground && QHostAddress(m_address).isNull()) {
        m_open = true;
        ++m_generation;
        const quint64 generation = m_generation;
        const quint16 number = *port;
        m_lookupId = QHostInfo::lookupHost(m_address, this, [this, generation, number](const QHostInfo &info) {
            if (m_generation == generation)
                onLookedUp(info, number);
        });
        return true;
    }
    QString lookupError;
    const std::optional<QHostAddress> host = hostAddress(m_address, &lookupError);
    if (!host)
        return fail(QStringLiteral("无法解析“%1”：%2").arg(m_address, lookupError));
    m_open = true;
    ++m_generation;
    connectTo(*host, *port);
    return true;
}

void NetPort::onLookedUp(const QHostInfo &info, quint16 port)
{
    m_lookupId = -1;
    const std::optional<QHostAddress> host = preferredAddress(info);
    if (!host) {
        failAttempt(QAbstractSocket::HostNotFoundError,
                    QStringLiteral("无法解析“%1”：%2").arg(m_address, networkErrorText(QAbstractSocket::HostNotFoundError, info.errorString())));
        return;
    }
    connectTo(*host, port);
}

void NetPort::connectTo(const QHostAddress &host, quint16 port)
{
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    m_resolved = host;
    m_codec = telnet::Codec();
    // A host's programs (vi, less, top) lay out the screen by the size we tell.
    m_codec.setWindowSize(vt::Screen::kColumns, vt::Screen::kRows);
    socket->setReadBufferSize(kReadBuffer);
    connect(socket, &QIODevice::bytesWritten, this, &NetPort::onBytesWritten);
    connect(socket, &QIODevice::readyRead, this, &NetPort::readSocket);
    connect(socket, &QAbstractSocket::disconnected, this, &NetPort::onSocketDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &NetPort::onSocketError);
    connect(socket, &QAbstractSocket::connected, this, &NetPort::onConnected);
    socket->connectToHost(host, port);
}

// The attempt is over. The close's own events come first; the failure is told only when no
// handler of theirs has opened the port again.
void NetPort::failAttempt(QAbstractSocket::SocketError error, const QString &text)
{
    setErrorString(text);
    if (!m_open)
        return;
    const quint64 afterClose = m_generation + 1;
    close();
    if (m_generation == afterClose)
        emit attemptFailed(error, text);
}

void NetPort::close()
{
    if (!m_open)
        return;
    // Only a connection that came up owes its end an event.
    const bool announce = m_established;
    m_open = false;
    m_connected = false;
    m_established = false;
    ++m_generation;
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
    if (m_socket)
        release(std::exchange(m_socket, nullptr), this);
    m_triggers.clear();
    const quint64 generation = m_generation;
    if (announce)
        emit disconnected();
    if (m_generation == generation)
        emit closed();
}

void NetPort::onConnected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connected = true;
    m_established = true;
    emit connected();
}

void NetPort::onSocketError()
{
    const QString text = m_socket->errorString();
    const QAbstractSocket::SocketError error = m_socket->error();
    setErrorString(text);
    if (m_established)
        return;   // an established connection's end comes through its disconnect
    if (error != QAbstractSocket::ConnectionRefusedError && !m_lookupInBackground)
        return;
    // Not inside the socket's own notification, and not before open() has returned.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, error, text] {
        if (m_generation == generation)
            failAttempt(error, text);
    });
}

void NetPort::onSocketDisconnected()
{
    const quint64 generation = m_generation;
    readSocket();   // what arrived before the end is delivered first
    if (m_generation != generation)
        return;
    m_connected = false;
    closeSoon();
}

// The connection ended by itself; the port closes from the event loop, never
// inside the socket's own notification, and not before open() has returned.
void NetPort::closeSoon()
{
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (m_generation == generation)
            close();
    });
}

// Reading waits while the owner paused it, and while a peer that does not read has more than
// kMaxQueued waiting: its own telnet requests would otherwise queue answers without end.
bool NetPort::readingHeld() const
{
    // What arrived before the peer ended the connection is delivered whatever the hold.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return m_receivePaused || m_socket->bytesToWrite() > kMaxQueued;
}

void NetPort::setReceivePaused(bool paused)
{
    m_receivePaused = paused;
    if (!paused && m_socket)   // what waited in the buffer raises no new readyRead
        QMetaObject::invokeMethod(this, &NetPort::readSocket, Qt::QueuedConnection);
}

void NetPort::onBytesWritten()
{
    emit bytesSent();
    if (m_readPending && !readingHeld())
        readSocket();
}

void NetPort::readSocket()
{
    const quint64 generation = m_generation;
    m_readPending = false;
    while (m_generation == generation && m_socket && m_socket->bytesAvailable() > 0) {
        if (readingHeld()) {
            m_readPending = true;
            return;
        }
        const qint64 size = m_socket->read(m_wire.data(), kReadChunk);
        if (size <= 0)
            return;
        m_data.clear();
        m_reply.clear();
        m_codec.decode(std::string_view(m_wire.data(), std::size_t(size)), m_data, m_reply);
        if (!m_reply.empty())
            m_socket->write(m_reply.data(), qint64(m_reply.size()));
        if (!m_data.empty())
            deliver(QByteArray(m_data.data(), qsizetype(m_data.size())));
    }
}

void NetPort::deliver(const QByteArray &data)
{
    const quint64 generation = m_generation;
    qsizetype start = 0;
    std::vector<int> completed;
    for (qsizetype i = 0; i < data.size() && !m_triggers.empty(); ++i) {
        const qsizetype textLength = stepTriggers(data[i], completed);
        if (textLength == 0)
            continue;
        const qsizetype textStart = std::max(start, i + 1 - textLength);
        if (!report(data.mid(start, textStart - start)))
            return;
        emit received(data.mid(textStart, i + 1 - textStart));
        for (const int handle : completed) {
            if (m_generation != generation)
                return;
            const bool watched = std::any_of(m_triggers.begin(), m_triggers.end(),
                                             [handle](const Trigger &t) { return t.handle == handle; });
            if (watched)   // a handler before may have removed it
                emit triggered(handle);
        }
        if (m_generation != generation)
            return;
        completed.clear();
        start = i + 1;
    }
    report(data.mid(start));
}

// One received + dataAvailable pair; false when a handler closed or reopened the port.
bool NetPort::report(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return true;
    const quint64 generation = m_generation;
    emit received(bytes);
    if (m_generation != generation)
        return false;
    m_unread = bytes;
    m_readPosition = 0;
    emit dataAvailable(int(bytes.size()));
    m_unread.clear();
    m_readPosition = 0;
    return m_generation == generation;
}

// Steps every watch over one byte; returns the length of the longest text it completed.
qsizetype NetPort::stepTriggers(char byte, std::vector<int> &completed)
{
    qsizetype longest = 0;
    for (Trigger &trigger : m_triggers) {
        if (trigger.watch.step(byte)) {
            completed.push_back(trigger.handle);
            longest = std::max(longest, qsizetype(trigger.watch.size()));
        }
    }
    return longest;
}

bool NetPort::send(const QByteArray &bytes)
{
    if (!m_connected || m_socket->state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("没有连接"));
    const qint64 queued = m_socket->bytesToWrite();
    if (queued > 0 && queued + bytes.size() > kMaxQueued)
        return fail(QStringLiteral("对方没有在读：还有%1字节等待发送").arg(queued));
    m_encoded.clear();
    m_codec.encode(std::string_view(bytes.constData(), std::size_t(bytes.size())), m_encoded);
    const bool written = m_socket->write(m_encoded.data(), qint64(m_encoded.size())) >= 0;
    if (!written)
        setErrorString(m_socket->errorString());
    if (m_encoded.capacity() > kKeptEncodeCapacity)
        std::string().swap(m_encoded);
    return written;
}

qint64 NetPort::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

bool NetPort::getChar(char *c)
{
    if (m_readPosition >= m_unread.size())
        return false;
    const char byte = m_unread[m_readPosition++];
    if (c)
        *c = byte;
    return true;
}

QByteArray NetPort::read(qsizetype maxSize)
{
    const QByteArray part = m_unread.mid(m_readPosition, std::max<qsizetype>(maxSize, 0));
    m_readPosition += part.size();
    return part;
}

QByteArray NetPort::readAll()
{
    return read(m_unread.size() - m_readPosition);
}

int NetPort::addDataTrigger(const QByteArray &text, Qt::CaseSensitivity sensitivity)
{
    if (text.isEmpty())
        return 0;
    m_lastHandle = m_lastHandle == std::numeric_limits<int>::max() ? 1 : m_lastHandle + 1;
    m_triggers.push_back({m_lastHandle, text::TextWatch(std::string_view(text.data(), std::size_t(text.size())),
                                                        sensitivity == Qt::CaseInsensitive)});
    return m_lastHandle;
}

void NetPort::removeTrigger(int handle)
{
    std::erase_if(m_triggers, [handle](const Trigger &t) { return t.handle == handle; });
}

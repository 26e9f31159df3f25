#include "client/ClientConnection.h"

#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "core/share/admission.h"
#include "core/text/connection_time.h"

#include <QHostAddress>
#include <QScopedValueRollback>

#include <algorithm>

namespace {

// A sharing server closes a share connection with nothing sent when it is at its client limit,
// and when its share port is busy with another client's share connection: the client cannot
// tell the two apart.
QString closedWithoutAnswerText(const QString &address)
{
    return QStringLiteral("服务器 %1 已满或正忙，关闭了连接，请稍后再试").arg(address);
}

QString closedWithoutHandoffText(const QString &address)
{
    return QStringLiteral("服务器 %1 未给出会话端口就关闭了连接").arg(address);
}

QString telnetHostText(const QString &address)
{
    return QStringLiteral("服务器 %1 的回答不是会话端口，看起来是一台telnet主机：请勾选“Telnet”后再连接").arg(address);
}

QString unusableSessionPortText(const QString &address, const QString &sessionPort)
{
    return QStringLiteral("连接 %1 失败：服务器给出的会话端口“%2”无法使用").arg(address, sessionPort);
}

} // namespace

QString ClientConnection::connectedText(const QString &address)
{
    return QStringLiteral("与服务器:") + address + QStringLiteral("已连接");
}

QString ClientConnection::timedOutText(const QString &address)
{
    return QStringLiteral("连接 %1连接超时！").arg(address);
}

QString ClientConnection::handoffPort() const
{
    const std::string &text = m_handoffReply.text();
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

ClientConnection::ClientConnection(TickSource ticks, QObject *parent)
    : QObject(parent)
    , m_ticks(std::move(ticks))
    , m_port(new NetPort(this))
{
    // A name server that is slow or silent must not hold up the caller; failures of the
    // attempt come back through attemptFailed.
    m_port->setLookupInBackground(true);
    connect(m_port, &NetPort::connected, this, &ClientConnection::onConnected);
    connect(m_port, &NetPort::disconnected, this, &ClientConnection::onDisconnected);
    connect(m_port, &NetPort::attemptFailed, this, &ClientConnection::onAttemptFailed);
    connect(m_port, &NetPort::dataAvailable, this, &ClientConnection::onDataAvailable);
    connect(m_port, &NetPort::triggered, this, &ClientConnection::onMarker);
    // The marker's bytes of the read that completes it come through received() alone, just
    // before the trigger: how many they are tells what of the marker was read as text before.
    connect(m_port, &NetPort::received, this, &ClientConnection::onReceived);
}

ClientConnection::~ClientConnection()
{
    // The port goes with this object: its last events must not reach a half-destroyed one.
    m_port->disconnect(this);
}

bool ClientConnection::start(const QString &address, const QString &port, bool telnetOnly)
{
    m_handoffDone = false;
    m_handoffReply.clear();
    m_sessionPortFailure.clear();
    // A reopen of an abandoned hand-off may still be under way; the fresh attempt starts from
    // the share port.
    closeOwnConnection();
    m_address = address;
    m_telnetOnly = telnetOnly;
    m_port->setAddress(address);
    m_port->setPort(port);
    if (!m_port->open()) {
        emit error(m_port->errorString());
        return false;
    }
    m_handoffTrigger = m_port->addDataTrigger(
        QByteArray(share::kHandoffMarker.data(), qsizetype(share::kHandoffMarker.size())), Qt::CaseInsensitive);
    m_countdown = kAttemptTicks;
    m_connecting = true;
    return true;
}

void ClientConnection::stop()
{
    closeOwnConnection();
    returnToIdle();
}

void ClientConnection::tick()
{
    if (m_connecting)
        countDown();
    if (m_connected) {
        const quint32 elapsed = ticksSince(m_ticks(), m_startTick);
        emit connectionTime(QStringLiteral("连接时间:") + QString::fromStdString(text::connectionTime(elapsed)));
    }
}

void ClientConnection::countDown()
{
    emit status(attemptCountdownText(m_address, m_countdown), false);
    const QString failureSinceLastTick = m_sessionPortFailure;
    // A refused session port closes the connection again, so the reopen repeats at every tick.
    if (m_handoffDone && !m_port->isOpen()) {
        m_sessionPortFailure.clear();
        if (!m_port->open()) {
            // A session port the connection cannot use would fail at every tick: end the attempt.
            const QString reason = m_port->errorString();
            endAttempt(unusableSessionPortText(m_address, m_port->port()));
            emit error(reason);
            return;
        }
    }
    if (--m_countdown == 0) {
        // Refused at the session port until the end is not a time-out: say what happened.
        endAttempt(!failureSinceLastTick.isEmpty() ? failureSinceLastTick : timedOutText(m_address));
    }
}

// Closes the connection on this program's own account: its end is not the server's doing.
void ClientConnection::closeOwnConnection()
{
    const QScopedValueRollback ownClose(m_closingOwnConnection, true);
    m_port->close();
}

void ClientConnection::endAttempt(const QString &text)
{
    m_connecting = false;   // before the close, whose disconnect must not end the attempt again
    closeOwnConnection();
    returnToIdle();
    emit status(text, true);
}

void ClientConnection::returnToIdle()
{
    m_connected = false;
    m_connecting = false;
    emit idle();
}

void ClientConnection::onConnected()
{
    if (!m_connecting)
        return;   // not an attempt of ours
    if (!m_handoffDone && !m_telnetOnly)
        return;   // the share connection: the marker is awaited
    m_connected = true;
    m_connecting = false;
    m_startTick = m_ticks();
    m_handoffDone = false;
    emit connected();
    emit status(connectedText(m_address), true);
}

void ClientConnection::onDisconnected()
{
    m_port->close();
    if (m_connected) {
        if (m_closingOwnConnection) {
            // The closer returns to idle itself, and a stop logs what is shown.
            m_connected = false;
            emit status(kSessionEndedText, false);
        } else {
            returnToIdle();
            emit status(kSessionEndedText, true);
        }
        return;
    }
    // The hand-off's own close, or an attempt that is being ended here.
    if (m_closingOwnConnection || m_handoffDone || !m_connecting)
        return;
    // The share connection ended before the marker: the server turned this client away.
    endAttempt(m_handoffReply.text().empty() ? closedWithoutAnswerText(m_address) : closedWithoutHandoffText(m_address));
}

// The connection could not be made (name not found, refused, unreachable); the port has closed.
void ClientConnection::onAttemptFailed(QAbstractSocket::SocketError error, const QString &text)
{
    if (!m_connecting)
        return;
    const QString failure =
        QStringLiteral("连接 %1:%2 失败：%3").arg(m_address, m_port->port(), networkErrorText(error, text));
    // The session port may not listen yet: the next tick tries it again.
    if (m_handoffDone && error == QAbstractSocket::ConnectionRefusedError) {
        m_sessionPortFailure = failure;
        return;
    }
    endAttempt(failure);
}

void ClientConnection::onDataAvailable(int count)
{
    if (m_connected) {
        emit sessionData(m_port->read(count));
        return;
    }
    if (m_handoffDone || !m_connecting)
        return;
    const QByteArray bytes = m_port->read(count);
    if (!m_handoffReply.take(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        endAttempt(telnetHostText(m_address));
}

// The marker has arrived: what came before it is the session port. The next tick reopens the
// connection there.
void ClientConnection::onMarker()
{
    if (m_handoffDone)
        return;
    m_handoffDone = true;
    m_port->removeTrigger(m_handoffTrigger);
    m_port->close();
    // The same server, at the address already looked up: no second lookup at every reopen.
    const QHostAddress server = m_port->resolvedAddress();
    m_port->setAddress(server.isNull() ? m_address : server.toString());
    m_handoffReply.markerArrived(std::size_t(m_lastReceived));
    m_port->setPort(handoffPort());
}

/*
 * Takes TCP connections from QTcpServer as raw descriptors and passes them on by signal, without
 * making a QTcpSocket. listenOn() parses the port and starts listening, or leaves the reason in
 * m_failure. Each accepted descriptor then comes to incomingConnection(), while a failed accept
 * goes to recoverFromAcceptError(), which pauses accepting for a moment. The free functions ask
 * the system about a descriptor's peer and about this process's descriptor limit.
 */
#include "components/TcpListener.h"

#include "components/NetworkErrorText.h"

#include "components/ClientAccess.h"
#include "core/text/port_number.h"

#include <QHostAddress>
#include <QTimer>

#include <optional>
#include <QtEndian>

#include <limits>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#endif

namespace {

// After a failed accept (no descriptors left, say) the listener waits this long before it
// tries again, rather than spinning on a connection it cannot take.
constexpr int kAcceptRetryMs = 100;

QHostAddress peerAddress(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A peer can be gone before it is asked about; the null address then stands for "unknown" and
    // the connection is still announced.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QHostAddress();
    return plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&address)));
}

} // namespace

quint16 peerPort(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    // Ports are stored in network byte order: without ntohs, port 8080 (0x1F90) would read as
    // 36895 (0x901F) on a little-endian machine.
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

TcpListener::TcpListener(QObject *parent)
    : QTcpServer(parent)
{
    // The system caps the backlog at its own maximum (net.core.somaxconn on Linux).
    setListenBacklogSize(std::numeric_limits<int>::max());
    connect(this, &QTcpServer::acceptError, this, &TcpListener::recoverFromAcceptError);
}

bool TcpListener::listenOn(const QHostAddress &address, const QString &portText)
{
    const std::optional<quint16> port =
        text::parsePortNumber(portText.trimmed().toStdString(), text::PortZero::LetSystemChoose);
    if (!port) {
        m_failure = QStringLiteral("“%1”不是可用的端口号").arg(portText.trimmed());
        return false;
    }
    // Success leaves m_failure as it was, so failure() has a meaning only after a false return.
    if (listen(address, *port))
        return true;
    const bool everyAddress = address == QHostAddress::AnyIPv4 || address == QHostAddress::Any;
    const QString where = everyAddress ? QStringLiteral("端口%1").arg(*port)
                                       : QStringLiteral("%1的端口%2").arg(address.toString()).arg(*port);
    m_failure = serverError() == QAbstractSocket::AddressInUseError
                    ? where + QStringLiteral("已被其他程序占用")
                    : QStringLiteral("无法在%1上监听：%2").arg(where, networkErrorText(serverError(), errorString()));
    return false;
}

void TcpListener::incomingConnection(qintptr descriptor)
{
    // The descriptor is not queued as a pending connection, so QTcpServer will not close it:
    // whoever receives the signal owns it.
    emit connectionArrived(descriptor, peerAddress(descriptor));
}

void TcpListener::recoverFromAcceptError()
{
    // The connection that could not be accepted keeps the listening socket readable, so without
    // the pause the same error would come again at once.
    pauseAccepting();
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        // The listener may have been closed during the wait; if it was destroyed, `this` as the
        // timer's context cancels the call.
        if (isListening())
            resumeAccepting();
    });
}

qint64 descriptorLimit()
{
#ifndef Q_OS_WIN
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return qint64(limit.rlim_cur);
#endif
    return std::numeric_limits<qint64>::max();
}

qint64 freeDescriptors()
{
#ifdef Q_OS_LINUX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return std::numeric_limits<qint64>::max();
    // With descriptors 0, 1 and 2 open and the folder on 3, four entries raise -1 to 3; "." and
    // ".." are skipped by their dot.
    qint64 open = -1;   // the folder's own descriptor is listed too
    while (const dirent *entry = ::readdir(folder))
        open += entry->d_name[0] != '.';
    ::closedir(folder);
    // Under a limit of 1024 with 3 open this gives 1021; it can be negative if the limit was
    // lowered below what is already open.
    return qint64(limit.rlim_cur) - open;
#else
    return std::numeric_limits<qint64>::max();
#endif
}

void raiseDescriptorLimit()
{
#ifndef Q_OS_WIN
    rlimit limit{};
    // Raising the soft limit as far as the hard one needs no privilege. The result of setrlimit is
    // not checked; descriptorLimit() tells what holds afterwards.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

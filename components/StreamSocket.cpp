#include "components/StreamSocket.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

// Pieces handed to the kernel in one call; more wait for the next call.
constexpr std::size_t kMaxPieces = 64;
// Bytes the kernel holds unsent for one connection (beyond what is in flight).
constexpr int kMostUnsent = 128 * 1024;

void closeSocket(qintptr descriptor)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(descriptor));
#else
    ::close(int(descriptor));
#endif
}

bool wouldBlock()
{
#ifdef Q_OS_WIN
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

} // namespace

void closeDescriptor(qintptr descriptor)
{
    closeSocket(descriptor);
}

StreamSocket::StreamSocket(qintptr descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
    const int on = 1;
#ifdef Q_OS_WIN
    u_long nonBlocking = 1;
    ::ioctlsocket(SOCKET(descriptor), FIONBIO, &nonBlocking);
    ::setsockopt(SOCKET(descriptor), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
#else
    ::fcntl(int(descriptor), F_SETFL, ::fcntl(int(descriptor), F_GETFL) | O_NONBLOCK);
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef TCP_NOTSENT_LOWAT
    // The kernel takes only a little more than the network can carry at once; the rest waits
    // in the shared output, where it counts toward the client's lag, rather than seconds of it
    // queued unseen in a socket buffer that grows to megabytes.
    const int mostUnsent = kMostUnsent;
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mostUnsent, sizeof mostUnsent);
#endif
#endif
    m_readNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamSocket::readable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamSocket::writable);
}

StreamSocket::~StreamSocket()
{
    closeDescriptor();
}

void StreamSocket::closeDescriptor()
{
    if (m_descriptor < 0)
        return;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    closeSocket(m_descriptor);
    m_descriptor = -1;
}

qint64 StreamSocket::send(std::span<const std::string_view> pieces)
{
    if (m_descriptor < 0)
        return -1;
    const std::size_t count = std::min(pieces.size(), kMaxPieces);
    if (count == 0)
        return 0;
#ifdef Q_OS_WIN
    std::array<WSABUF, kMaxPieces> buffers;
    for (std::size_t i = 0; i < count; ++i)
        buffers[i] = {ULONG(pieces[i].size()), const_cast<char *>(pieces[i].data())};
    DWORD sent = 0;
    if (::WSASend(SOCKET(m_descriptor), buffers.data(), DWORD(count), &sent, 0, nullptr, nullptr) != 0)
        return wouldBlock() ? 0 : -1;
    return qint64(sent);
#else
    std::array<iovec, kMaxPieces> buffers;
    for (std::size_t i = 0; i < count; ++i)
        buffers[i] = {const_cast<char *>(pieces[i].data()), pieces[i].size()};
    msghdr message{};
    message.msg_iov = buffers.data();
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(int(m_descriptor), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0)
        return wouldBlock() ? 0 : -1;
    return sent;
#endif
}

qint64 StreamSocket::receive(char *buffer, qint64 size)
{
    if (m_descriptor < 0)
        return -1;
#ifdef Q_OS_WIN
    const int got = ::recv(SOCKET(m_descriptor), buffer, int(size), 0);
#else
    const ssize_t got = ::recv(int(m_descriptor), buffer, std::size_t(size), MSG_DONTWAIT);
#endif
    if (got > 0)
        return got;
    if (got == 0)
        return -1;   // the peer ended the connection
    return wouldBlock() ? 0 : -1;
}

void StreamSocket::watchReads(bool on)
{
    if (m_descriptor >= 0)
        m_readNotifier->setEnabled(on);
}

void StreamSocket::watchWrites(bool on)
{
    if (m_descriptor >= 0)
        m_writeNotifier->setEnabled(on);
}

bool StreamSocket::watchingWrites() const
{
    return m_writeNotifier->isEnabled();
}

void StreamSocket::abort()
{
    if (m_descriptor < 0)
        return;
    // A zero linger time makes the close send a reset instead of waiting for the data.
    linger immediate{};
    immediate.l_onoff = 1;
    immediate.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(m_descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&immediate), sizeof immediate);
#else
    ::setsockopt(int(m_descriptor), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
#endif
    closeDescriptor();
}

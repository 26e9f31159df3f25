#pragma once
// A pseudo-terminal pair that plays a serial device in tests. The program opens the slave end
// (its path, or a comN link to it); the test is the device on the master end. Bytes move while
// the event loop runs, so a test waits for them with QTRY_* and never blocks the loop.
#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class PtyDevice {
public:
    PtyDevice()
    {
        termios raw{};
        ::cfmakeraw(&raw);           // byte-exact both ways, no echo, no line editing
        // m_slave stays open for the device's life: the master then never sees a hang-up
        // when the program closes its end, only when the device is unplugged.
        if (::openpty(&m_master, &m_slave, nullptr, &raw, nullptr) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));

        m_readable = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(),
                         [this] { readAvailable(); });
        m_writable = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
        m_writable->setEnabled(false);
        QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(),
                         [this] { writePending(); });
    }

    ~PtyDevice()
    {
        unplug();
        if (m_slave >= 0)
            ::close(m_slave);
    }

    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool isValid() const { return m_master >= 0 && !m_slavePath.isEmpty(); }
    QString slavePath() const { return m_slavePath; }

    // The line the program set on its end: its speed (a B... constant) and its c_cflag bits
    // (data bits, parity, stop bits, RTS/CTS).
    speed_t speed() const { return ::cfgetospeed(&line()); }
    tcflag_t controlFlags() const { return line().c_cflag; }

    // Everything the device has been sent so far.
    const QByteArray &received() const { return m_received; }

    // The device sends bytes; they go out as the program's end takes them.
    void send(const QByteArray &bytes)
    {
        m_toSend.append(bytes);
        writePending();
    }

    // Everything sent has been read by the program: none waits here or in the line.
    bool allTaken() const
    {
        int waiting = 0;
        ::ioctl(m_slave, FIONREAD, &waiting);
        return m_sent == m_toSend.size() && waiting == 0;
    }

    // The device goes away: the program's end is hung up, as when an adapter is pulled.
    void unplug()
    {
        m_readable.reset();
        m_writable.reset();
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    const termios &line() const
    {
        ::tcgetattr(m_slave, &m_line);
        return m_line;
    }

    void readAvailable()
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0) {
                m_received.append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                m_readable->setEnabled(false);   // nothing more will come; do not spin
            return;
        }
    }

    void writePending()
    {
        while (m_master >= 0 && m_sent < m_toSend.size()) {
            const ssize_t n = ::write(m_master, m_toSend.constData() + m_sent,
                                      size_t(m_toSend.size() - m_sent));
            if (n > 0) {
                m_sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;                                   // full for now: wait until writable
        }
        if (m_sent == m_toSend.size()) {
            m_toSend.clear();
            m_sent = 0;
        }
        if (m_writable)
            m_writable->setEnabled(!m_toSend.isEmpty());
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QByteArray m_received;
    mutable termios m_line{};
    QByteArray m_toSend;
    qsizetype m_sent = 0;
};

#pragma once
// A real telnet host on loopback for tests: busybox telnetd serving /bin/sh on one port, stopped
// when the object goes.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

class TelnetHost {
public:
    ~TelnetHost() { stop(); }

    // Starts the host on address:port and waits until it accepts connections. On failure,
    // errorText() says why.
    bool start(const QString &address, quint16 port, int timeoutMs = 10000)
    {
        m_process.start(QStringLiteral("busybox"),
                        {QStringLiteral("telnetd"), QStringLiteral("-F"), QStringLiteral("-b"), address,
                         QStringLiteral("-p"), QString::number(port), QStringLiteral("-l"), QStringLiteral("/bin/sh")});
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        return QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(address, port);
                return probe.waitForConnected(100);
            },
            timeoutMs);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

    QString errorText()
    {
        return m_process.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
};

// The client connection alone, with no window: real TCP on 127.0.0.1 against stand-in servers
// that play the sharing side of the hand-off (a share port that names a session port, the
// session port behind it), one-second ticks given by the test, and time from a tick source
// the test moves. What the object reports is recorded as one ordered list of events.
#include "../support/free_ports.h"

#include "client/ClientConnection.h"
#include "components/NetPort.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <utility>

namespace {

constexpr int kWait = 10000;
const QString kServer = QStringLiteral("127.0.0.1");
const QString kEnded = QStringLiteral("status: 与服务器连接中断");
const QString kEndedLogged = QStringLiteral("status+log: 与服务器连接中断");

// A server on 127.0.0.1 that keeps every connection it gets and says nothing of its own
// unless told to.
class StandIn {
public:
    explicit StandIn(quint16 port = 0)
    {
        server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                if (closeAtOnce)
                    s->close();
                sockets.append(s);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpSocket *last() const { return sockets.isEmpty() ? nullptr : sockets.last(); }
    bool lastIsConnected() const { return last() && last()->state() == QAbstractSocket::ConnectedState; }

    QTcpServer server;
    QList<QTcpSocket *> sockets;   // children of the server
    bool closeAtOnce = false;
};

// A port with nothing listening on it: a connection there is refused.
quint16 refusingPort()
{
    return freePortRange(1);
}

QByteArray handoffMessage(quint16 sessionPort)
{
    return QByteArray::number(sessionPort) + "Quorvent";
}

} // namespace

class TestClientConnection : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sessionComesUp_data();
    void sessionComesUp();
    void markerCutAcrossReads();
    void attemptEnds_data();
    void attemptEnds();
    void userStop_data();
    void userStop();

private:
    // The events reported since the last call, in order.
    QStringList takeEvents() { return std::exchange(m_events, {}); }
    // Starts an attempt at `share` and waits until its share connection is up.
    void startAt(StandIn &share, bool telnetOnly = false);
    // Starts an attempt at `share`, which names `sessionPort`; returns once the hand-off has
    // closed the share connection.
    void handOff(StandIn &share, quint16 sessionPort);

    std::unique_ptr<ClientConnection> m_client;
    quint32 m_now = 0;
    QStringList m_events;
    QByteArray m_sessionData;
};

void TestClientConnection::init()
{
    m_now = 5000;
    m_events.clear();
    m_sessionData.clear();
    m_client = std::make_unique<ClientConnection>([this] { return m_now; });
    ClientConnection *c = m_client.get();
    connect(c, &ClientConnection::status, this, [this](const QString &text, bool logged) {
        m_events << (logged ? QStringLiteral("status+log: ") : QStringLiteral("status: ")) + text;
    });
    connect(c, &ClientConnection::connected, this, [this] { m_events << QStringLiteral("connected"); });
    connect(c, &ClientConnection::idle, this, [this] { m_events << QStringLiteral("idle"); });
    connect(c, &ClientConnection::connectionTime, this, [this](const QString &text) { m_events << text; });
    connect(c, &ClientConnection::error, this, [this](const QString &text) { m_events << "error: " + text; });
    connect(c, &ClientConnection::sessionData, this, [this](const QByteArray &bytes) { m_sessionData += bytes; });
}

void TestClientConnection::cleanup()
{
    m_client.reset();
}

void TestClientConnection::startAt(StandIn &share, bool telnetOnly)
{
    QVERIFY(m_client->start(kServer, QString::number(share.port()), telnetOnly));
    QVERIFY(m_client->isConnecting());
    QCOMPARE(m_client->countdown(), kAttemptTicks);
    QTRY_VERIFY_WITH_TIMEOUT(share.lastIsConnected() && m_client->port()->isConnected(), kWait);
}

void TestClientConnection::handOff(StandIn &share, quint16 sessionPort)
{
    startAt(share);
    if (QTest::currentTestFailed())
        return;
    share.last()->write(handoffMessage(sessionPort));
    QTRY_VERIFY_WITH_TIMEOUT(m_client->handoffDone() && !m_client->port()->isOpen(), kWait);
    QCOMPARE(m_client->handoffPort(), QString::number(sessionPort));
    QCOMPARE(takeEvents(), QStringList());   // moving to the session port is no failure
    QVERIFY(m_client->isConnecting());
}

void TestClientConnection::sessionComesUp_data()
{
    QTest::addColumn<bool>("telnetOnly");
    QTest::newRow("through the hand-off") << false;
    QTest::newRow("telnet option: the first connection is the session") << true;
}

// The session comes up (reopened on the session port at the tick after the hand-off, or at
// once with the telnet option), carries bytes both ways, shows its time from the tick source,
// and its end by the server is reported and logged.
void TestClientConnection::sessionComesUp()
{
    QFETCH(bool, telnetOnly);
    StandIn share;
    StandIn session;
    StandIn *host = &share;
    if (telnetOnly) {
        startAt(share, true);
    } else {
        handOff(share, session.port());
        if (QTest::currentTestFailed())
            return;
        m_now = 7000;
        m_client->tick();
        QCOMPARE(m_client->port()->port(), QString::number(session.port()));
        host = &session;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_client->isConnected(), kWait);
    QStringList upEvents{QStringLiteral("connected"), QStringLiteral("status+log: 与服务器:127.0.0.1已连接")};
    if (!telnetOnly)
        upEvents.prepend(QStringLiteral("status: 正在连接 127.0.0.1.....10秒后超时"));
    QCOMPARE(takeEvents(), upEvents);
    QVERIFY(!m_client->isConnecting());
    QVERIFY(!m_client->handoffDone());
    QCOMPARE(m_client->connectionStartTick(), m_now);
    QTRY_VERIFY_WITH_TIMEOUT(host->lastIsConnected(), kWait);
    QCOMPARE(session.sockets.size(), telnetOnly ? 0 : 1);

    host->last()->write("login: ");
    QTRY_COMPARE_WITH_TIMEOUT(m_sessionData, QByteArray("login: "), kWait);
    QVERIFY(m_client->port()->send("root"));
    QByteArray typed;
    (void)QTest::qWaitFor([&] { return (typed += host->last()->readAll()).size() >= 4; }, kWait);   // checked below
    QCOMPARE(typed, QByteArray("root"));

    // The countdown has stopped; the connection time counts from the session's start.
    const qint32 left = m_client->countdown();
    m_now += 3723999;
    m_client->tick();
    QCOMPARE(takeEvents(), QStringList{QStringLiteral("连接时间:01:02:03")});
    QCOMPARE(m_client->countdown(), left);

    host->last()->disconnectFromHost();   // the server ends the session
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->isConnected(), kWait);
    QCOMPARE(takeEvents(), (QStringList{QStringLiteral("idle"), kEndedLogged}));
    QVERIFY(!m_client->port()->isOpen());
    m_client->tick();
    QCOMPARE(takeEvents(), QStringList());   // no attempt, no session: the tick has nothing to say
}

// The network may cut the answer anywhere, the marker included: its first letters read with the
// port are no part of the port, and the session still comes up.
void TestClientConnection::markerCutAcrossReads()
{
    StandIn share;
    StandIn session;
    startAt(share);
    if (QTest::currentTestFailed())
        return;
    const QString port = QString::number(session.port());
    share.last()->write(port.toLatin1() + "\r\nQuo");
    QTRY_COMPARE_WITH_TIMEOUT(m_client->handoffPort(), port + QStringLiteral("\r\nQuo"), kWait);
    share.last()->write("rvent");
    QTRY_VERIFY_WITH_TIMEOUT(m_client->handoffDone() && !m_client->port()->isOpen(), kWait);
    QCOMPARE(m_client->handoffPort(), port + QStringLiteral("\r\n"));
    QCOMPARE(takeEvents(), QStringList());
    m_client->tick();
    QCOMPARE(m_client->port()->port(), port);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->isConnected() && session.lastIsConnected(), kWait);
}

namespace {
enum class Ending { SessionPortRefused, ClosedWithNothingSent, ClosedWithoutSessionPort, NoAnswer };
}

void TestClientConnection::attemptEnds_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("ticks");       // ticks until the end
    QTest::addColumn<QString>("shown");   // %1: the port the last attempt went to
    QTest::newRow("session port refused at every tick until the countdown ends")
        << Ending::SessionPortRefused << 10 << QStringLiteral("连接 127.0.0.1:%1 失败：连接被拒绝（该端口没有服务）");
    QTest::newRow("server closing with nothing sent")
        << Ending::ClosedWithNothingSent << 0 << QStringLiteral("服务器 127.0.0.1 已满或正忙，关闭了连接，请稍后再试");
    QTest::newRow("server closing without a session port")
        << Ending::ClosedWithoutSessionPort << 0 << QStringLiteral("服务器 127.0.0.1 未给出会话端口就关闭了连接");
    QTest::newRow("share port that never answers") << Ending::NoAnswer << 10 << QStringLiteral("连接 127.0.0.1连接超时！");
}

// Every way an attempt ends: one logged text that says how, the attempt over, the connection
// closed, and nothing more at later ticks.
void TestClientConnection::attemptEnds()
{
    QFETCH(Ending, ending);
    QFETCH(int, ticks);
    QFETCH(QString, shown);
    StandIn share;
    quint16 lastPort = share.port();
    switch (ending) {
    case Ending::SessionPortRefused:
        lastPort = refusingPort();
        handOff(share, lastPort);
        break;
    case Ending::ClosedWithNothingSent:
        share.closeAtOnce = true;
        QVERIFY(m_client->start(kServer, QString::number(share.port()), false));
        break;
    case Ending::ClosedWithoutSessionPort:
        startAt(share);
        share.last()->write("7001\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(m_client->handoffPort(), QStringLiteral("7001\r\n"), kWait);
        share.last()->disconnectFromHost();
        break;
    case Ending::NoAnswer: startAt(share); break;
    }
    if (QTest::currentTestFailed())
        return;

    QStringList expected;
    for (int left = ticks; left > 0; --left) {
        m_client->tick();
        if (left > 1) {
            expected << QStringLiteral("status: 正在连接 127.0.0.1.....%1秒后超时").arg(left);
            QVERIFY(m_client->isConnecting());
        }
        if (ending == Ending::SessionPortRefused && left > 1) {
            QVERIFY(m_client->port()->isOpen());                                  // reopened ...
            QTRY_VERIFY_WITH_TIMEOUT(!m_client->port()->isOpen(), kWait);   // ... and refused again
        }
    }
    if (ticks > 0)
        expected << QStringLiteral("status: 正在连接 127.0.0.1.....1秒后超时");
    if (shown.contains(QStringLiteral("%1")))
        shown = shown.arg(lastPort);
    expected << QStringLiteral("idle") << QStringLiteral("status+log: ") + shown;
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->isConnecting(), kWait);
    QCOMPARE(takeEvents(), expected);
    QVERIFY(!m_client->isConnected());
    QVERIFY(!m_client->port()->isOpen());
    QCOMPARE(m_client->countdown(), kAttemptTicks - ticks);

    m_client->tick();
    QCOMPARE(takeEvents(), QStringList());
    QVERIFY(!m_client->port()->isOpen());
}

namespace {
enum class Stage { ShareConnection, Handoff, Session };
}

void TestClientConnection::userStop_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QStringList>("reported");   // by the stop
    QTest::newRow("while the share connection is up") << Stage::ShareConnection << QStringList{"idle"};
    QTest::newRow("during the hand-off") << Stage::Handoff << QStringList{"idle"};
    // The session's end is shown, not logged: the user's stop logs what is shown.
    QTest::newRow("during the session") << Stage::Session << QStringList{kEnded, "idle"};
}

// The user's stop ends whatever runs on this program's own account; nothing reopens at later
// ticks, and the next start begins afresh at the share port.
void TestClientConnection::userStop()
{
    QFETCH(Stage, stage);
    QFETCH(QStringList, reported);
    StandIn share;
    StandIn session;
    if (stage == Stage::ShareConnection) {
        startAt(share);
        m_client->tick();
    } else {
        handOff(share, session.port());
    }
    if (stage == Stage::Session) {
        m_client->tick();
        QTRY_VERIFY_WITH_TIMEOUT(m_client->isConnected() && session.lastIsConnected(), kWait);
    }
    if (QTest::currentTestFailed())
        return;
    takeEvents();

    m_client->stop();
    QCOMPARE(takeEvents(), reported);
    QVERIFY(!m_client->isConnecting());
    QVERIFY(!m_client->isConnected());
    QVERIFY(!m_client->port()->isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!share.lastIsConnected(), kWait);
    if (stage == Stage::Handoff) {
        QVERIFY(m_client->handoffDone());   // the stop leaves the hand-off's text as it was
        QCOMPARE(m_client->handoffPort(), QString::number(session.port()));
    }
    for (int i = 0; i < kAttemptTicks; ++i)
        m_client->tick();
    QCOMPARE(takeEvents(), QStringList());
    QVERIFY(!m_client->port()->isOpen());   // a stopped hand-off is not reopened
    QCOMPARE(session.sockets.size(), stage == Stage::Session ? 1 : 0);

    const qsizetype shareConnections = share.sockets.size();
    QVERIFY(m_client->start(kServer, QString::number(share.port()), false));
    QVERIFY(!m_client->handoffDone());
    QVERIFY(m_client->handoffPort().isEmpty());
    QCOMPARE(m_client->port()->port(), QString::number(share.port()));
    QCOMPARE(m_client->countdown(), kAttemptTicks);
    QTRY_COMPARE_WITH_TIMEOUT(share.sockets.size(), shareConnections + 1, kWait);
}

QTEST_GUILESS_MAIN(TestClientConnection)
#include "tst_clientconnection.moc"

// Each server mode's life with no window at all: a pseudo-terminal as the serial device, a real
// telnet host (busybox telnetd) or a host that refuses or never answers, real clients that
// follow the hand-off, and the mode's reports as a window or the headless server would get
// them. Each case runs with the engine on its own thread (as the window runs it) and on the
// test's thread (as the headless server does).
#include "../support/com_link.h"
#include "../support/free_ports.h"
#include "../support/pty_device.h"
#include "../support/share_client.h"
#include "../support/telnet_host.h"

#include "components/NetPort.h"
#include "server/LocalSharing.h"
#include "server/SharingHost.h"
#include "servermode/SerialSharing.h"
#include "servermode/TelnetSharing.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kWait = 10000;
constexpr int kTickMs = 50;
const QString kHost = QStringLiteral("127.0.0.1");

enum class Engine { OwnThread, CallersThread };

// This program's own block of ports, apart from the blocks other test programs take, so that
// a test program running beside it cannot take a port between the choice and the listen.
quint16 serverModePorts(int count)
{
    static int next = 14000;
    return freePortsIn(count, 14000, 15999, next);
}

// Everything a mode reports, in order, as one list of "kind: text" lines.
class Reports : public QObject {
public:
    explicit Reports(ServerMode *mode)
    {
        connect(mode, &ServerMode::shown, this, [this](const QString &t) { lines << QStringLiteral("shown: ") + t; });
        connect(mode, &ServerMode::reported, this, [this](const QString &t) { lines << QStringLiteral("reported: ") + t; });
        connect(mode, &ServerMode::logged, this, [this](const QString &t) { lines << QStringLiteral("logged: ") + t; });
        connect(mode, &ServerMode::failed, this, [this](const QString &summary, const QString &reason) {
            lines << QStringLiteral("failed: ") + summary;
            reasons << reason;
        });
        connect(mode, &ServerMode::sharing, this, [this] { lines << QStringLiteral("sharing"); });
        connect(mode, &ServerMode::ended, this, [this](ServerMode::End how) {
            lines << (how == ServerMode::End::Stopped ? QStringLiteral("ended: stopped") : QStringLiteral("ended: failed"));
        });
    }

    // The lines that are not countdown ticks.
    QStringList events() const
    {
        QStringList kept;
        for (const QString &line : lines)
            if (!line.startsWith(QStringLiteral("shown: ")))
                kept << line;
        return kept;
    }
    bool ended() const { return !lines.isEmpty() && lines.last().startsWith(QStringLiteral("ended: ")); }

    QStringList lines;
    QStringList reasons;
};

} // namespace

class TestServerMode : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serialStartClientStop_data();
    void serialStartClientStop();
    void lostDeviceEndsEverySessionAndTheMode_data();
    void lostDeviceEndsEverySessionAndTheMode();
    void lostDeviceIsWaitedForAndTheStopStillStops_data();
    void lostDeviceIsWaitedForAndTheStopStillStops();
    void serialStartThatFailsClosesWhatItOpened_data();
    void serialStartThatFailsClosesWhatItOpened();
    void telnetStartClientStop_data();
    void telnetStartClientStop();
    void hostEndingTheLinkEndsTheMode_data();
    void hostEndingTheLinkEndsTheMode();
    void lostLinkIsMadeAgainWithEverySessionKept_data();
    void lostLinkIsMadeAgainWithEverySessionKept();
    void silentHostTimesOut_data();
    void silentHostTimesOut();
    void refusedAttempt_data();
    void refusedAttempt();

private:
    void engineRows();
    void makeSharing(Engine engine);
    ServerMode::Options options(bool waitOutRefusal = false);
    std::unique_ptr<ShareClient> joinClient();
    bool startTowardsTelnetHost(TelnetHost &host, TelnetSharing &mode);
    // After the mode's end: the record ended once, no session, no share port, no source, and
    // the client has seen its session end.
    void checkNothingShared(const ShareClient &client);
    bool engineShares() const
    {
        return m_sharing->run([](SharingEngine &engine) { return engine.sharePortOpen() || engine.source(); });
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyDevice> m_device;
    std::unique_ptr<SharingAccess> m_sharing;
    quint16 m_sharePort = 0;
    qint32 m_firstSessionPort = 0;
    int m_captureStarts = 0;
    int m_captureStops = 0;
};

void TestServerMode::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(linkComPort(m_dir->path(), *m_device, 3));
    const quint16 ports = serverModePorts(6);   // 4 session ports, the share port, a telnet host
    QVERIFY(ports);
    m_firstSessionPort = ports;
    m_sharePort = ports + 4;
    m_captureStarts = m_captureStops = 0;
}

void TestServerMode::cleanup()
{
    m_sharing.reset();
    m_device.reset();
    m_dir.reset();
}

void TestServerMode::engineRows()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("engine on its own thread") << Engine::OwnThread;
    QTest::newRow("engine on the caller's thread") << Engine::CallersThread;
}

void TestServerMode::makeSharing(Engine engine)
{
    const auto settings = [this] {
        SharingEngine::Settings s;
        s.MaxSockNum = 4;
        s.StartClientPort = m_firstSessionPort;
        return s;
    };
    if (engine == Engine::OwnThread)
        m_sharing = std::make_unique<SharingHost>(settings);
    else
        m_sharing = std::make_unique<LocalSharing>(settings);
}

ServerMode::Options TestServerMode::options(bool waitOutRefusal)
{
    ServerMode::Options o;
    o.waitOutRefusal = waitOutRefusal;
    o.startCapture = [this] {
        ++m_captureStarts;
        return true;
    };
    o.stopCapture = [this] { ++m_captureStops; };
    return o;
}

std::unique_ptr<ShareClient> TestServerMode::joinClient()
{
    auto client = std::make_unique<ShareClient>(m_sharePort);
    QSignalSpy joined(m_sharing.get(), &SharingAccess::clientConnected);
    if (!client->start() || !QTest::qWaitFor([&] { return client->sessionUp && joined.size() == 1; }, kWait)) {
        qWarning("no session: phase %d, hand-off '%s', up %d, joined %d", int(client->phase), client->handoff.constData(),
                 int(client->sessionUp), int(joined.size()));
        return nullptr;
    }
    return client;
}

void TestServerMode::checkNothingShared(const ShareClient &client)
{
    QCOMPARE(m_captureStops, 1);
    QCOMPARE(m_sharing->clientCount(), 0);
    QVERIFY(!engineShares());
    QTRY_VERIFY_WITH_TIMEOUT(!client.sessionUp, kWait);
}

// --- serial port ------------------------------------------------------------------------------

void TestServerMode::serialStartClientStop_data()
{
    engineRows();
}

void TestServerMode::serialStartClientStop()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    SerialSharing mode(*m_sharing, options());
    Reports reports(&mode);
    QVERIFY(mode.start({3, QString(), QStringLiteral("COM3"), 115200, std::nullopt, QString::number(m_sharePort)}));
    QVERIFY(mode.isActive());
    QCOMPARE(reports.events(), QStringList({QStringLiteral("reported: 开始启动COM3共享"), QStringLiteral("sharing")}));
    QCOMPARE(m_captureStarts, 1);

    std::unique_ptr<ShareClient> client = joinClient();
    QVERIFY(client);
    m_device->send("Router>");
    QTRY_COMPARE_WITH_TIMEOUT(client->received, QByteArray("Router>"), kWait);
    QVERIFY(client->send("show ver\r"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("show ver\r"), kWait);

    reports.lines.clear();
    mode.stop();
    QCOMPARE(reports.events(), QStringList({QStringLiteral("reported: 停止串口COM3共享"), QStringLiteral("ended: stopped")}));
    QVERIFY(!mode.isActive());
    QVERIFY(!m_sharing->serialPort()->isOpen());
    checkNothingShared(*client);
    mode.stop();   // a second stop finds nothing to stop
    QCOMPARE(m_captureStops, 1);
}

void TestServerMode::lostDeviceEndsEverySessionAndTheMode_data()
{
    engineRows();
}

// With endOnDeviceLoss (a service that is started again).
void TestServerMode::lostDeviceEndsEverySessionAndTheMode()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    ServerMode::Options ending = options();
    ending.endOnDeviceLoss = true;
    SerialSharing mode(*m_sharing, ending);
    Reports reports(&mode);
    QVERIFY(mode.start({3, QString(), QStringLiteral("COM3"), 9600, std::nullopt, QString::number(m_sharePort)}));
    std::unique_ptr<ShareClient> client = joinClient();
    QVERIFY(client);
    reports.lines.clear();

    m_device->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), kWait);
    const QStringList events = reports.events();
    QCOMPARE(events.size(), 4);
    QCOMPARE(events[0], QStringLiteral("reported: 串口COM3已断开!"));
    QVERIFY2(events[1].startsWith(QStringLiteral("logged: ")) && events[1].size() > 8, qPrintable(events[1]));
    QCOMPARE(events[2], QStringLiteral("reported: 停止串口COM3共享"));
    QCOMPARE(events[3], QStringLiteral("ended: failed"));
    checkNothingShared(*client);
}

void TestServerMode::lostDeviceIsWaitedForAndTheStopStillStops_data()
{
    engineRows();
}

// By default the mode waits for the device with every session kept; the stop ends it at once
// and nothing is looked for afterwards.
void TestServerMode::lostDeviceIsWaitedForAndTheStopStillStops()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    SerialSharing mode(*m_sharing, options());
    Reports reports(&mode);
    QVERIFY(mode.start({3, QString(), QStringLiteral("COM3"), 9600, std::nullopt, QString::number(m_sharePort)}));
    std::unique_ptr<ShareClient> client = joinClient();
    QVERIFY(client);
    reports.lines.clear();

    m_device->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(reports.events().size(), 3, kWait);
    QCOMPARE(reports.events()[0], QStringLiteral("reported: 串口COM3已断开!"));
    QCOMPARE(reports.events()[2], QStringLiteral("reported: 串口COM3已断开，等待重新连接…"));
    QTest::qWait(SerialSharing::kReopenMs * 2);   // it looks for the device, quietly
    QCOMPARE(reports.events().size(), 3);
    QVERIFY(mode.isActive() && client->sessionUp);

    mode.stop();
    QVERIFY(reports.ended());
    QCOMPARE(reports.events().constLast(), QStringLiteral("ended: stopped"));
    checkNothingShared(*client);
    const qsizetype afterStop = reports.events().size();
    QTest::qWait(SerialSharing::kReopenMs * 2);
    QCOMPARE(reports.events().size(), afterStop);
}

void TestServerMode::serialStartThatFailsClosesWhatItOpened_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("failure");
    for (const auto &[engine, name] : {std::pair{Engine::OwnThread, "own thread"}, {Engine::CallersThread, "caller's thread"}}) {
        QTest::addRow("no device, %s", name) << engine << QStringLiteral("no device");
        QTest::addRow("share port in use, %s", name) << engine << QStringLiteral("share port in use");
        QTest::addRow("capture refused, %s", name) << engine << QStringLiteral("capture refused");
    }
}

// A start that fails leaves nothing open, not even the serial port, and says why; the mode
// never ran, so no end is reported.
void TestServerMode::serialStartThatFailsClosesWhatItOpened()
{
    QFETCH(Engine, engine);
    QFETCH(QString, failure);
    makeSharing(engine);
    ServerMode::Options o = options();
    if (failure == QStringLiteral("capture refused"))
        o.startCapture = [] { return false; };
    QTcpServer squatter;
    if (failure == QStringLiteral("share port in use"))
        QVERIFY(squatter.listen(QHostAddress::Any, m_sharePort));
    const QString device = failure == QStringLiteral("no device") ? m_dir->path() + QStringLiteral("/ttyUSB9") : QString();
    SerialSharing mode(*m_sharing, o);
    Reports reports(&mode);
    QVERIFY(!mode.start({3, device, device.isEmpty() ? QStringLiteral("COM3") : device, 9600, std::nullopt,
                         QString::number(m_sharePort)}));
    QVERIFY(!mode.isActive());
    QVERIFY(!m_sharing->serialPort()->isOpen());
    QVERIFY(!engineShares());
    QVERIFY(!reports.ended());
    if (failure == QStringLiteral("no device")) {
        QCOMPARE(reports.events(), QStringList({QStringLiteral("reported: 串口打开错误! %1不存在").arg(device),
                                                QStringLiteral("failed: 串口打开错误!")}));
        QCOMPARE(m_captureStarts, 0);
    } else if (failure == QStringLiteral("share port in use")) {
        QCOMPARE(reports.events().size(), 2);
        QVERIFY(reports.events()[0].startsWith(QStringLiteral("reported: 开始启动COM3共享失败：")));
        QCOMPARE(reports.events()[1], QStringLiteral("failed: 开始启动COM3共享失败"));
        QVERIFY(reports.reasons[0].contains(QString::number(m_sharePort)));
        QCOMPARE(m_captureStops, m_captureStarts);   // the record it began is ended again
    } else {
        QVERIFY(reports.events().isEmpty());   // the capture has said why
    }
}

// --- telnet link ------------------------------------------------------------------------------

void TestServerMode::telnetStartClientStop_data()
{
    engineRows();
}

// A telnet host on the port after the share port, and the mode started towards it.
bool TestServerMode::startTowardsTelnetHost(TelnetHost &host, TelnetSharing &mode)
{
    const quint16 hostPort = m_sharePort + 1;
    return host.start(kHost, hostPort) && mode.start({kHost, QString::number(hostPort), QString::number(m_sharePort)});
}

void TestServerMode::telnetStartClientStop()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    TelnetHost host;
    TelnetSharing mode(*m_sharing, options());
    Reports reports(&mode);
    QVERIFY2(startTowardsTelnetHost(host, mode), qPrintable(host.errorText()));
    QVERIFY(mode.isAttempting());
    QCOMPARE(m_captureStarts, 1);
    QTRY_VERIFY_WITH_TIMEOUT(reports.lines.contains(QStringLiteral("sharing")), kWait);
    QVERIFY(!mode.isAttempting());
    QCOMPARE(reports.events(), QStringList({QStringLiteral("logged: 正在连接 127.0.0.1.....10秒后超时"),
                                            QStringLiteral("reported: 开始启动telnet共享"), QStringLiteral("sharing")}));

    std::unique_ptr<ShareClient> client = joinClient();
    QVERIFY(client);
    QVERIFY(client->send("echo var$((6*7))nex\r"));
    QTRY_VERIFY_WITH_TIMEOUT(client->received.contains("var42nex\r\n"), kWait);

    reports.lines.clear();
    mode.stop();
    // The link's end, then the stop's own line (the session's end is the engine's report).
    QCOMPARE(reports.events(), QStringList({QStringLiteral("reported: 与服务器127.0.0.1断开，停止telnet共享"),
                                            QStringLiteral("reported: 停止telnet共享"), QStringLiteral("ended: stopped")}));
    QVERIFY(!m_sharing->telnetLink()->isOpen());
    checkNothingShared(*client);
}

void TestServerMode::hostEndingTheLinkEndsTheMode_data()
{
    engineRows();
}

// With endOnDeviceLoss (a service that is started again).
void TestServerMode::hostEndingTheLinkEndsTheMode()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    TelnetHost host;
    ServerMode::Options ending = options();
    ending.endOnDeviceLoss = true;
    TelnetSharing mode(*m_sharing, ending);
    Reports reports(&mode);
    QVERIFY2(startTowardsTelnetHost(host, mode), qPrintable(host.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(reports.lines.contains(QStringLiteral("sharing")), kWait);
    std::unique_ptr<ShareClient> client = joinClient();
    QVERIFY(client);
    QSignalSpy engineReports(m_sharing.get(), &SharingAccess::status);
    reports.lines.clear();

    QVERIFY(client->send("exit\r"));
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), kWait);
    QCOMPARE(reports.events(), QStringList({QStringLiteral("reported: 与服务器127.0.0.1断开，停止telnet共享"),
                                            QStringLiteral("ended: failed")}));
    // The session's own end came first.
    QCOMPARE(engineReports.size(), 1);
    QCOMPARE(engineReports.at(0).at(0).toString(), QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：0"));
    checkNothingShared(*client);
}

void TestServerMode::lostLinkIsMadeAgainWithEverySessionKept_data()
{
    engineRows();
}

// By default a shared link that the host ends is made again, with every session kept and told:
// while the host is down each attempt is logged and the waits between them grow; once the host
// is up again the link is made and the session goes on.
void TestServerMode::lostLinkIsMadeAgainWithEverySessionKept()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    TelnetHost host;
    TelnetSharing mode(*m_sharing, options());
    Reports reports(&mode);
    QVERIFY2(startTowardsTelnetHost(host, mode), qPrintable(host.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(reports.lines.contains(QStringLiteral("sharing")), kWait);
    std::unique_ptr<ShareClient> client = joinClient();
    QVERIFY(client);
    mode.setTickInterval(100);
    reports.lines.clear();

    const quint16 hostPort = m_sharePort + 1;
    host.stop();   // the host goes down, and the link with it
    QTRY_VERIFY_WITH_TIMEOUT(reports.events().contains(QStringLiteral("reported: 与服务器127.0.0.1断开，等待重新连接…")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(reports.events().contains(QStringLiteral("logged: 第3次重新连接服务器127.0.0.1…")), kWait);
    QVERIFY(!reports.ended());
    QVERIFY(client->sessionUp);
    const QByteArray away("\r\n[Varnex: the console is gone; waiting for it to come back...]\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client->received.contains(away), kWait);

    QVERIFY2(host.start(kHost, hostPort), qPrintable(host.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(reports.events().contains(QStringLiteral("reported: 与服务器127.0.0.1重新连接")), kWait);
    // Told before the host's first bytes on the new link (its greeting and login prompt).
    const QByteArray back("\r\n[Varnex: the console is back.]\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client->received.contains(back), kWait);
    QCOMPARE(client->received.sliced(client->received.indexOf(away) + away.size(), back.size()), back);
    QVERIFY(client->send("echo again$((1+1))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(client->received.contains("again2"), kWait);
    QVERIFY(mode.isActive());
}

void TestServerMode::silentHostTimesOut_data()
{
    engineRows();
}

// A host that never answers: the attempt's ten ticks, each shown, then the time-out, and the
// engine shares nothing.
void TestServerMode::silentHostTimesOut()
{
    QFETCH(Engine, engine);
    makeSharing(engine);
    // Its one-connection queue is taken and never accepted: further attempts wait unanswered.
    QTcpServer silent;
    silent.setListenBacklogSize(0);
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, silent.serverPort());
    QVERIFY(filler.waitForConnected(kWait));
    TelnetSharing mode(*m_sharing, options(true));
    mode.setTickInterval(kTickMs);
    Reports reports(&mode);
    QVERIFY(mode.start({kHost, QString::number(silent.serverPort()), QString::number(m_sharePort)}));
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), kWait);

    QStringList expected{QStringLiteral("logged: 正在连接 127.0.0.1.....10秒后超时")};
    for (int left = 10; left >= 1; --left)
        expected << QStringLiteral("shown: 正在连接 127.0.0.1.....%1秒后超时").arg(left);
    expected << QStringLiteral("reported: telnet连接超时，停止telnet共享") << QStringLiteral("ended: failed");
    QCOMPARE(reports.lines, expected);
    QVERIFY(!m_sharing->telnetLink()->isOpen());
    QVERIFY(!engineShares());
    QCOMPARE(m_captureStops, 1);
}

void TestServerMode::refusedAttempt_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("waitOutRefusal");
    QTest::newRow("a service ends at once, own thread") << Engine::OwnThread << false;
    QTest::newRow("a service ends at once, caller's thread") << Engine::CallersThread << false;
    QTest::newRow("a window waits it out, own thread") << Engine::OwnThread << true;
    QTest::newRow("a window waits it out, caller's thread") << Engine::CallersThread << true;
}

void TestServerMode::refusedAttempt()
{
    QFETCH(Engine, engine);
    QFETCH(bool, waitOutRefusal);
    makeSharing(engine);
    const quint16 refusing = m_sharePort + 1;   // nothing listens there
    TelnetSharing mode(*m_sharing, options(waitOutRefusal));
    mode.setTickInterval(kTickMs);
    Reports reports(&mode);
    QVERIFY(mode.start({kHost, QString::number(refusing), QString::number(m_sharePort)}));
    QTRY_VERIFY_WITH_TIMEOUT(reports.ended(), kWait);
    const QStringList events = reports.events();
    if (waitOutRefusal) {
        QCOMPARE(events.mid(1), QStringList({QStringLiteral("reported: telnet连接超时，停止telnet共享"),
                                             QStringLiteral("ended: failed")}));
        QCOMPARE(reports.lines.size() - events.size(), 10);   // every tick of the countdown
    } else {
        QCOMPARE(events.size(), 4);
        QVERIFY(events[1].startsWith(QStringLiteral("reported: 与服务器127.0.0.1连接失败：连接被拒绝")));
        QCOMPARE(events[2], QStringLiteral("failed: 与服务器127.0.0.1连接失败"));
        QCOMPARE(events[3], QStringLiteral("ended: failed"));
        QCOMPARE(reports.lines.size(), events.size());   // no countdown went by
    }
    QVERIFY(!engineShares());
    QCOMPARE(m_captureStops, 1);
}

QTEST_MAIN(TestServerMode)
#include "tst_servermode.moc"

// The sharing engine on a thread of its own, seen from the thread that owns it (the window's):
// a real pseudo-terminal as the device, real clients through the hand-off, and on this thread a
// viewer that runs what the source sends through the terminal emulator, as the window does.
#include "../support/flood_peers.h"
#include "../support/free_ports.h"

#include "components/ComPort.h"
#include "components/SettingsStore.h"
#include "core/vt/emulator.h"
#include "server/SharingHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kWait = 60000;   // for floods on a busy two-core machine

// What the owner's thread gets from the source: checked byte by byte against the stream and fed
// to an emulator, so that it takes the time a terminal takes.
struct Viewer {
    explicit Viewer(Channel *source)
    {
        QObject::connect(source, &Channel::received, source, [this](const QByteArray &bytes) {
            const Stream expected;
            for (const char b : bytes)
                inOrder = inOrder && b == expected.at(received++);
            terminal.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        });
    }
    std::uint64_t received = 0;
    bool inOrder = true;
    vt::Emulator terminal;
};

} // namespace

class TestSharingHost : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void floodReachesClientsAndTheViewerInOrder_data();
    void floodReachesClientsAndTheViewerInOrder();
    void viewerThatStopsHoldsTheSourceBackAndLosesNothing();
    void typedBytesReachTheDeviceInOrderAsItDrains();
    void deviceLossIsToldAfterTheOutputBeforeIt();
    void whatAJobSetsOffIsToldBeforeTheJobReturns();

private:
    void shareDevice(Device &device);
    std::vector<std::unique_ptr<Client>> connectClients(int count, std::uint64_t bytes);

    std::unique_ptr<QTemporaryDir> m_settingsHome;
    std::unique_ptr<SharingHost> m_host;
    QStringList m_reports;
};

void TestSharingHost::init()
{
    m_settingsHome = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsHome->path());
    SharingEngine::Settings settings;
    settings.MaxSockNum = 100;
    settings.StartClientPort = freePortRange(100);
    m_host = std::make_unique<SharingHost>([settings] { return settings; });
    m_reports.clear();
    connect(m_host.get(), &SharingHost::status, this, [this](const QString &text) { m_reports << text; });
}

void TestSharingHost::cleanup()
{
    m_host.reset();   // with its sessions and the device still open: it must go cleanly
    m_settingsHome.reset();
}

void TestSharingHost::shareDevice(Device &device)
{
    QVERIFY(QDir().mkpath(SettingsStore::folder()));
    QVERIFY(QFile::link(device.path, SettingsStore::folder() + QStringLiteral("/com3")));
    const QString failure = m_host->run([](SharingEngine &engine) {
        ComPort *port = engine.serialPort();
        port->setComNumber(3);
        if (!port->open())
            return port->errorString();
        return engine.openSharePort(QStringLiteral("0")) ? QString() : engine.errorString();
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_host->setSource(SharingHost::Source::SerialPort);
    QVERIFY(m_host->serialPort()->isOpen());
    QVERIFY(!m_host->telnetLink()->isOpen());
}

std::vector<std::unique_ptr<Client>> TestSharingHost::connectClients(int count, std::uint64_t bytes)
{
    const quint16 sharePort = m_host->run([](SharingEngine &engine) { return engine.sharePortNumber(); });
    // A client is in once the engine has taken its session connection, not when the kernel has.
    QSignalSpy joined(m_host.get(), &SharingHost::clientConnected);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<Client>(sharePort, Client::Mode::Read, bytes));
    const auto up = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->connected.load(); })
               && joined.count() == count;
    };
    if (!QTest::qWaitFor(up, kWait))
        clients.clear();
    return clients;
}

void TestSharingHost::floodReachesClientsAndTheViewerInOrder_data()
{
    QTest::addColumn<int>("clientCount");
    QTest::newRow("one client") << 1;
    QTest::newRow("20 clients") << 20;
}

void TestSharingHost::floodReachesClientsAndTheViewerInOrder()
{
    QFETCH(int, clientCount);
    const std::uint64_t bytes = 32 << 20;
    Device device;
    shareDevice(device);
    Viewer viewer(m_host->serialPort());
    auto clients = connectClients(clientCount, bytes);
    QCOMPARE(int(clients.size()), clientCount);
    qint64 mostWaiting = 0;
    QTimer watch;   // the output waiting for this thread, seen while the flood runs
    connect(&watch, &QTimer::timeout, this, [&] { mostWaiting = std::max(mostWaiting, m_host->serialPort()->backlog()); });
    watch.start(5);
    device.writeStream(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, bytes) && viewer.received >= bytes, kWait);
    const QString shortfall = firstShortfall(clients, bytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QCOMPARE(viewer.received, bytes);
    QVERIFY(viewer.inOrder);
    QCOMPARE(m_host->serialPort()->missed(), 0);
    QCOMPARE(m_host->clientCount(), clientCount);
    QVERIFY(!m_reports.join(u'\n').contains(QStringLiteral("跟不上")));
    // The device waited for this thread rather than the host keeping its whole output.
    QVERIFY2(mostWaiting <= 4 * 1024 * 1024 + 256 * 1024, qPrintable(QString::number(mostWaiting)));
}

// More than the host would keep for this thread: only holding the device back loses nothing.
void TestSharingHost::viewerThatStopsHoldsTheSourceBackAndLosesNothing()
{
    const std::uint64_t bytes = 2 * HostedPort::kMaxViewerBacklog;
    Device device;
    shareDevice(device);
    Viewer viewer(m_host->serialPort());
    auto clients = connectClients(2, bytes);
    QCOMPARE(int(clients.size()), 2);
    m_host->serialPort()->setReceivePaused(true);
    device.writeStream(bytes);
    const auto sourcePaused = [this] { return m_host->run([](SharingEngine &engine) { return engine.sourcePaused(); }); };
    QTRY_VERIFY_WITH_TIMEOUT(m_host->serialPort()->backlog() >= 4 * 1024 * 1024 && sourcePaused(), kWait);
    QCOMPARE(viewer.received, std::uint64_t(0));
    m_host->serialPort()->setReceivePaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, bytes) && viewer.received >= bytes, kWait);
    QCOMPARE(viewer.received, bytes);
    QVERIFY(viewer.inOrder);
    QVERIFY(firstShortfall(clients, bytes).isEmpty());
    QCOMPARE(m_host->serialPort()->missed(), 0);
    QTRY_VERIFY(!sourcePaused());
}

// A paste: blocks sent as the source drains, a few KiB ahead, as the window's paste does.
void TestSharingHost::typedBytesReachTheDeviceInOrderAsItDrains()
{
    const std::uint64_t bytes = 2 << 20;
    Device device;
    shareDevice(device);
    device.readStream(bytes);
    HostedPort *source = m_host->serialPort();
    std::uint64_t sent = 0;
    const auto sendMore = [&] {
        while (sent < bytes && source->bytesToWrite() <= 4096) {
            QByteArray block(4096, Qt::Uninitialized);
            Stream().fill(sent, block.data(), std::size_t(block.size()));
            QVERIFY(source->send(block));
            sent += std::uint64_t(block.size());
        }
    };
    connect(source, &Channel::bytesSent, this, sendMore);
    sendMore();
    QTRY_COMPARE_WITH_TIMEOUT(device.received.load(), bytes, kWait);
    QVERIFY(device.inOrder);
    QTRY_COMPARE(source->bytesToWrite(), 0);
}

// The loss waits behind the output this thread has not taken yet (here held back on purpose),
// so a terminal shows the device's last words before it says the device is gone.
void TestSharingHost::deviceLossIsToldAfterTheOutputBeforeIt()
{
    auto device = std::make_unique<Device>();
    shareDevice(*device);
    Viewer viewer(m_host->serialPort());
    std::uint64_t receivedWhenLost = 0;
    std::uint64_t receivedWhenClosed = 0;
    connect(m_host.get(), &SharingHost::deviceLost, this, [&] { receivedWhenLost = viewer.received; });
    connect(m_host->serialPort(), &Channel::closed, this, [&] { receivedWhenClosed = viewer.received; });
    QSignalSpy closed(m_host->serialPort(), &Channel::closed);
    const std::uint64_t bytes = 1 << 20;
    m_host->serialPort()->setReceivePaused(true);
    device->writeStream(bytes);
    device->thread.join();
    QTRY_COMPARE_WITH_TIMEOUT(m_host->serialPort()->backlog(), qint64(bytes), kWait);
    device.reset();
    const auto portClosed = [this] { return m_host->run([](SharingEngine &engine) { return !engine.serialPort()->isOpen(); }); };
    QTRY_VERIFY_WITH_TIMEOUT(portClosed(), kWait);
    QVERIFY(!m_host->serialPort()->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kWait);
    QCOMPARE(receivedWhenLost, bytes);
    QCOMPARE(receivedWhenClosed, bytes);
    QVERIFY(viewer.inOrder);
}

// The window relies on it: a stop that ends the sessions and closes the port has, when it
// returns, told every end, in order, as a call on one thread would have.
void TestSharingHost::whatAJobSetsOffIsToldBeforeTheJobReturns()
{
    Device device;
    shareDevice(device);
    auto clients = connectClients(2, 0);
    QCOMPARE(int(clients.size()), 2);
    QSignalSpy closed(m_host->serialPort(), &Channel::closed);
    QSignalSpy removed(m_host.get(), &SharingHost::clientRemoved);
    m_reports.clear();
    m_host->run([](SharingEngine &engine) {
        engine.endAllSessions(SharingEngine::Order::LastSlotFirst);
        engine.serialPort()->close();
    });
    QCOMPARE(removed.count(), 2);
    QCOMPARE(m_reports.size(), 2);
    QVERIFY(m_reports.at(0).endsWith(QStringLiteral("目前连接客户端数目：1")));
    QVERIFY(m_reports.at(1).endsWith(QStringLiteral("目前连接客户端数目：0")));
    QCOMPARE(m_host->clientCount(), 0);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_host->serialPort()->isOpen());
}

QTEST_GUILESS_MAIN(TestSharingHost)
#include "tst_sharinghost.moc"

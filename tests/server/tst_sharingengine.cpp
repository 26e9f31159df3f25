// The sharing engine on its own, with no window, under the loads that matter: a host or a
// device sending as fast as it can, clients that read as fast as they can, a client that never
// reads, a device or host that stops reading, a client that keeps grabbing the share port, and
// a process that runs short of descriptors. The device is a real pseudo-terminal, the host and
// the clients are real TCP peers on 127.0.0.1, each in a thread of its own with blocking
// sockets, so that they push as hard as they can and need nothing from the engine's event loop.
#include "../support/flood_peers.h"
#include "../support/free_ports.h"
#include "../support/run_until.h"

#include "components/Channel.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "core/share/admission.h"
#include "core/share/refusal_summary.h"
#include "core/telnet/codec.h"
#include "server/SharingEngine.h"
#include "server/ThWinsock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWait = 60000;   // for floods on a busy two-core machine
const QString kServeFlag = QStringLiteral("--serve-with-descriptor-limit");

// A serial line with no flow control: it delivers the stream at its own pace whatever the
// program asks, and can hold nobody back.
class LineThatCannotWait : public Channel {
public:
    LineThatCannotWait(std::uint64_t bytes, int blockBytes, int everyMs) : m_bytes(bytes), m_block(blockBytes)
    {
        m_pace.setInterval(everyMs);
        QObject::connect(&m_pace, &QTimer::timeout, this, [this] {
            QByteArray block(int(std::min<std::uint64_t>(std::uint64_t(m_block), m_bytes - m_sent)), Qt::Uninitialized);
            Stream().fill(m_sent, block.data(), std::size_t(block.size()));
            m_sent += std::uint64_t(block.size());
            if (m_sent == m_bytes)
                m_pace.stop();
            emit received(block);
        });
    }
    void start() { m_pace.start(); }
    bool isOpen() const override { return true; }
    bool send(const QByteArray &) override { return true; }
    qint64 bytesToWrite() const override { return 0; }
    void setReceivePaused(bool paused) override { pauseRequests += paused; }
    bool canHoldBackSender() const override { return false; }

    int pauseRequests = 0;

private:
    const std::uint64_t m_bytes;
    const int m_block;
    std::uint64_t m_sent = 0;
    QTimer m_pace;
};

bool allConnected(const std::vector<std::unique_ptr<Client>> &clients)
{
    return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->connected.load(); });
}

// Runs the engine headless in this process with a low descriptor limit, sharing nothing but
// its share port, and prints the port and then every status text: the low-limit test's server.
int serveWithDescriptorLimit(rlim_t limit)
{
    // Chosen once, before the limit: looking for free ports opens a socket for each one tried.
    const quint16 firstSessionPort = freePortRange(100);
    const rlimit low{limit, limit};
    ::setrlimit(RLIMIT_NOFILE, &low);
    SharingEngine engine([firstSessionPort] {
        SharingEngine::Settings settings;
        settings.MaxSockNum = 100;
        settings.StartClientPort = firstSessionPort;
        settings.SessionAcceptMs = 1000;
        return settings;
    });
    QObject::connect(&engine, &SharingEngine::status, [](const QString &text) {
        std::printf("%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    if (!engine.openSharePort(QStringLiteral("0")))
        return 2;
    std::printf("PORT %u\n", engine.sharePortNumber());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TestSharingEngine : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readingClientsGetEveryByteWhileTheSourceIsHeldBack_data();
    void readingClientsGetEveryByteWhileTheSourceIsHeldBack();
    void stuckClientIsEndedWithItsOwnReportAndTheOthersGetEverything();
    void clientWithNoProgressIsEndedByTimeWellUnderTheLagBound();
    void slowReaderHoldsTheDeviceBackAndGetsEveryByte();
    void telnetEscapesSurviveAFloodInBothForms();
    void sourceThatCannotWaitEndsAClientPastTheBound();
    void clientFloodIsHeldBackAndLosesNothing_data();
    void clientFloodIsHeldBackAndLosesNothing();
    void pasteDoesNotHoldUpAnotherClientsLine();
    void breakKeepsItsPlaceBehindTheBytesBeforeIt();
    void answersToAClientThatDoesNotReadStayBounded();
    void shareGrabberKeepsNobodyOutNorHoldsMoreThanOneSlot();
    void manyAddressesReconnectingKeepNoNewcomerOut();
    void burstOfConnectionsIsAnsweredEveryOne();
    void waitingShareConnectionsAreCappedPerAddress();
    void lowDescriptorLimitRefusesThenRecovers();
    void sessionGivesItsPasswordBeforeItSeesTheDevice();
    void comPortOptionOnlyWhileSharingTheSerialPort_data();
    void comPortOptionOnlyWhileSharingTheSerialPort();

private:
    std::unique_ptr<QTcpSocket> plainSession();
    std::unique_ptr<SharingEngine> makeEngine();
    void shareDevice(Device &device);
    void shareHost(Host &host);
    std::unique_ptr<SourcePeer> shareSource(bool host);
    std::vector<std::unique_ptr<Client>> connectClients(int count, Client::Mode mode, std::uint64_t bytes,
                                                        const Client::Reading &reading = {});

    std::unique_ptr<QTemporaryDir> m_settingsHome;
    std::unique_ptr<SharingEngine> m_engine;
    SharingEngine::Settings m_settings;
    QStringList m_reports;
};

void TestSharingEngine::init()
{
    m_settingsHome = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsHome->path());
    m_settings = {};
    m_settings.MaxSockNum = 100;
    m_settings.StartClientPort = freePortRange(100);
    m_reports.clear();
    m_engine = std::make_unique<SharingEngine>([this] { return m_settings; });
    connect(m_engine.get(), &SharingEngine::status, this, [this](const QString &text) { m_reports << text; });
}

void TestSharingEngine::cleanup()
{
    m_engine.reset();
    m_settingsHome.reset();
}

void TestSharingEngine::shareDevice(Device &device)
{
    QVERIFY(QDir().mkpath(SettingsStore::folder()));
    QVERIFY(QFile::link(device.path, SettingsStore::folder() + QStringLiteral("/com3")));
    ComPort *port = m_engine->serialPort();
    port->setComNumber(3);
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    m_engine->setSource(port);
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
}

void TestSharingEngine::shareHost(Host &host)
{
    NetPort *link = m_engine->telnetLink();
    link->setAddress(QStringLiteral("127.0.0.1"));
    link->setPort(QString::number(host.port));
    QSignalSpy up(link, &NetPort::connected);
    QVERIFY(link->open());
    QVERIFY(up.wait(kWait));
    m_engine->setSource(link);
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
}

std::vector<std::unique_ptr<Client>> TestSharingEngine::connectClients(int count, Client::Mode mode,
                                                                       std::uint64_t bytes,
                                                                       const Client::Reading &reading)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<Client>(m_engine->sharePortNumber(), mode, bytes, reading));
    const int before = m_engine->ClientNum();
    const auto sessionsUp = [&] {
        for (int slot = 0; slot < m_engine->ClientNum(); ++slot)
            if (!m_engine->session(slot)->Accepted)
                return false;
        return allConnected(clients) && m_engine->ClientNum() == before + count;
    };
    if (!QTest::qWaitFor(sessionsUp, kWait))
        clients.clear();
    return clients;
}

std::unique_ptr<SourcePeer> TestSharingEngine::shareSource(bool host)
{
    if (host) {
        auto peer = std::make_unique<Host>();
        shareHost(*peer);
        return peer;
    }
    auto peer = std::make_unique<Device>();
    shareDevice(*peer);
    return peer;
}

void TestSharingEngine::readingClientsGetEveryByteWhileTheSourceIsHeldBack_data()
{
    QTest::addColumn<bool>("host");
    QTest::addColumn<int>("clientCount");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("telnet host to 3 clients") << true << 3 << qint64(64 << 20);
    QTest::newRow("pty device at full speed to 20 clients") << false << 20 << qint64(32 << 20);
}

void TestSharingEngine::readingClientsGetEveryByteWhileTheSourceIsHeldBack()
{
    QFETCH(bool, host);
    QFETCH(int, clientCount);
    QFETCH(qint64, bytes);
    const std::unique_ptr<SourcePeer> source = shareSource(host);
    QVERIFY(!QTest::currentTestFailed());
    auto clients = connectClients(clientCount, Client::Mode::Read, std::uint64_t(bytes));
    QCOMPARE(int(clients.size()), clientCount);
    std::uint64_t mostHeld = 0;
    QTimer watch;   // what the engine keeps for its clients, seen while the flood runs
    connect(&watch, &QTimer::timeout, this, [&] { mostHeld = std::max(mostHeld, m_engine->retainedBytes()); });
    watch.start(5);
    source->writeStream(std::uint64_t(bytes));
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, std::uint64_t(bytes)), kWait);
    const QString shortfall = firstShortfall(clients, std::uint64_t(bytes));
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QCOMPARE(m_engine->ClientNum(), clientCount);
    QVERIFY(!m_reports.join(u'\n').contains(QStringLiteral("跟不上")));
    // The source waited for the clients instead of the engine taking its whole output in.
    QVERIFY2(mostHeld < 8 * 1024 * 1024, qPrintable(QString::number(mostHeld)));
}

void TestSharingEngine::stuckClientIsEndedWithItsOwnReportAndTheOthersGetEverything()
{
    constexpr std::uint64_t kBytes = 48 << 20;
    m_settings.StuckMs = 1500;
    Host host;
    shareHost(host);
    auto readers = connectClients(2, Client::Mode::Read, kBytes);
    auto stuck = connectClients(1, Client::Mode::NeverRead, 0);
    QCOMPARE(readers.size() + stuck.size(), std::size_t(3));
    host.toWrite = kBytes;
    host.writeNow = true;
    QTRY_VERIFY_WITH_TIMEOUT(stuck[0]->ended, kWait);   // it sees its end at once: a reset
    QTRY_COMPARE_WITH_TIMEOUT(m_engine->ClientNum(), 2, kWait);
    QVERIFY(m_reports.contains(QStringLiteral("客户端:127.0.0.1接收跟不上，已被服务器断开。目前连接客户端数目：2")));
    QTRY_VERIFY_WITH_TIMEOUT(allDone(readers, kBytes), kWait);
    const QString shortfall = firstShortfall(readers, kBytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
}

// A client that stops reading while the device writes only a few MB, far below the lag at which
// a client is cut off: it is ended because it has made no progress for StuckMs while output
// waits for it, and the readers keep every byte.
void TestSharingEngine::clientWithNoProgressIsEndedByTimeWellUnderTheLagBound()
{
    constexpr std::uint64_t kBytes = 8 << 20;
    m_settings.StuckMs = 1500;
    Device device;
    shareDevice(device);
    auto readers = connectClients(2, Client::Mode::Read, kBytes);
    // A small receive window, so that most of what it is owed waits in the engine.
    auto stuck = connectClients(1, Client::Mode::NeverRead, 0, {Stream(), 0, 64 * 1024});
    QCOMPARE(readers.size() + stuck.size(), std::size_t(3));
    device.writeStream(kBytes);
    QVERIFY(runUntil([&] { return stuck[0]->ended.load(); }, 20000));
    QCOMPARE(m_engine->ClientNum(), 2);
    QVERIFY(m_reports.contains(QStringLiteral("客户端:127.0.0.1接收跟不上，已被服务器断开。目前连接客户端数目：2")));
    QVERIFY(runUntil([&] { return allDone(readers, kBytes); }, kWait));
    const QString shortfall = firstShortfall(readers, kBytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
}

// A device that would write far faster than the one client reads: the device is made to wait,
// so what it has written is never far ahead of what the client has read (about what the client
// takes in a few milliseconds, far less than the fixed lag of old and the lag at which the
// client would be cut off), and the client gets every byte.
void TestSharingEngine::slowReaderHoldsTheDeviceBackAndGetsEveryByte()
{
    constexpr std::uint64_t kBytes = 24 << 20;
    Device device;
    shareDevice(device);
    auto slow = connectClients(1, Client::Mode::Read, kBytes, {Stream(), 10000, 128 * 1024});
    QCOMPARE(slow.size(), std::size_t(1));
    // Watched from a thread of its own, as often as it likes, whatever the event loop is doing.
    std::atomic<std::uint64_t> mostAhead = 0;
    std::atomic<bool> done = false;
    std::thread watch([&] {
        while (!done) {
            // The device counts a write just after it returns: the client may have read it already.
            const std::uint64_t read = slow[0]->progress;
            const std::uint64_t written = device.written;
            if (written > read && written - read > mostAhead)
                mostAhead = written - read;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    device.writeStream(kBytes);
    const bool finished = runUntil([&] { return allDone(slow, kBytes); }, kWait);
    done = true;
    watch.join();
    QVERIFY(finished);
    const QString shortfall = firstShortfall(slow, kBytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QCOMPARE(m_engine->ClientNum(), 1);
    QVERIFY2(mostAhead > SharingEngine::kLeastPauseLag, qPrintable(QString::number(mostAhead.load())));   // it fell behind
    QVERIFY2(mostAhead < SharingEngine::kPauseLag, qPrintable(QString::number(mostAhead.load())));   // and the device waited
}

// Output dense in 0xFF and carriage returns, many blocks ending on one, to clients that check
// it with a telnet reader of their own: two in the ordinary form (0xFF doubled, a bare CR sent
// as CR NUL) and two that asked for binary (0xFF doubled, CR as it is).
void TestSharingEngine::telnetEscapesSurviveAFloodInBothForms()
{
    constexpr std::uint64_t kBytes = 16 << 20;
    const Stream special(Stream::Kind::TelnetSpecial);
    Device device;
    device.stream = special;
    shareDevice(device);
    auto clients = connectClients(2, Client::Mode::Read, kBytes, {special, 0, 0, true, false});
    auto binary = connectClients(2, Client::Mode::Read, kBytes, {special, 0, 0, true, true});
    QCOMPARE(clients.size() + binary.size(), std::size_t(4));
    for (int slot = 0; slot < 4; ++slot)
        QCOMPARE(m_engine->session(slot)->codec.sendsBinary(), slot >= 2);
    device.writeStream(kBytes);
    // A lost or altered byte leaves a client short for ever: no need to wait for it.
    const auto wrong = [](const auto &c) { return !c->inOrder; };
    runUntil([&] {
        return (allDone(clients, kBytes) && allDone(binary, kBytes)) || std::any_of(clients.begin(), clients.end(), wrong)
               || std::any_of(binary.begin(), binary.end(), wrong);
    }, kWait);
    const QString shortfall = firstShortfall(clients, kBytes);
    const QString binaryShortfall = firstShortfall(binary, kBytes);
    QVERIFY2(shortfall.isEmpty() && binaryShortfall.isEmpty(),
             qPrintable(QStringLiteral("%1 / binary %2").arg(shortfall, binaryShortfall)));
}

// A serial line that cannot wait keeps being read; a client that does not read is ended once
// it is too far behind, long before it counts as stuck by time, and memory stays bounded.
void TestSharingEngine::sourceThatCannotWaitEndsAClientPastTheBound()
{
    constexpr std::uint64_t kBytes = 40 << 20;
    m_settings.StuckMs = 600000;
    LineThatCannotWait line(kBytes, 64 * 1024, 4);   // 16 MB/s
    m_engine->setSource(&line);
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
    auto readers = connectClients(1, Client::Mode::Read, kBytes);
    auto stuck = connectClients(1, Client::Mode::NeverRead, 0);
    QCOMPARE(readers.size() + stuck.size(), std::size_t(2));
    std::uint64_t mostHeld = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] { mostHeld = std::max(mostHeld, m_engine->retainedBytes()); });
    watch.start(5);
    line.start();
    QTRY_VERIFY_WITH_TIMEOUT(stuck[0]->ended, kWait);
    QVERIFY(m_reports.contains(QStringLiteral("客户端:127.0.0.1接收跟不上，已被服务器断开。目前连接客户端数目：1")));
    QTRY_VERIFY_WITH_TIMEOUT(readers[0]->progress >= kBytes || readers[0]->ended, kWait);
    QCOMPARE(readers[0]->progress.load(), kBytes);
    QVERIFY(readers[0]->inOrder);
    QCOMPARE(line.pauseRequests, 0);
    QVERIFY2(mostHeld <= 24 * 1024 * 1024 + 64 * 1024, qPrintable(QString::number(mostHeld)));
    m_engine->setSource(nullptr);
}

void TestSharingEngine::clientFloodIsHeldBackAndLosesNothing_data()
{
    QTest::addColumn<bool>("host");
    QTest::newRow("device that does not read") << false;
    QTest::newRow("host that stops reading") << true;
}

void TestSharingEngine::clientFloodIsHeldBackAndLosesNothing()
{
    QFETCH(bool, host);
    constexpr std::uint64_t kBytes = 48 << 20;
    const std::unique_ptr<SourcePeer> source = shareSource(host);
    QVERIFY(!QTest::currentTestFailed());
    auto writers = connectClients(1, Client::Mode::Write, kBytes);
    QCOMPARE(writers.size(), std::size_t(1));
    qint64 mostQueued = 0;
    std::size_t mostWaiting = 0;
    QTimer watch;   // what waits in the program for the device or host, and in the client's queue
    connect(&watch, &QTimer::timeout, this, [&] {
        mostQueued = std::max(mostQueued, m_engine->source()->bytesToWrite());
        if (m_engine->ClientNum() == 1)
            mostWaiting = std::max(mostWaiting, m_engine->session(0)->input.bytes());
    });
    watch.start(5);
    writers[0]->go = true;
    std::uint64_t seen = 0;
    const auto writesStopped = [&] { return std::exchange(seen, writers[0]->progress.load()) == seen; };
    QTRY_VERIFY_WITH_TIMEOUT(mostWaiting > 0 && writesStopped(), kWait);
    QVERIFY(writers[0]->progress < kBytes);   // TCP holds the client back
    source->readStream(kBytes);
    QTRY_COMPARE_WITH_TIMEOUT(source->received.load(), kBytes, kWait);
    QVERIFY(source->inOrder);
    QVERIFY2(mostQueued <= 64 * 1024 + 256, qPrintable(QString::number(mostQueued)));
    QVERIFY2(mostWaiting < 32 * 1024, qPrintable(QString::number(mostWaiting)));
}

// A client sends 200 KB and then a telnet BREAK to a device that takes its time: the break goes
// only once everything before it has left the program for the device.
void TestSharingEngine::breakKeepsItsPlaceBehindTheBytesBeforeIt()
{
    constexpr std::uint64_t kBytes = 200 * 1024;
    Device device;
    shareDevice(device);
    QVERIFY(!QTest::currentTestFailed());
    auto clients = connectClients(1, Client::Mode::Read, 0);
    QCOMPARE(clients.size(), std::size_t(1));
    const QString breakSent = QStringLiteral("客户端:127.0.0.1向串口发送了Break信号。");
    qint64 stillInTheProgram = -1;
    connect(m_engine.get(), &SharingEngine::status, this, [&](const QString &text) {
        if (text == breakSent)
            stillInTheProgram = m_engine->source()->bytesToWrite() + qint64(m_engine->session(0)->input.bytes());
    });
    std::string sent(kBytes, '\0');
    Stream().fill(0, sent.data(), sent.size());
    sent += "\xFF\xF3";
    QVERIFY(writeAll(clients[0]->fd, sent.data(), sent.size()));
    QTest::qWait(500);
    device.readStream(kBytes);
    QTRY_VERIFY_WITH_TIMEOUT(stillInTheProgram >= 0, kWait);
    QCOMPARE(stillInTheProgram, 0);
    QTRY_COMPARE_WITH_TIMEOUT(device.received.load(), kBytes, kWait);
    QVERIFY(device.inOrder);
}

// A device that reads at 115200 baud, one client pasting a megabyte into it, and another client
// typing a line: the line reaches the device within moments, whole, and the paste loses nothing
// and keeps its order around it.
void TestSharingEngine::pasteDoesNotHoldUpAnotherClientsLine()
{
    constexpr std::uint64_t kPaste = 1 << 20;
    constexpr int kBytesPerSecond = 11520;
    const QByteArray line = "TYPED BY ANOTHER CLIENT";   // nothing of the paste's stream: no capitals, no spaces
    Device device;
    shareDevice(device);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(m_engine->serialPort()->setBaudRate(115200));
    std::mutex mutex;
    QByteArray received;
    device.thread = std::thread([&] {
        char chunk[kBytesPerSecond / 100];
        while (device.ready(POLLIN)) {
            const ssize_t n = ::read(device.master, chunk, sizeof chunk);
            if (n > 0) {
                const std::lock_guard lock(mutex);
                received.append(chunk, n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto deviceHas = [&] {
        const std::lock_guard lock(mutex);
        return received;
    };
    auto clients = connectClients(1, Client::Mode::Write, kPaste);
    auto typists = connectClients(1, Client::Mode::Read, 0);
    QCOMPARE(clients.size() + typists.size(), std::size_t(2));
    clients[0]->go = true;
    QTRY_COMPARE_WITH_TIMEOUT(clients[0]->progress.load(), kPaste, kWait);   // all of it sent
    QTest::qWait(1000);

    QVERIFY(writeAll(typists[0]->fd, line.constData(), std::size_t(line.size())));
    QElapsedTimer waited;
    waited.start();
    QTRY_VERIFY_WITH_TIMEOUT(deviceHas().contains(line), 10000);
    qInfo("the line reached the device after %lld ms", waited.elapsed());
    QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));

    QByteArray paste = deviceHas();
    const qsizetype at = paste.indexOf(line);
    paste.remove(at, line.size());
    QVERIFY(paste.size() > 0);
    for (qsizetype i = 0; i < paste.size(); ++i)
        QVERIFY2(paste[i] == Stream().at(std::uint64_t(i)), qPrintable(QString::number(i)));
}

void TestSharingEngine::answersToAClientThatDoesNotReadStayBounded()
{
    constexpr std::uint64_t kBytes = 96 << 20;
    m_settings.StuckMs = 60000;   // watched here for its memory, not ended
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
    auto negotiators = connectClients(1, Client::Mode::Negotiate, kBytes);
    QCOMPARE(negotiators.size(), std::size_t(1));
    std::size_t mostOwed = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (m_engine->ClientNum() == 1)
            mostOwed = std::max(mostOwed, m_engine->session(0)->answers.size());
    });
    watch.start(5);
    negotiators[0]->go = true;
    // It is no longer read once it owes too much: its own writes stop, held back by TCP.
    std::uint64_t seen = 0;
    const auto writesStopped = [&] { return std::exchange(seen, negotiators[0]->progress.load()) == seen; };
    QTRY_VERIFY_WITH_TIMEOUT(mostOwed > 64 * 1024 && writesStopped(), kWait);
    QVERIFY(negotiators[0]->progress < kBytes);
    QVERIFY2(mostOwed <= 64 * 1024 + 16 * 1024, qPrintable(QString::number(mostOwed)));
}

void TestSharingEngine::shareGrabberKeepsNobodyOutNorHoldsMoreThanOneSlot()
{
    m_settings.SessionAcceptMs = 1000;
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
    const quint16 sharePort = m_engine->sharePortNumber();
    // Another computer takes the share port again the moment it has closed it, and never
    // uses what it is handed.
    std::atomic<bool> stop = false;
    std::atomic<int> grabs = 0;
    std::thread grabber([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            const int fd = connectTo(sharePort, "127.0.0.2");
            if (fd < 0)
                continue;
            const timeval patience{0, 100000};   // gives up on a connection left waiting
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            takeHandoff(fd);
            ::close(fd);
            ++grabs;
        }
    });
    int mostSessions = 0;
    connect(m_engine.get(), &SharingEngine::status, this, [&] { mostSessions = std::max(mostSessions, m_engine->ClientNum()); });
    QTRY_VERIFY(grabs > 0);
    Client client(sharePort, Client::Mode::Read, 1);
    const auto clientIsServed = [&] {
        for (int slot = 0; slot < m_engine->ClientNum(); ++slot)
            if (m_engine->session(slot)->Accepted)
                return client.connected.load();
        return false;
    };
    const bool served = QTest::qWaitFor(clientIsServed, 5000);
    stop = true;
    grabber.join();
    QVERIFY(served);
    QVERIFY2(mostSessions <= 2, qPrintable(QString::number(mostSessions)));
}

// A hundred computers take the share port again the moment they have closed it, each from its
// own address, and never use what they are handed. Once each has left a hand-off unused, a
// newcomer that tries as a person would gets its session within moments, and the log tells the
// flood in a few lines rather than a line a connection.
void TestSharingEngine::manyAddressesReconnectingKeepNoNewcomerOut()
{
    m_settings.MaxSockNum = 20;
    m_settings.SessionAcceptMs = 1000;
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
    const quint16 sharePort = m_engine->sharePortNumber();
    std::atomic<bool> stop = false;
    std::atomic<int> finished = 0;
    // Gives up on a connection left waiting; the thread that runs the engine waits for these.
    const auto askForHandoff = [](int fd, int patienceMs) {
        const timeval patience{0, patienceMs * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        return takeHandoff(fd);
    };
    const auto grabTheSharePort = [&](const std::string &address) {
        while (!stop) {
            if (const int fd = connectTo(sharePort, address.c_str()); fd >= 0) {
                askForHandoff(fd, 200);
                ::close(fd);
            }
        }
        ++finished;
    };
    std::vector<std::thread> grabbers;
    for (int i = 1; i <= 100; ++i)
        grabbers.emplace_back(grabTheSharePort, "127.0.1." + std::to_string(i));
    // Long enough for every grabber to have had a hand-off and let it go.
    QTest::qWait(6 * m_settings.SessionAcceptMs);
    const qsizetype linesBefore = m_reports.size();

    std::atomic<bool> joined = false;
    std::atomic<int> tries = 0;
    int session = -1;
    std::thread newcomer([&] {
        while (!stop && !joined) {
            ++tries;
            const int fd = connectTo(sharePort, "127.0.0.2");
            const quint16 port = fd >= 0 ? askForHandoff(fd, 500) : 0;
            if (fd >= 0)
                ::close(fd);
            if (port != 0 && (session = connectTo(port, "127.0.0.2")) >= 0)
                joined = true;
        }
        ++finished;
    });
    QElapsedTimer waited;
    waited.start();
    const bool inTime = QTest::qWaitFor([&] { return joined.load(); }, 5000);
    const qint64 waitedMs = waited.elapsed();
    stop = true;
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 101, kWait);
    newcomer.join();
    for (std::thread &grabber : grabbers)
        grabber.join();
    if (session >= 0)
        ::close(session);
    QVERIFY2(inTime, qPrintable(QStringLiteral("no session after %1 tries").arg(tries.load())));
    qInfo("the newcomer had its session after %lld ms and %d tries", waitedMs, tries.load());
    QVERIFY2(linesBefore <= 3 * share::RefusalSummary::kToldOnTheirOwn, qPrintable(m_reports.join(u'\n')));
}

// 1,500 computers connect at once: every one hears back (a hand-off, or a close when there is
// no room), none is left connected and waiting for ever.
void TestSharingEngine::burstOfConnectionsIsAnsweredEveryOne()
{
    constexpr int kBurst = 1500;
    m_settings.MaxSockNum = 20;
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
    const quint16 sharePort = m_engine->sharePortNumber();
    std::atomic<int> answered = 0, handedOff = 0;
    std::thread burst([&] {
        std::vector<pollfd> waiting;
        for (int i = 0; i < kBurst; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) | (3u << 16) | std::uint32_t(i + 1));   // 127.0.3.1 on
            ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(sharePort);
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
            waiting.push_back({fd, POLLIN | POLLRDHUP, 0});
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
            if (::poll(waiting.data(), waiting.size(), 100) <= 0)
                continue;
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->revents == 0) {
                    ++it;
                    continue;
                }
                char bytes[64];
                handedOff += ::recv(it->fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0;
                ++answered;
                ::close(it->fd);
                it = waiting.erase(it);
            }
        }
        for (const pollfd &left : waiting)
            ::close(left.fd);
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered == kBurst, kWait);
    burst.join();
    QCOMPARE(handedOff.load(), 20);
}

// One address opens share connections and never reads them while its first hand-off waits
// unused: 64 more wait their turn, any beyond are closed at once, and another address is still
// handed its session port.
void TestSharingEngine::waitingShareConnectionsAreCappedPerAddress()
{
    m_settings.SessionAcceptMs = 60000;   // the first hand-off's session waits all through the test
    QVERIFY(m_engine->openSharePort(QStringLiteral("0")));
    const quint16 sharePort = m_engine->sharePortNumber();
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
        fds.push_back(connectTo(sharePort, "127.0.0.1"));
        QVERIFY(fds.back() >= 0);
    }
    const auto state = [](int fd) {
        pollfd watch{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&watch, 1, 0) == 0)
            return 'w';   // waiting
        char byte;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0 ? 'h' : 'c';   // handed off, closed
    };
    // Served in the order they came, so the last one is the last to be closed.
    QTRY_COMPARE_WITH_TIMEOUT(state(fds.back()), 'c', 20000);
    QString states;
    for (const int fd : fds)
        states += QLatin1Char(state(fd));
    QCOMPARE(states, QString(1, u'h') + QString(64, u'w') + QString(35, u'c'));

    const int other = connectTo(sharePort, "127.0.0.2");
    QVERIFY(other >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(state(other), 'h', 20000);
    QVERIFY(takeHandoff(other) != 0);
    ::close(other);
    for (const int fd : fds)
        ::close(fd);
}

void TestSharingEngine::lowDescriptorLimitRefusesThenRecovers()
{
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {kServeFlag, QStringLiteral("100")});
    QVERIFY(server.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput()).contains('\n'), kWait);
    QVERIFY2(output.startsWith("PORT "), output.constData());
    const quint16 sharePort = quint16(output.mid(5, output.indexOf('\n') - 5).toUInt());

    // Clients from 60 addresses take their hand-offs and hold everything open.
    std::vector<int> held;
    int refused = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string address = "127.0.1." + std::to_string(i + 1);
        const int fd = connectTo(sharePort, address.c_str());
        QVERIFY(fd >= 0);
        const quint16 sessionPort = takeHandoff(fd);
        refused += sessionPort == 0;
        held.push_back(fd);
        if (sessionPort != 0)
            held.push_back(connectTo(sessionPort, address.c_str()));
    }
    QVERIFY(refused > 0);
    QCOMPARE(server.state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput()).contains("系统可用的连接资源不足"), kWait);

    for (const int fd : held)
        ::close(fd);
    // Once the descriptors are free again, a client gets its session.
    const auto recovered = [&] {
        const int fd = connectTo(sharePort);
        const quint16 sessionPort = fd >= 0 ? takeHandoff(fd) : 0;
        if (fd >= 0)
            ::close(fd);
        const int session = sessionPort ? connectTo(sessionPort) : -1;
        if (session >= 0)
            ::close(session);
        return session >= 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(recovered(), kWait);
    QCOMPARE(server.state(), QProcess::Running);
    server.kill();
    server.waitForFinished();
}

// A session through the hand-off on a plain socket: the wire exactly as the engine writes it.
std::unique_ptr<QTcpSocket> TestSharingEngine::plainSession()
{
    QTcpSocket share;
    share.connectToHost(QHostAddress::LocalHost, m_engine->sharePortNumber());
    QByteArray handoff;
    const QByteArray marker(share::kHandoffMarker.data(), qsizetype(share::kHandoffMarker.size()));
    if (!QTest::qWaitFor([&] { return (handoff += share.readAll()).contains(marker); }, kWait))
        return nullptr;
    auto session = std::make_unique<QTcpSocket>();
    session->connectToHost(QHostAddress::LocalHost, handoff.left(handoff.indexOf(marker)).toUShort());
    if (!QTest::qWaitFor([&] { return session->state() == QAbstractSocket::ConnectedState; }, kWait))
        return nullptr;
    return session;
}

// With a password file, a session first reads a prompt, after the offers that turn the
// client's own echo off, and nothing of the device; a wrong password is told and costs a try;
// the right one joins the device from then on. A session that gives no password in time is
// ended.
void TestSharingEngine::sessionGivesItsPasswordBeforeItSeesTheDevice()
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("passwords")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("writer lab-rw\nwatcher look only\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    m_settings.Access.passwordFile = file.fileName();
    m_settings.LoginMs = 1500;
    Device device;
    shareDevice(device);
    QSignalSpy joined(m_engine.get(), &SharingEngine::clientConnected);
    QSignalSpy loggedIn(m_engine.get(), &SharingEngine::clientLoggedIn);

    std::unique_ptr<QTcpSocket> writer = plainSession();
    QVERIFY(writer);
    QByteArray wire;
    const auto readsUntil = [&](const QByteArray &wanted) {
        return QTest::qWaitFor([&] { return (wire += writer->readAll()).contains(wanted); }, kWait);
    };
    QVERIFY(readsUntil("Password: "));
    QCOMPARE(wire, QByteArray("\xff\xfb\x01\xff\xfb\x03\r\nPassword: "));
    QTRY_COMPARE_WITH_TIMEOUT(joined.size(), 1, kWait);
    QCOMPARE(joined.at(0).at(2).value<share::Role>(), share::Role::LoggingIn);
    QCOMPARE(::write(device.master, "banner\r\n", 8), 8);   // not for a session that has not logged in

    writer->write("\xff\xfd\x01\xff\xfd\x03" "guess\r\n");   // the client takes up the offers, then types
    QVERIFY(readsUntil("Wrong password.\r\nPassword: "));
    QVERIFY(m_reports.contains(QStringLiteral("客户端:127.0.0.1密码错误(第1次)。")));
    writer->write("lab-rw\r\nshow clock\r");
    QVERIFY(readsUntil("Password: \r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(loggedIn.size(), 1, kWait);
    QCOMPARE(loggedIn.at(0).at(1).value<share::Role>(), share::Role::Writer);
    QVERIFY(m_reports.contains(QStringLiteral("客户端:127.0.0.1已登录，角色：可写。")));
    // What followed the password in the same read is the session's first input.
    QByteArray atDevice;
    QVERIFY(QTest::qWaitFor([&] {
        char buffer[64];
        const ssize_t n = ::read(device.master, buffer, sizeof buffer);
        if (n > 0)
            atDevice.append(buffer, n);
        return atDevice == "show clock\r";
    }, kWait));
    QCOMPARE(::write(device.master, "router>", 7), 7);
    QVERIFY(readsUntil("router>"));
    QVERIFY2(!wire.contains("banner"), wire.constData());
    for (const QString &report : std::as_const(m_reports))
        QVERIFY2(!report.contains(QLatin1String("lab-rw")) && !report.contains(QLatin1String("guess")), qPrintable(report));

    std::unique_ptr<QTcpSocket> silent = plainSession();
    QVERIFY(silent);
    QVERIFY(QTest::qWaitFor([&] { return silent->state() == QAbstractSocket::UnconnectedState; }, kWait));
    QVERIFY(m_reports.contains(QStringLiteral("客户端:127.0.0.1未在1秒内登录，已被服务器断开。目前连接客户端数目：1")));
    QCOMPARE(writer->state(), QAbstractSocket::ConnectedState);
}

void TestSharingEngine::comPortOptionOnlyWhileSharingTheSerialPort_data()
{
    QTest::addColumn<bool>("host");
    QTest::newRow("serial port: agreed") << false;
    QTest::newRow("telnet host: refused") << true;
}

// Remote port control means nothing for a telnet host: a client that offers it is told no.
void TestSharingEngine::comPortOptionOnlyWhileSharingTheSerialPort()
{
    QFETCH(bool, host);
    const auto source = shareSource(host);
    std::unique_ptr<QTcpSocket> client = plainSession();
    QVERIFY(client);
    client->write("\xff\xfb\x2c");   // WILL COM-PORT-OPTION
    const QByteArray answer = host ? QByteArray("\xff\xfe\x2c") : QByteArray("\xff\xfd\x2c");
    QByteArray wire;
    QVERIFY(QTest::qWaitFor([&] { return (wire += client->readAll()).endsWith(answer); }, kWait));
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == kServeFlag)
        return serveWithDescriptorLimit(rlim_t(std::atoi(argv[2])));
    TestSharingEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sharingengine.moc"

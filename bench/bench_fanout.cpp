// bench_fanout: how fast, how promptly and how faithfully a sharing instance fans a serial
// device's output out to its clients, and what one client that stops reading does to the rest.
//
// The sharing instance runs alone in a child process (this executable with --server), so that
// its memory is measured apart from the benchmark's. This process is the device (the master end
// of a pseudo-terminal that the child opens as COM3) and every client (each follows the hand-off
// with the real TCP port component, telnet layer included), all on 127.0.0.1.
//
// The device writes 64-byte sequence-numbered records that carry the time they were written, a
// 0xFF byte and a lone CR (so the telnet layer's escaping is crossed both ways). Every client
// checks every record in order, so a lost, doubled, reordered or altered byte is caught, and the
// write time gives the device-to-client latency on the same clock.
//
// Cases, each against a fresh server: floods to 1 and 100 clients; a flood to 20 clients and one
// to 20 clients of which the first never reads, alternated twice (background load on a shared
// machine moves rates by some per cent, so each is judged by its better run); output paced at
// 11.5 KB/s and at 1 MB/s to 100 clients. A flood ends at 64 MiB or after 4 s. The server's
// memory and CPU come from /proc/<pid>. The whole run takes well under a minute.
//
// bench_fanout [--hidden]: --hidden keeps the sharing instance's window hidden, which shows what
// painting the terminal costs the fan-out. The last line is "RESULT ...". MB means 10^6 bytes.
#include "../tests/support/free_ports.h"
#include "../tests/support/pty_device.h"
#include "../tests/support/share_client.h"

#include "app/ComForm.h"
#include "app/Fonts.h"
#include "app/Instance.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "core/telnet/codec.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString kServerFlag = QStringLiteral("--server");
const QString kHiddenFlag = QStringLiteral("--hidden");
constexpr int kComIndex = 2;                     // COM3 in the port list
constexpr int kMaxClients = 100;
constexpr qint64 kFloodBytes = 64 << 20;         // a flood ends at this much or at its time
constexpr int kFloodMs = 4000;
// The device stays at most this far ahead of the slowest client that reads, so the figure is
// the rate the whole path sustains rather than a burst into buffers, and no reading client
// ever comes near the server's per-session backlog limit (4 MiB).
constexpr qint64 kFloodWindow = 2 << 20;
constexpr int kPacedMs = 3000;
constexpr qint64 kSerialRate = 11500;            // 115200 baud, 8N1
constexpr qint64 kFastRate = 1000000;
constexpr int kDrainMs = 30000;                  // for the last bytes to reach every client
constexpr int kSetUpMs = 10000;

qint64 nowNs(Clock::time_point t = Clock::now())
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs the event loop until done() holds or `ms` have passed; never spins.
bool waitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    QTimer wake;   // so that the deadline is seen when nothing else happens
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Jiffies the whole machine has spent busy, and in all, since it started.
std::pair<qint64, qint64> machineTime()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');   // "cpu user nice system idle iowait ..."
    qint64 busy = 0, all = 0;
    for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i) {   // guest time is in user already
        const qint64 value = fields[i].toLongLong();
        all += value;
        if (i != 4 && i != 5)
            busy += value;
    }
    return {busy, all};
}

// --- the sharing instance, in the child process ---------------------------------------------

QtMessageHandler standardMessages = nullptr;

// The offscreen platform warns about every window it cannot give size hints to; nothing else is hidden.
void dropOffscreenNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    if (standardMessages)
        standardMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Shares COM3 (linked to `device`) on a share port of the system's choosing, prints
// "READY <port>", answers "clients" with "CLIENTS <n>", and ends when its input closes.
int runServer(int argc, char **argv, const QString &device, bool windowShown)
{
    standardMessages = qInstallMessageHandler(dropOffscreenNoise);
    QApplication app(argc, argv);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QDir().mkpath(SettingsStore::folder());
    QFile::link(device, QDir(SettingsStore::folder()).filePath(QStringLiteral("com%1").arg(kComIndex + 1)));

    installFontFallbacks();
    VarnexInstance instance(QCoreApplication::applicationDirPath());
    TMainForm *window = instance.MainForm;
    instance.State.MaxSockNum = kMaxClients;
    instance.State.StartClientPort = freePortRange(kMaxClients);
    window->ComboBox1->setCurrentIndex(kComIndex);
    window->Edit1->setText(QStringLiteral("0"));
    if (windowShown)
        window->show();
    window->Button1->click();
    if (instance.State.StartClientPort == 0 || window->Button1->text() != TMainForm::kCaptionStopShare) {
        std::printf("FAILED to start sharing\n");
        return 1;
    }
    std::printf("READY %u\n", unsigned(window->ApdWinsockPort1->listeningPort()));
    std::fflush(stdout);

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            commands.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(chunk, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            if (pending.compare(0, end, "clients") == 0) {
                std::printf("CLIENTS %d\n", window->ClientNum());
                std::fflush(stdout);
            }
        }
    });
    return app.exec();
}

// The child seen from here: started, asked, measured through /proc, ended.
class ServerProcess {
public:
    ~ServerProcess() { stop(); }

    bool start(const QString &device, bool windowShown)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(QStringList{kServerFlag, device} + (windowShown ? QStringList() : QStringList{kHiddenFlag}));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(kSetUpMs))
            return false;
        const QByteArray line = readLine();
        if (!line.startsWith("READY "))
            return false;
        sharePort = line.mid(6).toUShort();
        return sharePort != 0;
    }

    int clients()
    {
        m_process.write("clients\n");
        const QByteArray line = readLine();
        return line.startsWith("CLIENTS ") ? line.mid(8).toInt() : -1;
    }

    // A "VmRSS"/"VmHWM" figure of /proc/<pid>/status, in bytes.
    qint64 memory(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray key = QByteArray(field) + ':';
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return 0;
    }

    // User plus system time so far.
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // Fields after the command name, which ends with the last ')': utime and stime are 12 and 13.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return 0;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kSetUpMs)) {
            m_process.kill();
            m_process.waitForFinished(kSetUpMs);
        }
    }

    quint16 sharePort = 0;

private:
    QByteArray readLine()
    {
        waitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, kSetUpMs);
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

// --- the byte stream ------------------------------------------------------------------------

// A record: sequence number, write time (ns), a check word binding the two, then text that
// depends on the sequence number, with a 0xFF and a lone CR in it, and CR LF at the end.
class RecordFormat {
public:
    static constexpr qsizetype kSize = 64;

    RecordFormat()
    {
        for (std::size_t kind = 0; kind < m_templates.size(); ++kind) {
            auto &record = m_templates[kind];
            for (std::size_t i = kTextStart; i < kSize - 2; ++i)
                record[i] = char(0x20 + (kind + i) % 95);
            record[kFFAt] = char(0xFF);
            record[kLoneCrAt] = '\r';
            record[kSize - 2] = '\r';
            record[kSize - 1] = '\n';
        }
    }

    // `count` records from `firstSeq` on, all stamped with `writtenNs`.
    QByteArray block(std::uint64_t firstSeq, qsizetype count, qint64 writtenNs) const
    {
        QByteArray bytes(count * kSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            const std::uint64_t seq = firstSeq + std::uint64_t(i);
            char *record = bytes.data() + i * kSize;
            std::memcpy(record, templateFor(seq), kSize);
            const std::uint64_t stamp = std::uint64_t(writtenNs);
            const std::uint64_t check = checkWord(seq, stamp);
            std::memcpy(record, &seq, 8);
            std::memcpy(record + 8, &stamp, 8);
            std::memcpy(record + 16, &check, 8);
        }
        return bytes;
    }

    // Whether `record` is record `seq`, intact; gives its write time.
    bool matches(const char *record, std::uint64_t seq, qint64 *writtenNs) const
    {
        std::uint64_t got = 0, stamp = 0, check = 0;
        std::memcpy(&got, record, 8);
        std::memcpy(&stamp, record + 8, 8);
        std::memcpy(&check, record + 16, 8);
        *writtenNs = qint64(stamp);
        return got == seq && check == checkWord(seq, stamp)
               && std::memcmp(record + kTextStart, templateFor(seq) + kTextStart, kSize - kTextStart) == 0;
    }

private:
    static constexpr std::size_t kTextStart = 24;
    static constexpr std::size_t kFFAt = 40;
    static constexpr std::size_t kLoneCrAt = 50;

    static std::uint64_t checkWord(std::uint64_t seq, std::uint64_t stamp)
    {
        return (seq * 0x9E3779B97F4A7C15ull) ^ stamp ^ 0x5A5A5A5A5A5A5A5Aull;
    }
    const char *templateFor(std::uint64_t seq) const { return m_templates[seq % m_templates.size()].data(); }

    std::array<std::array<char, kSize>, 256> m_templates{};
};

// Device-to-client delays, 1 µs buckets up to 100 ms and one bucket beyond.
class LatencyHistogram {
public:
    void add(qint64 ns)
    {
        const qint64 us = std::max<qint64>(ns / 1000, 0);
        ++m_buckets[std::size_t(std::min<qint64>(us, kBuckets - 1))];
        m_worstNs = std::max(m_worstNs, ns);
        ++m_count;
    }
    qint64 count() const { return m_count; }
    double worstMs() const { return double(m_worstNs) / 1e6; }
    // The delay that `fraction` of the samples do not exceed.
    double percentileMs(double fraction) const
    {
        const qint64 rank = std::max<qint64>(1, qint64(fraction * double(m_count) + 0.999999));
        qint64 seen = 0;
        for (std::size_t us = 0; us < m_buckets.size(); ++us) {
            seen += m_buckets[us];
            if (seen >= rank)
                return us + 1 == m_buckets.size() ? worstMs() : double(us + 1) / 1000.0;
        }
        return worstMs();
    }

private:
    static constexpr qint64 kBuckets = 100001;
    std::vector<qint64> m_buckets = std::vector<qint64>(kBuckets);
    qint64 m_worstNs = 0;
    qint64 m_count = 0;
};

// One client's view of the stream: every record in order, from record 0.
class StreamCheck {
public:
    explicit StreamCheck(const RecordFormat &format) : m_format(format) {}

    // Each record's delay goes into `latency` and `ownLatency`, where given.
    void feed(const char *data, qsizetype size, qint64 arrivedNs, LatencyHistogram *latency,
              LatencyHistogram *ownLatency = nullptr)
    {
        m_bytes += size;
        if (m_broken)
            return;
        if (m_carried > 0) {
            const qsizetype take = std::min(RecordFormat::kSize - m_carried, size);
            std::memcpy(m_carry.data() + m_carried, data, std::size_t(take));
            m_carried += take;
            data += take;
            size -= take;
            if (m_carried < RecordFormat::kSize)
                return;
            m_carried = 0;
            check(m_carry.data(), arrivedNs, latency, ownLatency);
        }
        for (; size >= RecordFormat::kSize && !m_broken; data += RecordFormat::kSize, size -= RecordFormat::kSize)
            check(data, arrivedNs, latency, ownLatency);
        if (size > 0 && !m_broken) {
            std::memcpy(m_carry.data(), data, std::size_t(size));
            m_carried = size;
        }
    }

    qint64 bytes() const { return m_bytes; }
    bool broken() const { return m_broken; }
    // Every one of the `total` bytes the device wrote, in order, and no more.
    bool complete(qint64 total) const { return !m_broken && m_bytes == total && m_carried == 0; }

private:
    void check(const char *record, qint64 arrivedNs, LatencyHistogram *latency, LatencyHistogram *ownLatency)
    {
        qint64 writtenNs = 0;
        if (!m_format.matches(record, m_nextSeq, &writtenNs)) {
            m_broken = true;
            return;
        }
        ++m_nextSeq;
        for (LatencyHistogram *histogram : {latency, ownLatency}) {
            if (histogram)
                histogram->add(arrivedNs - writtenNs);
        }
    }

    const RecordFormat &m_format;
    qint64 m_bytes = 0;
    std::uint64_t m_nextSeq = 0;
    std::array<char, RecordFormat::kSize> m_carry{};
    qsizetype m_carried = 0;
    bool m_broken = false;
};

// --- one case: a server, its device, its clients ---------------------------------------------

struct Setup {
    RecordFormat format;
    bool windowShown = true;   // the sharing instance's window, whose terminal shows the device
};

struct Reader {
    explicit Reader(const RecordFormat &format) : check(format) {}
    std::unique_ptr<ShareClient> client;
    StreamCheck check;
    Clock::time_point lastArrival{};
    Clock::duration worstGap{};
    Clock::time_point worstGapEnd{};
    LatencyHistogram *ownLatency = nullptr;
};

// Paced output: the delays of every record at every client, and at the clients the server
// writes to first and last.
struct PacedLatency {
    LatencyHistogram all;
    LatencyHistogram firstSlot;
    LatencyHistogram lastSlot;
};

struct FloodFigures {
    qint64 deviceBytes = 0;
    double aggregateMBps = 0;
    double minMBps = 0;
    double medianMBps = 0;
    int complete = 0;                  // readers that got every byte in order
    int readers = 0;
    double worstGapMs = 0;             // longest pause between two arrivals at one reader
    double worstGapAtS = 0;            // when it ended, after the device began
    double serverCpuPct = 0;           // of one core
    double benchCpuPct = 0;
    double machineBusyPct = 0;         // of all cores, whoever used them
};

class FanoutCase {
public:
    FanoutCase(const Setup &setup, int readers, bool withStuckClient)
        : m_format(setup.format), m_windowShown(setup.windowShown), m_readerCount(readers), m_withStuck(withStuckClient)
    {
    }

    // Starts the server and hands every client its session; false, with a reason printed, on failure.
    bool setUp()
    {
        if (!m_device.isValid() || !m_server.start(m_device.slavePath(), m_windowShown))
            return failed("the sharing instance did not start");
        m_idleRss = m_server.memory("VmRSS");
        m_rssSampler.setInterval(20);
        QObject::connect(&m_rssSampler, &QTimer::timeout, [this] {
            m_peakSampledRss = std::max(m_peakSampledRss, m_server.memory("VmRSS"));
        });
        m_rssSampler.start();
        if (m_withStuck && !(handOffStuckClient() && sessionReachedDevice()))
            return failed("the client that will not read got no session");
        for (int i = 0; i < m_readerCount; ++i) {
            if (!(handOffReader() && sessionReachedDevice()))
                return failed(QStringLiteral("client %1 got no session").arg(i + 1));
        }
        if (m_busyShareRetries > 0)
            std::printf("  (hand-off: %d tries met the share port still busy and were repeated)\n", m_busyShareRetries);
        return true;
    }

    // The device writes as fast as the path takes it, up to kFloodBytes or `ms`.
    FloodFigures flood(int ms)
    {
        m_latency = nullptr;
        m_floodEnd = Clock::now() + std::chrono::milliseconds(ms);
        m_flooding = true;
        const Usage before = usage();
        m_start = Clock::now();
        topUp();
        const bool drained = waitFor([this] { return !m_flooding && allReadersHave(m_sentBytes); }, ms + kDrainMs);
        if (!drained)
            std::printf("  !! not every client got every byte within %d s after the device stopped\n",
                        kDrainMs / 1000);
        return floodFigures(before);
    }

    // The device writes `bytesPerSecond` for `ms`, records stamped as they go out.
    std::unique_ptr<PacedLatency> paced(qint64 bytesPerSecond, int ms)
    {
        auto latency = std::make_unique<PacedLatency>();
        m_latency = &latency->all;
        m_readers.front()->ownLatency = &latency->firstSlot;
        m_readers.back()->ownLatency = &latency->lastSlot;
        const qint64 totalRecords = bytesPerSecond * ms / 1000 / RecordFormat::kSize;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        m_start = Clock::now();
        QObject::connect(&pace, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const qint64 elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(now - m_start).count();
            const qint64 due = std::min(totalRecords, bytesPerSecond * elapsedUs / 1000000 / RecordFormat::kSize);
            const qint64 sent = m_sentBytes / RecordFormat::kSize;
            if (due > sent) {
                m_device.send(m_format.block(std::uint64_t(sent), due - sent, nowNs(now)));
                m_sentBytes = due * RecordFormat::kSize;
            }
            if (due == totalRecords)
                pace.stop();
        });
        pace.start(1);
        const qint64 total = totalRecords * RecordFormat::kSize;
        if (!waitFor([&] { return allReadersHave(total); }, ms + kDrainMs))
            std::printf("  !! not every client got every byte within %d s after the device stopped\n",
                        kDrainMs / 1000);
        m_latency = nullptr;
        m_readers.front()->ownLatency = nullptr;
        m_readers.back()->ownLatency = nullptr;
        return latency;
    }

    int completeReaders() const
    {
        return int(std::count_if(m_readers.begin(), m_readers.end(),
                                 [this](const auto &r) { return r->check.complete(m_sentBytes); }));
    }
    int readers() const { return m_readerCount; }
    qint64 idleRss() const { return m_idleRss; }
    qint64 peakRss() const { return std::max(m_server.memory("VmHWM"), m_peakSampledRss); }
    int serverClients() { return m_server.clients(); }

    struct StuckOutcome {
        bool cutOff = false;           // the server ended its session
        qint64 receivedBytes = 0;      // what it had been sent before, read now
        bool inOrder = false;          // that part is an unbroken prefix of the stream
    };

    // The client that never read reads now, what the server sent it before it gave up.
    StuckOutcome drainStuckClient()
    {
        StuckOutcome outcome;
        telnet::Codec codec;
        StreamCheck check(m_format);
        std::string data, reply;
        const auto take = [&] {
            const QByteArray wire = m_stuck->readAll();
            data.clear();
            codec.decode(std::string_view(wire.constData(), std::size_t(wire.size())), data, reply);
            check.feed(data.data(), qsizetype(data.size()), 0, nullptr);
        };
        QObject::connect(m_stuck.get(), &QIODevice::readyRead, m_stuck.get(), take);
        m_stuck->setReadBufferSize(0);
        take();
        outcome.cutOff = waitFor([&] { return m_stuck->state() == QAbstractSocket::UnconnectedState; }, kSetUpMs);
        take();
        outcome.receivedBytes = check.bytes();
        outcome.inOrder = !check.broken();   // the cut may fall inside a record
        return outcome;
    }

    void tearDown()
    {
        m_rssSampler.stop();
        m_readers.clear();
        m_stuck.reset();
        m_server.stop();
    }

    ~FanoutCase() { tearDown(); }

private:
    struct Usage {
        Clock::time_point at;
        double server = 0;
        double bench = 0;
        std::pair<qint64, qint64> machine;
    };

    bool failed(const QString &why)
    {
        std::printf("  !! %s\n", qPrintable(why));
        return false;
    }

    Usage usage() const
    {
        timespec own{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
        return {Clock::now(), m_server.cpuSeconds(), double(own.tv_sec) + double(own.tv_nsec) / 1e9, machineTime()};
    }

    // Each client says hello on its session. Once the device has it, the server has taken the
    // session into the fan-out, and has long seen the client's share connection close, so the
    // next client will not find the share port busy.
    bool sessionReachedDevice()
    {
        const qsizetype hellos = qsizetype(m_readers.size()) + (m_stuck ? 1 : 0);
        return waitFor([&] { return m_device.received().size() >= hellos; }, kSetUpMs);
    }

    bool handOffReader()
    {
        auto reader = std::make_unique<Reader>(m_format);
        Reader *r = reader.get();
        r->client = std::make_unique<ShareClient>(m_server.sharePort);
        QObject::connect(&r->client->port, &NetPort::received, r->client.get(), [this, r] { arrived(*r); });
        // The share port serves one hand-off at a time; a client that meets it busy tries again.
        const QDeadlineTimer deadline(kSetUpMs);
        while (!deadline.hasExpired()) {
            if (!r->client->start())
                return false;
            waitFor([r] { return r->client->sessionUp || r->client->phase == ShareClient::Phase::Refused; },
                    int(deadline.remainingTime()));
            if (r->client->sessionUp) {
                r->client->send("h");
                m_readers.push_back(std::move(reader));
                return true;
            }
            if (r->client->phase != ShareClient::Phase::Refused)
                return false;
            ++m_busyShareRetries;
        }
        return false;
    }

    // Takes a session with a plain socket that then reads nothing, so the server's sends to it
    // pile up.
    bool handOffStuckClient()
    {
        QTcpSocket share;
        QByteArray message;
        QObject::connect(&share, &QIODevice::readyRead, [&] { message += share.readAll(); });
        share.connectToHost(QHostAddress::LocalHost, m_server.sharePort);
        if (!waitFor([&] { return message.endsWith("Quorvent"); }, kSetUpMs))
            return false;
        share.close();
        m_stuck = std::make_unique<QTcpSocket>();
        m_stuck->setReadBufferSize(1);
        m_stuck->connectToHost(QHostAddress::LocalHost, message.chopped(8).toUShort());
        if (!waitFor([&] { return m_stuck->state() == QAbstractSocket::ConnectedState; }, kSetUpMs))
            return false;
        m_stuck->write("h");
        return true;
    }

    void arrived(Reader &r)
    {
        QByteArray &bytes = r.client->received;
        if (bytes.isEmpty())
            return;
        const auto now = Clock::now();
        if (r.check.bytes() > 0 && now - r.lastArrival > r.worstGap) {
            r.worstGap = now - r.lastArrival;
            r.worstGapEnd = now;
        }
        r.lastArrival = now;
        r.check.feed(bytes.constData(), bytes.size(), nowNs(now), m_latency, r.ownLatency);
        bytes.resize(0);   // keeps its capacity: the next block needs no allocation
        topUp();
    }

    // Flood: the device writes on while it is less than a window ahead of the slowest reader.
    void topUp()
    {
        if (!m_flooding)
            return;
        constexpr qsizetype kBlockRecords = 256;
        constexpr qint64 kBlockBytes = kBlockRecords * RecordFormat::kSize;
        qint64 slowest = m_sentBytes;
        for (const auto &r : m_readers)
            slowest = std::min(slowest, r->check.bytes());
        const auto now = Clock::now();
        while (m_sentBytes - slowest < kFloodWindow && m_sentBytes + kBlockBytes <= kFloodBytes && now < m_floodEnd) {
            m_device.send(m_format.block(std::uint64_t(m_sentBytes / RecordFormat::kSize), kBlockRecords, nowNs(now)));
            m_sentBytes += kBlockBytes;
        }
        if (m_sentBytes + kBlockBytes > kFloodBytes || now >= m_floodEnd)
            m_flooding = false;
    }

    bool allReadersHave(qint64 bytes) const
    {
        return std::all_of(m_readers.begin(), m_readers.end(), [bytes](const auto &r) {
            return r->check.bytes() >= bytes || r->check.broken();
        });
    }

    FloodFigures floodFigures(const Usage &before) const
    {
        FloodFigures f;
        f.deviceBytes = m_sentBytes;
        f.readers = m_readerCount;
        f.complete = completeReaders();
        std::vector<double> rates;
        Clock::time_point last = m_start;
        qint64 delivered = 0;
        for (const auto &r : m_readers) {
            rates.push_back(double(r->check.bytes()) / 1e6 / std::max(seconds(r->lastArrival - m_start), 1e-9));
            last = std::max(last, r->lastArrival);
            delivered += r->check.bytes();
            if (seconds(r->worstGap) * 1000 > f.worstGapMs) {
                f.worstGapMs = seconds(r->worstGap) * 1000;
                f.worstGapAtS = seconds(r->worstGapEnd - m_start);
            }
        }
        std::sort(rates.begin(), rates.end());
        if (!rates.empty()) {
            f.minMBps = rates.front();
            f.medianMBps = rates[rates.size() / 2];
        }
        f.aggregateMBps = double(delivered) / 1e6 / std::max(seconds(last - m_start), 1e-9);
        const Usage after = usage();
        const double wall = std::max(seconds(after.at - before.at), 1e-9);
        f.serverCpuPct = 100 * (after.server - before.server) / wall;
        f.benchCpuPct = 100 * (after.bench - before.bench) / wall;
        const qint64 machineAll = after.machine.second - before.machine.second;
        f.machineBusyPct = machineAll > 0 ? 100.0 * double(after.machine.first - before.machine.first) / double(machineAll) : 0;
        return f;
    }

    const RecordFormat &m_format;
    const bool m_windowShown;
    const int m_readerCount;
    const bool m_withStuck;
    PtyDevice m_device;
    ServerProcess m_server;
    std::vector<std::unique_ptr<Reader>> m_readers;
    std::unique_ptr<QTcpSocket> m_stuck;
    QTimer m_rssSampler;
    qint64 m_idleRss = 0;
    qint64 m_peakSampledRss = 0;
    LatencyHistogram *m_latency = nullptr;
    bool m_flooding = false;
    Clock::time_point m_start{};
    Clock::time_point m_floodEnd{};
    qint64 m_sentBytes = 0;
    int m_busyShareRetries = 0;
};

double megabytes(qint64 bytes)
{
    return double(bytes) / 1e6;
}

void printFlood(const char *label, const FloodFigures &f)
{
    std::printf("%s: device wrote %.1f MB; all clients %.1f MB/s, per client min %.2f median %.2f MB/s\n", label,
                megabytes(f.deviceBytes), f.aggregateMBps, f.minMBps, f.medianMBps);
    std::printf("  every byte in order: %d/%d clients; longest pause at a client %.1f ms (ending %.2f s in)\n",
                f.complete, f.readers, f.worstGapMs, f.worstGapAtS);
    std::printf("  CPU: server %.0f%% of a core, bench %.0f%% of a core, machine %.0f%% busy over %ld cores\n",
                f.serverCpuPct, f.benchCpuPct, f.machineBusyPct, ::sysconf(_SC_NPROCESSORS_ONLN));
    // What the server would deliver with a core of its own, if its cost grows with the bytes.
    if (f.serverCpuPct > 0)
        std::printf("  server cost: %.0f MB delivered per CPU-second of the server\n",
                    f.aggregateMBps * 100 / f.serverCpuPct);
}

void printMemory(const FanoutCase &c)
{
    std::printf("  server memory: idle %.1f MB, peak %.1f MB\n", megabytes(c.idleRss()), megabytes(c.peakRss()));
}

struct Summary {
    double floodMBps[3] = {};          // 1, 20 and 100 clients
    bool inOrder = true;
    double p50Serial = -1, p99Serial = -1, p50Fast = -1, p99Fast = -1;
    qint64 peakRss = 0;
    double stuckOthersPct = 0;
    bool stuckCut = false;
    qint64 stuckPeakRss = 0;
    bool stuckOk = false;
};

struct FloodRun {
    FloodFigures figures;
    qint64 peakRss = 0;
};

struct StuckRun {
    FloodRun others;
    int sessionsLeft = -1;             // at the server once the flood is over
    FanoutCase::StuckOutcome stuck;
};

FloodRun finishFlood(FanoutCase &run, const char *label, const FloodFigures &f, Summary &summary)
{
    printFlood(label, f);
    summary.inOrder = summary.inOrder && f.complete == f.readers;
    summary.peakRss = std::max(summary.peakRss, run.peakRss());
    return {f, run.peakRss()};
}

std::optional<FloodRun> runFlood(const Setup &setup, int clients, Summary &summary)
{
    FanoutCase run(setup, clients, false);
    if (!run.setUp())
        return std::nullopt;
    const QByteArray label = "flood to " + QByteArray::number(clients) + " client" + (clients == 1 ? "" : "s");
    const FloodRun flood = finishFlood(run, label.constData(), run.flood(kFloodMs), summary);
    printMemory(run);
    return flood;
}

// One of 20 clients, the first the server writes to, never reads.
std::optional<StuckRun> runStuck(const Setup &setup, Summary &summary)
{
    FanoutCase run(setup, 19, true);
    if (!run.setUp())
        return std::nullopt;
    StuckRun result;
    result.others = finishFlood(run, "flood to 20 clients, one never reads", run.flood(kFloodMs), summary);
    printMemory(run);
    result.sessionsLeft = run.serverClients();
    result.stuck = run.drainStuckClient();
    summary.inOrder = summary.inOrder && result.stuck.inOrder;
    std::printf("  the stuck client: session ended by the server: %s (sessions left %d); it had been sent "
                "%.1f MB before, an unbroken prefix: %s\n",
                result.stuck.cutOff ? "yes" : "no", result.sessionsLeft, megabytes(result.stuck.receivedBytes),
                result.stuck.inOrder ? "yes" : "no");
    return result;
}

// The others should keep the rate they had without the stuck client, the server should end the
// stuck session, and its memory should stay near what it was without it. Background load on a
// shared machine moves the rates by some per cent, so each case is the best of its runs.
void judgeStuck(const FloodRun &reading, const StuckRun &stuck, Summary &summary)
{
    // The one session's backlog (4 MiB) with generous room for buffers around it.
    constexpr qint64 kAllowedGrowth = 16 << 20;
    const FloodFigures &base = reading.figures;
    const FloodFigures &others = stuck.others.figures;
    summary.stuckOthersPct = base.medianMBps > 0 ? 100 * others.medianMBps / base.medianMBps : 0;
    summary.stuckCut = stuck.stuck.cutOff && stuck.sessionsLeft == others.readers;
    summary.stuckPeakRss = stuck.others.peakRss;
    const bool bounded = stuck.others.peakRss <= reading.peakRss + kAllowedGrowth;
    summary.stuckOk = others.complete == others.readers && summary.stuckCut && bounded
                      && summary.stuckOthersPct >= 95;
    std::printf("stuck client, best runs compared: the others' median rate %.2f MB/s is %.0f%% of the "
                "20 reading clients' %.2f MB/s; server peak %.1f MB against %.1f MB\n",
                others.medianMBps, summary.stuckOthersPct, base.medianMBps, megabytes(stuck.others.peakRss),
                megabytes(reading.peakRss));
}

bool runPaced(const Setup &setup, qint64 rate, double *p50, double *p99, Summary &summary)
{
    FanoutCase run(setup, kMaxClients, false);
    if (!run.setUp())
        return false;
    const auto latency = run.paced(rate, kPacedMs);
    *p50 = latency->all.percentileMs(0.50);
    *p99 = latency->all.percentileMs(0.99);
    std::printf("paced %.1f KB/s to %d clients: %lld records delivered; device to client p50 %.3f ms, "
                "p99 %.3f ms, worst %.3f ms\n",
                double(rate) / 1e3, kMaxClients, static_cast<long long>(latency->all.count()), *p50, *p99,
                latency->all.worstMs());
    std::printf("  the client served first: p50 %.3f ms, p99 %.3f ms; served last: p50 %.3f ms, p99 %.3f ms\n",
                latency->firstSlot.percentileMs(0.50), latency->firstSlot.percentileMs(0.99),
                latency->lastSlot.percentileMs(0.50), latency->lastSlot.percentileMs(0.99));
    std::printf("  every byte in order: %d/%d clients\n", run.completeReaders(), run.readers());
    printMemory(run);
    summary.inOrder = summary.inOrder && run.completeReaders() == run.readers();
    summary.peakRss = std::max(summary.peakRss, run.peakRss());
    return true;
}

bool runCases(const Setup &setup, Summary &summary)
{
    for (const auto &[index, clients] : {std::pair{0, 1}, std::pair{2, kMaxClients}}) {
        const auto flood = runFlood(setup, clients, summary);
        if (!flood)
            return false;
        summary.floodMBps[index] = flood->figures.aggregateMBps;
    }
    // 20 reading clients and 20 with one stuck, alternated twice.
    std::optional<FloodRun> reading;
    std::optional<StuckRun> stuck;
    for (int round = 0; round < 2; ++round) {
        const auto flood = runFlood(setup, 20, summary);
        const auto withStuck = runStuck(setup, summary);
        if (!flood || !withStuck)
            return false;
        if (!reading || flood->figures.medianMBps > reading->figures.medianMBps)
            reading = flood;
        if (!stuck || withStuck->others.figures.medianMBps > stuck->others.figures.medianMBps)
            stuck = withStuck;
    }
    summary.floodMBps[1] = reading->figures.aggregateMBps;
    judgeStuck(*reading, *stuck, summary);
    return runPaced(setup, kSerialRate, &summary.p50Serial, &summary.p99Serial, summary)
           && runPaced(setup, kFastRate, &summary.p50Fast, &summary.p99Fast, summary);
}

int runBenchmark(bool windowShown)
{
    const Clock::time_point began = Clock::now();
    const auto setup = std::make_unique<Setup>();
    setup->windowShown = windowShown;
    std::printf("the sharing instance's window is %s\n", windowShown ? "shown" : "hidden");
    Summary summary;
    const bool ran = runCases(*setup, summary);
    std::printf("whole run: %.1f s\n", seconds(Clock::now() - began));
    std::printf("RESULT n1_MBps=%.1f n20_MBps=%.1f n100_MBps=%.1f in_order=%d p50_ms_11k=%.3f p99_ms_11k=%.3f "
                "p50_ms_1M=%.3f p99_ms_1M=%.3f peak_rss_MB=%.1f stuck_others_pct=%.0f stuck_cut=%d "
                "stuck_peak_rss_MB=%.1f stuck_ok=%d\n",
                summary.floodMBps[0], summary.floodMBps[1], summary.floodMBps[2], int(ran && summary.inOrder),
                summary.p50Serial, summary.p99Serial, summary.p50Fast, summary.p99Fast, megabytes(summary.peakRss),
                summary.stuckOthersPct, int(summary.stuckCut), megabytes(summary.stuckPeakRss),
                int(summary.stuckOk));
    return ran && summary.inOrder ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    const bool windowShown = !arguments.contains(kHiddenFlag);
    if (arguments.size() >= 2 && arguments[0] == kServerFlag)
        return runServer(argc, argv, arguments[1], windowShown);

    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);   // figures as they come, also into a pipe
    QTemporaryDir runtime;   // for the child's offscreen platform
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    return runBenchmark(windowShown);
}

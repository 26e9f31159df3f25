// soak: shares one device with many clients for a long time, the way a lab leaves it running,
// and checks that nothing is lost and nothing grows.
//
// The server is this program as a user runs it: `varnex --serve` (default), or the main window
// (shown, offscreen) sharing with its buttons; each runs as a child process so that its memory
// and descriptors are its own. This process plays the device and every client, on 127.0.0.1:
// - the device is the master end of a pseudo-terminal whose other end the server shares; it
//   writes 64-byte numbered records (each a line ending in CR LF) at a steady rate;
// - readers join through the hand-off before the device starts, read as fast as they can and
//   check every record: in order, none lost, none corrupted;
// - each reader types a numbered line once a second; the device checks that every one arrives
//   whole and in order, per reader;
// - one client joins and leaves every second; a join that has no session with data flowing
//   within a few seconds has failed;
// - once a minute (first at 5 s) a client joins and never reads: the time until the server ends
//   it is measured, and the readers' longest pause while it lives shows whether it held them back;
// - the server's resident memory (VmRSS) and open descriptors are sampled all along.
// One summary at the end; exit code 0 only when nothing was lost, corrupted or out of order,
// every join succeeded, every stuck client was ended and no reader was cut; 1 otherwise, 2 when
// the run could not be set up. Whether readers were held back is reported, not judged.
//
// soak [--server serve|window] [--minutes M | --seconds S] [--rate MBps] [--readers N]
//      [--sample-seconds S] [--stuck-every S]
//   --server          serve: `varnex --serve`; window: the main window (default serve)
//   --minutes, --seconds   how long the device writes (default 10 minutes)
//   --rate            the device's rate in MB/s (default 2)
//   --readers         reading clients (default 20)
//   --sample-seconds  memory and descriptors sampled this often (default 10, or 60 for runs
//                     over 10 minutes)
//   --stuck-every     seconds between stuck clients (default 60)
// The server's log goes to a file named at the start. MB means 10^6 bytes.
#include "fanout_harness.h"
#include "fanout_servers.h"
#include "fanout_wire.h"
#include "reader_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace fanout;

namespace {

constexpr int kSetUpMs = 10000;
constexpr int kJoinMs = 5000;            // a join with no session and no data by then failed
constexpr int kJoinStayMs = 300;         // how long a joining client stays
constexpr int kStuckFirstS = 5;
constexpr int kStuckRoomS = 25;          // no stuck client starts this close to the end
constexpr int kStuckGiveUpS = 60;        // a stuck client not ended by then never will be
constexpr int kDrainMs = 20000;          // for the last records and typed lines to arrive
constexpr int kTypeEveryMs = 1000;
constexpr int kHeldBackMs = 2000;        // a reader pause longer than this while a stuck client lives
constexpr int kMonitorMs = 50;
constexpr int kSpareSessions = 8;        // beyond readers, the joiner and a stuck client

double secondsSince(std::int64_t startNs, std::int64_t ns)
{
    return double(ns - startNs) / 1e9;
}

// --- options ---------------------------------------------------------------------------------

struct Options {
    bool window = false;
    double seconds = 600;
    double rateMBps = 2;
    int readers = 20;
    double sampleSeconds = 0;   // 0: chosen from the length of the run
    double stuckEverySeconds = 60;
};

std::optional<Options> parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--server" && hasValue) {
            const std::string kind = argv[++i];
            if (kind != "serve" && kind != "window")
                return std::nullopt;
            o.window = kind == "window";
        } else if (flag == "--minutes" && hasValue)
            o.seconds = 60 * std::atof(argv[++i]);
        else if (flag == "--seconds" && hasValue)
            o.seconds = std::atof(argv[++i]);
        else if (flag == "--rate" && hasValue)
            o.rateMBps = std::atof(argv[++i]);
        else if (flag == "--readers" && hasValue)
            o.readers = std::clamp(std::atoi(argv[++i]), 1, 90);
        else if (flag == "--sample-seconds" && hasValue)
            o.sampleSeconds = std::atof(argv[++i]);
        else if (flag == "--stuck-every" && hasValue)
            o.stuckEverySeconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "soak: unknown or incomplete option %s (see the file's opening comment)\n",
                         flag.c_str());
            return std::nullopt;
        }
    }
    if (o.seconds <= 0 || o.rateMBps <= 0 || o.stuckEverySeconds <= 0)
        return std::nullopt;
    if (o.sampleSeconds <= 0)
        o.sampleSeconds = o.seconds > 600 ? 60 : 10;
    return o;
}

// --- typed lines -----------------------------------------------------------------------------

// "typed <reader> <number> <check> <text>": the check ties the two numbers, the text shows the
// line arrived whole.
const char kTypedText[] = "the quick brown fox jumps over the lazy dog";

long long typedCheck(int reader, long long number)
{
    return (reader * 1000003LL + number * 7919LL) % 1000000007LL;
}

std::string typedLine(int reader, long long number)
{
    char line[128];
    std::snprintf(line, sizeof line, "typed %d %lld %lld %s\r\n", reader, number, typedCheck(reader, number),
                  kTypedText);
    return line;
}

// What the device received of the typed lines: per reader the next number it expects.
class TypedTally {
public:
    explicit TypedTally(int readers) : m_next(std::size_t(readers)) {}

    // One line as the device received it, its end removed.
    void take(const std::string &line)
    {
        int reader = -1;
        long long number = -1, check = -1;
        int textAt = 0;
        if (std::sscanf(line.c_str(), "typed %d %lld %lld %n", &reader, &number, &check, &textAt) != 3
            || reader < 0 || reader >= int(m_next.size()) || check != typedCheck(reader, number)
            || line.compare(std::size_t(textAt), std::string::npos, kTypedText) != 0) {
            if (m_malformed.fetch_add(1) < kMalformedKept) {
                const std::lock_guard<std::mutex> lock(m_keptMutex);
                m_kept.push_back(line);
            }
            return;
        }
        std::atomic<long long> &next = m_next[std::size_t(reader)];
        if (number == next.load())
            next.store(number + 1);
        else if (number > next.load()) {
            m_lost.fetch_add(number - next.load());
            next.store(number + 1);
        } else {
            m_outOfOrder.fetch_add(1);
        }
    }

    long long next(int reader) const { return m_next[std::size_t(reader)].load(); }
    long long lostInside() const { return m_lost.load(); }   // gaps, not counting a missing tail
    long long outOfOrder() const { return m_outOfOrder.load(); }
    long long malformed() const { return m_malformed.load(); }
    // The first few malformed lines, as they came.
    std::vector<std::string> malformedLines() const
    {
        const std::lock_guard<std::mutex> lock(m_keptMutex);
        return m_kept;
    }

private:
    static constexpr long long kMalformedKept = 3;
    std::vector<std::atomic<long long>> m_next;
    std::atomic<long long> m_lost{0};
    std::atomic<long long> m_outOfOrder{0};
    std::atomic<long long> m_malformed{0};
    mutable std::mutex m_keptMutex;
    std::vector<std::string> m_kept;
};

// --- the device ------------------------------------------------------------------------------

// The master end of a pseudo-terminal: writes records at a steady rate once started, and reads
// what the server sends it (the typed lines) all along, on a thread of its own.
class Device {
public:
    Device(const RecordFormat &format, double bytesPerSecond, int readers)
        : m_format(format), m_rate(bytesPerSecond), m_typed(readers) {}
    ~Device()
    {
        stop();
        for (int fd : {m_master, m_slave})
            if (fd >= 0)
                ::close(fd);
    }

    bool open()
    {
        if (!openRawPty(&m_master, &m_slave, &m_path))
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    const std::string &path() const { return m_path; }
    const TypedTally &typed() const { return m_typed; }

    void startWriting(std::int64_t startNs)
    {
        m_startNs.store(startNs);
        m_writing.store(true);
    }
    // Stops making records, writes what is made (for up to `ms`), and gives the number of whole
    // records the pty took.
    std::int64_t stopWriting(int ms)
    {
        m_writing.store(false);
        for (const std::int64_t giveUp = nowNs() + std::int64_t(ms) * 1000000; !m_idle.load() && nowNs() < giveUp;)
            sleepMs(5);
        return m_written.load() / std::int64_t(RecordFormat::kSize);
    }
    std::int64_t recordsWritten() const { return m_written.load() / std::int64_t(RecordFormat::kSize); }
    // How far behind its steady rate the device is now: the server not taking its output.
    double behindMs() const { return m_behindMs.load(); }
    // Terminal answers received, and how many of them came inside a typed line.
    long long answers() const { return m_answers.load(); }
    long long answersInsideLines() const { return m_answersInsideLines.load(); }

    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        MillisecondBeat beat;
        while (!m_stop.load()) {
            beat.wait();
            readTyped();
            if (m_writing.load())
                makeDueRecords();
            writePending();
            m_idle.store(!m_writing.load() && m_pending.empty());
        }
    }

    // Adds the records due by now, at most 64 KiB ahead of what the pty has taken.
    void makeDueRecords()
    {
        const std::int64_t now = nowNs();
        const auto due = std::int64_t(m_rate * secondsSince(m_startNs.load(), now)) / std::int64_t(RecordFormat::kSize);
        const std::int64_t behind = due - m_written.load() / std::int64_t(RecordFormat::kSize);
        m_behindMs.store(std::max<double>(0, double(behind) * RecordFormat::kSize / m_rate * 1000));
        constexpr std::size_t kMostPending = 64 * 1024;
        if (due <= m_made || m_pending.size() >= kMostPending)
            return;
        const std::size_t count = std::min<std::size_t>(std::size_t(due - m_made),
                                                        (kMostPending - m_pending.size()) / RecordFormat::kSize + 1);
        const std::size_t at = m_pending.size();
        m_pending.resize(at + count * RecordFormat::kSize);
        m_format.fill(m_pending.data() + at, std::uint64_t(m_made), count, now);
        m_made += std::int64_t(count);
    }

    void writePending()
    {
        while (!m_pending.empty()) {
            const ssize_t n = ::write(m_master, m_pending.data(), m_pending.size());
            if (n <= 0)
                return;   // the server is not reading now
            m_pending.erase(0, std::size_t(n));
            m_written.fetch_add(n);
        }
    }

    // Splits what the server sends into lines. The window's terminal also answers queries it finds
    // in the records' binary headers (ESC [ c, ESC Z, ...): those answers are set aside and counted.
    void readTyped()
    {
        char chunk[4096];
        for (ssize_t n; (n = ::read(m_master, chunk, sizeof chunk)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                if (skipAnswer(c))
                    continue;
                if (c != '\r' && c != '\n') {
                    m_line.push_back(c);
                    continue;
                }
                if (!m_line.empty())
                    m_typed.take(m_line);
                m_line.clear();
            }
        }
    }

    // True for a byte of a terminal's answer: ESC and one byte, or ESC [ up to a final byte.
    bool skipAnswer(char c)
    {
        switch (m_answer) {
        case Answer::None:
            if (c != '\x1b')
                return false;
            m_answers.fetch_add(1);
            if (!m_line.empty())
                m_answersInsideLines.fetch_add(1);
            m_answer = Answer::Escape;
            return true;
        case Answer::Escape:
            m_answer = c == '[' ? Answer::Sequence : Answer::None;
            return true;
        case Answer::Sequence:
            if (c >= 0x40 && c <= 0x7e)
                m_answer = Answer::None;
            return true;
        }
        return false;
    }

    const RecordFormat &m_format;
    const double m_rate;
    TypedTally m_typed;
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_idle{true};
    std::atomic<std::int64_t> m_startNs{0};
    std::atomic<std::int64_t> m_written{0};   // bytes the pty took
    std::atomic<double> m_behindMs{0};
    std::int64_t m_made = 0;                  // records made
    std::string m_pending;
    std::string m_line;
    enum class Answer { None, Escape, Sequence } m_answer = Answer::None;
    std::atomic<long long> m_answers{0};
    std::atomic<long long> m_answersInsideLines{0};
};

// --- readers ---------------------------------------------------------------------------------

// One reader's view of the records: unlike a check that stops at the first fault, it counts
// every record lost, out of order or corrupted, and finds its way back to whole records after
// damage.
class RecordTally {
public:
    explicit RecordTally(const RecordFormat &format) : m_format(format) {}

    void feed(const char *data, std::size_t size, std::int64_t arrivedNs, LatencyHistogram &latency)
    {
        m_bytes += std::int64_t(size);
        m_pending.insert(m_pending.end(), data, data + size);
        std::size_t at = 0;
        while (m_pending.size() - at >= RecordFormat::kSize) {
            const char *record = m_pending.data() + at;
            std::uint64_t seq = 0;
            std::memcpy(&seq, record, sizeof seq);
            std::int64_t writtenNs = 0;
            if (!m_format.matches(record, seq, &writtenNs)) {
                if (!m_outOfStep)
                    ++m_corrupted;
                m_outOfStep = true;
                ++at;   // a whole record may start at the next byte
                continue;
            }
            m_outOfStep = false;
            count(std::int64_t(seq));
            latency.add(arrivedNs - writtenNs);
            at += RecordFormat::kSize;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
        m_next.store(m_expected, std::memory_order_release);
    }

    // The record it waits for next: every one before it arrived or was counted lost.
    std::int64_t next() const { return m_next.load(std::memory_order_acquire); }
    std::int64_t bytes() const { return m_bytes; }
    std::int64_t lost() const { return m_lost; }
    std::int64_t outOfOrder() const { return m_outOfOrder; }
    std::int64_t corrupted() const { return m_corrupted; }

private:
    void count(std::int64_t seq)
    {
        if (seq == m_expected) {
            ++m_expected;
        } else if (seq > m_expected) {
            m_lost += seq - m_expected;
            m_expected = seq + 1;
        } else {
            ++m_outOfOrder;   // came after a later one, or again
        }
    }

    const RecordFormat &m_format;
    std::vector<char> m_pending;
    std::int64_t m_expected = 0;
    std::atomic<std::int64_t> m_next{0};
    std::int64_t m_bytes = 0;
    std::int64_t m_lost = 0;
    std::int64_t m_outOfOrder = 0;
    std::int64_t m_corrupted = 0;
    bool m_outOfStep = false;
};

struct Reader {
    Reader(const RecordFormat &format, int id, int fd) : id(id), fd(fd), tally(format) {}
    ~Reader()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int id;
    int fd;
    TelnetReceiver telnet;
    RecordTally tally;
    std::string outbox;                        // typed lines the socket has not taken yet
    long long typedNumber = 0;                 // the next line's number
    std::int64_t nextTypeNs = 0;
    std::atomic<long long> typedSent{0};       // lines wholly handed to the socket
    std::atomic<std::int64_t> lastArrivalNs{0};
    std::atomic<bool> ended{false};            // the server ended it
};

// What reaches a reader: telnet taken out, every record checked.
void readerReceived(Reader &r, char *data, std::size_t size, std::int64_t arrivedNs, LatencyHistogram &latency)
{
    r.tally.feed(data, r.telnet.decode(data, size), arrivedNs, latency);
    r.lastArrivalNs.store(arrivedNs, std::memory_order_release);
}

// Queues the reader's next line when due (while `typing`), and hands the socket what it takes of
// the queue.
void typeDueLine(Reader &r, bool typing)
{
    if (r.ended.load())
        return;
    const std::int64_t now = nowNs();
    if (typing && now >= r.nextTypeNs) {
        r.outbox += typedLine(r.id, r.typedNumber++);
        r.nextTypeNs = now + std::int64_t(kTypeEveryMs) * 1000000;
    }
    if (r.outbox.empty())
        return;
    const ssize_t n = ::send(r.fd, r.outbox.data(), r.outbox.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0)
        return;
    r.outbox.erase(0, std::size_t(n));
    // Lines before the first one still (partly) queued have gone out whole.
    r.typedSent.store(r.typedNumber - std::count(r.outbox.begin(), r.outbox.end(), '\n'));
}

// --- the client that joins and leaves --------------------------------------------------------

// Every second: joins through the hand-off, waits for the device's data, stays a moment, leaves.
class Joiner {
public:
    explicit Joiner(std::uint16_t sharePort) : m_port(sharePort), m_thread([this] { run(); }) {}
    ~Joiner() { stop(); }

    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    int attempts() const { return m_attempts.load(); }
    int failed() const { return m_failed.load(); }
    double slowestJoinMs() const { return m_slowestMs.load(); }

private:
    void run()
    {
        for (std::int64_t next = nowNs(); !m_stop.load();) {
            next = std::max(next + 1000000000, nowNs());   // a slow join is not made up for with a burst
            const bool joined = joinOnce();
            ++m_attempts;
            if (!joined)
                ++m_failed;
            while (!m_stop.load() && nowNs() < next)
                sleepMs(10);
        }
    }

    // Whether a session came and brought a record's worth of the device's data within kJoinMs.
    bool joinOnce()
    {
        const std::int64_t began = nowNs();
        const std::int64_t giveUp = began + std::int64_t(kJoinMs) * 1000000;
        const int fd = handOff(m_port, kJoinMs);
        if (fd < 0)
            return false;
        TelnetReceiver telnet;
        std::size_t data = 0;
        char chunk[16384];
        while (data < RecordFormat::kSize && nowNs() < giveUp
               && waitReadable(fd, int(std::max<std::int64_t>(1, (giveUp - nowNs()) / 1000000)))) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            data += telnet.decode(chunk, std::size_t(n));
        }
        const bool joined = data >= RecordFormat::kSize;
        if (joined) {
            m_slowestMs.store(std::max(m_slowestMs.load(), double(nowNs() - began) / 1e6));
            const std::int64_t leaveAt = nowNs() + std::int64_t(kJoinStayMs) * 1000000;
            while (nowNs() < leaveAt && waitReadable(fd, 20))
                if (::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0)
                    break;
        }
        ::close(fd);
        return joined;
    }

    const std::uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_attempts{0};
    std::atomic<int> m_failed{0};
    std::atomic<double> m_slowestMs{0};
    std::thread m_thread;
};

// --- the stuck clients -----------------------------------------------------------------------

// What became of a client that joined and never read, and what the readers and the device went
// through while it lived.
struct StuckFigures {
    double startedAt = 0;           // seconds into the run
    bool joined = false;
    double endedAfter = -1;         // seconds from its join to its end; -1 when never ended
    double worstReaderPauseMs = 0;
    double worstDeviceBehindMs = 0;
};

// Such a client, on a thread of its own: joins, never reads, and waits for the server to end it.
// The monitor fills in the pauses while it is live.
struct StuckClient {
    StuckFigures figures;
    std::thread thread;
    std::atomic<bool> live{false};
    std::atomic<bool> done{false};   // its figures are final

    void start(std::uint16_t sharePort, double at)
    {
        figures.startedAt = at;
        thread = std::thread([this, sharePort] {
            const int fd = handOff(sharePort, kSetUpMs);
            figures.joined = fd >= 0;
            if (figures.joined) {
                const std::int64_t joinedNs = nowNs();
                live.store(true);
                // Its receive queue fills and stays full; only the end of the connection counts.
                pollfd p{fd, POLLRDHUP, 0};
                if (::poll(&p, 1, kStuckGiveUpS * 1000) > 0)
                    figures.endedAfter = double(nowNs() - joinedNs) / 1e9;
                live.store(false);
                ::close(fd);
            }
            done.store(true);
        });
    }
    bool ended() const { return done.load() && figures.endedAfter >= 0; }
    ~StuckClient()
    {
        if (thread.joinable())
            thread.join();
    }
};

// --- the server process ----------------------------------------------------------------------

struct Server {
    Child child;
    std::string settingsHome;
    std::uint16_t port = 0;
    ~Server()
    {
        child.stop();
        if (!settingsHome.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(settingsHome, ignored);
        }
    }
};

std::string selfPath;

int sessionLimit(const Options &options)
{
    return options.readers + 2 + kSpareSessions;
}

// Starts the server on the device; its log is copied to `logFd`. False when it did not start.
bool startServer(Server &server, const Options &options, const std::string &devicePath, int logFd)
{
    if (!options.window) {
        server.port = startHeadless(server.child, server.settingsHome, SourceKind::Pty, devicePath,
                                    sessionLimit(options), false, kSetUpMs, logFd);
        return server.port != 0;
    }
    if (!server.child.start({selfPath, "--window-child", devicePath, std::to_string(sessionLimit(options))}, true, true))
        return false;
    for (;;) {
        const std::string line = server.child.readLine(kSetUpMs);
        if (line.empty())
            return false;
        if (line.rfind("READY ", 0) == 0) {
            server.port = std::uint16_t(std::atoi(line.c_str() + 6));
            break;
        }
        if (::write(logFd, (line + "\n").data(), line.size() + 1) < 0) {
            // the log copy is for reading afterwards, not for the run
        }
    }
    server.child.drainOutput(logFd);
    return server.port != 0;
}

// --- the server's memory and descriptors -----------------------------------------------------

struct Sample {
    double atSeconds = 0;
    double rssMB = 0;
    int descriptors = 0;
    std::string note;
};

Sample sampleProcess(pid_t pid, double atSeconds, std::string note = {})
{
    Sample s;
    s.atSeconds = atSeconds;
    s.note = std::move(note);
    const std::string proc = "/proc/" + std::to_string(pid);
    if (FILE *status = std::fopen((proc + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                s.rssMB = double(std::atoll(line + 6)) * 1024 / 1e6;
        std::fclose(status);
    }
    if (DIR *fds = ::opendir((proc + "/fd").c_str())) {
        while (const dirent *entry = ::readdir(fds))
            if (entry->d_name[0] != '.')
                ++s.descriptors;
        ::closedir(fds);
    }
    return s;
}

// --- the run ---------------------------------------------------------------------------------

struct Results {
    double seconds = 0;
    std::int64_t records = 0;          // the device wrote
    std::int64_t linesLost = 0;
    std::int64_t linesOutOfOrder = 0;
    std::int64_t linesCorrupted = 0;
    int readersCut = 0;
    int joins = 0;
    int joinsFailed = 0;
    double slowestJoinMs = 0;
    long long typedSent = 0;
    long long typedLost = 0;
    long long typedOutOfOrder = 0;
    long long typedMalformed = 0;
    std::vector<std::string> malformedLines;
    long long terminalAnswers = 0;
    long long answersInsideLines = 0;
    std::vector<StuckFigures> stuck;
    double worstReaderPauseMs = 0;     // outside the drain at the end
    double worstDeviceBehindMs = 0;
    std::vector<double> readerMBps;
    LatencyHistogram latency;
    double serverCpuSeconds = 0;
    std::vector<Sample> samples;

    int stuckEnded() const
    {
        return int(std::count_if(stuck.begin(), stuck.end(), [](const StuckFigures &s) { return s.endedAfter >= 0; }));
    }
    bool heldBack() const
    {
        return std::any_of(stuck.begin(), stuck.end(), [](const StuckFigures &s) { return s.worstReaderPauseMs > kHeldBackMs; });
    }
    bool clean() const
    {
        return linesLost == 0 && linesOutOfOrder == 0 && linesCorrupted == 0 && readersCut == 0 && joinsFailed == 0
               && typedLost == 0 && typedOutOfOrder == 0 && typedMalformed == 0 && stuckEnded() == int(stuck.size());
    }
};

// Joins the readers through the hand-off; each types its line 0 at once, which tells the device
// it is there.
bool joinReaders(const RecordFormat &format, std::uint16_t port, int count,
                 std::vector<std::unique_ptr<Reader>> &readers)
{
    for (int i = 0; i < count; ++i) {
        const int fd = handOff(port, kSetUpMs);
        if (fd < 0) {
            std::printf("reader %d got no session\n", i);
            return false;
        }
        readers.push_back(std::make_unique<Reader>(format, i, fd));
    }
    return true;
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    const std::int64_t giveUp = nowNs() + std::int64_t(ms) * 1000000;
    while (!done()) {
        if (nowNs() > giveUp)
            return false;
        sleepMs(10);
    }
    return true;
}

// How long since the quietest reader last had data.
double longestReaderSilenceMs(const std::vector<std::unique_ptr<Reader>> &readers, std::int64_t now)
{
    double worst = 0;
    for (const auto &r : readers)
        if (!r->ended.load())
            worst = std::max(worst, double(now - r->lastArrivalNs.load()) / 1e6);
    return worst;
}

void printProgress(const Sample &s, const Device &device, const Joiner &joiner, int stuckStarted, int stuckEnded)
{
    std::printf("  %6.0f s  RSS %7.1f MB  descriptors %4d  records %lld  joins %d (failed %d)  stuck ended %d of %d\n",
                s.atSeconds, s.rssMB, s.descriptors, static_cast<long long>(device.recordsWritten()), joiner.attempts(),
                joiner.failed(), stuckEnded, stuckStarted);
}

using Readers = std::vector<std::unique_ptr<Reader>>;
using StuckClients = std::vector<std::unique_ptr<StuckClient>>;

// The load itself, for the length of the run: stuck clients on schedule, the readers' pauses and
// the device's lag watched, the server sampled, progress printed at each sample.
void runLoad(const Options &options, const Server &server, const Device &device, const Readers &readers,
             const Joiner &joiner, StuckClients &stuck, std::int64_t startNs, Results &results)
{
    double nextStuckAt = kStuckFirstS;
    double nextSampleAt = 0;
    for (std::int64_t now = startNs; secondsSince(startNs, now) < options.seconds; now = nowNs()) {
        const double at = secondsSince(startNs, now);
        if (at >= nextStuckAt && nextStuckAt + kStuckRoomS <= options.seconds) {
            stuck.push_back(std::make_unique<StuckClient>());
            stuck.back()->start(server.port, at);
            nextStuckAt += options.stuckEverySeconds;
        }
        const double silence = longestReaderSilenceMs(readers, now);
        const double behind = device.behindMs();
        results.worstReaderPauseMs = std::max(results.worstReaderPauseMs, silence);
        results.worstDeviceBehindMs = std::max(results.worstDeviceBehindMs, behind);
        for (auto &s : stuck)
            if (s->live.load()) {
                s->figures.worstReaderPauseMs = std::max(s->figures.worstReaderPauseMs, silence);
                s->figures.worstDeviceBehindMs = std::max(s->figures.worstDeviceBehindMs, behind);
            }
        if (at >= nextSampleAt) {
            results.samples.push_back(sampleProcess(server.child.pid(), at));
            const int ended = int(std::count_if(stuck.begin(), stuck.end(), [](const auto &s) { return s->ended(); }));
            printProgress(results.samples.back(), device, joiner, int(stuck.size()), ended);
            nextSampleAt += options.sampleSeconds;
        }
        sleepMs(kMonitorMs);
    }
}

// Waits for what is in flight once the load stops: the last records at every reader, the last
// typed lines at the device, the stuck clients' end.
void drainInFlight(const Device &device, const Readers &readers, const StuckClients &stuck, std::int64_t records)
{
    waitUntil([&] { return std::all_of(readers.begin(), readers.end(), [&](const auto &r) {
                  return r->tally.next() >= records || r->ended.load(); }); }, kDrainMs);
    waitUntil([&] { return std::all_of(readers.begin(), readers.end(), [&](const auto &r) {
                  return r->ended.load() || device.typed().next(r->id) >= r->typedSent.load(); }); }, kDrainMs);
    waitUntil([&] { return std::all_of(stuck.begin(), stuck.end(), [](const auto &s) { return s->done.load(); }); },
              kStuckGiveUpS * 1000);
}

// What the readers and the device counted, into the results.
void countLines(const Device &device, const Readers &readers, std::int64_t startNs, Results &results)
{
    for (const auto &r : readers) {
        const RecordTally &t = r->tally;
        results.linesLost += t.lost() + std::max<std::int64_t>(0, results.records - t.next());
        results.linesOutOfOrder += t.outOfOrder();
        results.linesCorrupted += t.corrupted();
        results.readersCut += r->ended.load() ? 1 : 0;
        results.readerMBps.push_back(double(t.bytes()) / 1e6
                                     / std::max(1e-9, secondsSince(startNs, r->lastArrivalNs.load())));
        results.typedSent += r->typedSent.load();
        results.typedLost += std::max(0LL, r->typedSent.load() - device.typed().next(r->id));
    }
    results.typedLost += device.typed().lostInside();
    results.typedOutOfOrder = device.typed().outOfOrder();
    results.typedMalformed = device.typed().malformed();
    results.malformedLines = device.typed().malformedLines();
    results.terminalAnswers = device.answers();
    results.answersInsideLines = device.answersInsideLines();
}

// The whole soak: device, server, readers, load, drain, figures; false when it could not be set up.
bool soak(const Options &options, Results &results)
{
    const RecordFormat format;
    Device device(format, options.rateMBps * 1e6, options.readers);
    if (!device.open()) {
        std::printf("no pseudo-terminal\n");
        return false;
    }
    char logPath[] = "/tmp/soak_server_log_XXXXXX";
    const int logFd = ::mkstemp(logPath);
    Server server;
    if (!startServer(server, options, device.path(), logFd)) {
        std::printf("the server did not start (its log: %s)\n", logPath);
        return false;
    }
    std::printf("server: %s, pid %d, share port %u, device %s, log %s\n",
                options.window ? "the main window, shown offscreen" : "varnex --serve", int(server.child.pid()),
                unsigned(server.port), device.path().c_str(), logPath);

    results.samples.push_back(sampleProcess(server.child.pid(), 0, "before any client"));
    Readers readers;
    if (!joinReaders(format, server.port, options.readers, readers))
        return false;
    // Read on two threads (the machine's cores); each thread also types its readers' lines when due.
    std::atomic<bool> typing{true};
    ReaderThreads<Reader> readerThreads(readers, 2, readerReceived, [&typing](const std::vector<Reader *> &mine) {
        for (Reader *r : mine)
            typeDueLine(*r, typing.load());
    });
    if (!waitUntil([&] { return std::all_of(readers.begin(), readers.end(), [&](const auto &r) {
                       return device.typed().next(r->id) >= 1; }); }, kSetUpMs)) {
        std::printf("not every reader's first line reached the device\n");
        return false;
    }

    const std::int64_t startNs = nowNs();
    const double cpuBefore = server.child.cpuSeconds();
    device.startWriting(startNs);
    for (auto &r : readers)
        r->lastArrivalNs.store(startNs);
    Joiner joiner(server.port);
    StuckClients stuck;
    std::printf("running %.0f s at %.1f MB/s to %d readers (progress at each sample):\n", options.seconds,
                options.rateMBps, options.readers);
    runLoad(options, server, device, readers, joiner, stuck, startNs, results);

    // The end: no more joins, records or typed lines; then everything in flight must arrive.
    joiner.stop();
    results.records = device.stopWriting(kDrainMs);
    results.seconds = secondsSince(startNs, nowNs());
    typing.store(false);
    drainInFlight(device, readers, stuck, results.records);
    results.serverCpuSeconds = server.child.cpuSeconds() - cpuBefore;
    results.samples.push_back(sampleProcess(server.child.pid(), secondsSince(startNs, nowNs()), "end, clients connected"));
    readerThreads.stop();

    results.joins = joiner.attempts();
    results.joinsFailed = joiner.failed();
    results.slowestJoinMs = joiner.slowestJoinMs();
    countLines(device, readers, startNs, results);
    results.latency = readerThreads.latency();

    // With every client gone, what the server keeps should be what it had before they came.
    const double lastAt = secondsSince(startNs, nowNs());
    readers.clear();
    for (auto &s : stuck)
        if (s->thread.joinable())
            s->thread.join();
    sleepMs(2000);
    results.samples.push_back(sampleProcess(server.child.pid(), lastAt + 2, "every client gone"));
    for (const auto &s : stuck)
        results.stuck.push_back(s->figures);
    device.stop();
    return true;
}

// --- the summary -----------------------------------------------------------------------------

void printSummary(const Options &options, const Results &r)
{
    std::printf("\nSUMMARY (%s, %.0f s, device %.1f MB/s, %d readers)\n", options.window ? "window" : "serve",
                r.seconds, options.rateMBps, options.readers);
    std::printf("  records written        %lld (%.1f MB)\n", static_cast<long long>(r.records),
                double(r.records) * RecordFormat::kSize / 1e6);
    std::printf("  lines lost             %lld\n", static_cast<long long>(r.linesLost));
    std::printf("  lines out of order     %lld\n", static_cast<long long>(r.linesOutOfOrder));
    std::printf("  lines corrupted        %lld\n", static_cast<long long>(r.linesCorrupted));
    std::printf("  readers cut            %d of %d\n", r.readersCut, options.readers);
    std::printf("  joins failed           %d of %d (slowest join %.0f ms)\n", r.joinsFailed, r.joins, r.slowestJoinMs);
    std::printf("  typed lines lost       %lld of %lld (out of order %lld, malformed %lld)\n", r.typedLost, r.typedSent,
                r.typedOutOfOrder, r.typedMalformed);
    for (const std::string &line : r.malformedLines) {
        std::printf("    malformed:");
        for (const unsigned char c : line)
            std::printf(c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        std::printf("\n");
    }
    if (r.terminalAnswers > 0)
        std::printf("  terminal answers       %lld reached the device, %lld of them inside a typed line\n",
                    r.terminalAnswers, r.answersInsideLines);
    std::printf("  stuck ended            %d of %zu:", r.stuckEnded(), r.stuck.size());
    for (const StuckFigures &s : r.stuck) {
        if (!s.joined)
            std::printf(" [at %.0f s: no session]", s.startedAt);
        else if (s.endedAfter < 0)
            std::printf(" [at %.0f s: not ended in %d s]", s.startedAt, kStuckGiveUpS);
        else
            std::printf(" %.1f s", s.endedAfter);
    }
    std::printf("\n");
    for (const StuckFigures &s : r.stuck)
        std::printf("    stuck client at %4.0f s: readers' longest pause while it lived %.0f ms, device behind by at"
                    " most %.0f ms%s\n",
                    s.startedAt, s.worstReaderPauseMs, s.worstDeviceBehindMs,
                    s.worstReaderPauseMs > kHeldBackMs ? "  (HELD BACK)" : "");
    std::printf("  readers held back      %s (a pause over %d ms while a stuck client lived)\n",
                r.heldBack() ? "YES" : "no", kHeldBackMs);
    std::printf("  readers' longest pause %.0f ms; device behind its rate by at most %.0f ms\n", r.worstReaderPauseMs,
                r.worstDeviceBehindMs);
    if (!r.readerMBps.empty()) {
        double sum = 0;
        for (double v : r.readerMBps)
            sum += v;
        std::printf("  throughput per reader  min %.3f  mean %.3f  max %.3f MB/s (all:",
                    *std::min_element(r.readerMBps.begin(), r.readerMBps.end()), sum / double(r.readerMBps.size()),
                    *std::max_element(r.readerMBps.begin(), r.readerMBps.end()));
        for (double v : r.readerMBps)
            std::printf(" %.2f", v);
        std::printf(")\n");
    }
    std::printf("  record delay           p50 %.3f ms  p99 %.3f ms  worst %.1f ms\n", r.latency.percentileMs(0.5),
                r.latency.percentileMs(0.99), r.latency.worstMs());
    std::printf("  server CPU             %.1f s (%.0f%% of one core)\n", r.serverCpuSeconds,
                100 * r.serverCpuSeconds / std::max(1.0, r.seconds));
    if (!r.samples.empty()) {
        const auto maxRss = std::max_element(r.samples.begin(), r.samples.end(),
                                             [](const Sample &a, const Sample &b) { return a.rssMB < b.rssMB; });
        const auto maxFds = std::max_element(r.samples.begin(), r.samples.end(),
                                             [](const Sample &a, const Sample &b) { return a.descriptors < b.descriptors; });
        std::printf("  server RSS             first %.1f MB  last %.1f MB  max %.1f MB (at %.0f s)\n",
                    r.samples.front().rssMB, r.samples.back().rssMB, maxRss->rssMB, maxRss->atSeconds);
        std::printf("  server descriptors     first %d  last %d  max %d (at %.0f s)\n", r.samples.front().descriptors,
                    r.samples.back().descriptors, maxFds->descriptors, maxFds->atSeconds);
        std::printf("  over time (s: RSS MB / descriptors):\n");
        for (const Sample &s : r.samples)
            std::printf("    %6.0f  %7.1f  %4d%s%s\n", s.atSeconds, s.rssMB, s.descriptors, s.note.empty() ? "" : "  ",
                        s.note.c_str());
    }
    std::printf("RESULT %s lost=%lld out_of_order=%lld corrupted=%lld cut=%d joins_failed=%d typed_lost=%lld"
                " stuck_ended=%d/%zu held_back=%d rss_first_mb=%.1f rss_last_mb=%.1f fds_first=%d fds_last=%d\n",
                r.clean() ? "clean" : "FAULTS", static_cast<long long>(r.linesLost),
                static_cast<long long>(r.linesOutOfOrder), static_cast<long long>(r.linesCorrupted), r.readersCut,
                r.joinsFailed, r.typedLost, r.stuckEnded(), r.stuck.size(), int(r.heldBack()),
                r.samples.empty() ? 0 : r.samples.front().rssMB, r.samples.empty() ? 0 : r.samples.back().rssMB,
                r.samples.empty() ? 0 : r.samples.front().descriptors, r.samples.empty() ? 0 : r.samples.back().descriptors);
}

} // namespace

int main(int argc, char **argv)
{
    // The window as a server: this same program, started again by the soak.
    if (argc >= 4 && std::strcmp(argv[1], "--window-child") == 0) {
        const OwnServer server{true, true, SourceKind::Pty, argv[2], std::atoi(argv[3]), false};
        return runOwnServer(argc, argv, server);
    }
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "soak: see the file's opening comment for the options\n");
        return 2;
    }
    selfPath = prepareOwnProcess(argv[0]);
    const RuntimeFolder runtime("soak");

    Results results;
    const bool ran = soak(*options, results);
    if (ran)
        printSummary(*options, results);
    if (!ran)
        return 2;
    return results.clean() ? 0 : 1;
}

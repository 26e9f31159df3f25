// bench_fanout: how fast, how promptly and how faithfully a shared source's output reaches many
// clients, measured side by side with a general serial-to-network server (ser2net) and with a
// minimal epoll fan-out that has no telnet layer, in one run, case by case.
//
// Every server runs as a child process, so that its CPU time and memory (/proc/<pid>) are its
// own. This process plays the source and every client, all on 127.0.0.1:
// - the pty source: the master end of a pseudo-terminal whose slave end the server opens (this
//   program shares it in serial-port server mode as COM3); the device writes as fast as the pty
//   takes it.
// - the telnet-host source (this program only, in telnet server mode): a host that accepts the
//   program's telnet link and writes as fast as TCP takes it, 0xFF doubled and a lone CR sent
//   as CR NUL.
// The source writes 64-byte sequence-numbered records stamped with their write time (a binary
// header), each with a payload the sequence number decides, of one of three contents, each case
// run once per content:
// - text: console text, a 0xFF and a lone CR in every line;
// - random: what a console at the wrong baud rate or a device dumping binary sends: any byte,
//   with escape sequences, ENQ and the terminal's queries (ESC[c, ESC[6n, ESC Z) dropped in; the
//   server's terminal acts on them and answers the device, which reads and counts the answers;
// - redraw: a full-screen program redrawing: cursor addressing, colours, erased lines and
//   screens, a scroll region scrolled and reset.
// Clients are plain sockets with no flow window of their own: they read as fast as they can and
// check every record in order (telnet decoded where the server speaks telnet), so a lost,
// doubled, reordered or altered byte is caught, and the stamp gives the source-to-client delay
// on the same clock. Clients of this program follow the hand-off (share
// port, digits up to the marker, close, session port); the others connect straight. Each says
// one byte once connected; the case starts when the source has them all.
//
// Cases, each against a fresh server, the servers interleaved within each case:
// - flood to N = 1, 20 and 100 clients, ended at --mb megabytes or --seconds: aggregate MB/s
//   delivered, clients cut, every byte in order, server CPU seconds per GB delivered, server
//   peak RSS; then this program's rate against the others', only where both runs had every
//   client get every byte in order (else "none" and which side was not);
// - 1 MB/s paced for 2 s (--paced-seconds) to 100 clients: delay p50/p99/worst from source
//   write to client read;
// - 99 clients that connect and never read plus one reader while the source floods (this program
//   only): server peak RSS, how many of the 99 the server ended, whether the reader kept its
//   stream and at what rate.
// The servers: "window" is this program's whole main window, shown offscreen, sharing with its
// buttons; "engine" is the sharing engine alone, with no window; "headless" is the program itself
// started as `varnex --serve` (no window, its log on standard error, ended by SIGTERM), as a
// service manager runs it; "ser2net" is ser2net 4 on the
// same pty (raw TCP, 101 connections, 64 KiB buffers, no character delay, 2 threads), installed
// with apt-get when missing; "epoll" is a minimal fan-out (fanout_servers.cpp): it reads the pty
// in blocks and sends every block to every client before it reads again.
//
// bench_fanout [--threads 1|2] [--seconds S] [--mb M] [--paced-seconds S] [--clients 1,20,100]
//              [--servers LIST] [--sources pty,telnet] [--content text,random,redraw] [--no-paced]
//              [--no-stuck] [--hidden] [--replay-screen]
//   --threads    client sockets are read on this many threads (default 2, the machine's cores)
//   --seconds    a flood ends after this long (default 3) ...
//   --mb         ... or once the source has written this many MB (default 1000)
//   --paced-seconds   how long the 1 MB/s latency case runs (default 2; longer gives a steadier p99)
//   --clients    the client counts of the flood cases
//   --servers    any of window,engine,headless,ser2net,epoll (default all five)
//   --sources    pty, telnet or both (default both; telnet applies to this program only)
//   --content    any of text,random,redraw (default all three, each a run of every case;
//                `--content text` is the run this benchmark made before there was a choice)
//   --no-paced, --no-stuck   leave out the latency or the stuck-client cases
//   --hidden     the window is kept hidden (what painting the terminal costs the fan-out)
//   --replay-screen   this program keeps the screen model that repaints it for a late joiner
// The last line is "RESULT ...". MB means 10^6 bytes, GB 10^9.
#include "fanout_harness.h"
#include "fanout_servers.h"
#include "fanout_wire.h"
#include "reader_threads.h"

#include "core/vt/repaint.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace fanout;

namespace {

constexpr int kMaxReaders = 100;
constexpr int kMaxSessions = 101;        // a margin over the largest case
constexpr int kStuckClients = 99;
constexpr int kSetUpMs = 10000;
constexpr int kDrainMs = 20000;          // for the last bytes to reach every client
constexpr std::int64_t kPacedRate = 1000000;
constexpr int kStuckFloodMs = 5000;      // long enough for the server to give up on the 99
constexpr std::size_t kBlockRecords = 1024;   // 64 KiB written at a time

double seconds(std::int64_t ns)
{
    return double(ns) / 1e9;
}

double megabytes(std::int64_t bytes)
{
    return double(bytes) / 1e6;
}

// --- options ---------------------------------------------------------------------------------

struct Options {
    int threads = 2;
    double floodSeconds = 3;
    double floodMB = 1000;
    double pacedSeconds = 2;
    std::vector<int> counts{1, 20, 100};
    std::vector<std::string> servers{"window", "engine", "headless", "ser2net", "epoll"};
    std::vector<std::string> sources{"pty", "telnet"};
    std::vector<Content> contents{Content::Text, Content::Random, Content::Redraw};
    bool paced = true;
    bool stuck = true;
    bool windowShown = true;
    bool replayScreen = false;

    bool has(const std::vector<std::string> &list, const std::string &name) const
    {
        return std::find(list.begin(), list.end(), name) != list.end();
    }
};

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

std::optional<Options> parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--threads" && hasValue)
            o.threads = std::clamp(std::atoi(argv[++i]), 1, 2);
        else if (flag == "--seconds" && hasValue)
            o.floodSeconds = std::atof(argv[++i]);
        else if (flag == "--mb" && hasValue)
            o.floodMB = std::atof(argv[++i]);
        else if (flag == "--paced-seconds" && hasValue)
            o.pacedSeconds = std::max(0.1, std::atof(argv[++i]));
        else if (flag == "--clients" && hasValue) {
            o.counts.clear();
            for (const std::string &n : splitList(argv[++i]))
                o.counts.push_back(std::clamp(std::atoi(n.c_str()), 1, kMaxReaders));
        } else if (flag == "--servers" && hasValue)
            o.servers = splitList(argv[++i]);
        else if (flag == "--sources" && hasValue)
            o.sources = splitList(argv[++i]);
        else if (flag == "--content" && hasValue) {
            o.contents.clear();
            for (const std::string &name : splitList(argv[++i])) {
                const std::optional<Content> content = contentNamed(name);
                if (!content) {
                    std::fprintf(stderr, "bench_fanout: no content called %s (text, random, redraw)\n", name.c_str());
                    return std::nullopt;
                }
                o.contents.push_back(*content);
            }
        }
        else if (flag == "--no-paced")
            o.paced = false;
        else if (flag == "--no-stuck")
            o.stuck = false;
        else if (flag == "--hidden")
            o.windowShown = false;
        else if (flag == "--replay-screen")
            o.replayScreen = true;
        else {
            std::fprintf(stderr, "bench_fanout: unknown or incomplete option %s (see the file's opening comment)\n",
                         flag.c_str());
            return std::nullopt;
        }
    }
    return o;
}

// Samples a child's resident memory every 10 ms while it lives.
class RssSampler {
public:
    explicit RssSampler(const Child &child) : m_thread([this, &child] {
        while (!m_stop.load()) {
            m_peak.store(std::max(m_peak.load(), child.rss()));
            sleepMs(10);
        }
    })
    {
    }
    ~RssSampler()
    {
        m_stop.store(true);
        m_thread.join();
    }
    std::int64_t peak() const { return m_peak.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_peak{0};
    std::thread m_thread;
};

// --- the source ------------------------------------------------------------------------------

// The pty device or the telnet host: writes records to the server, takes what clients send.
class Source {
public:
    explicit Source(const RecordFormat &format) : m_format(format)
    {
        m_block.resize(kBlockRecords * RecordFormat::kSize);
        m_format.fill(m_block.data(), 0, kBlockRecords, 0);
    }
    ~Source()
    {
        for (int fd : {m_fd, m_slave, m_listener})
            if (fd >= 0)
                ::close(fd);
    }

    bool openPty()
    {
        if (!openRawPty(&m_fd, &m_slave, &m_target))
            return false;
        m_telnet = false;
        return true;
    }

    // Listens for the telnet link; acceptLink() takes it once the server has started.
    bool openHost()
    {
        std::uint16_t port = 0;
        m_listener = listenLocal(&port);
        m_target = std::to_string(port);
        m_telnet = true;
        return m_listener >= 0;
    }

    bool acceptLink()
    {
        if (!waitReadable(m_listener, kSetUpMs))
            return false;
        m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
        // Each paced write goes out at once, as from a host that echoes a keystroke.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return m_fd >= 0;
    }

    // The pty's path, or the host's port.
    const std::string &target() const { return m_target; }

    // What the device has been sent so far: the clients' greetings, then the terminal's answers.
    std::int64_t received()
    {
        takeInput();
        return m_received;
    }

    // Waits until clients have sent `count` bytes in all.
    bool waitForHellos(std::int64_t count)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSetUpMs);
        while (m_received < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            if (waitReadable(m_fd, int(left)))
                takeInput();
        }
        return true;
    }

    // Writes records as fast as the server takes them, until `limit` bytes or `ms`; a block
    // begun is finished. Returns the data bytes written (all whole records), or -1 if the last
    // block could not be finished.
    std::int64_t flood(std::int64_t limit, int ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        const Clock::time_point giveUp = end + std::chrono::milliseconds(kDrainMs);
        std::int64_t written = 0;
        std::uint64_t seq = m_nextSeq;
        while (true) {
            if (m_wireSent == m_wire.size()) {
                takeInput();
                const auto now = Clock::now();
                if (now >= end || written + std::int64_t(m_block.size()) > limit)
                    break;
                m_format.restamp(m_block.data(), seq, kBlockRecords, nowNs());
                seq += kBlockRecords;
                written += std::int64_t(m_block.size());
                setWire(m_block.data(), m_block.size());
            }
            if (!writeSome(giveUp))
                return -1;
        }
        m_nextSeq = seq;
        return written;
    }

    // Writes `rate` bytes a second for `ms`, each record stamped as it goes out, every
    // millisecond what is due. Returns the data bytes written, or -1.
    std::int64_t paced(std::int64_t rate, int ms)
    {
        const std::int64_t total = rate * ms / 1000 / std::int64_t(RecordFormat::kSize);
        const std::int64_t start = nowNs();
        std::int64_t sent = 0;
        std::vector<char> records;
        MillisecondBeat beat;
        while (sent < total) {
            beat.wait();
            const std::int64_t now = nowNs();
            const std::int64_t due = std::min(total, rate * (now - start) / 1000000000 / std::int64_t(RecordFormat::kSize));
            takeInput();
            if (due <= sent)
                continue;
            records.resize(std::size_t(due - sent) * RecordFormat::kSize);
            m_format.fill(records.data(), m_nextSeq + std::uint64_t(sent), std::size_t(due - sent), now);
            setWire(records.data(), records.size());
            if (!writeSome(Clock::now() + std::chrono::milliseconds(kDrainMs), true))
                return -1;
            sent = due;
        }
        m_nextSeq += std::uint64_t(sent);
        return sent * std::int64_t(RecordFormat::kSize);
    }

private:
    void setWire(const char *data, std::size_t size)
    {
        m_wire.clear();
        if (m_telnet)
            telnetEncode(data, size, m_wire);
        else
            m_wire.assign(data, size);
        m_wireSent = 0;
    }

    // Writes what the server takes of the current wire bytes; with `all`, until none is left.
    bool writeSome(Clock::time_point giveUp, bool all = false)
    {
        do {
            const ssize_t n = ::write(m_fd, m_wire.data() + m_wireSent, m_wire.size() - m_wireSent);
            if (n > 0) {
                m_wireSent += std::size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{m_fd, POLLOUT | POLLIN, 0};
            ::poll(&p, 1, 50);
            if (p.revents & POLLIN)
                takeInput();
            if (Clock::now() > giveUp)
                return false;
        } while (all && m_wireSent < m_wire.size());
        return true;
    }

    // Reads all that waits, so that answers to the terminal's queries never fill the device's
    // input and hold the server up.
    void takeInput()
    {
        char chunk[4096];
        for (ssize_t n; (n = ::read(m_fd, chunk, sizeof chunk)) > 0;)
            m_received += n;
    }

    const RecordFormat &m_format;
    int m_fd = -1;
    int m_slave = -1;
    int m_listener = -1;
    bool m_telnet = false;
    std::string m_target;
    std::int64_t m_received = 0;
    std::uint64_t m_nextSeq = 0;
    std::vector<char> m_block;
    std::string m_wire;
    std::size_t m_wireSent = 0;
};

// --- clients ---------------------------------------------------------------------------------

struct Client {
    Client(const RecordFormat &format, int fd, bool telnet, std::string opening)
        : fd(fd), telnet(telnet), check(format, std::move(opening)) {}
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    bool telnet;
    TelnetReceiver receiver;
    StreamCheck check;
    std::atomic<std::int64_t> bytes{0};
    std::atomic<bool> ended{false};   // the connection ended under it
    std::atomic<std::int64_t> lastArrivalNs{0};
    std::int64_t worstGapNs = 0;      // longest time between two reads that brought data
};

// What reaches a client: telnet taken out where the server speaks it, the stream checked (its
// delays counted into `latency` when given), the longest pause between two arrivals kept.
void clientReceived(Client &client, char *data, std::size_t size, std::int64_t arrivedNs, LatencyHistogram *latency)
{
    const std::size_t decoded = client.telnet ? client.receiver.decode(data, size) : size;
    client.check.feed(data, decoded, arrivedNs, latency);
    const std::int64_t previous = client.lastArrivalNs.load(std::memory_order_relaxed);
    if (previous > 0)
        client.worstGapNs = std::max(client.worstGapNs, arrivedNs - previous);
    client.bytes.store(client.check.bytes(), std::memory_order_release);
    client.lastArrivalNs.store(arrivedNs, std::memory_order_release);
}

// --- servers ---------------------------------------------------------------------------------

struct ServerKind {
    std::string name;           // window, engine, ser2net, epoll
    bool handOff = false;       // clients come through the hand-off
    bool telnet = false;        // the server speaks telnet to its clients
};

const ServerKind kWindow{"window", true, true};
const ServerKind kEngine{"engine", true, true};
const ServerKind kHeadless{"headless", true, true};
const ServerKind kSer2net{"ser2net", false, false};
const ServerKind kEpoll{"epoll", false, false};

std::string selfPath;

bool ser2netPresent()
{
    static const bool present = [] {
        if (std::system("command -v ser2net >/dev/null 2>&1") == 0)
            return true;
        std::printf("ser2net is missing: installing it (apt-get install -y --no-install-recommends ser2net)\n");
        return std::system("apt-get install -y --no-install-recommends ser2net >/dev/null 2>&1") == 0
               && std::system("command -v ser2net >/dev/null 2>&1") == 0;
    }();
    return present;
}

std::string ser2netVersion()
{
    FILE *pipe = ::popen("ser2net -v 2>&1", "r");
    if (!pipe)
        return "?";
    char line[256] = {};
    if (!std::fgets(line, sizeof line, pipe))
        line[0] = 0;
    ::pclose(pipe);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A server started for one case, with the port its clients use.
struct RunningServer {
    Child child;
    std::uint16_t port = 0;
    std::string configPath;     // ser2net's, removed at the end
    std::string settingsHome;   // the headless program's empty settings folder, removed at the end
    ~RunningServer()
    {
        child.stop();
        if (!configPath.empty())
            ::unlink(configPath.c_str());
        if (!settingsHome.empty())
            ::rmdir(settingsHome.c_str());
    }
};

// `varnex --serve` with an empty settings folder; ready once its log announces the share port.
bool startHeadless(RunningServer &server, const Source &source, bool telnetSource, bool replayScreen)
{
    server.port = fanout::startHeadless(server.child, server.settingsHome,
                                        telnetSource ? SourceKind::TelnetHost : SourceKind::Pty, source.target(),
                                        kMaxSessions, replayScreen, kSetUpMs);
    return server.port != 0;
}

bool startServer(RunningServer &server, const ServerKind &kind, const Source &source, bool telnetSource,
                 const Options &options)
{
    if (kind.name == "ser2net") {
        if (!ser2netPresent())
            return false;
        // A free port: taken from the system, let go, handed to ser2net.
        const int probe = listenLocal(&server.port);
        ::close(probe);
        char path[] = "/tmp/bench_fanout_ser2net_XXXXXX.yaml";
        const int fd = ::mkstemps(path, 5);
        if (fd < 0)
            return false;
        server.configPath = path;
        const std::string config = "%YAML 1.1\n---\nconnection: &bench\n"
                                   "    accepter: tcp,127.0.0.1," + std::to_string(server.port) + "\n"
                                   "    enable: on\n"
                                   "    options:\n"
                                   "      max-connections: " + std::to_string(kMaxSessions) + "\n"
                                   "      chardelay: false\n"
                                   "      dev-to-net-bufsize: 65536\n"
                                   "      net-to-dev-bufsize: 65536\n"
                                   "    connector: serialdev," + source.target() + ",115200n81,local\n";
        const bool written = ::write(fd, config.data(), config.size()) == ssize_t(config.size());
        ::close(fd);
        if (!written || !server.child.start({"ser2net", "-n", "-u", "-t", "2", "-c", server.configPath}, false))
            return false;
        // Listening once a connection is taken; that probe connection is let go at once.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSetUpMs);
        while (Clock::now() < deadline) {
            const int fd2 = connectLocal(server.port);
            if (fd2 >= 0) {
                ::close(fd2);
                sleepMs(50);   // lets ser2net close the device for that probe before clients come
                return true;
            }
            sleepMs(20);
        }
        return false;
    }
    if (kind.name == "headless")
        return startHeadless(server, source, telnetSource, options.replayScreen);
    std::vector<std::string> argv{selfPath};
    if (kind.name == "epoll")
        argv.insert(argv.end(), {"--epoll-server", source.target()});
    else
        argv.insert(argv.end(), {"--server", kind.name, telnetSource ? "telnet" : "pty", source.target(),
                                 options.windowShown ? "shown" : "hidden", options.replayScreen ? "replay" : "live"});
    if (!server.child.start(argv, true))
        return false;
    const std::string line = server.child.readLine(kSetUpMs);
    if (line.rfind("READY ", 0) != 0)
        return false;
    server.port = std::uint16_t(std::atoi(line.c_str() + 6));
    return server.port != 0;
}

// --- one case --------------------------------------------------------------------------------

struct Figures {
    bool ran = false;
    std::string failure;
    int readers = 0;
    std::int64_t sourceBytes = 0;
    std::int64_t delivered = 0;
    double aggregateMBps = 0;
    double minClientMBps = 0;
    int cut = 0;                  // reading clients whose connection ended before the end
    int complete = 0;             // reading clients that got every byte in order
    double cpuSeconds = 0;
    double cpuPerGB = 0;
    std::int64_t peakRss = 0;
    LatencyHistogram latency;
    std::int64_t answerBytes = 0; // what the device got back beyond the greetings: the terminal's answers
    int stuckEnded = -1;          // of the clients that never read, those the server ended
    double worstGapMs = 0;        // longest pause in any reading client's stream
    std::vector<double> stuckQueuedMB;   // what the clients that never read hold unread, each second
    std::vector<double> readerMB;        // what the reader has had, each second
    bool inOrder() const { return ran && complete == readers; }
};

enum class Load { Flood, Paced, Stuck };

struct CasePlan {
    Content content = Content::Text;
    ServerKind kind;
    bool telnetSource = false;
    int readers = 1;
    Load load = Load::Flood;
};

Figures runCase(const CasePlan &plan, const Options &options)
{
    const RecordFormat format(plan.content);
    Figures f;
    f.readers = plan.readers;
    const auto fail = [&f](const std::string &why) {
        f.failure = why;
        return f;
    };
    Source source(format);
    if (!(plan.telnetSource ? source.openHost() : source.openPty()))
        return fail("no source");
    RunningServer server;
    if (!startServer(server, plan.kind, source, plan.telnetSource, options))
        return fail("the server did not start");
    if (plan.telnetSource && !source.acceptLink())
        return fail("the telnet link did not come");

    const int stuckCount = plan.load == Load::Stuck ? kStuckClients : 0;
    // Every client joins before the source writes: a repaint of the blank screen comes first.
    const std::string opening = options.replayScreen && plan.kind.handOff ? vt::repaintOf(vt::Emulator()) : std::string();
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<int> stuck;
    const auto connectClient = [&]() {
        const int fd = plan.kind.handOff ? handOff(server.port) : connectLocal(server.port);
        if (fd >= 0 && ::send(fd, "h", 1, MSG_NOSIGNAL) != 1) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    for (int i = 0; i < stuckCount; ++i) {
        const int fd = connectClient();
        if (fd < 0)
            return fail("a client that will not read got no connection");
        stuck.push_back(fd);
    }
    for (int i = 0; i < plan.readers; ++i) {
        const int fd = connectClient();
        if (fd < 0) {
            for (int s : stuck)
                ::close(s);
            return fail("client " + std::to_string(i + 1) + " got no connection");
        }
        clients.push_back(std::make_unique<Client>(format, fd, plan.kind.telnet, opening));
    }
    const auto closeStuck = [&stuck] {
        for (int s : stuck)
            ::close(s);
        stuck.clear();
    };
    if (!source.waitForHellos(stuckCount + plan.readers)) {
        closeStuck();
        return fail("not every client reached the source");
    }

    RssSampler sampler(server.child);
    // Delays at full speed too: how far behind the device a saturated client runs.
    ReaderThreads<Client> readers(clients, options.threads,
                                  [](Client &c, char *data, std::size_t size, std::int64_t arrivedNs,
                                     LatencyHistogram &latency) { clientReceived(c, data, size, arrivedNs, &latency); });

    // How much the clients that never read have been sent, each second: whether the server
    // still hands them bytes (their kernel queues grow) while it floods the reader.
    std::atomic<bool> flooding{true};
    std::thread stuckWatch;
    if (!stuck.empty()) {
        stuckWatch = std::thread([&] {
            for (int tick = 1; flooding.load(); ++tick) {
                for (int i = 0; i < 100 && flooding.load(); ++i)
                    sleepMs(10);
                std::int64_t queued = 0;
                for (int s : stuck) {
                    int n = 0;
                    if (::ioctl(s, FIONREAD, &n) == 0)
                        queued += n;
                }
                f.stuckQueuedMB.push_back(megabytes(queued));
                f.readerMB.push_back(megabytes(clients.front()->bytes.load()));
            }
        });
    }
    const double cpuBefore = server.child.cpuSeconds();
    const std::int64_t start = nowNs();
    std::int64_t total = 0;
    switch (plan.load) {
    case Load::Flood:
        total = source.flood(std::int64_t(options.floodMB * 1e6), int(options.floodSeconds * 1000));
        break;
    case Load::Stuck:
        total = source.flood(std::int64_t(4 * options.floodMB * 1e6), kStuckFloodMs);
        break;
    case Load::Paced:
        total = source.paced(kPacedRate, int(options.pacedSeconds * 1000));
        break;
    }
    flooding.store(false);
    if (stuckWatch.joinable())
        stuckWatch.join();
    if (total < 0) {
        closeStuck();
        return fail("the source could not finish writing");
    }
    f.sourceBytes = total;
    const std::int64_t greetings = stuckCount + plan.readers;
    const auto settled = [&] {
        return std::all_of(clients.begin(), clients.end(), [total](const auto &c) {
            return c->bytes.load(std::memory_order_acquire) >= total || c->ended.load() || c->check.broken();
        });
    };
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
    while (!settled() && Clock::now() < deadline)
        sleepMs(2);
    const double cpuAfter = server.child.cpuSeconds();
    readers.stop();
    f.answerBytes = source.received() - greetings;

    std::int64_t last = start;
    f.minClientMBps = 1e12;
    for (const auto &c : clients) {
        const std::int64_t got = c->check.bytes();
        f.delivered += got;
        last = std::max(last, c->lastArrivalNs.load());
        f.worstGapMs = std::max(f.worstGapMs, double(c->worstGapNs) / 1e6);
        if (c->check.complete(total))
            ++f.complete;
        else if (c->ended.load())
            ++f.cut;
        f.minClientMBps = std::min(f.minClientMBps, megabytes(got) / std::max(seconds(c->lastArrivalNs.load() - start), 1e-9));
    }
    f.aggregateMBps = megabytes(f.delivered) / std::max(seconds(last - start), 1e-9);
    f.cpuSeconds = cpuAfter - cpuBefore;
    f.cpuPerGB = f.delivered > 0 ? f.cpuSeconds / (double(f.delivered) / 1e9) : 0;
    f.latency = readers.latency();
    if (plan.load == Load::Stuck) {
        f.stuckEnded = 0;
        for (int s : stuck) {
            pollfd p{s, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)))
                ++f.stuckEnded;
        }
    }
    f.peakRss = std::max(sampler.peak(), server.child.peakRss());
    closeStuck();
    f.ran = true;
    return f;
}

// --- report ----------------------------------------------------------------------------------

std::string label(const CasePlan &plan)
{
    return std::string(plan.telnetSource ? "telnet" : "pty") + " " + contentName(plan.content) + " N="
           + std::to_string(plan.readers) + " " + plan.kind.name;
}

// The device's answers, where the content asks the terminal anything.
std::string answers(const Figures &f)
{
    return f.answerBytes > 0 ? "  answers to the device " + std::to_string(f.answerBytes) + " B" : std::string();
}

void printFlood(const CasePlan &plan, const Figures &f)
{
    if (!f.ran) {
        std::printf("  %-28s FAILED: %s\n", label(plan).c_str(), f.failure.c_str());
        return;
    }
    std::printf("  %-28s %7.1f MB/s  cut %d/%d  in order %s  CPU %5.2f s/GB  peak RSS %6.1f MB"
                "  delay p50 %.1f ms  (source %.0f MB, slowest client %.1f MB/s)%s\n",
                label(plan).c_str(), f.aggregateMBps, f.cut, f.readers, f.inOrder() ? "yes" : "NO", f.cpuPerGB,
                megabytes(f.peakRss), f.latency.percentileMs(0.5), megabytes(f.sourceBytes), f.minClientMBps,
                answers(f).c_str());
}

void printPaced(const CasePlan &plan, const Figures &f)
{
    if (!f.ran) {
        std::printf("  %-28s FAILED: %s\n", label(plan).c_str(), f.failure.c_str());
        return;
    }
    std::printf("  %-28s 1 MB/s: delay p50 %.3f ms  p99 %.3f ms  worst %.3f ms  (%lld records)  cut %d/%d"
                "  in order %s  peak RSS %.1f MB%s\n",
                label(plan).c_str(), f.latency.percentileMs(0.5), f.latency.percentileMs(0.99), f.latency.worstMs(),
                static_cast<long long>(f.latency.count()), f.cut, f.readers, f.inOrder() ? "yes" : "NO",
                megabytes(f.peakRss), answers(f).c_str());
}

void printStuck(const CasePlan &plan, const Figures &f)
{
    if (!f.ran) {
        std::printf("  %-28s FAILED: %s\n", label(plan).c_str(), f.failure.c_str());
        return;
    }
    std::printf("  %s + %d stuck: peak RSS %.1f MB  stuck ended %d/%d  reader %.1f MB/s, cut %d, in order %s,"
                " longest pause %.0f ms  (source %.0f MB)\n",
                label(plan).c_str(), kStuckClients, megabytes(f.peakRss), f.stuckEnded, kStuckClients, f.aggregateMBps,
                f.cut, f.inOrder() ? "yes" : "NO", f.worstGapMs, megabytes(f.sourceBytes));
    std::printf("    unread at the %d stuck clients, each second (MB):", kStuckClients);
    for (double mb : f.stuckQueuedMB)
        std::printf(" %.1f", mb);
    std::printf("; at the reader:");
    for (double mb : f.readerMB)
        std::printf(" %.0f", mb);
    std::printf("\n");
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

struct Totals {
    std::map<std::string, double> values;   // for the RESULT line, in the order added
    std::vector<std::string> order;
    int cut = 0;
    bool inOrder = true;
    void set(const std::string &key, double value)
    {
        if (!values.count(key))
            order.push_back(key);
        values[key] = value;
    }
    void note(const Figures &f)
    {
        cut += f.cut;
        inOrder = inOrder && f.inOrder();
    }
};

std::vector<ServerKind> chosen(const Options &options, bool ptyOnly)
{
    std::vector<ServerKind> kinds;
    for (const ServerKind &k : {kWindow, kEngine, kHeadless, kSer2net, kEpoll})
        if (options.has(options.servers, k.name) && (ptyOnly || k.handOff))
            kinds.push_back(k);
    return kinds;
}

// Every case with the source sending `content`. The RESULT keys of console text carry no prefix,
// so that they compare with runs made before there was a choice.
void runContent(Content content, const Options &options, Totals &totals)
{
    const std::string key = content == Content::Text ? std::string() : std::string(contentName(content)) + "_";
    const bool ptySource = options.has(options.sources, "pty");
    const bool telnetSource = options.has(options.sources, "telnet");

    if (ptySource) {
        std::printf("pty source, %s, flood (ends at %.0f MB or %.1f s), clients read on %d thread%s:\n",
                    contentName(content), options.floodMB, options.floodSeconds, options.threads,
                    options.threads == 1 ? "" : "s");
        for (int n : options.counts) {
            std::map<std::string, Figures> row;
            for (const ServerKind &kind : chosen(options, true)) {
                const CasePlan plan{content, kind, false, n, Load::Flood};
                row[kind.name] = runCase(plan, options);
                printFlood(plan, row[kind.name]);
                totals.note(row[kind.name]);
                if (row[kind.name].ran) {
                    const std::string prefix = key + "pty_n" + std::to_string(n) + "_" + kind.name;
                    totals.set(prefix + "_MBps", row[kind.name].aggregateMBps);
                    totals.set(prefix + "_cpu_s_per_GB", row[kind.name].cpuPerGB);
                }
            }
            const auto ran = [&row](const ServerKind &k) { return row.count(k.name) && row[k.name].ran; };
            if (!((ran(kWindow) || ran(kEngine) || ran(kHeadless)) && (ran(kSer2net) || ran(kEpoll))))
                continue;
            const std::string ratios
                = "pty " + std::string(contentName(content)) + " N=" + std::to_string(n) + " ratios";
            std::printf("  %-28s", ratios.c_str());
            for (const ServerKind &k : {kWindow, kEngine, kHeadless}) {
                if (!row.count(k.name) || !row[k.name].ran)
                    continue;
                const Figures &a = row[k.name];
                for (const ServerKind &other : {kSer2net, kEpoll}) {
                    if (!row.count(other.name) || !row[other.name].ran)
                        continue;
                    // A rate of bytes that were lost, doubled or reordered compares nothing.
                    if (!a.inOrder() || !row[other.name].inOrder()) {
                        std::printf(" %s/%s none (%s not in order)", k.name.c_str(), other.name.c_str(),
                                    (a.inOrder() ? other.name : k.name).c_str());
                        continue;
                    }
                    const double r = ratio(a.aggregateMBps, row[other.name].aggregateMBps);
                    std::printf(" %s/%s %.2f", k.name.c_str(), other.name.c_str(), r);
                    totals.set(key + "pty_n" + std::to_string(n) + "_" + k.name + "_vs_" + other.name, r);
                    if (other.name == "ser2net") {
                        const double c = ratio(a.cpuPerGB, row[other.name].cpuPerGB);
                        std::printf(" (CPU/GB %.2f)", c);
                        totals.set(key + "pty_n" + std::to_string(n) + "_" + k.name + "_cpu_vs_ser2net", c);
                    }
                }
            }
            std::printf("\n");
        }
    }
    if (telnetSource) {
        std::printf("telnet-host source (this program only), %s, flood:\n", contentName(content));
        for (int n : options.counts) {
            for (const ServerKind &kind : chosen(options, false)) {
                const CasePlan plan{content, kind, true, n, Load::Flood};
                const Figures f = runCase(plan, options);
                printFlood(plan, f);
                totals.note(f);
                if (f.ran)
                    totals.set(key + "telnet_n" + std::to_string(n) + "_" + kind.name + "_MBps", f.aggregateMBps);
            }
        }
    }
    if (options.paced) {
        std::printf("%s paced 1 MB/s for %g s to %d clients:\n", contentName(content), options.pacedSeconds,
                    kMaxReaders);
        for (const bool telnet : {false, true}) {
            if (!(telnet ? telnetSource : ptySource))
                continue;
            for (const ServerKind &kind : chosen(options, !telnet)) {
                const CasePlan plan{content, kind, telnet, kMaxReaders, Load::Paced};
                const Figures f = runCase(plan, options);
                printPaced(plan, f);
                totals.note(f);
                if (f.ran)
                    totals.set(key + std::string(telnet ? "telnet" : "pty") + "_p99_ms_" + kind.name,
                               f.latency.percentileMs(0.99));
            }
        }
    }
    if (options.stuck && (options.has(options.servers, "window") || options.has(options.servers, "engine")
                          || options.has(options.servers, "headless"))) {
        std::printf("%s, %d clients that never read and 1 reader, flood for %.0f s (this program only):\n",
                    contentName(content), kStuckClients, kStuckFloodMs / 1000.0);
        for (const bool telnet : {false, true}) {
            if (!(telnet ? telnetSource : ptySource))
                continue;
            for (const ServerKind &kind : chosen(options, false)) {
                const CasePlan plan{content, kind, telnet, 1, Load::Stuck};
                const Figures f = runCase(plan, options);
                printStuck(plan, f);
                totals.note(f);
                if (f.ran) {
                    const std::string prefix
                        = key + std::string(telnet ? "telnet" : "pty") + "_stuck_" + kind.name + "_";
                    totals.set(prefix + "peak_rss_MB", megabytes(f.peakRss));
                    totals.set(prefix + "ended", f.stuckEnded);
                    totals.set(prefix + "reader_ok", f.inOrder() ? 1 : 0);
                }
            }
        }
    }
}

void runAll(const Options &options, Totals &totals)
{
    for (const Content content : options.contents)
        runContent(content, options, totals);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 7 && std::strcmp(argv[1], "--server") == 0) {
        const OwnServer server{std::strcmp(argv[2], "window") == 0, std::strcmp(argv[5], "shown") == 0,
                               std::strcmp(argv[3], "telnet") == 0 ? SourceKind::TelnetHost : SourceKind::Pty,
                               argv[4], kMaxSessions, std::strcmp(argv[6], "replay") == 0};
        return runOwnServer(argc, argv, server);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--epoll-server") == 0)
        return runEpollServer(argv[2]);

    const auto options = parseOptions(argc, argv);
    if (!options)
        return 2;
    selfPath = prepareOwnProcess(argv[0]);
    const RuntimeFolder runtime("bench_fanout");

    const std::int64_t began = nowNs();
    std::printf("servers: window = this program's main window %s; engine = its sharing engine with no window; "
                "headless = varnex --serve; ser2net = %s; epoll = a minimal fan-out with no telnet layer; "
                "late joiner's screen kept by this program: %s\n",
                options->windowShown ? "shown offscreen" : "hidden",
                options->has(options->servers, "ser2net") && ser2netPresent() ? ser2netVersion().c_str()
                                                                               : "not run",
                options->replayScreen ? "yes" : "no");
    Totals totals;
    runAll(*options, totals);
    std::printf("whole run: %.1f s\n", seconds(nowNs() - began));
    std::printf("RESULT cut=%d in_order=%d", totals.cut, int(totals.inOrder));
    for (const std::string &key : totals.order)
        std::printf(" %s=%.2f", key.c_str(), totals.values[key]);
    std::printf("\n");
    return totals.inOrder && totals.cut == 0 ? 0 : 1;
}

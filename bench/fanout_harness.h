#pragma once
// What the fan-out benchmark and the soak share: sockets on 127.0.0.1, the client's side of the
// hand-off, the device's pseudo-terminal and its steady beat, the child processes the servers
// run in, starting `varnex --serve`, and setting up the benchmark's own process.
#include "fanout_servers.h"
#include "fanout_wire.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace fanout {

inline void sleepMs(int ms)
{
    ::usleep(useconds_t(ms) * 1000);
}

// --- sockets ---------------------------------------------------------------------------------

inline int connectLocal(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

inline int listenLocal(std::uint16_t *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

inline bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Follows the hand-off: share port, the session port's digits up to the marker, close, session
// port. A share port that closes before the marker (busy, or refusing) is tried again, for up
// to `ms` in all.
inline int handOff(std::uint16_t sharePort, int ms = 10000)
{
    static const std::string marker = "Quorvent";
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        const int share = connectLocal(sharePort);
        if (share < 0)
            return -1;
        std::string message;
        char chunk[64];
        while (message.size() < marker.size() || message.compare(message.size() - marker.size(), marker.size(), marker) != 0) {
            if (!waitReadable(share, ms))
                break;
            const ssize_t n = ::recv(share, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            message.append(chunk, std::size_t(n));
        }
        ::close(share);
        if (message.size() > marker.size() && message.compare(message.size() - marker.size(), marker.size(), marker) == 0) {
            const int port = std::atoi(message.substr(0, message.size() - marker.size()).c_str());
            return port > 0 ? connectLocal(std::uint16_t(port)) : -1;
        }
        sleepMs(10);
    }
    return -1;
}

// The first of `count` consecutive ports that are all free now, below the system's outgoing range.
inline std::uint16_t freePortBlock(int count)
{
    for (int base = 24000; base + count - 1 <= 32767; base += count) {
        std::vector<int> probes;
        bool free = true;
        for (int port = base; free && port < base + count; ++port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(port));
            free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            probes.push_back(fd);
        }
        for (const int fd : probes)
            ::close(fd);
        if (free)
            return std::uint16_t(base);
    }
    return 0;
}

// --- the device ------------------------------------------------------------------------------

// A raw pseudo-terminal for the server to share: `master` (non-blocking) is the device's end,
// `slavePath` what the server opens. The caller keeps `slave` open too, so that the master sees
// no hang-up while no server holds the other end.
inline bool openRawPty(int *master, int *slave, std::string *slavePath)
{
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(master, slave, nullptr, &raw, nullptr) != 0)
        return false;
    ::fcntl(*master, F_SETFL, ::fcntl(*master, F_GETFL) | O_NONBLOCK);
    *slavePath = ::ptsname(*master);
    return true;
}

// A steady beat of one millisecond: each wait ends one millisecond after the last one ended,
// however long the work between them took, so that a paced writer does not drift.
class MillisecondBeat {
public:
    MillisecondBeat() { ::clock_gettime(CLOCK_MONOTONIC, &m_tick); }

    void wait()
    {
        m_tick.tv_nsec += 1000000;
        if (m_tick.tv_nsec >= 1000000000) {
            m_tick.tv_nsec -= 1000000000;
            ++m_tick.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &m_tick, nullptr);
    }

private:
    timespec m_tick{};
};

// --- child processes -------------------------------------------------------------------------

class Child {
public:
    ~Child() { stop(); }

    // Starts `argv`; with `talk`, its standard input and output are pipes to this process, and
    // with `errorsToo` its standard error goes into the same pipe as its output.
    bool start(const std::vector<std::string> &argv, bool talk, bool errorsToo = false)
    {
        int input[2] = {-1, -1}, output[2] = {-1, -1};
        if (talk && (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0))
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            if (talk) {
                ::dup2(input[0], STDIN_FILENO);
                ::dup2(output[1], STDOUT_FILENO);
                if (errorsToo)
                    ::dup2(output[1], STDERR_FILENO);
            } else {
                // Another program's chatter (ser2net's mdns notice) stays out of the figures.
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (talk) {
            ::close(input[0]);
            ::close(output[1]);
            m_input = input[1];
            m_output = output[0];
        }
        return true;
    }

    // The next line the child prints, without its end; empty after `ms` or at its end.
    std::string readLine(int ms)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::size_t end = m_buffered.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffered.substr(0, end);
                m_buffered.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !waitReadable(m_output, int(left)))
                return {};
            char chunk[256];
            const ssize_t n = ::read(m_output, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            m_buffered.append(chunk, std::size_t(n));
        }
    }

    pid_t pid() const { return m_pid; }

    // It ends on SIGTERM, not when its input closes.
    void endWithSignal() { m_endWithSignal = true; }

    // From now on what it prints is read and dropped, so that it never waits on a full pipe;
    // with `copyTo`, written there first (a log file kept for a long run).
    void drainOutput(int copyTo = -1)
    {
        if (copyTo >= 0 && !m_buffered.empty() && ::write(copyTo, m_buffered.data(), m_buffered.size()) < 0) {
            // a log copy that cannot be written is no reason to stop
        }
        m_drain = std::thread([fd = m_output, copyTo] {
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
                if (copyTo >= 0 && ::write(copyTo, chunk, std::size_t(n)) < 0) {
                    // as above
                }
        });
    }

    // User plus system time so far.
    double cpuSeconds() const
    {
        const std::string text = readProc("stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        // Fields after the command name: state is the first, utime and stime the 12th and 13th.
        std::stringstream fields(text.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i == 12)
                utime = std::atoll(field.c_str());
            if (i == 13)
                stime = std::atoll(field.c_str());
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

    // Resident memory now, in bytes.
    std::int64_t rss() const
    {
        std::stringstream fields(readProc("statm"));
        long long size = 0, resident = 0;
        fields >> size >> resident;
        return std::int64_t(resident) * ::sysconf(_SC_PAGESIZE);
    }

    // The most resident memory it has had ("VmHWM"), in bytes.
    std::int64_t peakRss() const
    {
        const std::string text = readProc("status");
        const std::size_t at = text.find("VmHWM:");
        return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 6) * 1024;
    }

    // Ends it: closes its input (it quits), or sends SIGTERM, and waits; kills it if it lingers.
    void stop()
    {
        if (m_pid <= 0)
            return;
        if (m_input >= 0)
            ::close(m_input);
        if (m_input < 0 || m_endWithSignal)
            ::kill(m_pid, SIGTERM);
        m_input = -1;
        int status = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            sleepMs(5);
        }
        m_pid = -1;
        if (m_drain.joinable())
            m_drain.join();   // its end of the pipe closed with it
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
    }

private:
    std::string readProc(const char *name) const
    {
        const std::string path = "/proc/" + std::to_string(m_pid) + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return {};
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_endWithSignal = false;
    std::thread m_drain;
    std::string m_buffered;
};


// Starts `varnex --serve` sharing `target` in `child`, with an empty settings folder made for it
// (its path left in `settingsHome`, for the caller to remove once the child has ended), session
// ports from a free block of `maxSessions`. Returns the share port once the log announces it, or
// 0 when it does not start. From then on its log is read and dropped, or copied to `logCopy`.
inline std::uint16_t startHeadless(Child &child, std::string &settingsHome, SourceKind source,
                                   const std::string &target, int maxSessions, bool replayScreen, int ms,
                                   int logCopy = -1)
{
    char home[] = "/tmp/bench_fanout_headless_XXXXXX";
    const std::uint16_t firstSessionPort = freePortBlock(maxSessions);
    if (firstSessionPort == 0 || !::mkdtemp(home))
        return 0;
    settingsHome = home;
    std::vector<std::string> argv{"env", "XDG_CONFIG_HOME=" + settingsHome};
    for (const std::string &a : headlessCommand(source, target, maxSessions, firstSessionPort, replayScreen))
        argv.push_back(a);
    if (!child.start(argv, true, true))
        return 0;
    child.endWithSignal();
    std::uint16_t port = 0;
    while (port == 0) {
        const std::string line = child.readLine(ms);
        if (line.empty())
            return 0;
        port = headlessSharePort(line);
    }
    child.drainOutput(logCopy);
    return port;
}

// --- the benchmark's own process ---------------------------------------------------------------

// Output line by line (progress shows as it comes, also into a pipe), no end by SIGPIPE when a
// server drops a client, Qt offscreen unless told otherwise. Returns this program's own path,
// for starting itself again as a server.
inline std::string prepareOwnProcess(const char *argv0)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::signal(SIGPIPE, SIG_IGN);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, std::size_t(length)) : std::string(argv0);
}

// A folder for XDG_RUNTIME_DIR (which offscreen Qt wants) when none is set, removed at the end.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::string &prefix)
    {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
            return;
        std::string path = "/tmp/" + prefix + "_runtime_XXXXXX";
        if (::mkdtemp(path.data()) == nullptr)
            return;
        m_path = path;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~RuntimeFolder()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    RuntimeFolder(const RuntimeFolder &) = delete;
    RuntimeFolder &operator=(const RuntimeFolder &) = delete;

private:
    std::string m_path;
};

} // namespace fanout

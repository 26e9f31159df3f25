#pragma once
// Peers that push as hard as they can, for the sharing tests: a console-like stream a reader
// checks byte by byte, clients that take their hand-off and then read (or write, or never read)
// as fast as they can, a telnet host and a pseudo-terminal device that write or read the stream. Each runs in a thread
// of its own with blocking sockets on 127.0.0.1, so it needs nothing from the event loop.
#include "core/share/admission.h"
#include "core/telnet/codec.h"
#include "telnet_reader.h"

#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <vector>

// Streams a reader can check byte by byte without keeping them.
// Console: numbered lines ending in CR LF, no 0xFF, so that its telnet wire form needs no
// escaping but a block boundary between CR and LF still crosses the CR NUL rule.
// TelnetSpecial: numbered records of an odd length, dense with what telnet must carry
// specially: 0xFF alone and in pairs, bare CR, CR NUL, CR LF, CR before 0xFF, NUL. Whatever
// size the blocks come in, many of them end on a CR or a 0xFF.
class Stream {
public:
    enum class Kind { Console, TelnetSpecial };

    Stream(Kind kind = Kind::Console) : m_kind(kind) {}

    char at(std::uint64_t offset) const
    {
        return m_kind == Kind::Console ? consoleAt(offset) : specialAt(offset);
    }

    void fill(std::uint64_t offset, char *out, std::size_t size) const
    {
        for (std::size_t i = 0; i < size; ++i)
            out[i] = at(offset + i);
    }

private:
    static char consoleAt(std::uint64_t offset)
    {
        constexpr std::uint64_t kLine = 64;
        const std::uint64_t line = offset / kLine;
        const std::uint64_t column = offset % kLine;
        if (column == kLine - 2)
            return '\r';
        if (column == kLine - 1)
            return '\n';
        if (column < 10)   // the line number, so a lost or repeated line shows
            return char('0' + (line / pow10(9 - column)) % 10);
        return char('a' + (line + column) % 26);
    }

    static char specialAt(std::uint64_t offset)
    {
        static constexpr char kTail[] = "\xFF" "a\r\n\xFF\xFF\r" "b\r\0\r\xFF" "c\r\r\n\0\xFF\r\0\0" "d\xFF\r\xFF\xFF\r";
        constexpr std::uint64_t kRecord = 10 + sizeof kTail - 1;   // 37: blocks cut it everywhere
        const std::uint64_t record = offset / kRecord;
        const std::uint64_t column = offset % kRecord;
        if (column < 10)
            return char('0' + (record / pow10(9 - column)) % 10);
        return kTail[column - 10];
    }

    static std::uint64_t pow10(std::uint64_t n) { return n == 0 ? 1 : 10 * pow10(n - 1); }

    Kind m_kind;
};

inline int connectTo(quint16 port, const char *fromAddress = nullptr, int receiveWindow = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveWindow > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
    if (fromAddress) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromAddress, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The session port a hand-off names, after reading up to the marker; 0 when the share
// connection closed before it (refused).
inline quint16 takeHandoff(int shareFd)
{
    std::string text;
    char byte;
    while (::recv(shareFd, &byte, 1, 0) == 1) {
        text += byte;
        if (text.ends_with(share::kHandoffMarker))
            return quint16(std::stoi(text.substr(0, text.size() - share::kHandoffMarker.size())));
    }
    return 0;
}

// A client in a thread of its own: takes its hand-off, connects to its session and reads as
// fast as it can, checking every byte against the stream, until it has `bytes` bytes or its
// connection ends. It can also be made to never read (stuck) or to write a stream.
struct Client {
    enum class Mode { Read, NeverRead, Write, Negotiate };

    // How it reads. pauseUs: after each read it rests this long, as one thread that serves many
    // connections does, so it keeps reading but lags behind a fast source. receiveWindow: the
    // session connection's receive buffer (SO_RCVBUF), 0 for the system's own. independent:
    // decodes with TelnetReader instead of the program's codec. binary: asks the server to
    // send binary (IAC DO BINARY) and counts as connected once the server has agreed.
    struct Reading {
        Stream stream;
        int pauseUs = 0;
        int receiveWindow = 0;
        bool independent = false;
        bool binary = false;
    };

    // A reader that rests also has the modest receive window of a real network rather than
    // loopback's.
    Client(quint16 sharePort, Mode mode, std::uint64_t bytes, int pauseUs = 0)
        : Client(sharePort, mode, bytes, Reading{Stream(), pauseUs, pauseUs > 0 ? 128 * 1024 : 0})
    {
    }
    Client(quint16 sharePort, Mode mode, std::uint64_t bytes, const Reading &reading)
        : mode(mode), bytes(bytes), reading(reading)
    {
        thread = std::thread([this, sharePort] { run(sharePort); });
    }
    ~Client()
    {
        stop = true;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        thread.join();
        if (fd >= 0)
            ::close(fd);
    }

    void run(quint16 sharePort)
    {
        const int share = connectTo(sharePort);
        const quint16 sessionPort = share >= 0 ? takeHandoff(share) : 0;
        if (share >= 0)
            ::close(share);
        if (sessionPort == 0 || (fd = connectTo(sessionPort, nullptr, reading.receiveWindow)) < 0) {
            failed = true;
            return;
        }
        if (mode == Mode::NeverRead) {
            connected = true;
            // Reads nothing; only watches for the server ending the connection.
            while (!stop) {
                pollfd watch{fd, POLLRDHUP, 0};
                if (::poll(&watch, 1, 50) > 0 && (watch.revents & (POLLERR | POLLHUP | POLLRDHUP))) {
                    ended = true;
                    return;
                }
            }
            return;
        }
        if (mode == Mode::Write || mode == Mode::Negotiate) {
            connected = true;
            while (!stop && !go)
                std::this_thread::yield();
            // Negotiate: "echo on", "echo off" over and over, each owed an answer, none read.
            static const char toggles[] = {'\xFF', '\xFB', '\x01', '\xFF', '\xFC', '\x01'};
            std::vector<char> chunk(64 * 1024 / sizeof toggles * sizeof toggles);
            for (std::uint64_t sent = 0; sent < bytes && !stop;) {
                const std::size_t size = std::size_t(std::min<std::uint64_t>(chunk.size(), bytes - sent));
                if (mode == Mode::Write)
                    Stream().fill(sent, chunk.data(), size);
                else
                    for (std::size_t i = 0; i < size; ++i)
                        chunk[i] = toggles[i % sizeof toggles];
                if (!writeAll(fd, chunk.data(), size))
                    break;
                sent += size;
                progress = sent;
            }
            return;
        }
        telnet::Codec codec;
        TelnetReader reader;
        std::vector<char> wire(256 * 1024);
        std::string data, answers;
        const auto readSome = [&] {
            const ssize_t n = ::recv(fd, wire.data(), wire.size(), 0);
            if (n <= 0) {
                ended = true;
                return false;
            }
            data.clear();
            if (reading.independent)
                reader.read(std::string_view(wire.data(), std::size_t(n)), data);
            else
                codec.decode(std::string_view(wire.data(), std::size_t(n)), data, answers);
            for (const char c : data)
                inOrder = inOrder && c == reading.stream.at(progress++);
            inOrder = inOrder && reader.ruleBreaks() == 0;
            return true;
        };
        if (reading.binary) {
            const char doBinary[] = {char(TelnetReader::kIac), char(TelnetReader::kDo), char(TelnetReader::kBinary)};
            if (!writeAll(fd, doBinary, sizeof doBinary))
                return;
            while (!(reading.independent ? reader.binary() : codec.receivesBinary()))
                if (!readSome())
                    return;
        }
        connected = true;
        while (progress < bytes) {
            if (!readSome())
                return;
            if (reading.pauseUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(reading.pauseUs));
        }
    }

    const Mode mode;
    const std::uint64_t bytes;
    const Reading reading;
    int fd = -1;
    std::atomic<bool> connected = false, failed = false, ended = false, stop = false, go = false;
    std::atomic<std::uint64_t> progress = 0;
    std::atomic<bool> inOrder = true;
    std::thread thread;
};

// Every client has had `bytes`, or has seen its connection end.
inline bool allDone(const std::vector<std::unique_ptr<Client>> &clients, std::uint64_t bytes)
{
    return std::all_of(clients.begin(), clients.end(), [bytes](const auto &c) { return c->progress >= bytes || c->ended; });
}

// What went wrong for the first client that did not get every byte in order and stay
// connected; empty when none.
inline QString firstShortfall(const std::vector<std::unique_ptr<Client>> &clients, std::uint64_t bytes)
{
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const Client &c = *clients[i];
        if (c.progress != bytes || !c.inOrder || c.ended)
            return QStringLiteral("client %1: %2 of %3 bytes, %4, %5")
                .arg(i).arg(c.progress.load()).arg(bytes)
                .arg(c.inOrder ? QStringLiteral("in order") : QStringLiteral("out of order"))
                .arg(c.ended ? QStringLiteral("ended") : QStringLiteral("connected"));
    }
    return {};
}

// The far end of the shared source, run by the test: it writes the stream as fast as it is
// taken, or reads and checks what the clients sent, once told to.
struct SourcePeer {
    virtual ~SourcePeer() = default;
    virtual void writeStream(std::uint64_t bytes) = 0;
    virtual void readStream(std::uint64_t bytes) = 0;
    Stream stream;   // what it writes; set before writeStream()
    std::atomic<bool> inOrder = true;
    std::atomic<std::uint64_t> received = 0;
    std::atomic<std::uint64_t> written = 0;   // bytes the other end has taken so far
};

// A telnet host on 127.0.0.1: accepts one connection, then writes or reads when told.
struct Host : SourcePeer {
    Host()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
    }
    void writeStream(std::uint64_t bytes) override
    {
        toWrite = bytes;
        writeNow = true;
    }
    void readStream(std::uint64_t bytes) override
    {
        toRead = bytes;
        readNow = true;
    }

    ~Host() override
    {
        stop = true;
        ::shutdown(listener, SHUT_RDWR);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(listener);
        if (fd >= 0)
            ::close(fd);
    }

    void run()
    {
        fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        while (!stop && !writeNow && !readNow)
            std::this_thread::yield();
        if (writeNow) {
            std::vector<char> chunk(64 * 1024);
            for (std::uint64_t sent = 0; sent < toWrite && !stop;) {
                const std::size_t size = std::size_t(std::min<std::uint64_t>(chunk.size(), toWrite - sent));
                stream.fill(sent, chunk.data(), size);
                if (!writeAll(fd, chunk.data(), size))
                    return;
                sent += size;
                written = sent;
            }
            return;
        }
        telnet::Codec codec;
        std::vector<char> wire(256 * 1024);
        std::string data, answers;
        const Stream expected;
        while (!stop && received < toRead) {
            const ssize_t n = ::recv(fd, wire.data(), wire.size(), 0);
            if (n <= 0)
                return;
            data.clear();
            codec.decode(std::string_view(wire.data(), std::size_t(n)), data, answers);
            for (const char c : data)
                inOrder = inOrder && c == expected.at(received++);
        }
    }

    int listener = -1, fd = -1;
    quint16 port = 0;
    std::uint64_t toWrite = 0, toRead = 0;
    std::atomic<bool> writeNow = false, readNow = false, stop = false;
    std::thread thread;
};

// A pseudo-terminal as the serial device, its end driven by a thread of the test: the device
// writes as fast as the terminal takes it, or reads only once told to.
struct Device : SourcePeer {
    Device()
    {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) == 0)
            path = QString::fromLocal8Bit(::ptsname(master));
        // Never blocked inside a call: a test that fails early destroys the device while the
        // program, on the test's own thread, no longer reads it.
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Device() override
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        ::close(slave);
        ::close(master);
    }

    // Waits until the master end is ready, looking at `stop` now and then.
    bool ready(short events)
    {
        while (!stop) {
            pollfd watch{master, events, 0};
            if (::poll(&watch, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void writeStream(std::uint64_t bytes) override
    {
        thread = std::thread([this, bytes] {
            std::vector<char> chunk(64 * 1024);
            for (std::uint64_t sent = 0; sent < bytes && !stop;) {
                const std::size_t size = std::size_t(std::min<std::uint64_t>(chunk.size(), bytes - sent));
                stream.fill(sent, chunk.data(), size);
                for (std::size_t done = 0; done < size;) {
                    if (!ready(POLLOUT))
                        return;
                    const ssize_t n = ::write(master, chunk.data() + done, size - done);
                    if (n < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    if (n <= 0)
                        return;
                    done += std::size_t(n);
                    written += std::uint64_t(n);
                }
                sent += size;
            }
        });
    }

    void readStream(std::uint64_t bytes) override
    {
        thread = std::thread([this, bytes] {
            std::vector<char> chunk(64 * 1024);
            const Stream expected;
            while (received < bytes && ready(POLLIN)) {
                const ssize_t n = ::read(master, chunk.data(), chunk.size());
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0)
                    return;
                for (ssize_t i = 0; i < n; ++i)
                    inOrder = inOrder && chunk[std::size_t(i)] == expected.at(received++);
            }
        });
    }

    int master = -1, slave = -1;
    QString path;
    std::atomic<bool> stop = false;
    std::thread thread;
};

/*
 * Starts a server that passes the output of a pty or telnet host to many clients, reports READY or
 * FAILED on standard output and runs until standard input closes. runOwnServer prepares a
 * temporary settings folder and a Qt application, then hands over to runWindow, which works the
 * form's controls, or to runEngine, which calls SharingEngine directly. runEpollServer does the
 * copying itself in one epoll loop, without Qt. The two headless functions start nothing: one
 * builds a command line, the other reads the port from a log line. Sharing has to be up before
 * ready() prints the port, because clients connect on that line.
 */
#include "../tests/support/window_parts.h"
#include "fanout_servers.h"

#include "../tests/support/free_ports.h"

#include "app/MainWindow.h"
#include "windows/Fonts.h"
#include "app/Instance.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "server/SharingHost.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace fanout {
namespace {

// Counted from 0, so the port number is one more: index 2 is number 3, the one runEngine sets and
// runOwnServer uses in the link name.
constexpr int kComIndex = 2;   // COM3 in the port list
constexpr int kSetUpMs = 10000;

// The handler that was replaced. A message handler gets no user data, so dropOffscreenNoise has to
// find it here; with null it formats and prints the message itself.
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

// Runs the event loop until done() holds or ms have passed. The condition is tested before the
// deadline, so one that already holds succeeds without any event being processed.
bool waitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    // WaitForMoreEvents blocks while nothing happens. This timer ends that wait about every 5 ms,
    // so the condition and the deadline are looked at even when no other event comes.
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Ends the event loop when the benchmark closes our standard input.
void quitWhenInputCloses(QCoreApplication &app)
{
    auto *commands = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(commands, &QSocketNotifier::activated, &app, [commands, &app] {
        char chunk[256];
        // What arrives is thrown away; only end of file (0) or an error (-1) counts. A closed
        // input stays readable, so the notifier is switched off or it would keep firing until the
        // loop ends.
        if (::read(STDIN_FILENO, chunk, sizeof chunk) <= 0) {
            commands->setEnabled(false);
            app.quit();
        }
    });
}

// Reports the outcome to the parent and gives the exit status, with port 0 meaning failure. The
// flush is needed because standard output to a pipe is buffered, and the parent would wait for a
// line still held here.
int ready(quint16 port)
{
    if (port == 0) {
        std::printf("FAILED to start sharing\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("READY %u\n", unsigned(port));
    std::fflush(stdout);
    return 0;
}

int runWindow(QApplication &app, const OwnServer &server, const QString &target)
{
    installFontFallbacks();
    VarnexInstance instance(QCoreApplication::applicationDirPath());
    TMainForm *window = instance.MainForm;
    // These values go in before the clicks below start the sharing.
    instance.State.MaxSockNum = server.maxSessions;
    instance.State.StartClientPort = freePortRange(server.maxSessions);
    instance.State.ReplayScreen = server.replayScreen;
    if (server.windowShown)
        window->show();
    quint16 port = 0;
    if (server.source == SourceKind::Pty) {
        part<QComboBox>(window, "ComboBox1")->setCurrentIndex(kComIndex);
        part<QLineEdit>(window, "Edit1")->setText(QStringLiteral("0"));
        part<QPushButton>(window, "Button1")->click();
        // The caption is the sign of success: unless it now offers to stop sharing, port stays 0
        // and ready() reports the failure.
        if (part<QPushButton>(window, "Button1")->text() == ModeGroup::kCaptionStopShare)
            port = part<SharingHost>(window, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortNumber(); });
    } else {
        part<QRadioButton>(window, "RadioButton3")->click();
        part<QLineEdit>(window, "Edit5")->setText(QStringLiteral("127.0.0.1"));
        part<QLineEdit>(window, "Edit6")->setText(target);
        part<QLineEdit>(window, "Edit4")->setText(QStringLiteral("0"));
        part<QPushButton>(window, "Button6")->click();
        // An attempt that is over may still have failed, so the share port must also be open
        // before its number counts. A timeout leaves port at 0.
        if (waitFor([window] { return !part<TelnetSharing>(window, "telnetSharing")->isAttempting(); }, kSetUpMs))
            port = part<SharingHost>(window, "Sharing")->run([](SharingEngine &engine) {
                return engine.sharePortOpen() ? engine.sharePortNumber() : quint16(0);
            });
    }
    if (instance.State.StartClientPort == 0 || ready(port) != 0)
        return 1;
    return app.exec();
}

int runEngine(QCoreApplication &app, const OwnServer &server, const QString &target)
{
    const qint32 firstSessionPort = freePortRange(server.maxSessions);
    // The engine gets its settings from a callback. It holds server by reference, which is valid
    // because app.exec() runs inside this call.
    SharingEngine engine([&server, firstSessionPort] {
        SharingEngine::Settings settings;
        settings.MaxSockNum = server.maxSessions;
        settings.StartClientPort = firstSessionPort;
        settings.ReplayScreen = server.replayScreen;
        return settings;
    });
    // Errors go to standard error, which leaves standard output to the READY or FAILED line.
    QObject::connect(&engine, &SharingEngine::failed, [](const QString &text) {
        std::fprintf(stderr, "engine: %s\n", qPrintable(text));
    });
    if (server.source == SourceKind::Pty) {
        ComPort *port = engine.serialPort();
        port->setComNumber(kComIndex + 1);
        port->setBaudRate(115200);
        if (!port->open()) {
            std::fprintf(stderr, "engine: %s\n", qPrintable(port->errorString()));
            // ready(0) prints the failure and returns 1, so the process ends with status 2.
            return ready(0) + 1;
        }
        engine.setSource(port);
    } else {
        NetPort *link = engine.telnetLink();
        link->setAddress(QStringLiteral("127.0.0.1"));
        link->setPort(target);
        bool up = false;
        QObject::connect(link, &NetPort::connected, [&up] { up = true; });
        if (!link->open() || !waitFor([&up] { return up; }, kSetUpMs))
            return ready(0) + 1;
        engine.setSource(link);
    }
    // Opened only after the source is set. Port 0 lets the system choose, so the real number is
    // asked of the engine afterwards.
    if (firstSessionPort == 0 || !engine.openSharePort(QStringLiteral("0")))
        return ready(0) + 1;
    if (ready(engine.sharePortNumber()) != 0)
        return 1;
    return app.exec();
}

} // namespace

int runOwnServer(int argc, char **argv, const OwnServer &server)
{
    // Installed before the application exists, so messages from its construction pass through the
    // filter too.
    standardMessages = qInstallMessageHandler(dropOffscreenNoise);
    // Widgets need a QApplication. The same flag guards the cast further down, which is valid only
    // for that type.
    std::unique_ptr<QCoreApplication> app = server.withWindow ? std::make_unique<QApplication>(argc, argv)
                                                       : std::make_unique<QCoreApplication>(argc, argv);
    QTemporaryDir settings;
    // Has to come before any QSettings object is made, since existing ones keep their old path.
    // The folder is deleted when this function returns.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QDir().mkpath(SettingsStore::folder());
    const QString targetText = QString::fromLocal8Bit(server.target);
    // Gives the pty the name com3 in the settings folder, matching the port that both runWindow
    // and runEngine select.
    if (server.source == SourceKind::Pty)
        QFile::link(targetText, QDir(SettingsStore::folder()).filePath(QStringLiteral("com%1").arg(kComIndex + 1)));
    quitWhenInputCloses(*app);
    if (server.withWindow) {
        // The records are binary (sequence numbers, clock stamps, 0xFF): no text encoding but
        // raw bytes shows them, and decoding them as UTF-8 (the default in a UTF-8 locale) would
        // measure the terminal's handling of invalid text rather than the fan-out. Console text
        // is ASCII, which takes the same path in every encoding.
        QSettings stored(QDir(SettingsStore::folder()).filePath(QStringLiteral("Settings.conf")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("TerminalEncoding"), QStringLiteral("RawBytes"));
        // Puts the value on disk now, before runWindow creates the instance.
        stored.sync();
        return runWindow(static_cast<QApplication &>(*app), server, targetText);
    }
    return runEngine(*app, server, targetText);
}

// --- the program with no window --------------------------------------------------------------

std::vector<std::string> headlessCommand(SourceKind source, const std::string &target, int maxSessions,
                                         int firstSessionPort, bool replayScreen)
{
    std::vector<std::string> argv{VARNEX_EXECUTABLE, "--serve"};
    if (source == SourceKind::Pty)
        argv.insert(argv.end(), {"--device", target, "--baud", "115200"});
    else
        argv.insert(argv.end(), {"--telnet", "127.0.0.1:" + target});
    // The session table has 100 places; the program refuses a larger limit.
    argv.insert(argv.end(), {"--share-port", "0", "--session-port", std::to_string(firstSessionPort), "--max-clients",
                             std::to_string(std::min(maxSessions, 100)), "--no-capture", "--read-write"});
    if (replayScreen)
        argv.push_back("--replay-screen");
    return argv;
}

std::uint16_t headlessSharePort(const std::string &logLine)
{
    // "<date> <time>->共享端口40193，会话端口...": the line that follows a successful start.
    static const std::string announced = "->共享端口";
    // Position and length are both in bytes, so their sum lands on the first digit even after
    // multibyte characters. atoi stops at the first non-digit: "40193，" gives 40193.
    const std::size_t at = logLine.find(announced);
    return at == std::string::npos ? 0 : std::uint16_t(std::atoi(logLine.c_str() + at + announced.size()));
}

// --- the minimal fan-out ---------------------------------------------------------------------

namespace {

// One connected socket and its progress through the shared block. waiting is true exactly while
// the client is included in the server's count of the same name.
struct EpollClient {
    int fd = -1;
    std::size_t sent = 0;   // of the current block
    bool waiting = false;   // has a remainder of the current block
};

// EPOLL_CTL_MOD replaces the stored pointer along with the event mask, so the tag must be passed
// again each time.
void setEvents(int epoll, int fd, std::uint32_t events, void *tag)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
}

void addEvents(int epoll, int fd, std::uint32_t events, void *tag)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

} // namespace

// Keeps a single block for all clients and reads the next one only when nobody is still owed part
// of it. The slowest client therefore sets the pace, and memory does not grow with the backlog.
int runEpollServer(const char *ptyPath)
{
    // O_NOCTTY keeps the pty from becoming the controlling terminal; O_NONBLOCK keeps a read or
    // write on it from stalling the only thread.
    const int pty = ::open(ptyPath, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty < 0)
        return ready(0) + 1;
    // Raw mode stops the terminal layer from echoing, translating CR and LF or acting on control
    // bytes, which would change binary data.
    termios raw{};
    ::tcgetattr(pty, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(pty, TCSANOW, &raw);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // sin_port stays 0, so bind picks a free port and getsockname writes it back here for the
    // READY line.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1024) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return ready(0) + 1;

    const int epoll = ::epoll_create1(0);
    // Only the addresses of these matter: they mark the three fixed descriptors, while a client's
    // tag is its own EpollClient pointer.
    static char listenerTag, ptyTag, inputTag;
    addEvents(epoll, listener, EPOLLIN, &listenerTag);
    addEvents(epoll, pty, EPOLLIN, &ptyTag);
    addEvents(epoll, STDIN_FILENO, EPOLLIN, &inputTag);
    ready(ntohs(address.sin_port));

    // epoll keeps raw pointers to the clients, so each is allocated on its own and stays put when
    // the vector grows or erases.
    std::vector<std::unique_ptr<EpollClient>> clients;
    std::vector<char> block(64 * 1024);
    std::size_t blockSize = 0;
    int waiting = 0;   // clients with a remainder of the block; the pty is read again at 0
    char input[4096];

    // The client must be in the list, and its pointer is dead afterwards. The caller has to turn
    // pty reading back on if this brought the count to 0.
    const auto drop = [&](EpollClient *client) {
        if (client->waiting)
            --waiting;
        ::close(client->fd);
        clients.erase(std::find_if(clients.begin(), clients.end(), [client](const auto &c) { return c.get() == client; }));
    };
    // Sends what the client still lacks of the block; true while it still lacks some.
    const auto push = [&](EpollClient *client) {
        while (client->sent < blockSize) {
            // If the socket takes 40000 of 65536 bytes and then reports EAGAIN, sent stays at
            // 40000 and the next call goes on from there. MSG_NOSIGNAL turns a closed peer into an
            // error instead of a fatal SIGPIPE.
            const ssize_t n = ::send(client->fd, block.data() + client->sent, blockSize - client->sent, MSG_NOSIGNAL);
            if (n > 0) {
                client->sent += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Any other error returns false, so a failed client does not hold up the rest; it is
            // closed later, when recv reports the end.
            return n < 0 && errno == EAGAIN;
        }
        return false;
    };

    std::array<epoll_event, 256> events;
    for (;;) {
        const int count = ::epoll_wait(epoll, events.data(), int(events.size()), -1);
        if (count < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < count; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == &inputTag) {
                if (::read(STDIN_FILENO, input, sizeof input) <= 0)
                    return 0;
            } else if (tag == &listenerTag) {
                // The listener does not block, so this takes every pending connection and stops
                // when accept4 fails.
                for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    auto client = std::make_unique<EpollClient>();
                    client->fd = fd;
                    client->sent = blockSize;   // the next block is its first
                    addEvents(epoll, fd, EPOLLIN, client.get());
                    clients.push_back(std::move(client));
                }
            } else if (tag == &ptyTag) {
                // Overwriting the block is allowed here because pty events are off while any
                // client is still owed part of it.
                const ssize_t n = ::read(pty, block.data(), block.size());
                if (n <= 0)
                    continue;
                blockSize = std::size_t(n);
                for (std::size_t c = 0; c < clients.size();) {
                    EpollClient *client = clients[c].get();
                    client->sent = 0;
                    const bool rest = push(client);
                    if (rest) {
                        client->waiting = true;
                        ++waiting;
                        // EPOLLOUT is requested only while something remains, because a socket
                        // with room would otherwise wake the loop constantly.
                        setEvents(epoll, client->fd, EPOLLIN | EPOLLOUT, client);
                    }
                    ++c;
                }
                if (waiting > 0)
                    setEvents(epoll, pty, 0, &ptyTag);
            } else {
                auto *client = static_cast<EpollClient *>(tag);
                if (events[i].events & EPOLLIN) {
                    const ssize_t n = ::recv(client->fd, input, sizeof input, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        drop(client);
                        // The dropped client may have been the last one holding the block. The
                        // continue that follows keeps the freed object from being used below.
                        if (waiting == 0)
                            setEvents(epoll, pty, EPOLLIN, &ptyTag);
                        continue;
                    }
                    if (n > 0 && ::write(pty, input, std::size_t(n)) < 0) {
                        // the device is full: what a client sends is not what is measured here
                    }
                }
                // A false result means finished or failed, and either way the client stops
                // counting. With two waiting, the first to finish leaves the pty paused and the
                // second resumes it.
                if ((events[i].events & EPOLLOUT) && client->waiting && !push(client)) {
                    client->waiting = false;
                    setEvents(epoll, client->fd, EPOLLIN, client);
                    if (--waiting == 0)
                        setEvents(epoll, pty, EPOLLIN, &ptyTag);
                }
            }
        }
    }
}

} // namespace fanout

// `varnex --serve` as a service runs it: the real executable as a child process, with no
// display and no QT_QPA_PLATFORM, a pseudo-terminal as its serial device (or a TCP host on
// 127.0.0.1 as its telnet host), real clients that follow the hand-off, and signals.
#include "../support/addressed_client.h"
#include "../support/client_on_terminal.h"
#include "../support/flood_peers.h"
#include "../support/free_ports.h"
#include "../support/pty_device.h"
#include "../support/run_until.h"
#include "../support/screen_difference.h"
#include "../support/share_client.h"

#include "core/vt/emulator.h"
#include "core/vt/repaint.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <sys/resource.h>
#include <memory>
#include <vector>

namespace {

// The ceiling, in milliseconds, for one wait on the child, a client or the device. The waits poll
// and return as soon as their condition holds, so a passing test does not spend this time; a short
// value would fail on a loaded machine, a long one costs time only in a failing run.
constexpr int kWait = 20000;

// This program's own block of ports, apart from the blocks other test programs take
// (freePortRange() hands out 20000 and up) and below the system's outgoing range.
quint16 headlessPorts(int count)
{
    // Kept between calls so that one test's block of ports need not be searched for again from
    // 16000. The limits passed on the next line hold the search to 16000 to 17999.
    static int next = 16000;
    return freePortsIn(count, 16000, 17999, next);
}

// One `varnex --serve` child: its standard error collected as it comes.
class Server {
public:
    // Prepares the child's surroundings without starting it, so a test can still set
    // `descriptorLimit` before start(). The object must outlive the child, because the handlers
    // and the child modifier capture `this`.
    explicit Server(const QString &settingsHome)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // What a service manager gives: no display of any kind.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        // Both variables point into the test's temporary folder, so the child finds the
        // Varnex/Settings.conf and the com links that a test puts there, and the settings of the
        // person running the tests have no influence.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsHome);
        environment.insert(QStringLiteral("HOME"), settingsHome);
        // QProcess takes a copy of the environment here, so the removals and insertions above have
        // to come before this call.
        process.setProcessEnvironment(environment);
        // Nothing of this process but the three standard streams, as a service manager starts it:
        // an inherited end of the test's pseudo-terminal would keep the device from ever going away.
        process.setChildProcessModifier([this] {
            // This runs in the child between fork and exec. The descriptors are marked to close at
            // exec rather than closed at once, because QProcess still needs one of its own until
            // then to report a failed start. Numbers that are not open make fcntl() fail, which
            // does no harm.
            for (int fd = 3; fd < 1024; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            // The value is read when the child is forked, so it counts only if the test set it
            // before start(). It is applied after the loop above and affects the child alone, not
            // the test program.
            if (descriptorLimit != 0) {   // as `ulimit -n` sets it: soft and hard alike
                const rlimit limit{descriptorLimit, descriptorLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        });
        // Output is gathered by signal, so the text grows only while the event loop runs or a
        // QProcess wait is active. That is why the tests wait with QTest's polling helpers and do
        // not block by other means.
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { log += QString::fromUtf8(process.readAllStandardError()); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += QString::fromUtf8(process.readAllStandardOutput()); });
    }

    // Ends a child the test left running, for example after a failed check returned early. It asks
    // with SIGTERM, allows 5 s, then kills. The last wait lets QProcess collect the ended child
    // before the member is destroyed; it returns at once when the child is already gone.
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    // Puts --serve in front of the arguments. startProgram() leaves it out, which is how the tests
    // reach the window's own --help and --version.
    void start(const QStringList &arguments) { startProgram(QStringList{QStringLiteral("--serve")} + arguments); }
    void startProgram(const QStringList &arguments) { process.start(QStringLiteral(VARNEX_EXECUTABLE), arguments); }

    // Waits for a piece of text anywhere in the log so far. The log is never cleared, so text from
    // an earlier step satisfies it at once: pass text that tells this step apart, such as a new
    // client count.
    bool logged(const QString &text, int timeoutMs = kWait)
    {
        // An ended child stops the wait early instead of using up the whole timeout. Since the
        // wait then also reports success, the text is looked for once more to decide the result.
        return QTest::qWaitFor([&] { return log.contains(text) || process.state() == QProcess::NotRunning; },
                               timeoutMs)
               && log.contains(text);
    }

    // Started and sharing: the share port its log names, 0 when it did not get that far.
    quint16 sharing()
    {
        // The arrow ties the match to the start of a message, and the comma after the digits keeps
        // a line that has arrived only in part from being read as a shorter number.
        static const QRegularExpression announced(QStringLiteral("->共享端口(\\d+)，"));
        (void)QTest::qWaitFor([&] { return announced.match(log).hasMatch() || process.state() == QProcess::NotRunning; },
                        kWait);
        // With no match the captured text is empty and converts to 0, which callers take as the
        // sign that the service did not start sharing.
        return quint16(announced.match(log).captured(1).toUInt());
    }

    // Waits for the child to end by itself. It returns false on a timeout and leaves the child
    // running; the exit status and code are for the caller to check afterwards.
    bool ended(int timeoutMs = kWait)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    // Call this only while the child runs: processId() is 0 otherwise, and kill() with 0 addresses
    // the test's own process group.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    // The log's lines, each without its time stamp; every line must carry one.
    QStringList messages() const
    {
        // Four digits of year, then month, day and time, then the arrow; what follows the arrow is
        // the message that is kept.
        static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d->(.*)$"));
        QStringList result;
        for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = stamped.match(line);
            // A line without a stamp is kept with a mark in front instead of being dropped. Exact
            // comparisons of messages then fail visibly, and a test can search for the mark.
            result << (match.hasMatch() ? match.captured(1) : QStringLiteral("UNSTAMPED: ") + line);
        }
        return result;
    }

    // Public so that tests can ask for its state, exit status and exit code directly.
    QProcess process;
    // Standard error since the start, time stamps included; messages() gives the same lines
    // without them.
    QString log;
    // Standard output since the start, where --help and --version print. It is kept apart from the
    // log so that a test can require one of the two to stay empty.
    QString out;
    rlim_t descriptorLimit = 0;   // none set: the test's own
};

// The log line expected for a stop signal. Every number other than SIGTERM and SIGINT gives the
// SIGHUP text, so a fourth signal would need a branch here.
QString stoppedText(int number)
{
    const char *name = number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
    return QStringLiteral("收到%1，停止共享").arg(QLatin1String(name));
}

} // namespace

// Each data row runs between init() and cleanup() with its own home folder and pseudo-terminal.
// The Server is a local variable of the test, so its child has ended before cleanup() removes the
// device and the folder it was using.
class TestHeadless : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sharesBothWaysWithNoDisplay_data();
    void sharesBothWaysWithNoDisplay();
    void limitsHoldAndReadOnlyDropsWhatClientsSend();
    void valuesLeftOutComeFromTheSettingsFile_data();
    void valuesLeftOutComeFromTheSettingsFile();
    void deviceChosenByItsPathInTheWindowIsShared();
    void storedSwitchWordsAreRead_data();
    void storedSwitchWordsAreRead();
    void badOptionOrValueEndsBeforeAnythingOpens_data();
    void badOptionOrValueEndsBeforeAnythingOpens();
    void helpListsEveryOption();
    void smallDescriptorLimitStillServesClients();
    void busySessionPortIsSkipped();
    void refusalFloodIsToldInSummary();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void startThatCannotOpenSaysWhyAndFails_data();
    void startThatCannotOpenSaysWhyAndFails();
    void stopSignalEndsEveryClientThenExitsZero_data();
    void stopSignalEndsEveryClientThenExitsZero();
    void lostDeviceEndsTheServiceWhenAskedTo();
    void lostDeviceKeepsEverySessionAndComesBack();
    void lateJoinerSeesTheScreen_data();
    void lateJoinerSeesTheScreen();
    void replaySeamIsExactDuringAFlood();
    void telnetHostBothWaysThenItsEnd_data();
    void telnetHostBothWaysThenItsEnd();
    void captureNeverReplacesAFile_data();
    void captureNeverReplacesAFile();
    void clientThatNeverReadsIsEndedAndLoggedWhileAReaderGetsEverything();
    void whoMayJoin_data();
    void whoMayJoin();
    void passwordsGiveEachClientItsRole();
    void standardClientsJoinStraight_data();
    void standardClientsJoinStraight();
    void passwordFileOthersMayReadIsRefused();
    void rawPortWithPasswordsOnlyWatches();
    void pyserialControlsTheLineOverRfc2217();
    void watcherCannotChangeTheLine();

private:
    // The pointer is owned by `m_clients` and stays valid until cleanup(), even when more clients
    // are added. It is null when the client was not connected and counted in time, so callers
    // check it before use.
    ShareClient *connectClient(quint16 sharePort, Server &server, int connectedNow);
    // `general` holds the key=value lines of the [General] section. The file is written anew, so a
    // second call replaces what the first one stored. Call it before the server starts.
    bool writeSettings(const QByteArray &general);

    // Serves as HOME and XDG_CONFIG_HOME of the child and also holds captures, password files and
    // com links; deleting it removes whatever a test made.
    std::unique_ptr<QTemporaryDir> m_home;
    // The master side of the pseudo-terminal, standing for the console device. Tests may replace
    // or reset it to act out a pulled adapter.
    std::unique_ptr<PtyDevice> m_device;
    // Holds the clients by pointer, so the addresses handed out by connectClient() do not move
    // when the vector grows.
    std::vector<std::unique_ptr<ShareClient>> m_clients;
};

void TestHeadless::init()
{
    // A failed check here makes Qt Test skip the test body, so the tests use `m_home` and
    // `m_device` without testing them for null.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(m_device->isValid());
}

void TestHeadless::cleanup()
{
    // The clients go first, while the rest still exists. A test that has reset the device itself
    // is no problem, because resetting an empty pointer does nothing.
    m_clients.clear();
    m_device.reset();
    m_home.reset();
}

// A client through the hand-off, once the server has counted it in (`connectedNow` clients).
ShareClient *TestHeadless::connectClient(quint16 sharePort, Server &server, int connectedNow)
{
    m_clients.push_back(std::make_unique<ShareClient>(sharePort));
    ShareClient *client = m_clients.back().get();
    // The number makes the line specific to this client. The log is cumulative, so a count that
    // was logged before would match at once: pass the counts in rising order, 1, 2, 3.
    const QString counted = QStringLiteral("已连接。目前连接客户端数目：%1").arg(connectedNow);
    // Both sides have to agree. The client must have its session, and the server must have counted
    // it, since output the device sends before that would not be certain to reach it.
    if (!client->start() || !QTest::qWaitFor([&] { return client->sessionUp && server.log.contains(counted); }, kWait))
        return nullptr;
    return client;
}

bool TestHeadless::writeSettings(const QByteArray &general)
{
    QDir folder(m_home->path());
    if (!folder.mkpath(QStringLiteral("Varnex")))
        return false;
    QFile file(folder.filePath(QStringLiteral("Varnex/Settings.conf")));
    // Opening for writing empties an existing file. The section line alone makes the written
    // length positive, so even an empty `general` counts as success; the content reaches the disk
    // when `file` is closed on return.
    return file.open(QIODevice::WriteOnly) && file.write("[General]\n" + general) > 0;
}

void TestHeadless::sharesBothWaysWithNoDisplay_data()
{
    QTest::addColumn<bool>("byComNumber");
    QTest::newRow("device by its path") << false;
    QTest::newRow("COM3 linked to the device") << true;
}

void TestHeadless::sharesBothWaysWithNoDisplay()
{
    QFETCH(bool, byComNumber);
    QString name = m_device->slavePath();
    if (byComNumber) {
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("Varnex")));
        // A COM number is resolved through a link in the settings folder: COM3 is Varnex/com3, in
        // lower case. The link stands in for what a user would set up for a real adapter.
        QVERIFY(QFile::link(m_device->slavePath(), m_home->path() + QStringLiteral("/Varnex/com3")));
        // The log names the device as it was asked for, so with --com the expected label is COM3
        // and not the path behind the link.
        name = QStringLiteral("COM3");
    }
    // A block of 20 free ports is reserved for the sessions. The share port is passed as 0
    // instead, and the number really in use is read back from the log.
    const quint16 sessions = headlessPorts(20);
    Server server(m_home->path());
    QVERIFY(!server.process.processEnvironment().contains(QStringLiteral("DISPLAY")));
    QVERIFY(!server.process.processEnvironment().contains(QStringLiteral("QT_QPA_PLATFORM")));
    server.start({byComNumber ? QStringLiteral("--com") : QStringLiteral("--device"),
                  byComNumber ? QStringLiteral("3") : m_device->slavePath(), QStringLiteral("--share-port"),
                  QStringLiteral("0"), QStringLiteral("--session-port"), QString::number(sessions)});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    QVERIFY(server.messages().contains(QStringLiteral("开始启动%1共享").arg(name)));

    ShareClient *first = connectClient(sharePort, server, 1);
    QVERIFY(first);
    ShareClient *second = connectClient(sharePort, server, 2);
    QVERIFY(second);
    // The length is given because the text holds a NUL, at which a plain C string would end: 7
    // characters of "login: ", 0xFF, NUL, 8 of " console" and the line end make 19. 0xFF is
    // telnet's command byte, so it shows whether data is escaped properly on its way to a client.
    const QByteArray output("login: \xFF\x00 console\r\n", 19);
    m_device->send(output);
    QTRY_COMPARE_WITH_TIMEOUT(first->received, output, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(second->received, output, kWait);
    QVERIFY(first->send("show version\r"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("show version\r"), kWait);
    QVERIFY(second->send("exit\r"));
    // received() holds everything since the device was made, so the expected value joins both
    // clients' input. Waiting for the first command before sending the second fixes their order.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("show version\rexit\r"), kWait);

    for (const QString &message : server.messages())
        QVERIFY2(!message.startsWith(QLatin1String("UNSTAMPED")), qPrintable(message));
    QVERIFY(server.process.state() == QProcess::Running);
}

void TestHeadless::limitsHoldAndReadOnlyDropsWhatClientsSend()
{
    // Two ports, as many as --max-clients allows, so the checks below can name the exact session
    // port of both clients.
    const quint16 sessions = headlessPorts(2);
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(sessions), QStringLiteral("--max-clients"),
                  QStringLiteral("2"), QStringLiteral("--read-only")});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));

    ShareClient *first = connectClient(sharePort, server, 1);
    QVERIFY(first);
    ShareClient *second = connectClient(sharePort, server, 2);
    QVERIFY(second);
    // Session ports are handed out upwards from the first one: with 16000 as the start, the first
    // client gets 16000 and the second 16001.
    QCOMPARE(first->sessionPort, sessions);
    QCOMPARE(second->sessionPort, quint16(sessions + 1));
    // Made by hand because connectClient() waits for a session and a count, and neither comes for
    // a client that is refused.
    m_clients.push_back(std::make_unique<ShareClient>(sharePort));
    ShareClient *third = m_clients.back().get();
    QVERIFY(third->start());
    QTRY_COMPARE_WITH_TIMEOUT(third->phase, ShareClient::Phase::Refused, kWait);
    // A refused client must not have been given a session port before it was turned away.
    QVERIFY(third->handoff.isEmpty());
    QVERIFY(server.logged(QStringLiteral("客户端:127.0.0.1连接被拒绝。已达到最大客户端数限制!目前客户端数：2")));

    // What a client sends is read and dropped: once its disconnect is reported the server
    // has read it, and the device's next output still reaches the other client.
    QVERIFY(first->send("reload\r"));
    // Closing ends the session after the bytes already written, so the server reads "reload"
    // before it sees the disconnect. That makes the empty device input below a real result and not
    // just a matter of timing.
    first->port.close();
    QVERIFY(server.logged(QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：1")));
    m_device->send("still here\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(second->received, QByteArray("still here\r\n"), kWait);
    // Checked last, after output has passed through the server in the other direction, so input
    // that was wrongly forwarded has had time to arrive.
    QCOMPARE(m_device->received(), QByteArray());
}

void TestHeadless::valuesLeftOutComeFromTheSettingsFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("announced");   // %1: the stored share port, %2: the stored first session port
    QTest::addColumn<bool>("sessionPortFromSettings");

    // The stored values: COM3, share port, first session port, 1 client, clients only receive.
    QTest::newRow("all from the settings file")
        << QStringList{} << QStringLiteral("^共享端口%1，会话端口%2-%2，最多1个客户端，客户端只接收不发送$") << true;
    // Every setting given here differs from the stored one: 3 clients instead of 1, read and write
    // instead of read only, random session ports instead of fixed. The share port is not given and
    // still has to come from the file.
    QTest::newRow("the command line wins")
        << QStringList{QStringLiteral("--max-clients"), QStringLiteral("3"), QStringLiteral("--read-write"),
                       QStringLiteral("--random-ports")}
        << QStringLiteral("^共享端口%1，会话端口\\d+-\\d+（随机），最多3个客户端$") << false;
}

void TestHeadless::valuesLeftOutComeFromTheSettingsFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, announced);
    QFETCH(bool, sessionPortFromSettings);
    const quint16 ports = headlessPorts(2);   // the share port, then the first session port
    // ComNum counts from 0, so the stored 2 means COM3; the link made below is therefore com3.
    // `ports` fills the share port and `ports` + 1 the first session port.
    QVERIFY(writeSettings(QStringLiteral("ComNum=2\nSerPort=%1\nStartClientPort=%2\nRndFlag=0\nMaxSockNum=1\n"
                                         "OnlyReceive=1\nComBaud=115200\n")
                              .arg(ports).arg(ports + 1).toLatin1()));
    QVERIFY(QFile::link(m_device->slavePath(), m_home->path() + QStringLiteral("/Varnex/com3")));
    QFile settings(m_home->path() + QStringLiteral("/Varnex/Settings.conf"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // Kept to compare with the file after the service has stopped, byte for byte, so that even a
    // rewrite with the same meaning but another layout would be noticed.
    const QByteArray stored = settings.readAll();
    settings.close();

    Server server(m_home->path());
    server.start(arguments);
    QCOMPARE(server.sharing(), ports);
    QVERIFY2(server.messages().contains(QStringLiteral("开始启动COM3共享")), qPrintable(server.log));
    // With 16000 as the first port, the first row becomes a pattern for share port 16000, session
    // ports 16001-16001 and one client. The range has equal ends because a single client needs a
    // single port.
    const QRegularExpression expected(announced.arg(ports).arg(ports + 1));
    const QStringList messages = server.messages();
    QVERIFY2(std::any_of(messages.begin(), messages.end(), [&](const QString &m) { return expected.match(m).hasMatch(); }),
             qPrintable(server.log));
    ShareClient *client = connectClient(ports, server, 1);
    QVERIFY(client);
    // Two truth values are compared, so the second row checks the opposite: with random ports the
    // session must not be on the stored first port.
    QCOMPARE(client->sessionPort == ports + 1, sessionPortFromSettings);

    // The settings are only read: a stop leaves the file as it was.
    server.signal(SIGTERM);
    QVERIFY2(server.ended(), qPrintable(server.log));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), stored);
}

// A device the window's list chose by its path is what the service shares when the command
// line names none.
void TestHeadless::deviceChosenByItsPathInTheWindowIsShared()
{
    const quint16 port = headlessPorts(2);
    // Both a number and a path are stored. ComNum would mean COM3, for which this home has no
    // link, so the service can start only if ComDevice takes precedence.
    QVERIFY(writeSettings(QStringLiteral("ComNum=2\nComDevice=%1\nSerPort=%2\nStartClientPort=%3\nRndFlag=0\n")
                              .arg(m_device->slavePath()).arg(port).arg(port + 1).toUtf8()));
    Server server(m_home->path());
    server.start({});
    QCOMPARE(server.sharing(), port);
    QVERIFY2(server.messages().contains(QStringLiteral("开始启动%1共享").arg(m_device->slavePath())), qPrintable(server.log));
}

void TestHeadless::badOptionOrValueEndsBeforeAnythingOpens_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("named");

    // Data functions run before init(), when no device or folder exists for the row yet. The rows
    // therefore carry {pty} and {home}, and the test fills them in.
    const QString pty = QStringLiteral("{pty}");
    // `named` is what the single error line must mention, so the user can see which option, key or
    // number to correct. `settings` is left empty by rows that need no settings file.
    const auto row = [](const char *name, const QStringList &arguments, const char *named, const QByteArray &settings = {}) {
        QTest::newRow(name) << arguments << settings << QString::fromLatin1(named);
    };
    row("an unknown option", {QStringLiteral("--bogus")}, "bogus");
    row("a missing value", {QStringLiteral("--device"), pty, QStringLiteral("--baud")}, "baud");
    row("a baud that is no number", {QStringLiteral("--device"), pty, QStringLiteral("--baud"), QStringLiteral("fast")},
        "--baud");
    row("COM17", {QStringLiteral("--com"), QStringLiteral("17")}, "--com");
    row("an unknown parity", {QStringLiteral("--device"), pty, QStringLiteral("--parity"), QStringLiteral("often")},
        "--parity");
    row("a share port past 65535", {QStringLiteral("--device"), pty, QStringLiteral("--share-port"), QStringLiteral("70000")},
        "--share-port");
    row("no clients allowed", {QStringLiteral("--device"), pty, QStringLiteral("--max-clients"), QStringLiteral("0")},
        "--max-clients");
    // The last port needed is 65530 + 10 - 1 = 65539, past 65535. Either option is valid alone, so
    // the range has to be checked from both together, and the message must show the computed port.
    row("session ports past 65535",
        {QStringLiteral("--device"), pty, QStringLiteral("--session-port"), QStringLiteral("65530"),
         QStringLiteral("--max-clients"), QStringLiteral("10")},
        "65539");
    row("a device and a telnet host", {QStringLiteral("--device"), pty, QStringLiteral("--telnet"), QStringLiteral("router")},
        "--telnet");
    row("read-only and read-write",
        {QStringLiteral("--device"), pty, QStringLiteral("--read-only"), QStringLiteral("--read-write")}, "--read-write");
    row("an option twice", {QStringLiteral("--device"), pty, QStringLiteral("--device"), pty}, "--device");
    row("a capture file in a missing folder",
        {QStringLiteral("--device"), pty, QStringLiteral("--capture"), QStringLiteral("{home}/no/such/capture.txt")},
        "--capture");
    row("a stray argument", {QStringLiteral("--device"), pty, QStringLiteral("now")}, "now");
    // The command line is in order here and the mistake is in the stored value, so the message has
    // to name the settings key and not an option.
    row("a stored limit out of range", {QStringLiteral("--device"), pty}, "MaxSockNum", "MaxSockNum=500\n");
    row("a listen address that is a name", {QStringLiteral("--device"), pty, QStringLiteral("--listen"), QStringLiteral("lab-pc")},
        "--listen");
    row("an allow-list with a prefix too long",
        {QStringLiteral("--device"), pty, QStringLiteral("--allow"), QStringLiteral("10.0.0.0/40")}, "--allow");
    row("a stored allow-list that is no network", {QStringLiteral("--device"), pty}, "AllowList", "AllowList=everyone\n");
    row("a direct port past 65535", {QStringLiteral("--device"), pty, QStringLiteral("--direct-port"), QStringLiteral("70000")},
        "--direct-port");
    row("a stored raw port that is no number", {QStringLiteral("--device"), pty}, "RawPort", "RawPort=telnet\n");
    row("a web port past 65535", {QStringLiteral("--device"), pty, QStringLiteral("--web-port"), QStringLiteral("70000")},
        "--web-port");
    row("a stored web port that is no number", {QStringLiteral("--device"), pty}, "WebPort", "WebPort=http\n");
    // The share port may not fall inside the range of session ports: sessions start at 7000, and
    // 7005 is one of the ports they would take.
    row("a share port among the session ports",
        {QStringLiteral("--device"), pty, QStringLiteral("--share-port"), QStringLiteral("7005"), QStringLiteral("--session-port"),
         QStringLiteral("7000")},
        "--share-port 7005");
    row("a stored read-only switch that cannot be read", {QStringLiteral("--device"), pty}, "OnlyReceive",
        "OnlyReceive=maybe\n");
}

void TestHeadless::storedSwitchWordsAreRead_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("readOnly");
    // The last two show that neither letter case nor surrounding blanks change the meaning of a
    // stored word.
    for (const char *on : {"1", "true", "yes", "on", "TRUE", " On "})
        QTest::addRow("OnlyReceive=%s", on) << QByteArray(on) << true;
    for (const char *off : {"0", "false", "no", "off"})
        QTest::addRow("OnlyReceive=%s", off) << QByteArray(off) << false;
}

// A stored restriction written as a word is a restriction, never the permissive default.
void TestHeadless::storedSwitchWordsAreRead()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, readOnly);
    QVERIFY(writeSettings("OnlyReceive=" + stored + "\n"));
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20))});
    QVERIFY2(server.sharing() != 0, qPrintable(server.log));
    // The restriction is part of the line that announces the share port, which is why sharing() is
    // awaited first. Its absence is checked as strictly as its presence.
    QCOMPARE(server.log.contains(QStringLiteral("客户端只接收不发送")), readOnly);
}

void TestHeadless::badOptionOrValueEndsBeforeAnythingOpens()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(QString, named);
    // Most rows run without a settings file, which also shows that a missing file is no error by
    // itself.
    if (!settings.isEmpty())
        QVERIFY(writeSettings(settings));
    arguments.replaceInStrings(QStringLiteral("{pty}"), m_device->slavePath());
    arguments.replaceInStrings(QStringLiteral("{home}"), m_home->path());
    Server server(m_home->path());
    server.start(arguments);
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    // Exit code 2 stands for a mistake in the options or the settings. A start that fails on a
    // device, port or host gives 1, and a requested stop gives 0.
    QCOMPARE(server.process.exitCode(), 2);
    const QStringList lines = server.log.split(u'\n', Qt::SkipEmptyParts);
    // Exactly one line: neither a usage text nor a start message may come with it. It carries no
    // time stamp, so the raw log is split here and messages() is not used.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().startsWith(QLatin1String("varnex --serve: ")), qPrintable(server.log));
    QVERIFY2(lines.constFirst().contains(named), qPrintable(server.log));
}

void TestHeadless::helpListsEveryOption()
{
    Server server(m_home->path());
    server.start({QStringLiteral("--help")});
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitCode(), 0);
    // The value names are part of the text looked for, so renaming a placeholder in the help fails
    // here as well as dropping an option. The option that was not found is given as the failure
    // message.
    for (const char *option : {"--com <n>", "--device <path>", "--baud <rate>", "--data-bits <n>", "--stop-bits <n>",
                               "--parity <kind>", "--flow <kind>", "--telnet <host[:port]>", "--share-port <port>",
                               "--session-port <port>", "--random-ports", "--max-clients <n>", "--read-only",
                               "--read-write", "--password-file <file>", "--direct-port <port>", "--raw-port <port>",
                               "--raw-port-watchers", "--web-port <port>", "--exit-on-device-loss", "--replay-screen", "--capture <path>", "--no-capture", "--capture-line-stamps"})
        QVERIFY2(server.out.contains(QLatin1String(option)), option);
    QVERIFY(server.out.contains(QLatin1String("Exit status")));
    // Help that was asked for is normal output: it belongs on standard output, and standard error
    // stays empty.
    QVERIFY(server.log.isEmpty());
}

// Under `ulimit -n 64` the descriptors kept free are in proportion to the limit, and clients are
// served.
void TestHeadless::smallDescriptorLimitStillServesClients()
{
    Server server(m_home->path());
    // Must be set before start(), because the child applies it to itself while it is being
    // started.
    server.descriptorLimit = 64;
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20))});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    // The count passed on rises with the loop, so each round proves that one more client is held
    // at the same time, not that a single place is reused.
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(connectClient(sharePort, server, i), qPrintable(server.log));
}

// A session port another program holds is skipped, once and with a log line: every client
// that comes is handed the next free one.
void TestHeadless::busySessionPortIsSkipped()
{
    const quint16 first = headlessPorts(20);
    QTcpServer holder;   // another program on the first session port
    // Bound on all IPv4 addresses and kept open for the whole test, so the server cannot take this
    // port at any time.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, first));
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(first)});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    for (int i = 1; i <= 3; ++i) {
        ShareClient *client = connectClient(sharePort, server, i);
        QVERIFY2(client, qPrintable(server.log));
        // With 16000 held, the three clients get 16001, 16002 and 16003. The busy port moves the
        // numbers by one for good and does not cost any client its connection.
        QCOMPARE(client->sessionPort, first + i);
    }
    // Three clients were served but the skip may be told once, so the busy port must not be tried
    // and reported again for each newcomer.
    QCOMPARE(server.log.count(QStringLiteral("会话端口%1无法使用，已跳过").arg(first)), 1);
}

// An address outside the allow-list that reconnects without end: ten refusals a minute are
// told on their own, the rest counted for one line, so the log stays small.
void TestHeadless::refusalFloodIsToldInSummary()
{
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)), QStringLiteral("--allow"),
                  QStringLiteral("127.0.0.1")});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    for (int i = 0; i < 200; ++i) {
        QTcpSocket outsider;
        QVERIFY(outsider.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        outsider.connectToHost(QHostAddress::LocalHost, sharePort);
        QVERIFY(outsider.waitForConnected(kWait));
        // Each attempt is finished before the next one starts. The server may have closed the
        // connection before this line is reached, and waitForDisconnected() reports false in that
        // state, hence the check of the state first.
        QVERIFY(outsider.state() == QAbstractSocket::UnconnectedState || outsider.waitForDisconnected(kWait));
    }
    // 200 attempts must leave 10 separate lines. Reaching 10 is not enough, so after a further
    // pause the count is taken again to show that it has stopped growing.
    QTRY_COMPARE_WITH_TIMEOUT(server.log.count(QStringLiteral("不在允许的地址范围内")), 10, kWait);
    QTest::qWait(200);
    QCOMPARE(server.log.count(QStringLiteral("不在允许的地址范围内")), 10);
    QVERIFY(connectClient(sharePort, server, 1));   // the allowed address is served all the same
}

void TestHeadless::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("printed");
    QTest::newRow("--help: the window") << QStringList{QStringLiteral("--help")} << QStringLiteral("Usage: varnex\nOpens");
    // The leading line break requires this usage text to start a line of its own. Together with
    // the row above it shows that one help text covers both the window and the service.
    QTest::newRow("-h: --serve") << QStringList{QStringLiteral("-h")} << QStringLiteral("\nUsage: varnex --serve [options]");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QStringLiteral("Varnex ");
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << QStringLiteral("Varnex ");
}

// The window's program answers --help and --version on a machine with no display, as the
// service does; its help names the window and --serve.
void TestHeadless::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, printed);
    Server program(m_home->path());
    // Started without --serve, so this is the path of the window's program, in an environment from
    // which the display variables were removed.
    program.startProgram(arguments);
    QVERIFY2(program.ended(), qPrintable(program.log));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.process.exitCode() == 0, qPrintable(program.log));
    QVERIFY2(program.out.contains(printed), qPrintable(program.out));
    QVERIFY2(program.log.isEmpty(), qPrintable(program.log));
}

void TestHeadless::startThatCannotOpenSaysWhyAndFails_data()
{
    // `what` picks the branch that prepares the failure and `said` is the beginning of the
    // expected message. A new row needs a branch in the test, unless the default arguments with a
    // busy share port suit it.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said");
    QTest::newRow("a device that does not exist") << QStringLiteral("missing device")
                                                  << QStringLiteral("串口打开错误! {home}/ttyGone不存在");
    QTest::newRow("COM5 linked to nothing") << QStringLiteral("dangling link")
                                            << QStringLiteral("串口打开错误! COM5指向{home}/ttyGone，该设备不存在");
    QTest::newRow("a share port in use") << QStringLiteral("busy share port")
                                         << QStringLiteral("开始启动{pty}共享失败：端口{port}已被其他程序占用");
    QTest::newRow("a telnet host that refuses") << QStringLiteral("refusing host")
                                                << QStringLiteral("与服务器127.0.0.1连接失败：");
}

void TestHeadless::startThatCannotOpenSaysWhyAndFails()
{
    QFETCH(QString, what);
    QFETCH(QString, said);
    const QString gone = m_home->path() + QStringLiteral("/ttyGone");
    // One port plays two parts: it is passed as the share port in all rows, and in the last row it
    // is also the address of the telnet host.
    const quint16 port = headlessPorts(1);
    QTcpServer holder;   // holds the share port, or is a host that has just gone away
    // In the two rows about a device the port stays taken as well, so the device's failure has to
    // be reported even though the share port could not have been opened either.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, port));
    QStringList arguments{QStringLiteral("--device"), m_device->slavePath()};
    if (what == QLatin1String("missing device")) {
        arguments = {QStringLiteral("--device"), gone};
    } else if (what == QLatin1String("dangling link")) {
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("Varnex")));
        QVERIFY(QFile::link(gone, m_home->path() + QStringLiteral("/Varnex/com5")));
        arguments = {QStringLiteral("--com"), QStringLiteral("5")};
    } else if (what == QLatin1String("refusing host")) {
        // Once the listener is closed nothing answers on this port, so the connection is refused
        // at once and the test does not depend on a timeout.
        holder.close();
        arguments = {QStringLiteral("--telnet"), QStringLiteral("127.0.0.1:%1").arg(port)};
    }
    // The slash at the end marks a folder, in which the service picks the file name itself.
    const QString capture = m_home->path() + QStringLiteral("/captures/");
    Server server(m_home->path());
    server.start(arguments + QStringList{QStringLiteral("--share-port"), QString::number(port),
                                         QStringLiteral("--session-port"), QString::number(headlessPorts(20)),
                                         QStringLiteral("--capture"), capture});
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 1);
    said.replace(QStringLiteral("{home}"), m_home->path())
        .replace(QStringLiteral("{pty}"), m_device->slavePath())
        .replace(QStringLiteral("{port}"), QString::number(port));
    const QStringList messages = server.messages();
    // Only the beginning is compared, because the message for a refused telnet host goes on with a
    // reason that the row does not spell out.
    QVERIFY2(std::any_of(messages.begin(), messages.end(), [&](const QString &m) { return m.startsWith(said); }),
             qPrintable(server.log));
    // The share port must not have been announced: scripts that wait for that line would take the
    // failed start for a running service.
    QVERIFY2(!server.log.contains(QStringLiteral("共享端口")), qPrintable(server.log));
    // A capture made for a start that failed is closed with it.
    if (server.log.contains(QStringLiteral("自动存盘开始-")))
        QVERIFY2(server.log.contains(QStringLiteral("停止存盘-")), qPrintable(server.log));
}

void TestHeadless::stopSignalEndsEveryClientThenExitsZero_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP: the terminal closed") << int(SIGHUP);
}

void TestHeadless::stopSignalEndsEveryClientThenExitsZero()
{
    QFETCH(int, signalNumber);
    const QString folder = m_home->path() + QStringLiteral("/captures");
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)), QStringLiteral("--capture"),
                  folder + u'/'});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<Client>(sharePort, Client::Mode::Read, std::uint64_t(1) << 40));
    // All three must be counted before the device sends, because without --replay-screen a client
    // receives only what comes after it joined.
    QVERIFY(server.logged(QStringLiteral("已连接。目前连接客户端数目：3")));
    // Console lines the clients check byte by byte, so that each sees all of them in order.
    QByteArray output(640, Qt::Uninitialized);
    // Fills the buffer with the test stream from its offset 0, the same stream the clients check
    // against. The identical bytes are compared with the capture file at the end.
    Stream().fill(0, output.data(), std::size_t(output.size()));
    m_device->send(output);
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, std::uint64_t(output.size())), kWait);
    QCOMPARE(firstShortfall(clients, std::uint64_t(output.size())), QString());

    server.signal(signalNumber);
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);
    for (const auto &client : clients)
        QTRY_VERIFY_WITH_TIMEOUT(client->ended, kWait);

    const QStringList messages = server.messages();
    const qsizetype stop = messages.indexOf(stoppedText(signalNumber));
    QVERIFY2(stop >= 0, qPrintable(server.log));
    // Everything logged after the stop message, so that the comparison below covers the complete
    // shutdown and also fails on an extra line.
    const QStringList tail = messages.mid(stop + 1);
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString capture = QDir::toNativeSeparators(QDir(folder).filePath(files.constFirst()));
    // The order is part of the check: the clients leave one by one, counting down 2, 1, 0, then
    // the share stops, and the capture is closed last so that it can still take whatever came
    // before.
    QCOMPARE(tail, (QStringList{QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：2"),
                                QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：1"),
                                QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：0"),
                                QStringLiteral("停止串口%1共享").arg(m_device->slavePath()),
                                QStringLiteral("停止存盘-") + capture}));
    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The process has ended by now, so the file must hold the whole output without a further wait;
    // anything still buffered at the stop would be missing here.
    QCOMPARE(file.readAll(), output);
}

// For a service manager that starts it again: --exit-on-device-loss ends it as before.
void TestHeadless::lostDeviceEndsTheServiceWhenAskedTo()
{
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)),
                  QStringLiteral("--exit-on-device-loss")});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    ShareClient *client = connectClient(sharePort, server, 1);
    QVERIFY(client);

    // Takes the device away under a running service with a connected client, unlike the start
    // tests, where it is missing from the beginning.
    m_device->unplug();
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    // The loss ends the service in an orderly way but with 1, so a service manager can tell it
    // from a requested stop, which gives 0.
    QCOMPARE(server.process.exitCode(), 1);
    const QStringList messages = server.messages();
    const QString label = m_device->slavePath();
    QVERIFY2(messages.contains(QStringLiteral("串口%1已断开!").arg(label)), qPrintable(server.log));
    QCOMPARE(messages.constLast(), QStringLiteral("停止串口%1共享").arg(label));
    QTRY_VERIFY_WITH_TIMEOUT(!client->sessionUp, kWait);
}

// A USB adapter pulled and plugged back 3 s later under the same COM3 link: the server keeps
// running and every client keeps its session, each is told once of the loss and once of the
// return, keys typed meanwhile never reach the device, and data flows both ways afterwards.
void TestHeadless::lostDeviceKeepsEverySessionAndComesBack()
{
    // The service is given the COM number, so it can find the adapter again through this link even
    // when the new pseudo-terminal has another path.
    const QString link = m_home->path() + QStringLiteral("/Varnex/com3");
    QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("Varnex")));
    QVERIFY(QFile::link(m_device->slavePath(), link));
    Server server(m_home->path());
    server.start({QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20))});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    std::vector<ShareClient *> clients;
    for (int i = 1; i <= 3; ++i) {
        clients.push_back(connectClient(sharePort, server, i));
        QVERIFY(clients.back());
    }

    m_device.reset();   // both ends closed: the adapter is gone
    // Removes the link itself, not what it points to. The service now finds no COM3 at all until
    // the link is made again.
    QVERIFY(QFile::remove(link));
    QVERIFY2(server.logged(QStringLiteral("串口COM3已断开，等待重新连接…")), qPrintable(server.log));
    const QByteArray away("[Varnex: the console is gone; waiting for it to come back...]");
    for (ShareClient *client : clients)
        QTRY_VERIFY_WITH_TIMEOUT(client->received.contains(away), kWait);
    // Typed while no device is there. The bytes must be thrown away and not kept for later, since
    // a "reload" delivered after the return could restart the router unasked.
    QVERIFY(clients[0]->send("reload\r"));
    QVERIFY(server.logged(QStringLiteral("客户端:127.0.0.1在连接中断期间的输入已丢弃。")));

    QTest::qWait(3000);
    // A new object has an empty record of input. The exact comparison with "show clock" further
    // down therefore also proves that the earlier "reload" was not delivered late.
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(QFile::link(m_device->slavePath(), link));
    QVERIFY2(server.logged(QStringLiteral("串口COM3已重新连接")), qPrintable(server.log));
    const QByteArray back("[Varnex: the console is back.]");
    for (ShareClient *client : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(client->received.contains(back), kWait);
        // Three seconds of waiting may involve repeated attempts to open the device, but the
        // notice must appear once per client. It is counted after the return, when the waiting is
        // over.
        QCOMPARE(client->received.count(away), 1);
        QVERIFY(client->sessionUp);
    }
    QVERIFY(clients[1]->send("show clock\r"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("show clock\r"), kWait);
    m_device->send("Router#");
    for (ShareClient *client : clients)
        QTRY_VERIFY_WITH_TIMEOUT(client->received.endsWith("Router#"), kWait);
    QCOMPARE(server.process.state(), QProcess::Running);
}

void TestHeadless::lateJoinerSeesTheScreen_data()
{
    QTest::addColumn<bool>("replay");
    QTest::newRow("replayed") << true;
    QTest::newRow("off by default: only new bytes") << false;
}

// A client that joins after the device drew 40 lines and its prompt: with --replay-screen,
// what it receives, fed into a terminal, gives the same screen as the device's output does,
// cell for cell, with the cursor; then the live output goes on from there. Without, it gets
// only what comes after it joined.
void TestHeadless::lateJoinerSeesTheScreen()
{
    QFETCH(bool, replay);
    Server server(m_home->path());
    QStringList options{QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"),
                        QStringLiteral("0"), QStringLiteral("--session-port"), QString::number(headlessPorts(20))};
    if (replay)
        options << QStringLiteral("--replay-screen");
    server.start(options);
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    QByteArray drawn;
    // 40 lines are more than the 25 rows of the screen, so it has scrolled by the time the client
    // joins, and the bold and reversed parts put attributes into the comparison.
    for (int line = 1; line <= 40; ++line)
        drawn += "\x1b[1mline\x1b[0m " + QByteArray::number(line) + " \x1b[7mof the boot log\x1b[0m\r\n";
    drawn += "\x1b[32mRouter\x1b[0m>";
    m_device->send(drawn);
    // Without this wait, part of the drawing could still be on its way when the client joins and
    // would reach it as live output, which would blur the line between replay and new bytes.
    QTRY_VERIFY_WITH_TIMEOUT(m_device->allTaken(), kWait);   // the program has read it all

    ShareClient *client = connectClient(sharePort, server, 1);
    QVERIFY(client);
    m_device->send("show clock");
    QTRY_VERIFY_WITH_TIMEOUT(client->received.endsWith("show clock"), kWait);
    if (!replay) {
        // The comparison is exact: not even a notice or a clearing of the screen may come before
        // the live bytes when replay is off.
        QCOMPARE(client->received, QByteArray("show clock"));
        return;
    }
    // The two byte strings may differ, since a repaint does not repeat the history. What has to
    // agree is the screen each of them produces, and an empty result means that no difference was
    // found.
    const QString difference = screenDifferenceOf(drawn + "show clock", client->received);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Twenty clients join the raw port while the device floods numbered lines at full speed: each
// one receives a repaint of the screen as it stood at some byte k of the flood, then the flood
// from byte k exactly, to its end: nothing lost or doubled at the seam.
void TestHeadless::replaySeamIsExactDuringAFlood()
{
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)), QStringLiteral("--raw-port"),
                  QStringLiteral("0"), QStringLiteral("--replay-screen"), QStringLiteral("--max-clients"),
                  QStringLiteral("30")});
    QVERIFY2(server.sharing() != 0, qPrintable(server.log));
    // The raw port was passed as 0 as well, so its real number is taken from the announcement.
    const QRegularExpressionMatch named = QRegularExpression(QStringLiteral("，原始端口(\\d+)")).match(server.log);
    QVERIFY2(named.hasMatch(), qPrintable(server.log));
    const quint16 rawPort = quint16(named.captured(1).toUInt());

    QByteArray flood;
    // A line is 56 bytes long and starts with its own number in 10 digits, so no two lines are
    // alike and a position in the flood can be recognised. The loop stops after 37450 lines, at
    // 2097200 bytes, just past 2 MiB.
    for (int line = 0; flood.size() < (2 << 20); ++line)
        flood += QByteArray::number(line).rightJustified(10, '0') + " \x1b[1mnumbered\x1b[0m line of a flooding console\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Sized for all 20 clients before the first one connects and not resized later, because the
    // read handlers keep pointers to its elements.
    std::vector<QByteArray> received(20);
    qsizetype offered = 0;
    // Each pass sends up to 64 KiB and adds one client. The flood takes 33 passes, so the 20
    // connections start during its first 20; the short wait at the end of a pass lets the sockets
    // and the device move data.
    while (offered < flood.size() || clients.size() < received.size()) {
        if (offered < flood.size()) {
            const qsizetype piece = std::min<qsizetype>(64 << 10, flood.size() - offered);
            m_device->send(flood.mid(offered, piece));
            offered += piece;
        }
        if (clients.size() < received.size()) {
            clients.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *client = clients.back().get();
            QByteArray *into = &received[clients.size() - 1];
            QObject::connect(client, &QIODevice::readyRead, client, [client, into] { *into += client->readAll(); });
            client->connectToHost(QHostAddress::LocalHost, rawPort);
        }
        QTest::qWait(10);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_device->allTaken(), kWait);
    int joinedDuringTheFlood = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        QByteArray &got = received[i];
        // Its end is the flood's end; its start is a repaint of no more than a screen's worth.
        QTRY_VERIFY2_WITH_TIMEOUT(got.endsWith(flood.right(64)), qPrintable(QStringLiteral("client %1").arg(i)), kWait);
        // If a client got p bytes of repaint and then the flood from byte k, its size is p + flood
        // - k, so this difference equals p - k. With p = 1500 and k = 1000000 it is -998500, and k
        // is found again as p - shift.
        const qsizetype shift = got.size() - flood.size();   // repaint length minus the flood's part not received
        qsizetype repaintLength = -1;
        // Tries the possible repaint lengths from short to long. Starting at `shift` keeps k from
        // being negative, and 8192 bytes is the most a repaint may take; a client with more in
        // front of the flood fails as having no seam.
        for (qsizetype p = std::max<qsizetype>(0, shift); p <= std::min<qsizetype>(got.size(), 8192); ++p) {
            const qsizetype k = p - shift;
            // The whole rest has to match, down to the last byte, so a gap or a doubled piece
            // anywhere rules the position out. When p is the full size, k is the flood's end and
            // nothing is left to compare: a client that received a repaint alone.
            if (k >= 0 && k <= flood.size() && std::memcmp(got.constData() + p, flood.constData() + k, size_t(got.size() - p)) == 0) {
                repaintLength = p;
                break;
            }
        }
        QVERIFY2(repaintLength >= 0, qPrintable(QStringLiteral("client %1: no seam found").arg(i)));
        const qsizetype k = repaintLength - shift;
        // Adds 1 for a client whose seam lies strictly inside the flood. Those who joined before
        // its first byte, with k = 0, or after its last one do not count.
        joinedDuringTheFlood += k > 0 && k < flood.size();
        vt::Emulator screenAtJoin;
        // The reference is built from nothing but the first k bytes, wherever k falls, even in the
        // middle of an escape sequence. The server's repaint has to equal the one made from this
        // state byte for byte.
        screenAtJoin.feed(std::string_view(flood.constData(), std::size_t(k)));
        QVERIFY2(got.left(repaintLength) == QByteArray::fromStdString(vt::repaintOf(screenAtJoin)),
                 qPrintable(QStringLiteral("client %1: the repaint is not the screen at byte %2").arg(i).arg(k)));
    }
    qInfo("%d of %zu clients joined while the flood went on", joinedDuringTheFlood, received.size());
    QVERIFY(joinedDuringTheFlood >= 10);   // the seam was met mid-flood, not only before or after it
    QCOMPARE(server.process.state(), QProcess::Running);
}

void TestHeadless::telnetHostBothWaysThenItsEnd_data()
{
    QTest::addColumn<bool>("hostLeaves");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the host ends the link") << true << 1;
    QTest::newRow("SIGTERM") << false << 0;
}

void TestHeadless::telnetHostBothWaysThenItsEnd()
{
    QFETCH(bool, hostLeaves);
    QFETCH(int, exitCode);
    QTcpServer host;
    QVERIFY(host.listen(QHostAddress::LocalHost, headlessPorts(1)));
    Server server(m_home->path());
    // Ending with the host's end, as a service that is started again.
    server.start({QStringLiteral("--telnet"), QStringLiteral("127.0.0.1:%1").arg(host.serverPort()),
                  QStringLiteral("--share-port"), QStringLiteral("0"), QStringLiteral("--session-port"),
                  QString::number(headlessPorts(20)), QStringLiteral("--exit-on-device-loss")});
    // The service connects to its host while starting, so the test takes that connection before it
    // waits for the share port to be announced.
    QTRY_VERIFY_WITH_TIMEOUT(host.hasPendingConnections(), kWait);
    std::unique_ptr<QTcpSocket> link(host.nextPendingConnection());
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    QVERIFY(server.messages().contains(QStringLiteral("开始启动telnet共享")));
    ShareClient *client = connectClient(sharePort, server, 1);
    QVERIFY(client);

    link->write("Router> ");
    QTRY_COMPARE_WITH_TIMEOUT(client->received, QByteArray("Router> "), kWait);
    QVERIFY(client->send("enable\r\n"));
    QByteArray atHost;
    // The expression is evaluated again on every poll, so it collects the pieces as they arrive.
    // It looks for the text anywhere and not for equality, because telnet negotiation may come
    // before it.
    QTRY_VERIFY_WITH_TIMEOUT((atHost += link->readAll()).contains("enable\r\n"), kWait);

    if (hostLeaves)
        link->close();
    else
        server.signal(SIGTERM);
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), exitCode);
    QTRY_VERIFY_WITH_TIMEOUT(!client->sessionUp, kWait);
    // A client's end is told before the link's in both rows. With SIGTERM one more line follows
    // for the stop itself.
    QStringList expected{QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：0"),
                         QStringLiteral("与服务器127.0.0.1断开，停止telnet共享")};
    if (!hostLeaves)
        expected << QStringLiteral("停止telnet共享");
    // Compares as many lines from the end as are expected, 2 or 3, so nothing may be logged after
    // them, while earlier lines are left out of the check.
    QCOMPARE(server.messages().mid(server.messages().size() - expected.size()), expected);
}

void TestHeadless::captureNeverReplacesAFile_data()
{
    QTest::addColumn<bool>("intoFolder");
    QTest::newRow("a folder: a new file beside the others") << true;
    QTest::newRow("a file: continued at its end") << false;
}

void TestHeadless::captureNeverReplacesAFile()
{
    QFETCH(bool, intoFolder);
    const QDir folder(m_home->path());
    // Files that hold the automatic names of the next seconds, and a capture file of an
    // earlier run: none of them may lose a byte.
    QStringList kept;
    const QDateTime now = QDateTime::currentDateTime();
    // The automatic name holds the second of the start, which the test cannot know beforehand.
    // Taking the names of ten seconds in a row makes a clash certain as long as the service opens
    // its capture within that time.
    for (int s = 0; s < 10; ++s) {
        const QString name = now.addSecs(s).toString(QStringLiteral("'Record('yyyy-MM-dd HH_mm_ss').txt'"));
        kept << name;
    }
    kept << QStringLiteral("console.log");
    for (const QString &name : kept) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier run\n");
    }
    // The trailing slash separates the two cases: with it the service chooses a new name inside
    // the folder, without it the named file itself is used.
    const QString target = intoFolder ? m_home->path() + u'/' : folder.filePath(QStringLiteral("console.log"));
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)), QStringLiteral("--capture"),
                  target});
    QVERIFY2(server.sharing() != 0, qPrintable(server.log));
    // The wording differs between a new file and one that is continued, so this also checks that
    // the service chose the right way.
    const QString started = intoFolder ? QStringLiteral("自动存盘开始-") : QStringLiteral("追加存盘-");
    const QStringList messages = server.messages();
    const auto line = std::find_if(messages.begin(), messages.end(), [&](const QString &m) { return m.startsWith(started); });
    QVERIFY2(line != messages.end(), qPrintable(server.log));
    // The path is taken from the log because in the folder case only the service knows which free
    // name it found.
    const QString capture = line->mid(started.size());
    m_device->send("new output\r\n");
    const QByteArray expected = intoFolder ? QByteArray("new output\r\n") : QByteArray("earlier run\nnew output\r\n");
    // The file is opened again for every poll, so it is read as another program would see it while
    // the service is still running.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        QFile file(capture);
        return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
    }(), kWait);
    for (const QString &name : kept) {
        // This file is meant to have grown, and its full content was compared above; the files
        // with automatic names must still be untouched.
        if (!intoFolder && name == QLatin1String("console.log"))
            continue;
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier run\n"));
    }
}

// A client that never reads while the device writes a few MB, far below the lag at which a
// client is cut off: with nothing taken for ten seconds while output waits for it, the server
// ends it and logs why, and a client that reads gets every byte.
void TestHeadless::clientThatNeverReadsIsEndedAndLoggedWhileAReaderGetsEverything()
{
    // 8 MiB, enough to leave output waiting for a client that takes nothing.
    constexpr std::uint64_t kBytes = 8 << 20;
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20))});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    std::vector<std::unique_ptr<Client>> readers, stuck;
    // The reader joins first, so the counts in the log tell the two apart: 1 once it is in, 2 with
    // the stuck client, and 1 again when that one has been cut off.
    readers.push_back(std::make_unique<Client>(sharePort, Client::Mode::Read, kBytes));
    QVERIFY(server.logged(QStringLiteral("已连接。目前连接客户端数目：1")));
    // A small receive window, so that most of what it is owed waits in the server.
    stuck.push_back(std::make_unique<Client>(sharePort, Client::Mode::NeverRead, 0, Client::Reading{Stream(), 0, 64 * 1024}));
    QVERIFY(server.logged(QStringLiteral("已连接。目前连接客户端数目：2")));
    QByteArray output(qsizetype(kBytes), Qt::Uninitialized);
    Stream().fill(0, output.data(), std::size_t(output.size()));
    m_device->send(output);
    // The reader must get its full 8 MiB while the other client is still blocking, so one slow
    // client may not hold up the rest.
    QVERIFY(runUntil([&] { return allDone(readers, kBytes); }, 60000));
    QCOMPARE(firstShortfall(readers, kBytes), QString());
    QVERIFY2(server.logged(QStringLiteral("客户端:127.0.0.1接收跟不上，已被服务器断开。目前连接客户端数目：1"), 60000),
             qPrintable(server.log));
    QTRY_VERIFY_WITH_TIMEOUT(stuck[0]->ended, kWait);
    // The line above shows who was cut off, this one that it was the right client: the reader
    // keeps its connection although the log gives both the same address.
    QVERIFY(!readers[0]->ended);
    QCOMPARE(server.process.state(), QProcess::Running);
}

void TestHeadless::standardClientsJoinStraight_data()
{
    QTest::addColumn<QStringList>("client");   // {port} stands for the port it joins
    QTest::addColumn<QString>("entry");        // direct, session (after a hand-off by the test) or raw
    const QString port = QStringLiteral("{port}");
    const QString host = QStringLiteral("127.0.0.1");
    QTest::newRow("inetutils telnet, direct port") << QStringList{QStringLiteral("telnet"), host, port} << "direct";
    QTest::newRow("busybox telnet, direct port")
        << QStringList{QStringLiteral("busybox"), QStringLiteral("telnet"), host, port} << "direct";
    QTest::newRow("inetutils telnet, session port") << QStringList{QStringLiteral("telnet"), host, port} << "session";
    QTest::newRow("socat, raw port")
        << QStringList{QStringLiteral("socat"), QStringLiteral("-"), QStringLiteral("TCP:127.0.0.1:{port}")} << "raw";
    QTest::newRow("nc, raw port") << QStringList{QStringLiteral("nc"), host, port} << "raw";
}

// Standard clients as engineers start them from a terminal. A telnet client goes to character
// mode and leaves the echo to the device: a Tab, Ctrl+C and 0xFF reach the device alone and at
// once, what is typed is not shown twice. A raw client's bytes go both ways as they are. Every
// byte value the device sends arrives as it was.
void TestHeadless::standardClientsJoinStraight()
{
    QFETCH(QStringList, client);
    QFETCH(QString, entry);
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)), QStringLiteral("--direct-port"),
                  QStringLiteral("0"), QStringLiteral("--raw-port"), QStringLiteral("0")});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    // The direct port is the first group and the raw port the second, in the order in which the
    // announcement names them.
    const QRegularExpression ports(QStringLiteral("，直连端口(\\d+)，原始端口(\\d+)"));
    const QRegularExpressionMatch named = ports.match(server.log);
    QVERIFY2(named.hasMatch(), qPrintable(server.log));
    quint16 port = quint16(named.captured(entry == QLatin1String("raw") ? 2 : 1).toUInt());
    if (entry == QLatin1String("session")) {
        QTcpSocket handoff;
        handoff.connectToHost(QHostAddress::LocalHost, sharePort);
        QByteArray answer;
        // The share port answers with the session port in digits, followed by this fixed word, and
        // the word shows that the number is complete.
        QTRY_VERIFY_WITH_TIMEOUT((answer += handoff.readAll()).endsWith("Quorvent"), kWait);
        // Cuts off the 8 letters of the word: "16004Quorvent" leaves "16004". The telnet client is
        // then started on that port, as if it had followed the hand-off itself.
        port = answer.chopped(8).toUShort();
    }
    client.replaceInStrings(QStringLiteral("{port}"), QString::number(port));
    ClientOnTerminal user(client);
    QVERIFY(user.started());
    QVERIFY2(server.logged(QStringLiteral("已连接。目前连接客户端数目：1")), qPrintable(server.log));
    // Once the device's prompt shows, the client has taken the server's offers before it.
    m_device->send("Router>");
    QTRY_VERIFY_WITH_TIMEOUT(user.screen().endsWith("Router>"), kWait);

    // Chosen for what a terminal or telnet could do to them: a Tab, Ctrl+C, which would otherwise
    // interrupt the client, 0xFF, which telnet has to double, and 0x80, which needs all 8 bits.
    // There is no line end, so a client still in line mode would hold them back.
    const QByteArray keys("ab\tc\x03\xff\x80z");
    user.type(keys);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), keys, kWait);
    m_device->send("\r\nRouter>");
    QTRY_VERIFY_WITH_TIMEOUT(user.screen().endsWith("\r\nRouter>"), kWait);
    QVERIFY2(!user.screen().contains("ab\tc"), user.screen().toHex().constData());   // shown once: by the device only

    // Includes NUL, CR without LF and 0xFF, the values that telnet treats specially, so an error
    // in escaping shows up in the comparison of the whole block.
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int value = 0; value < 256; ++value)
        everyByte[value] = char(value);
    m_device->send(everyByte);
    QTRY_VERIFY_WITH_TIMEOUT(user.screen().endsWith(everyByte), kWait);
    QCOMPARE(server.process.state(), QProcess::Running);
}

// A private password file in the test's home, with these lines.
static QString writePasswordFile(const QString &folder, const QByteArray &lines, QFileDevice::Permissions permissions)
{
    QFile file(folder + QStringLiteral("/passwords"));
    // The permissions are set explicitly, so the result does not depend on the umask of the test
    // run. An empty string tells the caller that the file could not be prepared.
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size() || !file.setPermissions(permissions))
        return {};
    return file.fileName();
}

// Three engineers with a password file: the writer's keys reach the router, the watcher sees
// the console and its keys go nowhere, a guesser sees nothing of the console and is ended after
// three wrong tries. No password shows in the log.
void TestHeadless::passwordsGiveEachClientItsRole()
{
    // A line is a role, a blank and the password. The second one shows that the password is the
    // rest of the line, since "look only" contains a blank itself.
    const QString passwords = writePasswordFile(m_home->path(), "writer lab-rw\nwatcher look only\n",
                                                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!passwords.isEmpty());
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"), QStringLiteral("0"),
                  QStringLiteral("--session-port"), QString::number(headlessPorts(20)), QStringLiteral("--password-file"),
                  passwords});
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    QVERIFY(server.log.contains(QStringLiteral("，客户端须输入密码（%1）").arg(passwords)));

    ShareClient *writer = connectClient(sharePort, server, 1);
    ShareClient *watcher = connectClient(sharePort, server, 2);
    ShareClient *guesser = connectClient(sharePort, server, 3);
    QVERIFY(writer && watcher && guesser);
    for (ShareClient *client : {writer, watcher, guesser})
        QTRY_VERIFY_WITH_TIMEOUT(client->received.endsWith("Password: "), kWait);
    // Sent while nobody has logged in. The check at the end uses its first word to make sure that
    // nothing of the console reached a client without a password.
    m_device->send("Router login banner\r\n");
    QVERIFY(writer->send("lab-rw\r\n"));
    QVERIFY(server.logged(QStringLiteral("客户端:127.0.0.1已登录，角色：可写。")));
    QVERIFY(watcher->send("look only\r\n"));
    QVERIFY(server.logged(QStringLiteral("客户端:127.0.0.1已登录，角色：旁观。")));
    for (const char *guess : {"guess-1\r\n", "guess-2\r\n"}) {
        QVERIFY(guesser->send(guess));
        QTRY_VERIFY_WITH_TIMEOUT(guesser->received.endsWith("Wrong password.\r\nPassword: "), kWait);
    }

    m_device->send("Router>");
    QTRY_VERIFY_WITH_TIMEOUT(writer->received.endsWith("Router>"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(watcher->received.endsWith("Router>"), kWait);
    // The watcher's keys go out before the writer's, with a pause between, so if they were passed
    // on they would stand in front of "show clock" and break the exact comparison.
    QVERIFY(watcher->send("reload\r"));
    QTest::qWait(300);   // time for the watcher's keys to arrive, if they were to
    QVERIFY(writer->send("show clock\r"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("show clock\r"), kWait);

    QVERIFY(guesser->send("guess-3\r\n"));
    QVERIFY(server.logged(QStringLiteral("客户端:127.0.0.1密码错误3次，已被服务器断开。目前连接客户端数目：2")));
    QTRY_VERIFY_WITH_TIMEOUT(!guesser->sessionUp, kWait);
    // Covers both the banner sent before any login and the prompt sent while the others were
    // already in.
    QVERIFY2(!guesser->received.contains("Router"), guesser->received.constData());
    for (const char *secret : {"lab-rw", "look only", "guess-"})
        QVERIFY2(!server.log.contains(QLatin1String(secret)), secret);
    QTest::qWait(200);
    QCOMPARE(m_device->received(), QByteArray("show clock\r"));
    QCOMPARE(server.process.state(), QProcess::Running);
}

// A password file that others may read is refused before anything opens, with the fix.
void TestHeadless::passwordFileOthersMayReadIsRefused()
{
    // The content is valid, and reading by others is the one thing wrong with this file, so the
    // refusal can have no other cause.
    const QString passwords = writePasswordFile(m_home->path(), "writer lab-rw\n",
                                                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QVERIFY(!passwords.isEmpty());
    Server server(m_home->path());
    server.start({QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--password-file"), passwords});
    QVERIFY2(server.ended(), qPrintable(server.log));
    QCOMPARE(server.process.exitCode(), 2);
    QVERIFY2(server.log.contains(QStringLiteral("--password-file")) && server.log.contains(QStringLiteral("chmod 600")),
             qPrintable(server.log));
    // The error message may name the file and the remedy, but must not quote what is inside.
    QVERIFY(!server.log.contains(QLatin1String("lab-rw")));
}

// A raw client cannot be asked for a password: with a password file the raw port is refused,
// unless its clients only watch; then they see the console and type nothing into it.
void TestHeadless::rawPortWithPasswordsOnlyWatches()
{
    const QString passwords = writePasswordFile(m_home->path(), "writer lab-rw\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!passwords.isEmpty());
    const QStringList options{QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"),
                              QStringLiteral("0"), QStringLiteral("--session-port"), QString::number(headlessPorts(20)),
                              QStringLiteral("--password-file"), passwords, QStringLiteral("--raw-port"), QStringLiteral("0")};
    // The first run leaves out the watchers option alone. As it ends before anything is opened,
    // the second run can use the same device and the same session ports.
    Server refused(m_home->path());
    refused.start(options);
    QVERIFY2(refused.ended(), qPrintable(refused.log));
    QCOMPARE(refused.process.exitCode(), 2);
    QVERIFY2(refused.log.contains(QLatin1String("--raw-port-watchers")), qPrintable(refused.log));

    Server server(m_home->path());
    server.start(options + QStringList{QStringLiteral("--raw-port-watchers")});
    QVERIFY2(server.sharing() != 0, qPrintable(server.log));
    const QRegularExpressionMatch named = QRegularExpression(QStringLiteral("，原始端口(\\d+)（只看）")).match(server.log);
    QVERIFY2(named.hasMatch(), qPrintable(server.log));
    QTcpSocket watcher;
    watcher.connectToHost(QHostAddress::LocalHost, quint16(named.captured(1).toUInt()));
    QVERIFY(server.logged(QStringLiteral("已连接。目前连接客户端数目：1")));
    watcher.write("reload\r");
    m_device->send("Router>");
    QByteArray seen;
    // The comparison is exact, so a password prompt or telnet negotiation in front of the
    // console's bytes would fail it: raw clients such as nc would show both as garbage.
    QTRY_COMPARE_WITH_TIMEOUT(seen += watcher.readAll(), QByteArray("Router>"), kWait);   // no prompt, no telnet
    QTest::qWait(200);
    QCOMPARE(m_device->received(), QByteArray());
}

namespace {

// pyserial's RFC 2217 client in a process of its own, one command at a time.
class PyserialClient {
public:
    // Starts the helper script, which opens the port at once and reports with a first line of its
    // own. Read that line with answerAfter(0) before the first run().
    PyserialClient(quint16 port, int baud)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(RFC2217_CLIENT), QStringLiteral("rfc2217://127.0.0.1:%1").arg(port),
                       QString::number(baud)});
    }
    // The script is killed and not asked to quit, so a test that failed halfway does not hang on a
    // script that no longer answers.
    ~PyserialClient()
    {
        process.kill();
        process.waitForFinished();
    }
    // Runs one command; its answer line, or what went wrong.
    QString run(const QString &command)
    {
        // The position is taken before the command is written, so an earlier answer cannot be
        // mistaken for this one. It works for one command at a time, each answered by one line.
        const qsizetype from = out.size();
        process.write((command + QLatin1Char('\n')).toUtf8());
        return answerAfter(from);
    }
    // Returns the first line after position `from`, or what there is of it when the script ended
    // or the wait ran out. Whatever the script wrote to its standard error is appended, so an
    // unexpected failure shows up in the comparison that fails.
    QString answerAfter(qsizetype from)
    {
        (void)QTest::qWaitFor([&] { return out.indexOf(u'\n', from) >= 0 || process.state() == QProcess::NotRunning; },
                              kWait);
        return out.mid(from).section(u'\n', 0, 0) + QString::fromUtf8(process.readAllStandardError());
    }

    QProcess process;
    QString out;
};

// A raw COM-PORT-OPTION subnegotiation: IAC SB 44 command value IAC SE.
QByteArray comPortFrame(char command, const QByteArray &value)
{
    // The value is put in as it is, without doubling bytes of 0xFF as telnet requires inside a
    // subnegotiation, so pass only values without that byte. The speeds used here have none.
    return QByteArray("\xff\xfa\x2c", 3) + command + value + QByteArray("\xff\xf0", 2);
}

// The speed as four bytes, highest first, whatever the order of the machine: 57600 is 0xE100 and
// becomes 00 00 E1 00.
QByteArray baudValue(quint32 baud)
{
    QByteArray value(4, '\0');
    qToBigEndian(baud, value.data());
    return value;
}

} // namespace

// A `varnex --serve` of the pty device at 9600 baud with a direct port and these options;
// the direct port's number, 0 when it did not start.
static quint16 startWithDirectPort(Server &server, const PtyDevice &device, const QStringList &options)
{
    // The extra options come last. The line starts at 9600 baud, which is the setting the tests
    // expect to be put back or left alone.
    server.start(QStringList{QStringLiteral("--device"), device.slavePath(), QStringLiteral("--baud"),
                             QStringLiteral("9600"), QStringLiteral("--share-port"), QStringLiteral("0"),
                             QStringLiteral("--session-port"), QString::number(headlessPorts(20)),
                             QStringLiteral("--direct-port"), QStringLiteral("0")}
                 + options);
    if (!server.sharing())
        return 0;
    return quint16(QRegularExpression(QStringLiteral("，直连端口(\\d+)")).match(server.log).captured(1).toUInt());
}

// Engineers' scripts open the console with pyserial's rfc2217:// URL: it opens without
// ignoring anything, changes the speed (the device's line follows, another RFC 2217 client is
// told), sends and receives, sends a break; what the device cannot do is refused, not left
// unanswered; when the clients that changed the line leave, the line is put back.
void TestHeadless::pyserialControlsTheLineOverRfc2217()
{
    Server server(m_home->path());
    const quint16 direct = startWithDirectPort(server, *m_device, {});
    QVERIFY2(direct, qPrintable(server.log));
    PyserialClient script(direct, 115200);
    QCOMPARE(script.answerAfter(0), QStringLiteral("OPEN"));
    // Opening the URL already asks for 115200, so the device must change from 9600 before any
    // command is given.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->speed(), speed_t(B115200), kWait);
    QVERIFY(server.logged(QStringLiteral("把串口设置改为115200,8,N,1。")));

    // Another client that speaks the option, by hand.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, direct);
    QVERIFY(server.logged(QStringLiteral("已连接。目前连接客户端数目：2")));
    // The offer and the answer differ in one byte: 0xFB is WILL and 0xFD is DO. Once the server
    // has agreed, this client can be told about changes that others make.
    other.write(QByteArray("\xff\xfb\x2c", 3));   // WILL COM-PORT-OPTION
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += other.readAll()).contains(QByteArray("\xff\xfd\x2c", 3)), kWait);
    QCOMPARE(script.run(QStringLiteral("baud 57600")), QStringLiteral("BAUD 57600"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->speed(), speed_t(B57600), kWait);
    // Answers carry the command number plus 100, so 101 reports a speed, as command 1 sets one.
    // This client did not ask: the frame comes because the script changed the line.
    QTRY_VERIFY_WITH_TIMEOUT((heard += other.readAll()).contains(comPortFrame(char(101), baudValue(57600))), kWait);

    QCOMPARE(script.run(QStringLiteral("framing 8 N 2")), QStringLiteral("FRAMING 8 N 2.0"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->controlFlags() & CSTOPB, tcflag_t(CSTOPB), kWait);
    QVERIFY(server.logged(QStringLiteral("把串口设置改为57600,8,N,2。")));
    // A pseudo-terminal keeps 8 data bits whatever it is asked: the answer says so, and
    // pyserial reports the refusal rather than waiting for ever.
    QCOMPARE(script.run(QStringLiteral("framing 7 N 2")), QStringLiteral("ERROR remote rejected value for option 'datasize'"));
    QCOMPARE(m_device->controlFlags() & CSIZE, tcflag_t(CS8));
    script.process.kill();
    script.process.waitForFinished();
    // The new client opens at 57600 and sets two stop bits again, so there is both a speed and a
    // framing to put back when it leaves.
    PyserialClient again(direct, 57600);
    QCOMPARE(again.answerAfter(0), QStringLiteral("OPEN"));
    QCOMPARE(again.run(QStringLiteral("framing 8 N 2")), QStringLiteral("FRAMING 8 N 2.0"));

    // Commands to the script are lines of text, so data travels as hex: the carriage return and
    // the blank would otherwise be lost in the command itself.
    QCOMPARE(again.run(QStringLiteral("write ") + QByteArray("show clock\r").toHex()), QStringLiteral("WROTE"));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("show clock\r"), kWait);
    m_device->send("Router#");
    QVERIFY(again.run(QStringLiteral("read ") + QByteArray("Router#").toHex()).endsWith(QByteArray("Router#").toHex()));
    QCOMPARE(again.run(QStringLiteral("break")), QStringLiteral("BREAK"));
    QVERIFY(server.logged(QStringLiteral("向串口发送了Break信号。")));

    QCOMPARE(again.run(QStringLiteral("quit")), QStringLiteral("CLOSED"));
    // The second client is still connected here but did not change anything, so the line is put
    // back without waiting for it to leave.
    QVERIFY(server.logged(QStringLiteral("串口设置恢复为9600,8,N,1。")));
    QCOMPARE(m_device->speed(), speed_t(B9600));
    // The mask picks data bits, parity and stop bits. CS8 alone means 8 data bits, no parity and
    // one stop bit, as at the start.
    QCOMPARE(m_device->controlFlags() & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    QTRY_VERIFY_WITH_TIMEOUT((heard += other.readAll()).contains(comPortFrame(char(101), baudValue(9600))), kWait);
    QCOMPARE(server.process.state(), QProcess::Running);
}

// A watcher may ask: its change is answered with the speed in force, and nothing changes.
void TestHeadless::watcherCannotChangeTheLine()
{
    const QString passwords = writePasswordFile(m_home->path(), "writer lab-rw\nwatcher look\n",
                                                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Server server(m_home->path());
    const quint16 direct = startWithDirectPort(server, *m_device, {QStringLiteral("--password-file"), passwords});
    QVERIFY2(direct, qPrintable(server.log));
    QTcpSocket watcher;
    watcher.connectToHost(QHostAddress::LocalHost, direct);
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += watcher.readAll()).endsWith("Password: "), kWait);
    // The offer of the option and the password go out together, so the server has to take the
    // telnet command out of the input before it compares the password.
    watcher.write(QByteArray("\xff\xfb\x2c", 3) + "look\r\n");
    QVERIFY(server.logged(QStringLiteral("已登录，角色：旁观。")));
    watcher.write(comPortFrame(1, baudValue(4800)));
    // The request for 4800 is answered, not ignored, but with the 9600 that remains in force. A
    // client waiting for the answer can go on and learns that the change was not made.
    QTRY_VERIFY_WITH_TIMEOUT((heard += watcher.readAll()).contains(comPortFrame(char(101), baudValue(9600))), kWait);
    QCOMPARE(m_device->speed(), speed_t(B9600));
    QVERIFY(!server.log.contains(QLatin1String("把串口设置改为")));
}

// Runs the tests under a QCoreApplication, which gives the processes and sockets their event loop
// without needing a display for the test program itself.
QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"

void TestHeadless::whoMayJoin_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Stored as an int, so the enumeration does not have to be registered with Qt's type system
    // for use in a test table.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("logged");   // a line the server must log, if any
    using Outcome = AddressedClient::Outcome;
    const QString ipv4 = QStringLiteral("127.0.0.1");
    const QString other = QStringLiteral("127.0.0.2");
    const QString ipv6 = QStringLiteral("::1");
    QTest::newRow("nothing set: anyone, as before") << QStringList{} << other << other << int(Outcome::Session) << QString();
    QTest::newRow("listening on one address: served there")
        << QStringList{QStringLiteral("--listen"), ipv4} << ipv4 << ipv4 << int(Outcome::Session)
        << QStringLiteral("，只在127.0.0.1上监听");
    // Here the connection itself must fail, because nothing listens on the other address. A client
    // off the allow-list, in the last row, does connect and is closed without a hand-off.
    QTest::newRow("listening on one address: not on another")
        << QStringList{QStringLiteral("--listen"), ipv4} << other << other << int(Outcome::NoConnection) << QString();
    // The log puts the address right after the colon of its label, so "::1" shows up with three
    // colons in a row.
    QTest::newRow("listening on IPv6 loopback")
        << QStringList{QStringLiteral("--listen"), ipv6} << ipv6 << ipv6 << int(Outcome::Session)
        << QStringLiteral("客户端:::1已连接。");
    // The list mixes a network with a single address and the client matches the second entry, so
    // the search must not stop at the first one.
    QTest::newRow("on the allow-list")
        << QStringList{QStringLiteral("--allow"), QStringLiteral("10.0.0.0/8,127.0.0.1")} << ipv4 << ipv4
        << int(Outcome::Session) << QStringLiteral("，只接受来自10.0.0.0/8,127.0.0.1的客户端");
    QTest::newRow("not on the allow-list: refused and logged")
        << QStringList{QStringLiteral("--allow"), QStringLiteral("127.0.0.1")} << other << ipv4
        << int(Outcome::ClosedWithoutHandoff) << QStringLiteral("客户端:127.0.0.2连接被拒绝。不在允许的地址范围内");
}

// Who may join: the listen address keeps the share and session ports off every other local
// address, the allow-list keeps out clients from elsewhere before any hand-off, and with
// neither set everyone is served as before.
void TestHeadless::whoMayJoin()
{
    QFETCH(QStringList, options);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, outcome);
    QFETCH(QString, logged);
    Server server(m_home->path());
    server.start(QStringList{QStringLiteral("--device"), m_device->slavePath(), QStringLiteral("--share-port"),
                             QStringLiteral("0"), QStringLiteral("--session-port"),
                             QString::number(headlessPorts(20))} + options);
    const quint16 sharePort = server.sharing();
    QVERIFY2(sharePort != 0, qPrintable(server.log));
    AddressedClient client;
    const auto got = client.join(from, to, sharePort);
    // The outcome is compared as a number, and on failure the message gives the one that was met,
    // followed by the server's log.
    QVERIFY2(int(got) == outcome, qPrintable(QStringLiteral("met %1: ").arg(int(got)) + server.log));
    if (!logged.isEmpty())
        QVERIFY2(server.logged(logged), qPrintable(server.log));
    if (got == AddressedClient::Outcome::Session) {   // the console reaches it once it is counted in
        QVERIFY2(server.logged(QStringLiteral("已连接。目前连接客户端数目：1")), qPrintable(server.log));
        m_device->send("console\r\n");
        QVERIFY(client.receives("console\r\n"));
    }
    // A refused client or a connection that was never made must not disturb the service, so this
    // is checked for all rows.
    QCOMPARE(server.process.state(), QProcess::Running);
}

// Browsers' sessions beside telnet clients, with QWebSocket as the browser: `varnex --serve`
// as a child process on a pseudo-terminal that plays the device. Every client, of either kind,
// gets every byte the device sends, in order; what each browser types reaches the device; a
// browser beyond the client limit is refused.
#include "../support/pty_device.h"
#include "../support/telnet_reader.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int kWait = 60000;   // generous: nothing here is timed
// Together with the telnet clients this makes 12, which is passed as the server's client limit, so
// the next connection is the thirteenth.
constexpr int kBrowsers = 8;
constexpr int kTelnetClients = 4;
constexpr int kLines = 20000;
constexpr int kFirstSessionPort = 23700;   // this program's block of session ports

QByteArray numberedLines(int from, int to)
{
    QByteArray lines;
    for (int n = from; n < to; ++n)
        lines += QByteArray::number(n).rightJustified(9, '0') + " the quick brown fox jumps over the lazy dog\n";
    return lines;
}

// Runs the server as a child and gathers its standard error in log, which is how the test learns
// ports and client counts. The log grows only while an event loop runs, so readers of it have to
// wait with qWaitFor or the QTRY macros.
class Server {
public:
    explicit Server(const QString &settingsHome)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Points the child at the temporary settings, so the user's own are neither read nor
        // changed.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsHome);
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] {
            // Runs in the child between fork and exec. Descriptors 0 to 2 are left out because the
            // server needs its standard streams, and the rest are marked instead of closed so
            // QProcess can still use its own until exec.
            for (int fd = 3; fd < 1024; ++fd)   // the test's end of the pty stays the test's
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { log += QString::fromUtf8(process.readAllStandardError()); });
    }
    ~Server()
    {
        process.terminate();
        if (!process.waitForFinished(kWait))
            process.kill();
    }
    // The port the log names after `name`; 0 when it never does.
    quint16 port(const QString &name)
    {
        // The name goes into the pattern unescaped, so it must hold no regular expression
        // characters, and the digits must follow it directly. Waiting also ends when the process
        // exits, which spares a failed start the full minute.
        const QRegularExpression announced(name + QStringLiteral("(\\d+)"));
        (void)QTest::qWaitFor([&] { return announced.match(log).hasMatch() || process.state() == QProcess::NotRunning; },
                              kWait);
        // Without a match the capture is empty and converts to 0.
        return quint16(announced.match(log).captured(1).toUInt());
    }
    QProcess process;
    QString log;
};

struct TelnetClient {
    QTcpSocket socket;
    TelnetReader reader;
    std::string data;
};

} // namespace

class TestWebSessions : public QObject {
    Q_OBJECT
private slots:
    void browsersAndTelnetClientsGetEveryByteInOrder();
};

// Connects exactly as many clients as the limit allows, checks that one more is turned away, then
// sends one block from the device to everybody and one line from each browser back. The settings
// and the device are declared before the server, so they outlive the child process.
void TestWebSessions::browsersAndTelnetClientsGetEveryByteInOrder()
{
    QTemporaryDir settings;
    QVERIFY(QDir().mkpath(settings.filePath(QStringLiteral("Varnex"))));
    QFile conf(settings.filePath(QStringLiteral("Varnex/Settings.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nTerminalEncoding=UTF-8\n");
    conf.close();
    PtyDevice device;
    QVERIFY(device.isValid());
    Server server(settings.path());
    server.process.start(QStringLiteral(VARNEX_EXECUTABLE),
                         {QStringLiteral("--serve"), QStringLiteral("--device"), device.slavePath(),
                          QStringLiteral("--share-port"), QStringLiteral("0"), QStringLiteral("--session-port"),
                          QString::number(kFirstSessionPort), QStringLiteral("--max-clients"),
                          QString::number(kBrowsers + kTelnetClients), QStringLiteral("--direct-port"),
                          QStringLiteral("0"), QStringLiteral("--web-port"), QStringLiteral("0")});
    // The web and direct ports were requested as 0, so the numbers to connect to come from the
    // log.
    const quint16 webPort = server.port(QStringLiteral("网页端口"));
    const quint16 directPort = server.port(QStringLiteral("直连端口"));
    QVERIFY2(webPort && directPort, qPrintable(server.log));

    std::vector<std::unique_ptr<QWebSocket>> browsers;
    // Sized before any socket connects and not resized afterwards, because the handlers below
    // write into it by index.
    std::vector<QByteArray> shown(kBrowsers);
    for (int i = 0; i < kBrowsers; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::binaryMessageReceived, socket.get(),
                         [&shown, i](const QByteArray &message) { shown[std::size_t(i)] += message; });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(webPort)));
        browsers.push_back(std::move(socket));
    }
    std::vector<std::unique_ptr<TelnetClient>> telnetClients;
    for (int i = 0; i < kTelnetClients; ++i) {
        auto client = std::make_unique<TelnetClient>();
        // The handler keeps this raw pointer; moving the unique_ptr into the vector leaves the
        // object where it is.
        TelnetClient *c = client.get();
        QObject::connect(&c->socket, &QTcpSocket::readyRead, &c->socket, [c] {
            const QByteArray wire = c->socket.readAll();
            c->reader.read(std::string_view(wire.constData(), std::size_t(wire.size())), c->data);
        });
        c->socket.connectToHost(QHostAddress::LocalHost, directPort);
        telnetClients.push_back(std::move(client));
    }
    const QString everyone = QStringLiteral("目前连接客户端数目：%1").arg(kBrowsers + kTelnetClients);
    // Nothing is sent until the server has counted all 12, so every client is there for the first
    // byte.
    QTRY_VERIFY_WITH_TIMEOUT(server.log.contains(everyone), kWait);
    for (const auto &browser : browsers)
        QCOMPARE(browser->state(), QAbstractSocket::ConnectedState);
    // A browser counts toward the limit like any client: one more is refused, and told so.
    QWebSocket oneTooMany;
    // The spy is attached before open, so an early disconnect is not missed.
    QSignalSpy refused(&oneTooMany, &QWebSocket::disconnected);
    oneTooMany.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(webPort)));
    QVERIFY(refused.wait(kWait));
    // A connection that merely broke would also disconnect; the close code shows a deliberate
    // refusal.
    QCOMPARE(oneTooMany.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QTRY_VERIFY_WITH_TIMEOUT(server.log.contains(QStringLiteral("已达到最大客户端数限制")), kWait);

    const QByteArray expected = numberedLines(0, kLines);
    device.send(expected);
    // Sizes are awaited first, 1080000 bytes per client, and the contents are compared once
    // afterwards. Surplus bytes fail too, since the size must match exactly.
    for (int i = 0; i < kBrowsers; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(shown[std::size_t(i)].size(), expected.size(), kWait);
    for (int i = 0; i < kBrowsers; ++i)
        QVERIFY2(shown[std::size_t(i)] == expected, qPrintable(QStringLiteral("browser %1 got other bytes").arg(i)));
    for (const auto &client : telnetClients) {
        QTRY_COMPARE_WITH_TIMEOUT(client->data.size(), std::size_t(expected.size()), kWait);
        QVERIFY(client->data == expected.toStdString());
    }

    // Each browser's keys reach the device, whole and once.
    for (int i = 0; i < kBrowsers; ++i)
        browsers[std::size_t(i)]->sendTextMessage(QStringLiteral("typed by browser %1\r").arg(i));
    for (int i = 0; i < kBrowsers; ++i) {
        const QByteArray typed = QStringLiteral("typed by browser %1\r").arg(i).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(device.received().contains(typed), kWait);
        // The trailing carriage return and differing digit keep one browser's text from matching
        // another's, so a count of 1 rules out a repeat.
        QCOMPARE(device.received().count(typed), 1);
    }
}

QTEST_GUILESS_MAIN(TestWebSessions)
#include "tst_websessions.moc"

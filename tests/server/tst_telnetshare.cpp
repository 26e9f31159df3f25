// Telnet sharing end to end: the real main window offscreen keeps a link to a real telnet host
// (busybox telnetd on 127.0.0.1) and shares it with real TCP clients that follow the hand-off
// protocol. The attempt's one-second clock ticks every kTickMs here.
#include "../support/flood_peers.h"
#include "../support/free_ports.h"
#include "../support/message_boxes.h"
#include "../support/share_client.h"
#include "../support/telnet_host.h"
#include "../support/window_parts.h"

#include "app/MainWindow.h"
#include "app/TerminalRouting.h"
#include "client/ClientConnection.h"
#include "console/SessionCapture.h"
#include "app/Instance.h"
#include "app/StatusBar.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "server/SharingHost.h"
#include "windows/ClientListForm.h"
#include "termview/TerminalView.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr int kWait = 10000;
// The attempt's clock: ten ticks make a one-second attempt, long against a connection on loopback.
constexpr int kTickMs = 100;
const QString kHost = QStringLiteral("127.0.0.1");
const QString kStopped = QStringLiteral("停止telnet共享");
const QString kStarted = QStringLiteral("开始启动telnet共享");
const QString kLinkLost = QStringLiteral("与服务器127.0.0.1断开，停止telnet共享");
const QString kTimedOut = QStringLiteral("telnet连接超时，停止telnet共享");
// The shell waiting for a command at the end of what arrived.
const QRegularExpression kPromptAtEnd(QStringLiteral("[$#] $"));
// The same on the screen: a prompt on a row of its own; the terminal starts in the UK set,
// where '#' shows as '£'.
const QRegularExpression kPromptRow(QStringLiteral("(^|\n)[$#£] *\n"));

QString screenText(const TerminalView *view)
{
    QString text;
    for (int row = TerminalView::kFirstRow; row <= TerminalView::kLastRow; ++row)
        text += view->rowText(row) + u'\n';
    return text;
}

// A host that never answers: its listen queue (backlog 0) is taken by one connection that is
// never accepted, so the kernel drops every further SYN and a connection attempt stays pending.
class SilentHost {
public:
    SilentHost()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        m_filler.connectToHost(QHostAddress::LocalHost, port);
        if (!m_filler.waitForConnected(kWait))
            port = 0;
    }
    ~SilentHost()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;

    quint16 port = 0;   // 0 when it could not be set up

private:
    int m_fd = -1;
    QTcpSocket m_filler;
};

// A port with nothing listening on it: a connection there is refused.
quint16 refusingPort()
{
    return freePortRange(1);
}

} // namespace

class TestTelnetShare : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startAndStopWithTheLinkUp();
    void clientsAndTerminalShareTheHostSession();
    void hostClosingTheLinkKeepsEverySessionUntilTheStop();
    void attemptWithoutLinkTimesOut_data();
    void attemptWithoutLinkTimesOut();
    void stopDuringTheAttempt();
    void startThatCannotOpen_data();
    void startThatCannotOpen();
    void hostFloodReachesEveryClientWhole();
    void hostNameThatDoesNotExistEndsTheStart();
    void sharePortThatCannotOpenEndsAtOnce_data();
    void sharePortThatCannotOpenEndsAtOnce();
    void keyWithTheLinkClosedStartsSharing();

private:
    TelnetSharing *mode() const { return part<TelnetSharing>(w, "telnetSharing"); }
    void startTelnetHost();
    void startSharing();
    ShareClient *connectClient();
    QStringList logLines() const
    {
        const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
        return log.isEmpty() ? QStringList() : log.split(u'\n');
    }
    QString lastLogLine() const { return logLines().value(logLines().size() - 1); }

    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<VarnexInstance> m_app;
    TMainForm *w = nullptr;
    quint16 m_sharePort = 0;
    quint16 m_telnetPort = 0;
    std::unique_ptr<TelnetHost> m_telnetd;
    std::vector<std::unique_ptr<ShareClient>> m_clients;
};

void TestTelnetShare::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings->path());
    QVERIFY(QDir().mkpath(SettingsStore::folder()));
    m_app = std::make_unique<VarnexInstance>(m_settings->path());
    w = m_app->MainForm;
    mode()->setTickInterval(kTickMs);
    const quint16 ports = freePortRange(22);   // 20 session ports, the share port, the telnet host
    QVERIFY(ports);
    m_app->State.StartClientPort = ports;
    m_sharePort = ports + 20;
    m_telnetPort = ports + 21;
    part<QRadioButton>(w, "RadioButton3")->click();
    part<QLineEdit>(w, "Edit5")->setText(kHost);
    part<QLineEdit>(w, "Edit6")->setText(QString::number(m_telnetPort));
    part<QLineEdit>(w, "Edit4")->setText(QString::number(m_sharePort));
    w->show();
}

void TestTelnetShare::cleanup()
{
    m_clients.clear();
    while (QMessageBox *box = visibleMessageBox())
        box->close();
    m_app.reset();
    m_telnetd.reset();
    m_settings.reset();
}

void TestTelnetShare::startTelnetHost()
{
    m_telnetd = std::make_unique<TelnetHost>();
    QVERIFY2(m_telnetd->start(kHost, m_telnetPort, kWait), qPrintable(m_telnetd->errorText()));
}

// Starts against the telnet host and waits until the share port listens.
void TestTelnetShare::startSharing()
{
    startTelnetHost();
    if (QTest::currentTestFailed())
        return;
    part<QPushButton>(w, "Button6")->click();
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("停止共享"));
    QTRY_VERIFY_WITH_TIMEOUT(!mode()->isAttempting(), kWait);
    QCOMPARE(part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortNumber(); }), m_sharePort);
}

ShareClient *TestTelnetShare::connectClient()
{
    m_clients.push_back(std::make_unique<ShareClient>(m_sharePort));
    ShareClient *client = m_clients.back().get();
    return connectThroughHandoff(*client, part<TForm2>(w, "Form2")->ClientView, kWait) ? client : nullptr;
}

void TestTelnetShare::startAndStopWithTheLinkUp()
{
    m_app->State.AppDir = m_settings->path();
    m_app->State.AutoSave = true;
    startTelnetHost();
    part<StatusBar>(w, "SB1")->setPanelText(0, QStringLiteral("before"));
    part<QPushButton>(w, "Button6")->click();
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("停止共享"));
    QVERIFY(mode()->isAttempting());
    QCOMPARE(mode()->ticksLeft(), 10);
    QVERIFY(!part<QGroupBox>(w, "GroupBox1")->isEnabled());
    for (const char *field : {"Edit5", "Edit6", "Edit4"})   // what they show is what is in force
        QVERIFY2(!part<QLineEdit>(w, field)->isEnabled(), field);
    QVERIFY(part<QToolButton>(w, "BitBtn4")->isEnabled());
    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    QCOMPARE(part<TerminalRouting>(w, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<HostedPort>(w, "TelnetPort")));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), TerminalView::kRows);
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("before"));   // the start itself reports nothing

    QTRY_VERIFY_WITH_TIMEOUT(!mode()->isAttempting(), kWait);
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), kStarted);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kStarted));
    QCOMPARE(part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortNumber(); }), m_sharePort);
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isHidden());   // the configuration panel made room for the terminal
    QVERIFY(!part<ClientConnection>(w, "Client")->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(screenText(part<TerminalView>(w, "TTDisp")).contains(kPromptRow), kWait);
    QVERIFY(!mode()->isAttempting());   // no countdown runs once the link is up
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), kStarted);

    const qsizetype lines = logLines().size();
    part<QPushButton>(w, "Button6")->click();
    QCOMPARE(logLines().size(), lines + 2);
    QVERIFY(logLines().at(lines).endsWith(QStringLiteral("->") + kLinkLost));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kStopped));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), kStopped);
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    for (const char *field : {"Edit5", "Edit6", "Edit4"})
        QVERIFY2(part<QLineEdit>(w, field)->isEnabled(), field);
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(!mode()->isAttempting());
    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->isCapturing());   // neither capture nor binding end with the stop
    QCOMPARE(part<TerminalRouting>(w, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<HostedPort>(w, "TelnetPort")));
    part<SessionCapture>(w, "TerminalCapture")->stop();
}

void TestTelnetShare::clientsAndTerminalShareTheHostSession()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 3);

    QVERIFY(clients[1]->send("echo var$((6*7))nex\r"));
    for (ShareClient *c : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(c->received.contains("var42nex\r\n") && QString::fromLatin1(c->received).contains(kPromptAtEnd),
                                 kWait);
        QVERIFY(c->received.contains("echo var$((6*7))nex"));   // the host's echo of the command
        QVERIFY(!c->received.contains('\xff'));
    }
    QTRY_VERIFY_WITH_TIMEOUT(screenText(part<TerminalView>(w, "TTDisp")).contains(QStringLiteral("var42nex")), kWait);

    // What the operator types goes to the host too, and its answer to every client.
    QTest::keyClicks(part<TerminalView>(w, "TTDisp"), QStringLiteral("echo from$((1+1))terminal"));
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Return);
    for (ShareClient *c : clients)
        QTRY_VERIFY_WITH_TIMEOUT(c->received.contains("from2terminal\r\n"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(part<TerminalView>(w, "TTDisp")).contains(QStringLiteral("from2terminal")), kWait);
}

// The host closing a shared link: the window keeps every session, says it waits for the link in
// its status bar, and its stop button still ends everything at once.
void TestTelnetShare::hostClosingTheLinkKeepsEverySessionUntilTheStop()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    QVERIFY(clients[0]->send("exit\r"));
    QTRY_COMPARE_WITH_TIMEOUT(part<StatusBar>(w, "SB1")->panelText(0),
                              QStringLiteral("与服务器127.0.0.1断开，等待重新连接…"), kWait);
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("停止共享"));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 3);
    for (ShareClient *c : clients)
        QTRY_VERIFY_WITH_TIMEOUT(c->received.contains("[Varnex: the console is gone; waiting for it to come back...]"), kWait);

    part<QPushButton>(w, "Button6")->click();
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 0);
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 0);
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    for (ShareClient *c : clients)
        QTRY_VERIFY_WITH_TIMEOUT(!c->sessionUp, kWait);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QVERIFY(!late.waitForConnected(kWait));   // the share port no longer listens
}

void TestTelnetShare::attemptWithoutLinkTimesOut_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("host refuses") << true;
    QTest::newRow("host never answers") << false;
}

void TestTelnetShare::attemptWithoutLinkTimesOut()
{
    QFETCH(bool, refused);
    SilentHost silent;
    const quint16 port = refused ? refusingPort() : silent.port;
    QVERIFY(port);
    part<QLineEdit>(w, "Edit6")->setText(QString::number(port));
    // What each tick shows, and how the link and the button stand at that moment.
    struct Tick {
        QString status;
        bool linkOpen;
        QString button;
    };
    std::vector<Tick> ticks;
    connect(mode(), &ServerMode::shown, this, [this, &ticks](const QString &text) {
        ticks.push_back({text, part<HostedPort>(w, "TelnetPort")->isOpen(), part<QPushButton>(w, "Button6")->text()});
    });
    QSignalSpy ended(mode(), &ServerMode::ended);
    part<QPushButton>(w, "Button6")->click();
    QVERIFY(mode()->isAttempting());
    const qsizetype lines = logLines().size();
    QVERIFY(ended.wait(kWait));

    QCOMPARE(ticks.size(), std::size_t(10));   // 10 down to 1; the tick that shows 1 ends it
    for (int countdown = 10; countdown >= 1; --countdown) {
        const Tick &tick = ticks[std::size_t(10 - countdown)];
        QCOMPARE(tick.status, QStringLiteral("正在连接 127.0.0.1.....%1秒后超时").arg(countdown));
        QCOMPARE(tick.button, QStringLiteral("停止共享"));
        if (!refused)
            QVERIFY(tick.linkOpen);   // an unanswered attempt goes on waiting
    }
    if (refused)
        QVERIFY(!ticks.back().linkOpen);   // closed by itself, with no event
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), kTimedOut);
    QCOMPARE(logLines().size(), lines + 1);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kTimedOut));
    QVERIFY(!mode()->isAttempting());
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.source() != nullptr; }));
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
}

void TestTelnetShare::stopDuringTheAttempt()
{
    SilentHost silent;
    QVERIFY(silent.port);
    part<QLineEdit>(w, "Edit6")->setText(QString::number(silent.port));
    QSignalSpy shown(mode(), &ServerMode::shown);
    part<QPushButton>(w, "Button6")->click();
    QTRY_COMPARE_WITH_TIMEOUT(mode()->ticksLeft(), 8, kWait);
    const qsizetype lines = logLines().size();
    part<QPushButton>(w, "Button6")->click();
    QCOMPARE(logLines().size(), lines + 1);   // no disconnect report: the link never came up
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kStopped));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), kStopped);
    QVERIFY(!mode()->isAttempting());   // the countdown has stopped: its status stays
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    QCOMPARE(shown.size(), 2);
}

void TestTelnetShare::startThatCannotOpen_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty address") << QString() << QStringLiteral("23") << QStringLiteral("没有给出地址");
    QTest::newRow("port neither number nor service")
        << kHost << QStringLiteral("no-such-service") << QStringLiteral("no-such-service");
}

void TestTelnetShare::startThatCannotOpen()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, error);
    m_app->State.AppDir = m_settings->path();
    m_app->State.AutoSave = true;
    part<QLineEdit>(w, "Edit5")->setText(address);
    part<QLineEdit>(w, "Edit6")->setText(port);
    part<QPushButton>(w, "Button6")->click();
    QVERIFY(takeMessageBox().whole().contains(error));
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QVERIFY(!mode()->isAttempting());
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
    // What came before the open stays done.
    QCOMPARE(part<TerminalRouting>(w, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<HostedPort>(w, "TelnetPort")));
    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    part<SessionCapture>(w, "TerminalCapture")->stop();
}

// A host printing faster than the program can forward (a long listing on a fast link) while
// three clients that read as fast as they can watch through the window: every client gets every
// byte, in order, and stays; the host is held back instead.
void TestTelnetShare::hostFloodReachesEveryClientWhole()
{
    constexpr std::uint64_t kBytes = 64 << 20;
    Host host;
    part<QLineEdit>(w, "Edit6")->setText(QString::number(host.port));
    part<QPushButton>(w, "Button6")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!mode()->isAttempting(), kWait);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<Client>(m_sharePort, Client::Mode::Read, kBytes));
    QTRY_COMPARE_WITH_TIMEOUT(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 3, kWait);
    host.writeStream(kBytes);
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, kBytes), 120000);
    const QString shortfall = firstShortfall(clients, kBytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 3);
}

// The name is looked up in the background: the window goes on meanwhile, and a name that does
// not exist ends the start with the reason.
void TestTelnetShare::hostNameThatDoesNotExistEndsTheStart()
{
    part<QLineEdit>(w, "Edit5")->setText(QStringLiteral("no-such-host.invalid"));
    part<QPushButton>(w, "Button6")->click();
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("停止共享"));   // the click came back at once
    QTRY_VERIFY_WITH_TIMEOUT(visibleMessageBox(), kWait);
    QVERIFY(takeMessageBox().whole().contains(QStringLiteral("找不到主机")));
    QVERIFY(lastLogLine().contains(QStringLiteral("->与服务器no-such-host.invalid连接失败：")));
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QVERIFY(!mode()->isAttempting());
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
}

void TestTelnetShare::sharePortThatCannotOpenEndsAtOnce_data()
{
    QTest::addColumn<QString>("sharePort");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("cause");
    QTest::newRow("share port text is no number") << QStringLiteral("66x9") << false << QStringLiteral("“66x9”不是可用的端口号");
    QTest::newRow("share port in use") << QString() << true << QStringLiteral("端口%1已被其他程序占用");
}

// One message in Chinese with its cause, the link closed and the mode idle: not a countdown
// that ends as a time-out.
void TestTelnetShare::sharePortThatCannotOpenEndsAtOnce()
{
    QFETCH(QString, sharePort);
    QFETCH(bool, busy);
    QFETCH(QString, cause);
    QTcpServer squatter;
    if (busy)
        QVERIFY(squatter.listen(QHostAddress::Any, m_sharePort));
    else
        part<QLineEdit>(w, "Edit4")->setText(sharePort);
    startTelnetHost();
    QSignalSpy reported(mode(), &ServerMode::reported);
    QSignalSpy ended(mode(), &ServerMode::ended);
    part<QPushButton>(w, "Button6")->click();
    QTRY_VERIFY_WITH_TIMEOUT(visibleMessageBox(), kWait);
    const ShownMessage shown = takeMessageBox();
    QCOMPARE(shown.text, QStringLiteral("开始启动telnet共享失败"));
    const QString said = busy ? cause.arg(m_sharePort) : cause;
    QCOMPARE(shown.detail, said);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(lastLogLine().section(QStringLiteral("->"), 1), QStringLiteral("开始启动telnet共享失败：") + said);
    QVERIFY(!part<HostedPort>(w, "TelnetPort")->isOpen());
    QVERIFY(!mode()->isAttempting());
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("开始共享"));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    QTest::qWait(3 * kTickMs);   // no time-out comes later
    QCOMPARE(reported.size(), 1);
}

void TestTelnetShare::keyWithTheLinkClosedStartsSharing()
{
    startTelnetHost();
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Return);
    QCOMPARE(part<QPushButton>(w, "Button6")->text(), QStringLiteral("停止共享"));
    QTRY_COMPARE_WITH_TIMEOUT(part<StatusBar>(w, "SB1")->panelText(0), kStarted, kWait);
}

QTEST_MAIN(TestTelnetShare)
#include "tst_telnetshare.moc"

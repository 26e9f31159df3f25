// Telnet sharing end to end: the real main window offscreen keeps a link to a real telnet host
// (busybox telnetd on 127.0.0.1) and shares it with real TCP clients that follow the hand-off
// protocol. The one-second timer is stopped and ticked by hand.
#include "../support/flood_peers.h"
#include "../support/free_ports.h"
#include "../support/message_boxes.h"
#include "../support/share_client.h"
#include "../support/telnet_host.h"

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
    void hostClosingTheLinkEndsEverySession();
    void attemptWithoutLinkTimesOut_data();
    void attemptWithoutLinkTimesOut();
    void stopDuringTheAttempt();
    void startThatCannotOpen_data();
    void startThatCannotOpen();
    void hostFloodReachesEveryClientWhole();
    void hostNameThatDoesNotExistEndsTheStart();
    void sharePortThatCannotOpenEndsAsATimeOut_data();
    void sharePortThatCannotOpenEndsAsATimeOut();
    void linkLostAfterSharePortFailureEndsTheCountdown();
    void keyWithTheLinkClosedStartsSharing();

private:
    void tick() { w->Timer1Timer(); }
    void startTelnetHost();
    void startSharing();
    ShareClient *connectClient();
    QStringList logLines() const
    {
        const QString log = w->LogInfo->toPlainText();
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
    w->Timer1->stop();   // ticked by hand
    const quint16 ports = freePortRange(22);   // 20 session ports, the share port, the telnet host
    QVERIFY(ports);
    m_app->State.StartClientPort = ports;
    m_sharePort = ports + 20;
    m_telnetPort = ports + 21;
    w->RadioButton3->click();
    w->Edit5->setText(kHost);
    w->Edit6->setText(QString::number(m_telnetPort));
    w->Edit4->setText(QString::number(m_sharePort));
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
    w->Button6->click();
    QCOMPARE(w->Button6->text(), QStringLiteral("停止共享"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->Connecting, kWait);
    QCOMPARE(w->Sharing->run([](SharingEngine &engine) { return engine.sharePortNumber(); }), m_sharePort);
}

ShareClient *TestTelnetShare::connectClient()
{
    m_clients.push_back(std::make_unique<ShareClient>(m_sharePort));
    ShareClient *client = m_clients.back().get();
    return connectThroughHandoff(*client, w->Form2->ClientView, kWait) ? client : nullptr;
}

void TestTelnetShare::startAndStopWithTheLinkUp()
{
    m_app->State.AppDir = m_settings->path();
    m_app->State.AutoSave = true;
    startTelnetHost();
    w->SB1->setPanelText(0, QStringLiteral("before"));
    w->Button6->click();
    QCOMPARE(w->Button6->text(), QStringLiteral("停止共享"));
    QVERIFY(w->Connecting);
    QCOMPARE(w->ConnCountdown, 10);
    QVERIFY(!w->GroupBox1->isEnabled());
    QVERIFY(w->BitBtn4->isEnabled());
    QVERIFY(w->TerminalCapture->isCapturing());
    QCOMPARE(w->terminalRouting->TerminalPort, static_cast<Channel *>(w->TelnetPort));
    QCOMPARE(w->TTDisp->cursorRow(), TerminalView::kRows);
    QCOMPARE(w->SB1->panelText(0), QStringLiteral("before"));   // the start itself reports nothing

    QTRY_VERIFY_WITH_TIMEOUT(!w->Connecting, kWait);
    QCOMPARE(w->SB1->panelText(0), kStarted);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kStarted));
    QCOMPARE(w->Sharing->run([](SharingEngine &engine) { return engine.sharePortNumber(); }), m_sharePort);
    QVERIFY(w->GroupBox1->isHidden());   // the configuration panel made room for the terminal
    QVERIFY(!w->Client->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(screenText(w->TTDisp).contains(kPromptRow), kWait);
    tick();
    QCOMPARE(w->SB1->panelText(0), kStarted);   // no countdown runs once the link is up

    const qsizetype lines = logLines().size();
    w->Button6->click();
    QCOMPARE(logLines().size(), lines + 2);
    QVERIFY(logLines().at(lines).endsWith(QStringLiteral("->") + kLinkLost));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kStopped));
    QCOMPARE(w->SB1->panelText(0), kStopped);
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    QVERIFY(w->GroupBox1->isEnabled());
    QVERIFY(!w->TelnetPort->isOpen());
    QVERIFY(!w->Sharing->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(!w->Connecting);
    QVERIFY(w->TerminalCapture->isCapturing());   // neither capture nor binding end with the stop
    QCOMPARE(w->terminalRouting->TerminalPort, static_cast<Channel *>(w->TelnetPort));
    w->TerminalCapture->stop();
}

void TestTelnetShare::clientsAndTerminalShareTheHostSession()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    QCOMPARE(w->ClientNum(), 3);

    QVERIFY(clients[1]->send("echo var$((6*7))nex\r"));
    for (ShareClient *c : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(c->received.contains("var42nex\r\n") && QString::fromLatin1(c->received).contains(kPromptAtEnd),
                                 kWait);
        QVERIFY(c->received.contains("echo var$((6*7))nex"));   // the host's echo of the command
        QVERIFY(!c->received.contains('\xff'));
    }
    QTRY_VERIFY_WITH_TIMEOUT(screenText(w->TTDisp).contains(QStringLiteral("var42nex")), kWait);

    // What the operator types goes to the host too, and its answer to every client.
    QTest::keyClicks(w->TTDisp, QStringLiteral("echo from$((1+1))terminal"));
    QTest::keyClick(w->TTDisp, Qt::Key_Return);
    for (ShareClient *c : clients)
        QTRY_VERIFY_WITH_TIMEOUT(c->received.contains("from2terminal\r\n"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(w->TTDisp).contains(QStringLiteral("from2terminal")), kWait);
}

void TestTelnetShare::hostClosingTheLinkEndsEverySession()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    const qsizetype lines = logLines().size();
    QVERIFY(clients[0]->send("exit\r"));
    QTRY_COMPARE_WITH_TIMEOUT(w->Button6->text(), QStringLiteral("开始共享"), kWait);

    const QStringList added = logLines().mid(lines);
    QCOMPARE(added.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY(added[i].endsWith(QStringLiteral("->客户端:127.0.0.1已断开。目前连接客户端数目：%1").arg(2 - i)));
    QVERIFY(added[3].endsWith(QStringLiteral("->") + kLinkLost));
    QCOMPARE(w->SB1->panelText(0), kLinkLost);
    QCOMPARE(w->ClientNum(), 0);
    QCOMPARE(w->Form2->ClientView->topLevelItemCount(), 0);
    QVERIFY(!w->TelnetPort->isOpen());
    QVERIFY(!w->Sharing->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(w->GroupBox1->isEnabled());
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
    w->Edit6->setText(QString::number(port));
    w->Button6->click();
    QVERIFY(w->Connecting);
    if (refused)
        QTRY_VERIFY_WITH_TIMEOUT(!w->TelnetPort->isOpen(), kWait);   // closed by itself, no event
    const qsizetype lines = logLines().size();

    for (int countdown = 10; countdown > 1; --countdown) {
        tick();
        QCOMPARE(w->SB1->panelText(0), QStringLiteral("正在连接 127.0.0.1.....%1秒后超时").arg(countdown));
        QVERIFY(w->Connecting);
        QCOMPARE(w->TelnetPort->isOpen(), !refused);   // an unanswered attempt goes on waiting
        QCOMPARE(w->Button6->text(), QStringLiteral("停止共享"));
    }
    tick();
    QCOMPARE(w->SB1->panelText(0), kTimedOut);
    QCOMPARE(logLines().size(), lines + 1);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kTimedOut));
    QVERIFY(!w->Connecting);
    QVERIFY(!w->TelnetPort->isOpen());
    QVERIFY(!w->Sharing->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    QVERIFY(w->GroupBox1->isEnabled());
    tick();
    QCOMPARE(w->SB1->panelText(0), kTimedOut);   // over
}

void TestTelnetShare::stopDuringTheAttempt()
{
    SilentHost silent;
    QVERIFY(silent.port);
    w->Edit6->setText(QString::number(silent.port));
    w->Button6->click();
    tick();
    tick();
    QCOMPARE(w->ConnCountdown, 8);
    const qsizetype lines = logLines().size();
    w->Button6->click();
    QCOMPARE(logLines().size(), lines + 1);   // no disconnect report: the link never came up
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kStopped));
    QCOMPARE(w->SB1->panelText(0), kStopped);
    QVERIFY(!w->Connecting);
    QVERIFY(!w->TelnetPort->isOpen());
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    QVERIFY(w->GroupBox1->isEnabled());
    tick();
    QCOMPARE(w->SB1->panelText(0), kStopped);   // and stays so
}

void TestTelnetShare::startThatCannotOpen_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty address") << QString() << QStringLiteral("23") << QStringLiteral("address");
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
    w->Edit5->setText(address);
    w->Edit6->setText(port);
    w->Button6->click();
    QVERIFY(takeMessageBox().whole().contains(error));
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    QVERIFY(!w->Connecting);
    QVERIFY(w->GroupBox1->isEnabled());
    QVERIFY(!w->TelnetPort->isOpen());
    // What came before the open stays done.
    QCOMPARE(w->terminalRouting->TerminalPort, static_cast<Channel *>(w->TelnetPort));
    QVERIFY(w->TerminalCapture->isCapturing());
    w->TerminalCapture->stop();
}

// A host printing faster than the program can forward (a long listing on a fast link) while
// three clients that read as fast as they can watch through the window: every client gets every
// byte, in order, and stays; the host is held back instead.
void TestTelnetShare::hostFloodReachesEveryClientWhole()
{
    constexpr std::uint64_t kBytes = 64 << 20;
    Host host;
    w->Edit6->setText(QString::number(host.port));
    w->Button6->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Connecting, kWait);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<Client>(m_sharePort, Client::Mode::Read, kBytes));
    QTRY_COMPARE_WITH_TIMEOUT(w->Form2->ClientView->topLevelItemCount(), 3, kWait);
    host.writeStream(kBytes);
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, kBytes), 120000);
    const QString shortfall = firstShortfall(clients, kBytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QCOMPARE(w->ClientNum(), 3);
}

// The name is looked up in the background: the window goes on meanwhile, and a name that does
// not exist ends the start with the reason.
void TestTelnetShare::hostNameThatDoesNotExistEndsTheStart()
{
    w->Edit5->setText(QStringLiteral("no-such-host.invalid"));
    w->Button6->click();
    QCOMPARE(w->Button6->text(), QStringLiteral("停止共享"));   // the click came back at once
    QTRY_VERIFY_WITH_TIMEOUT(visibleMessageBox(), kWait);
    QVERIFY(takeMessageBox().whole().contains(QStringLiteral("找不到主机")));
    QVERIFY(lastLogLine().contains(QStringLiteral("->与服务器no-such-host.invalid连接失败：")));
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    QVERIFY(!w->Connecting);
    QVERIFY(w->GroupBox1->isEnabled());
    QVERIFY(!w->TelnetPort->isOpen());
}

void TestTelnetShare::sharePortThatCannotOpenEndsAsATimeOut_data()
{
    QTest::addColumn<QString>("sharePort");
    QTest::addColumn<bool>("busy");
    QTest::newRow("share port text is no number") << QStringLiteral("66x9") << false;
    QTest::newRow("share port in use") << QString() << true;
}

void TestTelnetShare::sharePortThatCannotOpenEndsAsATimeOut()
{
    QFETCH(QString, sharePort);
    QFETCH(bool, busy);
    QTcpServer squatter;
    if (busy)
        QVERIFY(squatter.listen(QHostAddress::Any, m_sharePort));
    else
        w->Edit4->setText(sharePort);
    startTelnetHost();
    w->Button6->click();
    QVERIFY(!takeMessageBox().text.isEmpty());
    QVERIFY(w->Sharing->run([](SharingEngine &engine) { return engine.telnetLink()->isConnected(); }));
    QVERIFY(w->Connecting);   // the countdown goes on
    QVERIFY(!w->Sharing->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(!w->LogInfo->toPlainText().contains(kStarted));

    for (int countdown = 10; countdown > 1; --countdown)
        tick();
    const qsizetype lines = logLines().size();
    tick();
    QCOMPARE(logLines().size(), lines + 2);   // the link's end, then the time-out
    QVERIFY(logLines().at(lines).endsWith(QStringLiteral("->") + kLinkLost));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + kTimedOut));
    QVERIFY(!w->TelnetPort->isOpen());
    QVERIFY(!w->Connecting);
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    QVERIFY(w->GroupBox1->isEnabled());
}

// Once the link has ended there is no attempt left: a later tick reports no time-out.
void TestTelnetShare::linkLostAfterSharePortFailureEndsTheCountdown()
{
    w->Edit4->setText(QStringLiteral("66x9"));
    startTelnetHost();
    w->Button6->click();
    QVERIFY(!takeMessageBox().text.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(screenText(w->TTDisp).contains(kPromptRow), kWait);
    tick();
    QVERIFY(w->TelnetPort->send("exit\r"));
    QTRY_COMPARE_WITH_TIMEOUT(w->SB1->panelText(0), kLinkLost, kWait);
    QVERIFY(!w->Connecting);
    QCOMPARE(w->Button6->text(), QStringLiteral("开始共享"));
    const qsizetype lines = logLines().size();
    for (int i = 0; i < 10; ++i)
        tick();
    QCOMPARE(w->SB1->panelText(0), kLinkLost);
    QCOMPARE(logLines().size(), lines);
}

void TestTelnetShare::keyWithTheLinkClosedStartsSharing()
{
    startTelnetHost();
    QTest::keyClick(w->TTDisp, Qt::Key_Return);
    QCOMPARE(w->Button6->text(), QStringLiteral("停止共享"));
    QTRY_COMPARE_WITH_TIMEOUT(w->SB1->panelText(0), kStarted, kWait);
}

QTEST_MAIN(TestTelnetShare)
#include "tst_telnetshare.moc"

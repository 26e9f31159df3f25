// Client mode end to end: the real main window offscreen connects through a sharing instance
// in the same process (a pseudo-terminal as its device), through stand-in servers on
// 127.0.0.1 that play one side of the hand-off, and straight to a real telnet host. The
// one-second timer is stopped and ticked by hand; time is an injected tick source.
#include "../support/free_ports.h"
#include "../support/message_boxes.h"
#include "../support/pty_device.h"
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
#include "windows/ClientListForm.h"
#include "termview/TerminalView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr int kWait = 10000;
const QString kServer = QStringLiteral("127.0.0.1");
// A shell waiting on a row of its own; the terminal starts in the UK set, where '#' shows as '£'.
const QRegularExpression kPrompt(QStringLiteral("(^|\n)[$#£] *\n"));

// A server on 127.0.0.1 that keeps every connection it gets and says nothing of its own.
class StandInServer {
public:
    StandInServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                if (closeAtOnce)
                    s->close();
                else
                    sockets.append(s);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpSocket *last() const { return sockets.isEmpty() ? nullptr : sockets.last(); }

    QTcpServer server;
    QList<QTcpSocket *> sockets;   // children of the server
    bool closeAtOnce = false;
};

// A port with nothing listening on it: a connection there is refused.
// A port that refuses every connection for the whole run: bound here and never listened on, so
// that no test program running beside this one can take it and answer.
quint16 refusingPort()
{
    static std::vector<int> held;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return freePortRange(1);
    held.push_back(fd);
    return ntohs(address.sin_port);
}

QString screenText(const TerminalView *view)
{
    QString text;
    for (int row = TerminalView::kFirstRow; row <= TerminalView::kLastRow; ++row)
        text += view->rowText(row) + u'\n';
    return text;
}

} // namespace

class TestClientMode : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sharedDeviceThroughTheHandoff();
    void deviceQueryIsAnsweredOnceWithAClientWindowAttached();
    void noiseFromTheDeviceTypesNothingIntoIt();
    void serverClosingTheSessionReturnsToIdle();
    void handoffMessage_data();
    void handoffMessage();
    void textThatIsNoPortEndsTheAttempt();
    void refusedSessionPortIsRetriedAtEveryTick();
    void attemptThatNeverSucceedsTimesOut();
    void failedAttemptSaysWhyAtOnce_data();
    void failedAttemptSaysWhyAtOnce();
    void refusedUntilTheEndIsNotATimeOut();
    void handoffReconnectsWithoutASecondLookup();
    void keyBetweenHandoffAndSessionKeepsTheAttempt();
    void stopDuringTheAttemptLogsTheCountdown();
    void startThatCannotOpen_data();
    void startThatCannotOpen();
    void clickDuringTheHandoffCancelsTheAttempt();
    void telnetOptionReachesARealTelnetHost();
    void telnetHostSendingTheMarkerEndsTheSession();
    void connectionTime_data();
    void connectionTime();
    void modeSelectorStaysLockedForTheWholeAttempt();

private:
    // The window's one-second timer fires.
    void tick() { QMetaObject::invokeMethod(part<QTimer>(c, "Timer1"), "timeout"); }
    // Starts an attempt at `share`, which hands off `sessionPort`; returns once the hand-off is done.
    void handOffTo(StandInServer &share, quint16 sessionPort);
    void startSharingServer();
    void connectThroughHandoff(quint16 sharePort);
    QString lastLogLine() const { return part<QPlainTextEdit>(c, "LogInfo")->toPlainText().split(u'\n').last(); }
    qsizetype logLineCount() const
    {
        const QString log = part<QPlainTextEdit>(c, "LogInfo")->toPlainText();
        return log.isEmpty() ? 0 : log.split(u'\n').size();
    }
    void startTelnetHost();
    void waitForPrompt()
    {
        const bool shown = QTest::qWaitFor([this] { return screenText(part<TerminalView>(c, "TTDisp")).contains(kPrompt); }, kWait);
        QVERIFY2(shown, qPrintable(screenText(part<TerminalView>(c, "TTDisp")).trimmed()));
    }

    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<VarnexInstance> m_client;
    TMainForm *c = nullptr;
    quint32 m_now = 0;
    // The sharing instance and its device, for the tests that need one.
    std::unique_ptr<PtyDevice> m_device;
    std::unique_ptr<VarnexInstance> m_server;
    TMainForm *s = nullptr;
    quint16 m_sharePort = 0;
    // A real telnet host.
    std::unique_ptr<TelnetHost> m_telnetd;
    quint16 m_telnetPort = 0;
};

void TestClientMode::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings->path());
    QVERIFY(QDir().mkpath(SettingsStore::folder()));
    m_client = std::make_unique<VarnexInstance>(m_settings->path());
    c = m_client->MainForm;
    m_now = 1000;
    m_client->State.ticks = [this] { return m_now; };
    part<QTimer>(c, "Timer1")->stop();   // ticked by hand
    part<QRadioButton>(c, "RadioButton2")->click();
    part<QLineEdit>(c, "Edit3")->setText(kServer);
    c->show();
}

void TestClientMode::cleanup()
{
    while (QMessageBox *box = visibleMessageBox())
        box->close();
    m_client.reset();
    m_server.reset();
    m_device.reset();
    m_telnetd.reset();
    m_settings.reset();
}

void TestClientMode::startSharingServer()
{
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(m_device->isValid());
    QVERIFY(QFile::link(m_device->slavePath(), SettingsStore::folder() + QStringLiteral("/com3")));
    m_server = std::make_unique<VarnexInstance>(m_settings->path());
    s = m_server->MainForm;
    const quint16 ports = freePortRange(21);   // 20 session ports, then the share port
    m_server->State.StartClientPort = ports;
    m_sharePort = ports + 20;
    part<QComboBox>(s, "ComboBox1")->setCurrentIndex(2);   // COM3
    part<QLineEdit>(s, "Edit1")->setText(QString::number(m_sharePort));
    part<QPushButton>(s, "Button1")->click();
    QCOMPARE(part<QPushButton>(s, "Button1")->text(), QStringLiteral("停止共享"));
}

// Start, wait for the marker, and let the next tick reopen on the session port.
void TestClientMode::connectThroughHandoff(quint16 sharePort)
{
    part<QLineEdit>(c, "Edit2")->setText(QString::number(sharePort));
    part<QPushButton>(c, "Button8")->click();
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("正在连接 127.0.0.1.....10秒后超时"));
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
}

// The device asks for a status report while the server's window and a client window both show
// its console: it gets one answer, the server terminal's, and the client shows all the same.
void TestClientMode::deviceQueryIsAnsweredOnceWithAClientWindowAttached()
{
    startSharingServer();
    connectThroughHandoff(m_sharePort);
    if (QTest::currentTestFailed())
        return;
    // The client's TCP connection is up before the server has taken its session in: what
    // the device sends before then is not the client's to see.
    QTRY_COMPARE_WITH_TIMEOUT(part<TForm2>(s, "Form2")->ClientView->topLevelItemCount(), 1, kWait);
    m_device->send("\x1b[5nasked\x05");
    const auto shows = [](TMainForm *window) {
        return part<TerminalView>(window, "TTDisp")->rowText(TerminalView::kRows).contains(QStringLiteral("asked"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(s) && shows(c), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0n"), kWait);
    QVERIFY(!part<TerminalView>(c, "TTDisp")->isAnswering());
    // Typing still reaches the device from the client.
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Z);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0nz"), kWait);
}

// A console at the wrong speed sends noise, ENQ among it (one byte in 256): with no
// answer-back set, neither the server's window nor a client window types anything back.
void TestClientMode::noiseFromTheDeviceTypesNothingIntoIt()
{
    startSharingServer();
    connectThroughHandoff(m_sharePort);
    if (QTest::currentTestFailed())
        return;
    // The client's TCP connection is up before the server has taken its session in: what
    // the device sends before then is not the client's to see.
    QTRY_COMPARE_WITH_TIMEOUT(part<TForm2>(s, "Form2")->ClientView->topLevelItemCount(), 1, kWait);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    QRandomGenerator random(20261217);
    for (char &byte : noise) {
        do
            byte = char(random.bounded(256));
        while (byte == '\x1b' || byte == char(0x9B));   // no query sequences, which are rightly answered
    }
    QVERIFY(noise.count('\x05') > 500);
    m_device->send(noise + "\r\nend of noise");
    const auto shows = [](TMainForm *window) {
        return part<TerminalView>(window, "TTDisp")->rowText(TerminalView::kRows).contains(QStringLiteral("end of noise"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(s) && shows(c), kWait);
    QCOMPARE(m_device->received(), QByteArray());
}

void TestClientMode::sharedDeviceThroughTheHandoff()
{
    startSharingServer();
    part<TerminalView>(c, "TTDisp")->feed("left from before");
    connectThroughHandoff(m_sharePort);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(part<NetPort>(c, "ApdWinsockPort1")->port().toInt(), m_server->State.StartClientPort);
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QVERIFY(!part<ClientConnection>(c, "Client")->handoffDone());
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器:127.0.0.1已连接"));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->与服务器:127.0.0.1已连接")));
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("断开"));
    QVERIFY(!part<QGroupBox>(c, "GroupBox1")->isEnabled());
    for (QWidget *field : std::initializer_list<QWidget *>{part<QLineEdit>(c, "Edit3"), part<QLineEdit>(c, "Edit2"), part<QCheckBox>(c, "TelnetCheck")})
        QVERIFY2(!field->isEnabled(), field->objectName().toLatin1().constData());   // what they show is in force
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isHidden());   // the configuration panel made room for the terminal
    QVERIFY(!part<QToolButton>(c, "BitBtn4")->isEnabled());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<NetPort>(c, "ApdWinsockPort1")));
    QVERIFY(!screenText(part<TerminalView>(c, "TTDisp")).contains(QStringLiteral("left from before")));
    QTRY_COMPARE_WITH_TIMEOUT(part<TForm2>(s, "Form2")->ClientView->topLevelItemCount(), 1, kWait);

    // The countdown stopped when the session came up.
    const qint32 left = part<ClientConnection>(c, "Client")->countdown();
    tick();
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), left);

    m_device->send("login: ");
    QTRY_VERIFY_WITH_TIMEOUT(screenText(part<TerminalView>(c, "TTDisp")).contains(QStringLiteral("login: ")), kWait);
    QTest::keyClicks(part<TerminalView>(c, "TTDisp"), QStringLiteral("root"));
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("root\r"), kWait);

    const qsizetype logLines = logLineCount();
    part<QPushButton>(c, "Button8")->click();   // stop
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器连接中断"));
    QCOMPARE(logLineCount(), logLines + 1);   // one line, not one from the disconnect and one from the stop
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->与服务器连接中断")));
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(part<QLineEdit>(c, "Edit3")->isEnabled());
    QVERIFY(part<QToolButton>(c, "BitBtn4")->isEnabled());
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnected());
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(part<TForm2>(s, "Form2")->ClientView->topLevelItemCount(), 0, kWait);
}

void TestClientMode::serverClosingTheSessionReturnsToIdle()
{
    startSharingServer();
    connectThroughHandoff(m_sharePort);
    if (QTest::currentTestFailed())
        return;
    const qsizetype logLines = logLineCount();

    part<QPushButton>(s, "Button1")->click();   // the sharing instance stops and ends every session
    QTRY_VERIFY_WITH_TIMEOUT(!part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器连接中断"));
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(!part<QToolButton>(c, "BitBtn4")->isEnabled());   // only a stop by the operator gives it back
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QCOMPARE(logLineCount(), logLines + 1);   // the end of the session is in the log
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->与服务器连接中断")));

    // The first key typed now starts a fresh attempt.
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_A);
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);
    QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), 10);
}

void TestClientMode::handoffMessage_data()
{
    QTest::addColumn<QStringList>("pieces");   // %1: the session port
    QTest::newRow("in one piece") << QStringList{"%1Quorvent"};
    QTest::newRow("port, then marker") << QStringList{"%1", "Quorvent"};
    QTest::newRow("marker cut after its first letters") << QStringList{"%1Quo", "rvent"};
    QTest::newRow("marker cut after one letter") << QStringList{"%1q", "UORVENT"};
    QTest::newRow("marker in capitals") << QStringList{"%1QUORVENT"};
    QTest::newRow("marker in mixed case") << QStringList{"%1qUoRvEnT"};
    QTest::newRow("blanks and line ends around the port") << QStringList{" \r\n%1 \r\n", "Quorvent"};
}

void TestClientMode::handoffMessage()
{
    QFETCH(QStringList, pieces);
    StandInServer share;
    StandInServer session;
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    for (const QString &piece : pieces) {
        share.last()->write(piece.arg(session.port()).toLatin1());
        QTRY_VERIFY_WITH_TIMEOUT(!part<ClientConnection>(c, "Client")->handoffPort().isEmpty() || part<ClientConnection>(c, "Client")->handoffDone(), kWait);
    }
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
    QCOMPARE(part<NetPort>(c, "ApdWinsockPort1")->port(), QString::number(session.port()));
    QCOMPARE(part<NetPort>(c, "ApdWinsockPort1")->address(), kServer);
    QVERIFY(part<StatusBar>(c, "SB1")->panelText(0) != QStringLiteral("与服务器连接中断"));   // moving on is not a failure
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);
    QVERIFY(!part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(share.last()->state(), QAbstractSocket::UnconnectedState, kWait);

    tick();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(session.sockets.size(), 1);
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("断开"));
}

// Text before the marker that names no port: the reopen cannot use it, so the attempt ends at
// once instead of failing at every tick.
void TestClientMode::textThatIsNoPortEndsTheAttempt()
{
    StandInServer share;
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    share.last()->write("99999Quo");
    QTRY_VERIFY_WITH_TIMEOUT(!part<ClientConnection>(c, "Client")->handoffPort().isEmpty(), kWait);
    share.last()->write("rvent");
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);

    tick();
    QVERIFY(takeMessageBox().whole().contains(QStringLiteral("“99999”")));
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("连接 127.0.0.1 失败：服务器给出的会话端口“99999”无法使用"));
    QVERIFY(lastLogLine().endsWith(part<StatusBar>(c, "SB1")->panelText(0)));
    tick();
    QVERIFY(!visibleMessageBox());   // told once
}

void TestClientMode::handOffTo(StandInServer &share, quint16 sessionPort)
{
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    share.last()->write(QByteArray::number(sessionPort) + "Quorvent");
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
}

void TestClientMode::refusedSessionPortIsRetriedAtEveryTick()
{
    StandInServer share;
    const quint16 sessionPort = freePortRange(1);   // refused until the test listens on it
    handOffTo(share, sessionPort);
    if (QTest::currentTestFailed())
        return;

    for (int countdown = 10; countdown > 7; --countdown) {
        tick();
        QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("正在连接 127.0.0.1.....%1秒后超时").arg(countdown));
        QVERIFY(part<NetPort>(c, "ApdWinsockPort1")->isOpen());                          // reopened ...
        QTRY_VERIFY_WITH_TIMEOUT(!part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);   // ... and refused
        QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    }
    QTcpServer late;
    QVERIFY(late.listen(QHostAddress::LocalHost, sessionPort));
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), 6);
}

// A server that accepts and never answers: only the countdown can end the attempt.
void TestClientMode::attemptThatNeverSucceedsTimesOut()
{
    StandInServer share;
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), 10);
    QVERIFY(!part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(!part<QToolButton>(c, "BitBtn4")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && part<NetPort>(c, "ApdWinsockPort1")->isConnected(), kWait);

    for (int countdown = 10; countdown > 1; --countdown) {
        tick();
        QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("正在连接 127.0.0.1.....%1秒后超时").arg(countdown));
        QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    }
    const qsizetype logLines = logLineCount();
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("连接 127.0.0.1连接超时！"));
    QCOMPARE(logLineCount(), logLines + 1);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->连接 127.0.0.1连接超时！")));
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnected());
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("连接 127.0.0.1连接超时！"));   // over
}

namespace {
enum class FailingServer {
    Refusing, ClosingAtOnce, ClosingAfterText, SharingAtItsLimit, UnknownHost, TelnetHost
};
}

void TestClientMode::failedAttemptSaysWhyAtOnce_data()
{
    QTest::addColumn<FailingServer>("server");
    QTest::addColumn<QString>("shown");   // %1: the address, %2: the port typed
    const QString turnedAway = QStringLiteral("服务器 %1 已满或正忙，关闭了连接，请稍后再试");
    QTest::newRow("nothing listens") << FailingServer::Refusing
                                     << QStringLiteral("连接 %1:%2 失败：连接被拒绝（该端口没有服务）");
    QTest::newRow("closed before any byte") << FailingServer::ClosingAtOnce << turnedAway;
    QTest::newRow("closed without a session port") << FailingServer::ClosingAfterText
                                                   << QStringLiteral("服务器 %1 未给出会话端口就关闭了连接");
    QTest::newRow("sharing instance at its limit") << FailingServer::SharingAtItsLimit << turnedAway;
    QTest::newRow("host name that does not resolve") << FailingServer::UnknownHost
                                                     << QStringLiteral("连接 %1:%2 失败：找不到主机（地址无法解析）：");
    // Telnet unticked against a real telnet host: its greeting is no hand-off.
    QTest::newRow("a telnet host") << FailingServer::TelnetHost
                                   << QStringLiteral("服务器 %1 的回答不是会话端口，看起来是一台telnet主机：请勾选“Telnet”后再连接");
}

// Each failure the client can see is told at once, in its own words, without waiting for the
// countdown: no tick runs in this test.
void TestClientMode::failedAttemptSaysWhyAtOnce()
{
    QFETCH(FailingServer, server);
    QFETCH(QString, shown);
    StandInServer standIn;
    std::unique_ptr<ShareClient> holder;   // a client of the sharing instance that fills it
    quint16 port = standIn.port();
    switch (server) {
    case FailingServer::Refusing: port = refusingPort(); break;
    case FailingServer::ClosingAtOnce: standIn.closeAtOnce = true; break;
    case FailingServer::ClosingAfterText:
        QObject::connect(&standIn.server, &QTcpServer::newConnection, &standIn.server, [&standIn] {
            standIn.last()->write("7001\r\n");
            standIn.last()->disconnectFromHost();
        });
        break;
    case FailingServer::TelnetHost:
        startTelnetHost();
        port = m_telnetPort;
        break;
    case FailingServer::SharingAtItsLimit:
        startSharingServer();
        m_server->State.MaxSockNum = 1;
        holder = std::make_unique<ShareClient>(m_sharePort);
        QVERIFY(::connectThroughHandoff(*holder, part<TForm2>(s, "Form2")->ClientView, kWait));
        port = m_sharePort;
        break;
    case FailingServer::UnknownHost: part<QLineEdit>(c, "Edit3")->setText(QStringLiteral("no-such-server.invalid")); break;
    }
    part<QLineEdit>(c, "Edit2")->setText(QString::number(port));
    const qsizetype logLines = logLineCount();
    part<QPushButton>(c, "Button8")->click();
    QVERIFY(!visibleMessageBox());
    QTRY_VERIFY_WITH_TIMEOUT(!part<ClientConnection>(c, "Client")->isConnecting(), kWait);

    const QString expected = shown.arg(part<QLineEdit>(c, "Edit3")->text(), part<QLineEdit>(c, "Edit2")->text());
    QVERIFY2(part<StatusBar>(c, "SB1")->panelText(0).startsWith(expected), qPrintable(part<StatusBar>(c, "SB1")->panelText(0)));
    QCOMPARE(logLineCount(), logLines + 1);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + part<StatusBar>(c, "SB1")->panelText(0)));
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), 10);   // no tick was needed
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnected());
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionStartConnect);
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(!visibleMessageBox());
}

// A session port refused at every reopen ends the attempt with that reason, not as a time-out.
void TestClientMode::refusedUntilTheEndIsNotATimeOut()
{
    StandInServer share;
    const quint16 sessionPort = refusingPort();
    handOffTo(share, sessionPort);
    if (QTest::currentTestFailed())
        return;
    for (int countdown = 10; countdown > 1; --countdown) {
        tick();
        QTRY_VERIFY_WITH_TIMEOUT(!part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);   // refused again
        QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    }
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0),
             QStringLiteral("连接 127.0.0.1:%1 失败：连接被拒绝（该端口没有服务）").arg(sessionPort));
    QVERIFY(lastLogLine().endsWith(part<StatusBar>(c, "SB1")->panelText(0)));
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionStartConnect);
}

// The server's name is looked up once per attempt: the reconnect to the session port goes to
// the address already found.
void TestClientMode::handoffReconnectsWithoutASecondLookup()
{
    StandInServer share;
    StandInServer session;
    part<QLineEdit>(c, "Edit3")->setText(QStringLiteral("localhost"));
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    share.last()->write(QByteArray::number(session.port()) + "Quorvent");
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
    QCOMPARE(part<NetPort>(c, "ApdWinsockPort1")->address(), QStringLiteral("127.0.0.1"));
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器:localhost已连接"));   // the name as typed
}

void TestClientMode::keyBetweenHandoffAndSessionKeepsTheAttempt()
{
    StandInServer share;
    StandInServer session;
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    share.last()->write(QByteArray::number(session.port()) + "Quorvent");
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_A);   // the operator types while the session is not up yet
    QVERIFY(part<ClientConnection>(c, "Client")->isConnecting());
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
}

void TestClientMode::stopDuringTheAttemptLogsTheCountdown()
{
    StandInServer share;
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    tick();
    tick();
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);   // the button says what a click does
    part<QPushButton>(c, "Button8")->click();
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->正在连接 127.0.0.1.....9秒后超时")));
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(part<QToolButton>(c, "BitBtn4")->isEnabled());
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("正在连接 127.0.0.1.....9秒后超时"));
}

void TestClientMode::startThatCannotOpen_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty address") << QString() << QStringLiteral("6669") << QStringLiteral("没有给出地址");
    QTest::newRow("port neither number nor service")
        << kServer << QStringLiteral("no-such-service") << QStringLiteral("no-such-service");
}

void TestClientMode::startThatCannotOpen()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, error);
    const QString appDir = m_settings->path();
    m_client->State.AppDir = appDir;
    m_client->State.AutoSave = true;
    part<QLineEdit>(c, "Edit3")->setText(address);
    part<QLineEdit>(c, "Edit2")->setText(port);
    part<QPushButton>(c, "Button8")->click();
    QVERIFY(takeMessageBox().whole().contains(error));
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(part<SessionCapture>(c, "TerminalCapture")->isCapturing());   // begun before the open, and kept
    part<SessionCapture>(c, "TerminalCapture")->stop();
}

// A click while the connection is being moved to the session port cancels the attempt; the
// next click starts over at the share port.
void TestClientMode::clickDuringTheHandoffCancelsTheAttempt()
{
    StandInServer share;
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    share.last()->write("7001Quorvent");
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionCancelConnect);

    part<QPushButton>(c, "Button8")->click();
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnecting());
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), ModeGroup::kCaptionStartConnect);
    QVERIFY(part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->正在连接 127.0.0.1.....10秒后超时")));
    tick();
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());   // nothing reopens a cancelled attempt

    part<QPushButton>(c, "Button8")->click();
    QVERIFY(!part<ClientConnection>(c, "Client")->handoffDone());
    QVERIFY(part<ClientConnection>(c, "Client")->handoffPort().isEmpty());
    QCOMPARE(part<NetPort>(c, "ApdWinsockPort1")->port(), QString::number(share.port()));
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), 10);
    QTRY_COMPARE_WITH_TIMEOUT(share.sockets.size(), 2, kWait);
}

void TestClientMode::startTelnetHost()
{
    m_telnetPort = freePortRange(1);
    m_telnetd = std::make_unique<TelnetHost>();
    QVERIFY2(m_telnetd->start(kServer, m_telnetPort, kWait),
             qPrintable(QString::number(m_telnetPort) + m_telnetd->errorText()));
}

void TestClientMode::telnetOptionReachesARealTelnetHost()
{
    startTelnetHost();
    part<QCheckBox>(c, "TelnetCheck")->click();
    QCOMPARE(part<QLineEdit>(c, "Edit2")->text(), QStringLiteral("23"));
    part<QLineEdit>(c, "Edit2")->setText(QStringLiteral("6669"));
    part<QCheckBox>(c, "TelnetCheck")->click();   // unchecking changes nothing
    QCOMPARE(part<QLineEdit>(c, "Edit2")->text(), QStringLiteral("6669"));
    part<QCheckBox>(c, "TelnetCheck")->click();
    QCOMPARE(part<QLineEdit>(c, "Edit2")->text(), QStringLiteral("23"));

    part<QLineEdit>(c, "Edit2")->setText(QString::number(m_telnetPort));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);   // the first connection is the session
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器:127.0.0.1已连接"));
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<NetPort>(c, "ApdWinsockPort1")));
    waitForPrompt();
    QTest::keyClicks(part<TerminalView>(c, "TTDisp"), QStringLiteral("echo abc$((6*7))"));
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(part<TerminalView>(c, "TTDisp")).contains(QStringLiteral("\nabc42")), kWait);
    // The host was told the terminal's size, so its programs lay out 25 rows of 80.
    QTest::keyClicks(part<TerminalView>(c, "TTDisp"), QStringLiteral("stty size"));
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(part<TerminalView>(c, "TTDisp")).contains(QStringLiteral("\n25 80")), kWait);
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(2), QStringLiteral("连接时间:00:00:00"));

    part<QPushButton>(c, "Button8")->click();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器连接中断"));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->与服务器连接中断")));
    QCOMPARE(part<QPushButton>(c, "Button8")->text(), QStringLiteral("开始连接"));
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnected());
}

// The marker watch stays armed during a telnet session: a host that sends the marker text
// ends the session, and nothing reopens it.
void TestClientMode::telnetHostSendingTheMarkerEndsTheSession()
{
    startTelnetHost();
    part<QCheckBox>(c, "TelnetCheck")->click();
    part<QLineEdit>(c, "Edit2")->setText(QString::number(m_telnetPort));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    waitForPrompt();
    QTest::keyClicks(part<TerminalView>(c, "TTDisp"), QStringLiteral("echo qUORVENT"));
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器连接中断"));
    QVERIFY(part<ClientConnection>(c, "Client")->handoffDone());
    tick();
    QVERIFY(!part<NetPort>(c, "ApdWinsockPort1")->isOpen());
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(0), QStringLiteral("与服务器连接中断"));
}

void TestClientMode::connectionTime_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("elapsed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("just connected") << 1000u << 0u << QStringLiteral("连接时间:00:00:00");
    QTest::newRow("a second is whole seconds") << 1000u << 1999u << QStringLiteral("连接时间:00:00:01");
    QTest::newRow("one of each") << 1000u << 3661000u << QStringLiteral("连接时间:01:01:01");
    QTest::newRow("hours past a day") << 1000u << 90000000u << QStringLiteral("连接时间:25:00:00");
    QTest::newRow("a hundred hours, three digits") << 1000u << 363599000u << QStringLiteral("连接时间:100:59:59");
    QTest::newRow("tick counter wraps") << 0xFFFFF000u << 5000u << QStringLiteral("连接时间:00:00:05");
    QTest::newRow("the whole counter") << 0u << 0xFFFFFFFFu << QStringLiteral("连接时间:1193:02:47");
}

void TestClientMode::connectionTime()
{
    QFETCH(quint32, start);
    QFETCH(quint32, elapsed);
    QFETCH(QString, shown);
    StandInServer host;
    part<QCheckBox>(c, "TelnetCheck")->click();
    part<QLineEdit>(c, "Edit2")->setText(QString::number(host.port()));
    m_now = start;
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(part<ClientConnection>(c, "Client")->connectionStartTick(), start);
    m_now = start + elapsed;
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(2), shown);

    // After the session the last time shown stays ...
    part<QPushButton>(c, "Button8")->click();
    m_now += 60000;
    tick();
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(2), shown);
    // ... until the next attempt, which has had no connection time, even when it fails.
    part<QLineEdit>(c, "Edit2")->setText(QString::number(refusingPort()));
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!part<ClientConnection>(c, "Client")->isConnecting(), kWait);
    QCOMPARE(part<StatusBar>(c, "SB1")->panelText(2), QStringLiteral("连接时间："));
}

// From the start until the session or the end of the attempt, the mode cannot be changed
// under a running attempt: not while connecting, not during the hand-off, not between two
// refused reopens of the session port.
void TestClientMode::modeSelectorStaysLockedForTheWholeAttempt()
{
    StandInServer share;
    const quint16 sessionPort = freePortRange(1);   // refused until the test listens on it
    part<QLineEdit>(c, "Edit2")->setText(QString::number(share.port()));
    part<QPushButton>(c, "Button8")->click();
    QVERIFY(!part<QGroupBox>(c, "GroupBox1")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(share.last() && share.last()->state() == QAbstractSocket::ConnectedState, kWait);
    share.last()->write(QByteArray::number(sessionPort) + "Quorvent");
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->handoffDone() && !part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);
    QVERIFY(!part<QGroupBox>(c, "GroupBox1")->isEnabled());
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(!part<NetPort>(c, "ApdWinsockPort1")->isOpen(), kWait);   // refused
    QVERIFY(!part<QGroupBox>(c, "GroupBox1")->isEnabled());
    part<QRadioButton>(c, "RadioButton1")->click();
    QVERIFY(part<QRadioButton>(c, "RadioButton2")->isChecked());
    QTcpServer late;
    QVERIFY(late.listen(QHostAddress::LocalHost, sessionPort));
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QCOMPARE(part<ClientConnection>(c, "Client")->countdown(), 8);
}

QTEST_MAIN(TestClientMode)
#include "tst_clientmode.moc"

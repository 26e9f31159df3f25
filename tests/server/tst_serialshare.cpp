// Serial-port sharing end to end: a pseudo-terminal as the device behind COM3, the real main
// window offscreen, and real TCP clients on 127.0.0.1 that follow the hand-off protocol.
#include "../support/window_on_pty.h"
#include "../support/addressed_client.h"
#include "../support/flood_peers.h"
#include "../support/free_ports.h"
#include "../support/message_boxes.h"
#include "../support/screen_difference.h"
#include "../support/share_client.h"
#include "../support/window_parts.h"

#include "app/MainWindow.h"
#include "app/TerminalRouting.h"
#include "app/Instance.h"
#include "app/StatusBar.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "server/SharingHost.h"
#include "server/ThWinsock.h"
#include "termview/TerminalView.h"
#include "windows/ClientListForm.h"
#include "windows/SettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QTest>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

// What every session hears first: the server will echo and suppress go-ahead (character mode).
const QByteArray kOpeningOffers("\xFF\xFB\x01\xFF\xFB\x03");

constexpr int kWait = 10000;
constexpr int kShortAcceptMs = 1000;   // for the tests that wait for a session to give up

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

class TestSerialShare : public QObject, protected WindowOnPty {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startAndStopReportAndToggle();
    void withoutClientsItIsASerialTerminal();
    void eachStartClearsWhatTheHostLeft();
    void clientCountShowsWholeInTheStatusBar();
    void deviceChosenByItsPathIsSharedAndComesBack();
    void serialPortThatCannotOpen();
    void baudThatIsNotANumber();
    void busySharePortThenSecondPressSucceeds();
    void everyClientGetsEveryBlockAndReachesTheDevice();
    void clientNotYetConnectedGetsNothing();
    void refusalAtTheLimitSendsNothing();
    void sessionPortsNeverPassPort65535();
    void sessionPortInUseElsewhereIsSkipped();
    void lowestFreePortIsReused();
    void clientThatNeverConnectsTimesOut();
    void shareConnectionLeftOpenKeepsNobodyOut();
    void secondConnectionToABusySessionPortIsClosed();
    void connectionFromAnotherAddressCannotTakeTheSession();
    void onlyReceiveDropsWhatClientsSend();
    void deviceByteFFIsDoubledOnTheWire();
    void eachSessionGetsTheWireFormOfItsOwnTelnetState();
    void slotsCloseUpWhenASessionEnds();
    void fullSpeedDeviceReachesTwentyLaggingClientsWhole();
    void stuckClientIsCutOffAndOthersKeepTheirStream();
    void deviceUnpluggedWhileSharingWaitsAndStillStops();
    void stopEndsEverySessionAtOnceWithOneReportEach();
    void whoMayJoinIsSetInTheSettingsDialog();
    void clientListShowsRolesAndEndsTheChosenSession();
    void passwordFileFromTheSettingsDialogGivesRoles();
    void directPortClientChangesTheLineTheWindowShows();
    void lateJoinerSeesTheScreenWhenTheDialogSaysSo_data();
    void lateJoinerSeesTheScreenWhenTheDialogSaysSo();

private:
    void startSharing();
    ShareClient *connectClient();
    QString lastLogLine() const;

    quint16 m_sharePort = 0;
    std::vector<std::unique_ptr<ShareClient>> m_clients;
};

void TestSerialShare::init()
{
    QVERIFY(openWindowOnPty());
    const quint16 ports = freePortRange(21);   // 20 session ports, then the share port
    m_app->State.StartClientPort = ports;
    part<QComboBox>(w, "ComboBox1")->setCurrentIndex(2);   // COM3
    m_sharePort = ports + 20;
    part<QLineEdit>(w, "Edit1")->setText(QString::number(m_sharePort));
    w->show();
}

void TestSerialShare::cleanup()
{
    m_clients.clear();
    while (QMessageBox *box = visibleMessageBox())
        box->close();
    closeWindowOnPty();
}

void TestSerialShare::startSharing()
{
    part<QPushButton>(w, "Button1")->click();
    if (part<QPushButton>(w, "Button1")->text() != QStringLiteral("停止共享"))   // the box says why
        QFAIL(qPrintable(QStringLiteral("not started: ") + (visibleMessageBox() ? takeMessageBox().whole() : part<StatusBar>(w, "SB1")->panelText(0))));
}

ShareClient *TestSerialShare::connectClient()
{
    m_clients.push_back(std::make_unique<ShareClient>(m_sharePort));
    ShareClient *client = m_clients.back().get();
    return connectThroughHandoff(*client, part<TForm2>(w, "Form2")->ClientView, kWait) ? client : nullptr;
}

QString TestSerialShare::lastLogLine() const
{
    return part<QPlainTextEdit>(w, "LogInfo")->toPlainText().split(u'\n').last();
}

void TestSerialShare::startAndStopReportAndToggle()
{
    startSharing();
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("开始启动COM3共享"));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->开始启动COM3共享")));
    QVERIFY(!part<QGroupBox>(w, "GroupBox1")->isEnabled());
    QVERIFY(part<HostedPort>(w, "ApdComPort1")->isOpen());
    QCOMPARE(part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.serialPort()->comNumber(); }), 3);
    QCOMPARE(part<TerminalRouting>(w, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<HostedPort>(w, "ApdComPort1")));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isHidden());   // the configuration panel made room for the terminal
    // What the fields show is what is in force: they cannot be changed while the port is shared.
    const QList<QWidget *> fields{part<QComboBox>(w, "ComboBox1"), part<QComboBox>(w, "ComboBox2"), part<QLineEdit>(w, "Edit1")};
    for (QWidget *field : fields)
        QVERIFY2(!field->isEnabled(), field->objectName().toLatin1().constData());
    // Instances side by side are told apart by their titles.
    QVERIFY2(w->windowTitle().startsWith(QStringLiteral("Varnex V1.1版 [COM3，共享端口%1]").arg(m_sharePort)),
             qPrintable(w->windowTitle()));

    part<QPushButton>(w, "Button1")->click();
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("停止串口COM3共享"));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->停止串口COM3共享")));
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("开始共享"));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
    QVERIFY(!part<HostedPort>(w, "ApdComPort1")->isOpen());
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    for (QWidget *field : fields)
        QVERIFY(field->isEnabled());
    QVERIFY2(!w->windowTitle().contains(u'['), qPrintable(w->windowTitle()));
}

// A host's scroll region (vi's, on a host that believes the screen has 24 rows) does not outlive
// the mode: the next start begins from a terminal reset, and lines scroll at the bottom again.
void TestSerialShare::eachStartClearsWhatTheHostLeft()
{
    startSharing();
    m_device->send("\x1b[1;24r\x1b[24;1Hvi was here");
    auto *view = part<TerminalView>(w, "TTDisp");
    QTRY_VERIFY(view->rowText(24).startsWith(QStringLiteral("vi was here")));
    part<QPushButton>(w, "Button1")->click();   // stop
    startSharing();
    m_device->send("a\r\nb\r\nc");
    QTRY_VERIFY(view->rowText(TerminalView::kRows).startsWith(u'c'));
    QVERIFY2(view->rowText(24).startsWith(u'b'), qPrintable(view->rowText(24)));
}

// The port list shows the device each COMn stands for. A device chosen by its path (as an
// adapter's stable by-id name is) is shared under that name, and is the choice at the next start.
void TestSerialShare::deviceChosenByItsPathIsSharedAndComesBack()
{
    QCOMPARE(part<QComboBox>(w, "ComboBox1")->itemText(2), QStringLiteral("COM3 (%1)").arg(m_device->slavePath()));
    QVERIFY(w->close());
    QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).setValue(QStringLiteral("ComDevice"), m_device->slavePath());
    startProgram();
    m_app->State.StartClientPort = m_sharePort - 20;
    w->show();
    auto *list = part<QComboBox>(w, "ComboBox1");
    QCOMPARE(list->currentText(), m_device->slavePath());
    QCOMPARE(part<QLineEdit>(w, "Edit1")->text(), QString::number(m_sharePort));

    startSharing();
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("开始启动%1共享").arg(m_device->slavePath()));
    ShareClient *client = connectClient();
    QVERIFY(client);
    m_device->send("Router>");
    QTRY_VERIFY_WITH_TIMEOUT(client->received.endsWith("Router>"), kWait);
    part<QPushButton>(w, "Button1")->click();
    QVERIFY(w->close());
    QCOMPARE(QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).value(QStringLiteral("ComDevice")).toString(),
             m_device->slavePath());
}

// The count the operator watches shows whole in the status bar at the size the window opens with.
void TestSerialShare::clientCountShowsWholeInTheStatusBar()
{
    startSharing();
    QVERIFY(connectClient());
    QTRY_VERIFY(part<StatusBar>(w, "SB1")->panelText(0).endsWith(QStringLiteral("目前连接客户端数目：1")));
    QCOMPARE(part<QLabel>(w, "statusPanel0")->text(), part<StatusBar>(w, "SB1")->panelText(0));
}

void TestSerialShare::withoutClientsItIsASerialTerminal()
{
    startSharing();
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), TerminalView::kRows);
    m_device->send("login: ");
    QTRY_VERIFY(part<TerminalView>(w, "TTDisp")->rowText(TerminalView::kRows).startsWith(QStringLiteral("login: ")));
    QTest::keyClicks(part<TerminalView>(w, "TTDisp"), QStringLiteral("root"));
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Return);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Backspace);
    QTRY_COMPARE(m_device->received(), QByteArray("root\r\x08"));
}

void TestSerialShare::serialPortThatCannotOpen()
{
    QVERIFY(QFile::link(m_dir->path() + QStringLiteral("/no-such-device"),
                        SettingsStore::folder() + QStringLiteral("/com5")));
    part<QComboBox>(w, "ComboBox1")->setCurrentIndex(4);
    part<QPushButton>(w, "Button1")->click();
    const ShownMessage shown = takeMessageBox();
    QCOMPARE(shown.text, QStringLiteral("串口打开错误!"));
    QCOMPARE(shown.caption, QStringLiteral("错误"));
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("开始共享"));
    QVERIFY(!part<HostedPort>(w, "ApdComPort1")->isOpen());
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
}

void TestSerialShare::baudThatIsNotANumber()
{
    part<QComboBox>(w, "ComboBox2")->setCurrentText(QStringLiteral("96oo"));
    part<QPushButton>(w, "Button1")->click();
    QCOMPARE(takeMessageBox().text, QStringLiteral("'96oo' is not a valid integer value"));
    QVERIFY(!part<HostedPort>(w, "ApdComPort1")->isOpen());
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("开始共享"));
}

void TestSerialShare::busySharePortThenSecondPressSucceeds()
{
    auto squatter = std::make_unique<QTcpServer>();
    QVERIFY(squatter->listen(QHostAddress::Any, m_sharePort));
    part<QPushButton>(w, "Button1")->click();
    const ShownMessage shown = takeMessageBox();
    QCOMPARE(shown.text, QStringLiteral("开始启动COM3共享失败"));
    QVERIFY(shown.detail.contains(QString::number(m_sharePort)));
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("开始共享"));
    // An idle mode holds no device: another program may take it meanwhile.
    QVERIFY(!part<HostedPort>(w, "ApdComPort1")->isOpen());
    QVERIFY(part<StatusBar>(w, "SB1")->panelText(0).startsWith(QStringLiteral("开始启动COM3共享失败：")));
    QVERIFY(lastLogLine().endsWith(part<StatusBar>(w, "SB1")->panelText(0)));

    squatter.reset();
    startSharing();
    QVERIFY(connectClient());
}

void TestSerialShare::everyClientGetsEveryBlockAndReachesTheDevice()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 5; ++i) {
        ShareClient *c = connectClient();
        QVERIFY(c);
        clients.push_back(c);
    }
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 5);
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("客户端:127.0.0.1已连接。目前连接客户端数目：5"));
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItem(0)->text(0), QStringLiteral("127.0.0.1"));

    QByteArray stream = allByteValues() + "\r\nline\r" + QByteArray(1, '\0');
    for (int i = 0; i < 200; ++i)
        stream += QByteArray::number(i) + " the quick brown fox\r\n";
    m_device->send(stream);
    for (ShareClient *c : clients)
        QTRY_COMPARE_WITH_TIMEOUT(c->received, stream, kWait);

    QByteArrayList lines;
    for (int i = 0; i < 5; ++i) {
        lines << "from " + QByteArray::number(i) + "\xFF\r\n";
        QVERIFY(clients[i]->send(lines.last()));
    }
    const auto allArrived = [&] {
        return std::all_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return m_device->received().contains(l); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allArrived(), kWait);
    // Nothing else reached the device: the ENQ in the stream has no answer-back by default.
    QByteArray rest = m_device->received();
    for (const QByteArray &l : lines)
        rest.replace(l, "");
    QCOMPARE(rest, QByteArray());
}

void TestSerialShare::clientNotYetConnectedGetsNothing()
{
    startSharing();
    ShareClient *early = connectClient();
    QVERIFY(early);
    QTcpSocket waiting;   // takes its hand-off but has not come to its session yet
    waiting.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QByteArray handoff;
    QTRY_VERIFY((handoff += waiting.readAll()).endsWith("Quorvent"));
    QTRY_COMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 2);
    m_device->send("before");
    QTRY_COMPARE(early->received, QByteArray("before"));
    QCOMPARE(part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.session(1)->Accepted; }), false);
}

void TestSerialShare::refusalAtTheLimitSendsNothing()
{
    m_app->State.MaxSockNum = 2;
    startSharing();
    QVERIFY(connectClient());
    QVERIFY(connectClient());
    QTcpSocket third;
    third.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QTRY_COMPARE_WITH_TIMEOUT(third.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(third.readAll(), QByteArray());
    const QString refusal = QStringLiteral("客户端:127.0.0.1连接被拒绝。已达到最大客户端数限制!目前客户端数：2");
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), refusal);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->") + refusal));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 2);
}

void TestSerialShare::sessionPortsNeverPassPort65535()
{
    m_app->State.StartClientPort = 65535;
    m_app->State.MaxSockNum = 5;   // 65535 .. 65539: only the first is a port
    startSharing();
    ShareClient *first = connectClient();
    QVERIFY(first);
    QCOMPARE(first->sessionPort, quint16(65535));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(second.readAll(), QByteArray());
    // Not the limit but the port range is what turns it away, and the text says so.
    QVERIFY(part<StatusBar>(w, "SB1")->panelText(0).startsWith(QStringLiteral("客户端:127.0.0.1连接被拒绝。没有可用的会话端口")));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 1);
}

// A session port another program holds is skipped with a log line, not a box: the client is
// handed the next free one, and so is every client after it.
void TestSerialShare::sessionPortInUseElsewhereIsSkipped()
{
    const quint16 first = quint16(m_app->State.StartClientPort);
    QTcpServer otherProgram;
    QVERIFY(otherProgram.listen(QHostAddress::Any, first));
    startSharing();
    for (int i = 1; i <= 2; ++i) {
        ShareClient *client = connectClient();
        QVERIFY(client);
        QCOMPARE(client->sessionPort, first + i);
    }
    QVERIFY(!visibleMessageBox());
    const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    QCOMPARE(log.count(QStringLiteral("会话端口%1无法使用，已跳过").arg(first)), 1);
}

void TestSerialShare::lowestFreePortIsReused()
{
    startSharing();
    const quint16 base = quint16(m_app->State.StartClientPort);
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
        QCOMPARE(clients.back()->sessionPort, quint16(base + i));
    }
    clients[1]->port.close();
    QTRY_COMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 2);
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("客户端:127.0.0.1已断开。目前连接客户端数目：2"));
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 2);
    ShareClient *next = connectClient();
    QVERIFY(next);
    QCOMPARE(next->sessionPort, quint16(base + 1));
}

void TestSerialShare::clientThatNeverConnectsTimesOut()
{
    startSharing();
    m_app->State.SessionAcceptMs = kShortAcceptMs;
    QTcpSocket lazy;
    lazy.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QByteArray handoff;
    QTRY_VERIFY((handoff += lazy.readAll()).endsWith("Quorvent"));
    lazy.close();
    QCOMPARE(handoff, QByteArray::number(m_app->State.StartClientPort) + "Quorvent");
    QTRY_COMPARE_WITH_TIMEOUT(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("线程连接超时。目前连接客户端数目：0"), kWait);
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 0);
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 0);
    m_app->State.SessionAcceptMs = 5000;
    ShareClient *next = connectClient();   // the port is handed out again
    QVERIFY(next);
    QCOMPARE(int(next->sessionPort), m_app->State.StartClientPort);
}

void TestSerialShare::shareConnectionLeftOpenKeepsNobodyOut()
{
    startSharing();
    m_app->State.SessionAcceptMs = kShortAcceptMs;
    QTcpSocket holder;   // reads its hand-off and never lets go of the share connection
    holder.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QTRY_VERIFY(holder.bytesAvailable() >= 8);   // its hand-off; left unread
    QTcpSocket other;    // another computer meanwhile is served at once
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    other.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QByteArray message;
    QTRY_VERIFY((message += other.readAll()).endsWith("Quorvent"));
    QTRY_COMPARE_WITH_TIMEOUT(holder.state(), QAbstractSocket::UnconnectedState, kWait);
    m_app->State.SessionAcceptMs = 5000;
    QVERIFY(connectClient());
}

void TestSerialShare::secondConnectionToABusySessionPortIsClosed()
{
    startSharing();
    ShareClient *client = connectClient();
    QVERIFY(client);
    QTcpSocket intruder;
    intruder.connectToHost(QHostAddress::LocalHost, client->sessionPort);
    QTRY_COMPARE(intruder.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 1);
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 1);
    m_device->send("still mine");
    QTRY_COMPARE(client->received, QByteArray("still mine"));
}

void TestSerialShare::connectionFromAnotherAddressCannotTakeTheSession()
{
    startSharing();
    QTcpSocket admitted;   // admitted from 127.0.0.1, then slow to come to its session
    admitted.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QByteArray message;
    QTRY_VERIFY((message += admitted.readAll()).endsWith("Quorvent"));
    const quint16 sessionPort = message.chopped(8).toUShort();

    QTcpSocket racer;      // someone else on the network races it to the session port
    QVERIFY(racer.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    racer.connectToHost(QHostAddress::LocalHost, sessionPort);
    QTRY_COMPARE(racer.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 0);

    QTcpSocket rightful;
    rightful.connectToHost(QHostAddress::LocalHost, sessionPort);
    QTRY_COMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 1);
    m_device->send("yours");
    QByteArray got;
    QTRY_COMPARE(got += rightful.readAll(), kOpeningOffers + "yours");
}

void TestSerialShare::onlyReceiveDropsWhatClientsSend()
{
    m_app->State.OnlyReceive = true;
    startSharing();
    ShareClient *client = connectClient();
    QVERIFY(client);
    client->send("ignored");
    m_device->send("seen");
    QTRY_COMPARE(client->received, QByteArray("seen"));
    // A later block from the device proves the client's block had time to arrive and be dropped.
    client->send("dropped too");
    m_device->send(" again");
    QTRY_COMPARE(client->received, QByteArray("seen again"));
    QCOMPARE(m_device->received(), QByteArray());
}

void TestSerialShare::deviceByteFFIsDoubledOnTheWire()
{
    startSharing();
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QByteArray message;
    QTRY_VERIFY((message += raw.readAll()).endsWith("Quorvent"));
    const quint16 sessionPort = message.chopped(8).toUShort();
    raw.close();
    raw.connectToHost(QHostAddress::LocalHost, sessionPort);
    QTRY_COMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 1);
    m_device->send("a\xFF" "b");
    QByteArray wire;
    QTRY_VERIFY((wire += raw.readAll()).size() >= kOpeningOffers.size() + 4);
    QCOMPARE(wire, kOpeningOffers + QByteArray("a\xFF\xFF" "b"));
}

void TestSerialShare::eachSessionGetsTheWireFormOfItsOwnTelnetState()
{
    startSharing();
    std::array<QTcpSocket, 2> raw;   // the second one asks the server to send binary
    for (QTcpSocket &socket : raw) {
        QTcpSocket handoff;
        handoff.connectToHost(QHostAddress::LocalHost, m_sharePort);
        QByteArray message;
        QTRY_VERIFY((message += handoff.readAll()).endsWith("Quorvent"));
        handoff.close();
        const int rows = part<TForm2>(w, "Form2")->ClientView->topLevelItemCount();
        socket.connectToHost(QHostAddress::LocalHost, message.chopped(8).toUShort());
        QTRY_COMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), rows + 1);
    }
    raw[1].write("\xFF\xFD\x00", 3);   // IAC DO BINARY
    QByteArray answer;
    QTRY_COMPARE((answer += raw[1].readAll()), kOpeningOffers + QByteArray("\xFF\xFB\x00", 3));   // IAC WILL BINARY
    m_device->send("a\rb\xFF");
    std::array<QByteArray, 2> wire;
    QTRY_COMPARE((wire[0] += raw[0].readAll()), kOpeningOffers + QByteArray("a\r\0b\xFF\xFF", 6));
    QTRY_COMPARE((wire[1] += raw[1].readAll()), QByteArray("a\rb\xFF\xFF"));
}

void TestSerialShare::slotsCloseUpWhenASessionEnds()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    using Slots = std::vector<std::pair<ThWinsock *, std::size_t>>;   // each slot's session, and the slot it knows
    const auto sessions = [this] {
        return part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) {
            Slots table;
            for (int slot = 0; slot < engine.ClientNum(); ++slot)
                table.emplace_back(engine.session(slot), engine.session(slot)->SlotIndex);
            return table;
        });
    };
    const Slots before = sessions();
    clients[0]->port.close();
    QTRY_COMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 2);
    const Slots after = sessions();
    QCOMPARE(after, (Slots{{before[1].first, 0}, {before[2].first, 1}}));
    m_device->send("after");
    QTRY_COMPARE(clients[1]->received, QByteArray("after"));
    QTRY_COMPARE(clients[2]->received, QByteArray("after"));
}

// A device writing as fast as the pseudo-terminal takes it, shared through the window with 20
// clients that keep reading but lag behind it (each rests a little after every read): the
// device waits for them, and every client gets every byte.
void TestSerialShare::fullSpeedDeviceReachesTwentyLaggingClientsWhole()
{
    constexpr std::uint64_t kBytes = 16 << 20;
    Device device;
    QVERIFY(QFile::link(device.path, SettingsStore::folder() + QStringLiteral("/com4")));
    part<QComboBox>(w, "ComboBox1")->setCurrentIndex(3);   // COM4
    startSharing();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<Client>(m_sharePort, Client::Mode::Read, kBytes, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), i + 1, kWait);
    }
    device.writeStream(kBytes);
    QTRY_VERIFY_WITH_TIMEOUT(allDone(clients, kBytes), 120000);
    const QString shortfall = firstShortfall(clients, kBytes);
    QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 20);
}

void TestSerialShare::stuckClientIsCutOffAndOthersKeepTheirStream()
{
    startSharing();
    ShareClient *reader = connectClient();
    QVERIFY(reader);
    QTcpSocket handoff;
    handoff.connectToHost(QHostAddress::LocalHost, m_sharePort);
    QByteArray message;
    QTRY_VERIFY((message += handoff.readAll()).endsWith("Quorvent"));
    handoff.close();
    QTcpSocket stuck;   // takes its session, then never reads a byte
    stuck.setReadBufferSize(1);
    stuck.connectToHost(QHostAddress::LocalHost, message.chopped(8).toUShort());
    QTRY_COMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 2);
    QTRY_COMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 2);

    QByteArray stream;
    for (int i = 0; stream.size() < (24 << 20); ++i)
        stream += QByteArray::number(i).rightJustified(10, '0') + " console line of some length\r\n";
    m_device->send(stream);
    QTRY_COMPARE_WITH_TIMEOUT(part<SharingHost>(w, "Sharing")->clientCount(), 1, 30000);
    QVERIFY(part<QPlainTextEdit>(w, "LogInfo")->toPlainText().contains(QStringLiteral("接收跟不上，已被服务器断开。目前连接客户端数目：1")));
    QTRY_COMPARE_WITH_TIMEOUT(reader->received.size(), stream.size(), 30000);
    QVERIFY(reader->received == stream);
}

// The window waits for an unplugged device with every session kept, says so in the status bar
// and the log, and its stop button still stops at once.
void TestSerialShare::deviceUnpluggedWhileSharingWaitsAndStillStops()
{
    startSharing();
    ShareClient *client = connectClient();
    QVERIFY(client);
    m_device->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("串口COM3已断开，等待重新连接…"), kWait);
    QVERIFY(part<QPlainTextEdit>(w, "LogInfo")->toPlainText().contains(QStringLiteral("->串口COM3已断开!")));
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("停止共享"));
    QTRY_VERIFY_WITH_TIMEOUT(client->received.contains("[Varnex: the console is gone; waiting for it to come back...]"), kWait);
    QVERIFY(client->sessionUp);

    part<QPushButton>(w, "Button1")->click();
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("开始共享"));
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->停止串口COM3共享")));
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 0);
    QVERIFY(!part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { return engine.sharePortOpen(); }));
    QTRY_VERIFY(!client->sessionUp);
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isEnabled());
}

void TestSerialShare::stopEndsEverySessionAtOnceWithOneReportEach()
{
    startSharing();
    std::vector<ShareClient *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    part<QPlainTextEdit>(w, "LogInfo")->clear();
    part<QPushButton>(w, "Button1")->click();
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 0);   // no wait: the sessions are gone when the click returns
    const QStringList lines = part<QPlainTextEdit>(w, "LogInfo")->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY(lines[i].endsWith(QStringLiteral("->客户端:127.0.0.1已断开。目前连接客户端数目：%1").arg(2 - i)));
    QVERIFY(lines[3].endsWith(QStringLiteral("->停止串口COM3共享")));
    QCOMPARE(part<TForm2>(w, "Form2")->ClientView->topLevelItemCount(), 0);
    for (ShareClient *client : clients)
        QTRY_VERIFY(!client->sessionUp);
    // A second click starts afresh.
    startSharing();
    QVERIFY(connectClient());
    QCOMPARE(part<SharingHost>(w, "Sharing")->clientCount(), 1);
}

// The listen address and the allow-list, typed in the settings dialog: what cannot be used is
// refused there, what can is stored and governs the next sharing.
void TestSerialShare::whoMayJoinIsSetInTheSettingsDialog()
{
    TConfigForm *dialog = m_app->ConfigForm;
    dialog->show();
    QString refusal;
    whenModal<QMessageBox>([&refusal](QMessageBox *box) {
        refusal = box->text();
        box->accept();
    });
    part<QLineEdit>(dialog, "ListenAddressEdit")->setText(QStringLiteral("lab-pc"));
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY2(refusal.contains(QStringLiteral("lab-pc")), qPrintable(refusal));
    QVERIFY(dialog->isVisible());
    QVERIFY(!QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).contains(QStringLiteral("ListenAddress")));

    part<QLineEdit>(dialog, "ListenAddressEdit")->setText(QStringLiteral("127.0.0.1"));
    part<QLineEdit>(dialog, "AllowListEdit")->setText(QStringLiteral("127.0.0.1"));
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY(!dialog->isVisible());
    const QSettings stored(QStringLiteral("Varnex"), QStringLiteral("Settings"));
    QCOMPARE(stored.value(QStringLiteral("ListenAddress")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(stored.value(QStringLiteral("AllowList")).toString(), QStringLiteral("127.0.0.1"));

    startSharing();
    AddressedClient elsewhere;
    QCOMPARE(elsewhere.join(QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2"), m_sharePort),
             AddressedClient::Outcome::NoConnection);   // not listened on
    AddressedClient outsider;
    QCOMPARE(outsider.join(QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1"), m_sharePort),
             AddressedClient::Outcome::ClosedWithoutHandoff);
    QTRY_VERIFY(lastLogLine().endsWith(QStringLiteral("->客户端:127.0.0.2连接被拒绝。不在允许的地址范围内")));
    QVERIFY(connectClient());   // from 127.0.0.1

    // The next start of the program shows what was stored.
    part<QPushButton>(w, "Button1")->click();
    w->close();
    startProgram();
    QCOMPARE(part<QLineEdit>(m_app->ConfigForm, "ListenAddressEdit")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(part<QLineEdit>(m_app->ConfigForm, "AllowListEdit")->text(), QStringLiteral("127.0.0.1"));
}

// The client list names each client's role and connection time, and its button ends the
// session of the client chosen there, and that one only.
void TestSerialShare::clientListShowsRolesAndEndsTheChosenSession()
{
    startSharing();
    ShareClient *first = connectClient();
    m_app->State.OnlyReceive = true;
    ShareClient *second = connectClient();
    QVERIFY(first && second);
    TForm2 *list = m_app->Form2;
    QTreeWidget *rows = list->ClientView;
    QCOMPARE(rows->topLevelItemCount(), 2);
    QCOMPARE(rows->topLevelItem(0)->text(2), QStringLiteral("可写"));
    QCOMPARE(rows->topLevelItem(1)->text(2), QStringLiteral("只读"));
    QVERIFY(rows->topLevelItem(0)->text(3).startsWith(QStringLiteral("00:00:0")));
    QVERIFY(!list->KickButton->isEnabled());   // nobody chosen yet

    rows->setCurrentItem(rows->topLevelItem(0));
    QVERIFY(list->KickButton->isEnabled());
    list->KickButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!first->sessionUp, kWait);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->客户端:127.0.0.1已被操作员断开。目前连接客户端数目：1")));
    QCOMPARE(rows->topLevelItemCount(), 1);
    QCOMPARE(rows->topLevelItem(0)->text(1), QString::number(second->sessionPort));
    m_device->send("still here");
    QTRY_COMPARE_WITH_TIMEOUT(second->received, QByteArray("still here"), kWait);
}

// The password file named in the settings dialog: refused there while others may read it;
// once private, each client logs in and the client list shows its role as it changes. A file
// that turns unusable keeps sharing from starting rather than letting everyone in.
void TestSerialShare::passwordFileFromTheSettingsDialogGivesRoles()
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("passwords")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("writer lab-rw\nwatcher look only\n");
    file.close();
    const auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(file.setPermissions(privateFile | QFileDevice::ReadGroup));

    TConfigForm *dialog = m_app->ConfigForm;
    dialog->show();
    QString refusal;
    whenModal<QMessageBox>([&refusal](QMessageBox *box) {
        refusal = box->text();
        box->accept();
    });
    part<QLineEdit>(dialog, "PasswordFileEdit")->setText(file.fileName());
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY2(refusal.contains(QStringLiteral("chmod 600")), qPrintable(refusal));
    QVERIFY(dialog->isVisible());
    QVERIFY(file.setPermissions(privateFile));
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).value(QStringLiteral("PasswordFile")).toString(),
             file.fileName());

    startSharing();
    ShareClient *writer = connectClient();
    ShareClient *watcher = connectClient();
    QVERIFY(writer && watcher);
    QTreeWidget *rows = m_app->Form2->ClientView;
    QCOMPARE(rows->topLevelItem(0)->text(2), QStringLiteral("登录中"));
    QCOMPARE(rows->topLevelItem(1)->text(2), QStringLiteral("登录中"));
    QVERIFY(writer->send("lab-rw\r\n"));
    QVERIFY(watcher->send("look only\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(rows->topLevelItem(0)->text(2), QStringLiteral("可写"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(rows->topLevelItem(1)->text(2), QStringLiteral("旁观"), kWait);
    QVERIFY(!part<QPlainTextEdit>(w, "LogInfo")->toPlainText().contains(QLatin1String("lab-rw")));

    part<QPushButton>(w, "Button1")->click();   // stop
    QVERIFY(file.setPermissions(privateFile | QFileDevice::ReadOther));
    part<QPushButton>(w, "Button1")->click();
    const ShownMessage shown = takeMessageBox();
    QVERIFY2(shown.whole().contains(QStringLiteral("chmod 600")), qPrintable(shown.whole()));
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("开始共享"));
}

// A direct port typed in the settings dialog: a client there joins with no hand-off and shows
// in the client list; its COM-PORT-OPTION changes reach the port, the window's speed field and
// the settings dialog's lists; a client's telnet BREAK and the operator's Break button break the line, each logged
// with who sent it.
void TestSerialShare::directPortClientChangesTheLineTheWindowShows()
{
    TConfigForm *dialog = m_app->ConfigForm;
    dialog->show();
    QString refusal;
    whenModal<QMessageBox>([&refusal](QMessageBox *box) {
        refusal = box->text();
        box->accept();
    });
    part<QLineEdit>(dialog, "DirectPortEdit")->setText(QStringLiteral("telnet"));
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY2(refusal.contains(QStringLiteral("直连端口")), qPrintable(refusal));
    const quint16 direct = freePortRange(1);
    part<QLineEdit>(dialog, "DirectPortEdit")->setText(QString::number(direct));
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).value(QStringLiteral("DirectPort")).toString(),
             QString::number(direct));

    startSharing();
    QVERIFY(part<QPlainTextEdit>(w, "LogInfo")->toPlainText().contains(QStringLiteral("直连端口%1").arg(direct)));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, direct);
    QTreeWidget *rows = m_app->Form2->ClientView;
    QTRY_COMPARE_WITH_TIMEOUT(rows->topLevelItemCount(), 1, kWait);
    QVERIFY2(rows->topLevelItem(0)->text(1).endsWith(QStringLiteral("(直连)")), qPrintable(rows->topLevelItem(0)->text(1)));
    client.write(QByteArray("\xff\xfb\x2c" "\xff\xfa\x2c\x01\x00\x00\xe1\x00\xff\xf0", 13));   // WILL, then 57600 baud
    QTRY_COMPARE_WITH_TIMEOUT(part<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("57600"), kWait);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->客户端:127.0.0.1把串口设置改为57600,8,N,1。")));
    client.write(QByteArray("\xff\xfa\x2c\x04\x02\xff\xf0", 7));   // two stop bits
    QTRY_COMPARE_WITH_TIMEOUT(part<QComboBox>(m_app->ConfigForm, "ComboBox3")->currentIndex(), 1, kWait);

    client.write("\xff\xf3");   // a telnet BREAK from the client
    QTRY_VERIFY_WITH_TIMEOUT(lastLogLine().endsWith(QStringLiteral("->客户端:127.0.0.1向串口发送了Break信号。")), kWait);
    auto *breakButton = part<QToolButton>(w, "BreakButton");
    QVERIFY(breakButton->isEnabled());
    breakButton->click();
    QVERIFY2(lastLogLine().endsWith(QStringLiteral("->操作员向COM3发送了Break信号。")), qPrintable(lastLogLine()));
    part<QPushButton>(w, "Button1")->click();   // stop
    QVERIFY(!breakButton->isEnabled());
}


void TestSerialShare::lateJoinerSeesTheScreenWhenTheDialogSaysSo_data()
{
    QTest::addColumn<bool>("replay");
    QTest::newRow("新客户端先看到当前屏幕 ticked") << true;
    QTest::newRow("unticked: only new bytes") << false;
}

// A client that joins after the device drew its screen gets, with the dialog's box ticked, a
// repaint that gives the same screen as the device's output, then the live output; with it
// unticked, only what the device sends after it joined.
void TestSerialShare::lateJoinerSeesTheScreenWhenTheDialogSaysSo()
{
    QFETCH(bool, replay);
    TConfigForm *dialog = m_app->ConfigForm;
    dialog->show();
    auto *box = part<QCheckBox>(dialog, "ReplayScreenBox");
    if (box->isChecked() != replay)
        box->click();
    part<QPushButton>(dialog, "Button1")->click();
    QVERIFY(!dialog->isVisible());
    startSharing();

    QByteArray drawn("\x1b[2J\x1b[HSystem Bootstrap, \x1b[1mVersion 15.0\x1b[0m\r\n");
    for (int line = 1; line <= 30; ++line)
        drawn += "%LINK-3-UPDOWN: Interface Gi0/" + QByteArray::number(line) + ", changed state to \x1b[7mup\x1b[0m\r\n";
    drawn += "\x1b[32mRouter\x1b[0m#\x1b" "7\x1b[1;60H\x1b[44m 12:00 \x1b[0m\x1b" "8";
    m_device->send(drawn);
    QTRY_VERIFY_WITH_TIMEOUT(m_device->allTaken(), kWait);   // the program has read it all

    ShareClient *client = connectClient();
    QVERIFY(client);
    m_device->send("show clock");
    QTRY_VERIFY_WITH_TIMEOUT(client->received.endsWith("show clock"), kWait);
    if (!replay) {
        QCOMPARE(client->received, QByteArray("show clock"));
        return;
    }
    const QString difference = screenDifferenceOf(drawn + "show clock", client->received);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(TestSerialShare)
#include "tst_serialshare.moc"

// The hex display in client mode: the real main window offscreen, connected straight (the
// Telnet option) to a stand-in server on 127.0.0.1 that plays the remote host.
#ifndef _WIN32   // a pseudo-terminal plays the serial device
#include "../support/com_link.h"
#include "../support/free_ports.h"
#include "../support/pty_device.h"
#include "../support/window_parts.h"
#endif

#include "app/MainWindow.h"
#include "app/TerminalRouting.h"
#include "client/ClientConnection.h"
#include "console/SessionCapture.h"
#include "app/Instance.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "termview/TerminalView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

constexpr int kWait = 10000;
const QString kSeparator(10, u' ');
const QString kLine0to15 =
    "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 " + kSeparator + "0123456789ABCDEF";

// The remote host: keeps every connection it gets and says nothing of its own.
class StandInServer {
public:
    StandInServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection())
                sockets.append(s);
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpSocket *last() const { return sockets.isEmpty() ? nullptr : sockets.last(); }

    QTcpServer server;
    QList<QTcpSocket *> sockets;   // children of the server
};

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("<cannot read>");
}

} // namespace

class TestHexDisplay : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dumpLines_data();
    void dumpLines();
    void switchingOnDuringASession();
    void switchingOffMidLineAbandonsTheColumn();
    void onAndOffWithoutDataAddsOneLineBreak();
    void keysGoStraightToTheConnection();
    void captureRecordsTheDump();
    void switchingOffBeforeTheSessionLeavesTheHandoffUnshown();
    void startResetsTheLineInProgress();
#ifndef _WIN32
    void serialSharingAfterHexInClientModeHasAWorkingTerminal();
#endif

private:
    void connectToHost();
    void hostSends(const QByteArray &bytes);
    // The last `count` rows of the screen, without trailing blanks.
    QStringList lastRows(qsizetype count) const;

    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<VarnexInstance> m_client;
    TMainForm *c = nullptr;
    std::unique_ptr<StandInServer> m_host;
};

void TestHexDisplay::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings->path());
    QVERIFY(QDir().mkpath(SettingsStore::folder()));
    m_client = std::make_unique<VarnexInstance>(m_settings->path());
    c = m_client->MainForm;
    part<QTimer>(c, "Timer1")->stop();   // the countdown plays no part here
    part<QRadioButton>(c, "RadioButton2")->click();
    part<QLineEdit>(c, "Edit3")->setText(QStringLiteral("127.0.0.1"));
    part<QCheckBox>(c, "TelnetCheck")->click();   // the first connection is the session
    m_host = std::make_unique<StandInServer>();
    part<QLineEdit>(c, "Edit2")->setText(QString::number(m_host->port()));
    c->show();
}

void TestHexDisplay::cleanup()
{
    m_client.reset();
    m_host.reset();
    m_settings.reset();
}

void TestHexDisplay::connectToHost()
{
    const qsizetype before = m_host->sockets.size();
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(part<ClientConnection>(c, "Client")->isConnected(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->sockets.size(), before + 1, kWait);
}

// Sends one block and waits until the client has been told of all of it, so that the next
// block arrives as a block of its own.
void TestHexDisplay::hostSends(const QByteArray &bytes)
{
    QSignalSpy told(part<NetPort>(c, "ApdWinsockPort1"), &NetPort::dataAvailable);
    m_host->last()->write(bytes);
    const auto arrived = [&told] {
        qsizetype total = 0;
        for (const QList<QVariant> &event : std::as_const(told))
            total += event.at(0).toInt();
        return total;
    };
    QTRY_COMPARE_WITH_TIMEOUT(arrived(), bytes.size(), kWait);
}

QStringList TestHexDisplay::lastRows(qsizetype count) const
{
    QStringList rows;
    for (int row = TerminalView::kLastRow - int(count) + 1; row <= TerminalView::kLastRow; ++row) {
        QString text = part<TerminalView>(c, "TTDisp")->rowText(row);
        while (text.endsWith(u' '))
            text.chop(1);
        rows << text;
    }
    return rows;
}

void TestHexDisplay::dumpLines_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QStringList>("rows");   // the last rows of the screen afterwards

    QTest::newRow("controls 00 to 0F")
        << QList<QByteArray>{QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")}
        << QStringList{"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + kSeparator + "................", ""};
    QTest::newRow("letters, blank, CR and LF")
        << QList<QByteArray>{"abcdefghijklm \r\n"}
        << QStringList{"61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 20 0D 0A " + kSeparator + "abcdefghijklm...", ""};
    QTest::newRow("20 bytes: a line, then four pairs")
        << QList<QByteArray>{"0123456789ABCDEFGHIJ"} << QStringList{kLine0to15, "47 48 49 4A"};
    QTest::newRow("a line across three blocks")
        << QList<QByteArray>{"0123", "456789AB", "CDEF"} << QStringList{kLine0to15, ""};
    QTest::newRow("one byte at a time")
        << QList<QByteArray>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F", "G"}
        << QStringList{kLine0to15, "47"};
    QTest::newRow("lines continuing across blocks")
        << QList<QByteArray>{"0123456789", "ABCDEFGHIJ", "KLMNOPQRSTUVW"}
        << QStringList{kLine0to15, "47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 " + kSeparator + "GHIJKLMNOPQRSTUV",
                       "57"};
}

// Switched on before the start: the session is dumped from its first byte.
void TestHexDisplay::dumpLines()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, rows);
    part<QToolButton>(c, "ToolButton10")->click();
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());
    QVERIFY(part<QToolButton>(c, "ToolButton10")->isChecked());
    connectToHost();
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, nullptr);
    for (const QByteArray &block : std::as_const(blocks)) {
        hostSends(block);
        // An unfinished line shows its pairs alone, the last one for the latest byte.
        const QString pending = lastRows(1).constFirst();
        QCOMPARE(pending.size(), qMax(0, 3 * part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column() - 1));
        if (part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column() > 0)
            QVERIFY2(pending.endsWith(QString::fromLatin1(block.right(1).toHex().toUpper())), qPrintable(pending));
    }
    QCOMPARE(lastRows(rows.size()), rows);
}

void TestHexDisplay::switchingOnDuringASession()
{
    connectToHost();
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<NetPort>(c, "ApdWinsockPort1")));
    hostSends("login: ");
    QCOMPARE(lastRows(1), QStringList{"login:"});

    part<QToolButton>(c, "ToolButton10")->click();
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, nullptr);
    hostSends("ab\r\n");
    QCOMPARE(lastRows(2), (QStringList{"login:", "61 62 0D 0A"}));
}

void TestHexDisplay::switchingOffMidLineAbandonsTheColumn()
{
    part<QToolButton>(c, "ToolButton10")->click();
    connectToHost();
    hostSends("ABC");
    QCOMPARE(lastRows(1), QStringList{"41 42 43"});

    part<QToolButton>(c, "ToolButton10")->click();
    QVERIFY(!part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());
    QVERIFY(!part<QToolButton>(c, "ToolButton10")->isChecked());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<NetPort>(c, "ApdWinsockPort1")));
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column(), 3);   // kept until the next switch-on
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().ascii(), QStringLiteral("ABC"));
    hostSends("xyz");
    QCOMPARE(lastRows(1), QStringList{"41 42 43 xyz"});

    part<QToolButton>(c, "ToolButton10")->click();
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column(), 0);
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().ascii().isEmpty());
    hostSends("0123456789ABCDEF");
    QCOMPARE(lastRows(3), (QStringList{"41 42 43 xyz", kLine0to15, ""}));
}

void TestHexDisplay::onAndOffWithoutDataAddsOneLineBreak()
{
    connectToHost();
    hostSends("prompt>");
    part<QToolButton>(c, "ToolButton10")->click();
    part<QToolButton>(c, "ToolButton10")->click();
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, static_cast<Channel *>(part<NetPort>(c, "ApdWinsockPort1")));
    hostSends("next");
    QCOMPARE(lastRows(2), (QStringList{"prompt>", "next"}));
}

// Letters go to the connection; VT100 keys send nothing, as the terminal has no port.
void TestHexDisplay::keysGoStraightToTheConnection()
{
    part<QToolButton>(c, "ToolButton10")->click();
    connectToHost();
    QTcpSocket *host = m_host->last();
    QByteArray received;
    QObject::connect(host, &QTcpSocket::readyRead, host, [&] { received += host->readAll(); });
    part<TerminalView>(c, "TTDisp")->setFocus();
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Up);
    QTest::keyClicks(part<TerminalView>(c, "TTDisp"), QStringLiteral("ls"));
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Left);
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_F1);
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Z);   // a marker: everything before it has arrived
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("lsz"), kWait);
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, nullptr);
}

// The capture holds what the terminal was given: the dump text, not the received bytes.
void TestHexDisplay::captureRecordsTheDump()
{
    m_client->State.AutoSave = true;
    part<QToolButton>(c, "ToolButton10")->click();
    connectToHost();
    QVERIFY(part<SessionCapture>(c, "TerminalCapture")->isCapturing());
    hostSends("0123456789ABCDEFGHIJ");
    QCOMPARE(fileText(part<SessionCapture>(c, "TerminalCapture")->file()), kLine0to15 + "\r\n47 48 49 4A ");
}

// The share connection carries the hand-off, which is not for display: the terminal is bound
// only when the session comes up.
void TestHexDisplay::switchingOffBeforeTheSessionLeavesTheHandoffUnshown()
{
    part<QCheckBox>(c, "TelnetCheck")->click();   // unchecked: the first connection is the share connection
    part<QToolButton>(c, "ToolButton10")->click();
    part<QPushButton>(c, "Button8")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_host->last() && m_host->last()->state() == QAbstractSocket::ConnectedState, kWait);
    part<QToolButton>(c, "ToolButton10")->click();
    QVERIFY(!part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, nullptr);
    hostSends("7001");
    QCOMPARE(part<ClientConnection>(c, "Client")->handoffPort(), QStringLiteral("7001"));
    QCOMPARE(lastRows(1), QStringList{""});
}

void TestHexDisplay::startResetsTheLineInProgress()
{
    part<QToolButton>(c, "ToolButton10")->click();
    connectToHost();
    hostSends("abcd");
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column(), 4);

    part<QPushButton>(c, "Button8")->click();   // stop
    QVERIFY(!part<ClientConnection>(c, "Client")->isConnected());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column(), 4);   // losing the connection keeps the line
    connectToHost();
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());   // the switch outlives the connection
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().column(), 0);
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().ascii().isEmpty());
    QCOMPARE(part<TerminalRouting>(c, "terminalRouting")->TerminalPort, nullptr);
    hostSends("0123456789ABCDEF");
    QCOMPARE(lastRows(2), (QStringList{kLine0to15, ""}));
}

#ifndef _WIN32
// HEX left on in client mode must not reach into a mode without the HEX button: after
// serial-port sharing starts, keys go to the device, and what the device sends is shown and
// captured as it came.
void TestHexDisplay::serialSharingAfterHexInClientModeHasAWorkingTerminal()
{
    PtyDevice device;
    constexpr int kCom = 4;
    QVERIFY(linkComPort(m_settings->path(), device, kCom));
    part<QToolButton>(c, "ToolButton10")->click();
    QVERIFY(part<TerminalRouting>(c, "terminalRouting")->hexDisplay().isOn());

    part<QRadioButton>(c, "RadioButton1")->click();
    part<QComboBox>(c, "ComboBox1")->setCurrentIndex(kCom - 1);
    const quint16 ports = freePortRange(2);
    m_client->State.StartClientPort = ports;
    part<QLineEdit>(c, "Edit1")->setText(QString::number(ports + 1));
    m_client->State.AutoSave = true;
    part<QPushButton>(c, "Button1")->click();
    QCOMPARE(part<QPushButton>(c, "Button1")->text(), ModeGroup::kCaptionStopShare);
    QVERIFY(part<SessionCapture>(c, "TerminalCapture")->isCapturing());

    part<TerminalView>(c, "TTDisp")->setFocus();
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_K);
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), QByteArray("k"), kWait);
    device.send("device says hi\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(lastRows(2).contains(QStringLiteral("device says hi")), kWait);
    QCOMPARE(fileText(part<SessionCapture>(c, "TerminalCapture")->file()), QStringLiteral("device says hi\r\n"));
    QTest::keyClick(part<TerminalView>(c, "TTDisp"), Qt::Key_Up);   // VT100 keys reach the device too: the terminal is bound
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), QByteArray("k\x1b[A"), kWait);
    QVERIFY(!part<QToolButton>(c, "ToolButton10")->isChecked());   // the switch reads as it works
    part<QPushButton>(c, "Button1")->click();
}
#endif

QTEST_MAIN(TestHexDisplay)
#include "tst_hexdisplay.moc"

// The hex display in client mode: the real main window offscreen, connected straight (the
// Telnet option) to a stand-in server on 127.0.0.1 that plays the remote host.
#ifndef _WIN32   // a pseudo-terminal plays the serial device
#include "../support/com_link.h"
#include "../support/free_ports.h"
#include "../support/pty_device.h"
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
    c->Timer1->stop();   // the countdown plays no part here
    c->RadioButton2->click();
    c->Edit3->setText(QStringLiteral("127.0.0.1"));
    c->TelnetCheck->click();   // the first connection is the session
    m_host = std::make_unique<StandInServer>();
    c->Edit2->setText(QString::number(m_host->port()));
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
    c->Button8->click();
    QTRY_VERIFY_WITH_TIMEOUT(c->Client->isConnected(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->sockets.size(), before + 1, kWait);
}

// Sends one block and waits until the client has been told of all of it, so that the next
// block arrives as a block of its own.
void TestHexDisplay::hostSends(const QByteArray &bytes)
{
    QSignalSpy told(c->ApdWinsockPort1, &NetPort::dataAvailable);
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
        QString text = c->TTDisp->rowText(row);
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
    c->ToolButton10->click();
    QVERIFY(c->terminalRouting->hexDisplay().isOn());
    QVERIFY(c->ToolButton10->isChecked());
    connectToHost();
    QCOMPARE(c->terminalRouting->TerminalPort, nullptr);
    for (const QByteArray &block : std::as_const(blocks)) {
        hostSends(block);
        // An unfinished line shows its pairs alone, the last one for the latest byte.
        const QString pending = lastRows(1).constFirst();
        QCOMPARE(pending.size(), qMax(0, 3 * c->terminalRouting->hexDisplay().column() - 1));
        if (c->terminalRouting->hexDisplay().column() > 0)
            QVERIFY2(pending.endsWith(QString::fromLatin1(block.right(1).toHex().toUpper())), qPrintable(pending));
    }
    QCOMPARE(lastRows(rows.size()), rows);
}

void TestHexDisplay::switchingOnDuringASession()
{
    connectToHost();
    QCOMPARE(c->terminalRouting->TerminalPort, static_cast<Channel *>(c->ApdWinsockPort1));
    hostSends("login: ");
    QCOMPARE(lastRows(1), QStringList{"login:"});

    c->ToolButton10->click();
    QVERIFY(c->terminalRouting->hexDisplay().isOn());
    QCOMPARE(c->terminalRouting->TerminalPort, nullptr);
    hostSends("ab\r\n");
    QCOMPARE(lastRows(2), (QStringList{"login:", "61 62 0D 0A"}));
}

void TestHexDisplay::switchingOffMidLineAbandonsTheColumn()
{
    c->ToolButton10->click();
    connectToHost();
    hostSends("ABC");
    QCOMPARE(lastRows(1), QStringList{"41 42 43"});

    c->ToolButton10->click();
    QVERIFY(!c->terminalRouting->hexDisplay().isOn());
    QVERIFY(!c->ToolButton10->isChecked());
    QCOMPARE(c->terminalRouting->TerminalPort, static_cast<Channel *>(c->ApdWinsockPort1));
    QCOMPARE(c->terminalRouting->hexDisplay().column(), 3);   // kept until the next switch-on
    QCOMPARE(c->terminalRouting->hexDisplay().ascii(), QStringLiteral("ABC"));
    hostSends("xyz");
    QCOMPARE(lastRows(1), QStringList{"41 42 43 xyz"});

    c->ToolButton10->click();
    QCOMPARE(c->terminalRouting->hexDisplay().column(), 0);
    QVERIFY(c->terminalRouting->hexDisplay().ascii().isEmpty());
    hostSends("0123456789ABCDEF");
    QCOMPARE(lastRows(3), (QStringList{"41 42 43 xyz", kLine0to15, ""}));
}

void TestHexDisplay::onAndOffWithoutDataAddsOneLineBreak()
{
    connectToHost();
    hostSends("prompt>");
    c->ToolButton10->click();
    c->ToolButton10->click();
    QCOMPARE(c->terminalRouting->TerminalPort, static_cast<Channel *>(c->ApdWinsockPort1));
    hostSends("next");
    QCOMPARE(lastRows(2), (QStringList{"prompt>", "next"}));
}

// Letters go to the connection; VT100 keys send nothing, as the terminal has no port.
void TestHexDisplay::keysGoStraightToTheConnection()
{
    c->ToolButton10->click();
    connectToHost();
    QTcpSocket *host = m_host->last();
    QByteArray received;
    QObject::connect(host, &QTcpSocket::readyRead, host, [&] { received += host->readAll(); });
    c->TTDisp->setFocus();
    QTest::keyClick(c->TTDisp, Qt::Key_Up);
    QTest::keyClicks(c->TTDisp, QStringLiteral("ls"));
    QTest::keyClick(c->TTDisp, Qt::Key_Left);
    QTest::keyClick(c->TTDisp, Qt::Key_F1);
    QTest::keyClick(c->TTDisp, Qt::Key_Z);   // a marker: everything before it has arrived
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("lsz"), kWait);
    QVERIFY(c->terminalRouting->hexDisplay().isOn());
    QCOMPARE(c->terminalRouting->TerminalPort, nullptr);
}

// The capture holds what the terminal was given: the dump text, not the received bytes.
void TestHexDisplay::captureRecordsTheDump()
{
    m_client->State.AutoSave = true;
    c->ToolButton10->click();
    connectToHost();
    QVERIFY(c->TerminalCapture->isCapturing());
    hostSends("0123456789ABCDEFGHIJ");
    QCOMPARE(fileText(c->TerminalCapture->file()), kLine0to15 + "\r\n47 48 49 4A ");
}

// The share connection carries the hand-off, which is not for display: the terminal is bound
// only when the session comes up.
void TestHexDisplay::switchingOffBeforeTheSessionLeavesTheHandoffUnshown()
{
    c->TelnetCheck->click();   // unchecked: the first connection is the share connection
    c->ToolButton10->click();
    c->Button8->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_host->last() && m_host->last()->state() == QAbstractSocket::ConnectedState, kWait);
    c->ToolButton10->click();
    QVERIFY(!c->terminalRouting->hexDisplay().isOn());
    QCOMPARE(c->terminalRouting->TerminalPort, nullptr);
    hostSends("7001");
    QCOMPARE(c->Client->handoffPort(), QStringLiteral("7001"));
    QCOMPARE(lastRows(1), QStringList{""});
}

void TestHexDisplay::startResetsTheLineInProgress()
{
    c->ToolButton10->click();
    connectToHost();
    hostSends("abcd");
    QCOMPARE(c->terminalRouting->hexDisplay().column(), 4);

    c->Button8->click();   // stop
    QVERIFY(!c->Client->isConnected());
    QCOMPARE(c->terminalRouting->hexDisplay().column(), 4);   // losing the connection keeps the line
    connectToHost();
    QVERIFY(c->terminalRouting->hexDisplay().isOn());   // the switch outlives the connection
    QCOMPARE(c->terminalRouting->hexDisplay().column(), 0);
    QVERIFY(c->terminalRouting->hexDisplay().ascii().isEmpty());
    QCOMPARE(c->terminalRouting->TerminalPort, nullptr);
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
    c->ToolButton10->click();
    QVERIFY(c->terminalRouting->hexDisplay().isOn());

    c->RadioButton1->click();
    c->ComboBox1->setCurrentIndex(kCom - 1);
    const quint16 ports = freePortRange(2);
    m_client->State.StartClientPort = ports;
    c->Edit1->setText(QString::number(ports + 1));
    m_client->State.AutoSave = true;
    c->Button1->click();
    QCOMPARE(c->Button1->text(), TMainForm::kCaptionStopShare);
    QVERIFY(c->TerminalCapture->isCapturing());

    c->TTDisp->setFocus();
    QTest::keyClick(c->TTDisp, Qt::Key_K);
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), QByteArray("k"), kWait);
    device.send("device says hi\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(lastRows(2).contains(QStringLiteral("device says hi")), kWait);
    QCOMPARE(fileText(c->TerminalCapture->file()), QStringLiteral("device says hi\r\n"));
    QTest::keyClick(c->TTDisp, Qt::Key_Up);   // VT100 keys reach the device too: the terminal is bound
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), QByteArray("k\x1b[A"), kWait);
    QVERIFY(!c->ToolButton10->isChecked());   // the switch reads as it works
    c->Button1->click();
}
#endif

QTEST_MAIN(TestHexDisplay)
#include "tst_hexdisplay.moc"

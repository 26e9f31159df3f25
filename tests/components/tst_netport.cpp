// The TCP port on real loopback sockets: connecting and its event rules, reading, the data
// triggers at every split, large writes, the telnet layer on the wire, and a real telnet server.
#include "components/NetPort.h"
#include "../support/telnet_host.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <sys/socket.h>

namespace {

constexpr int kTimeout = 10000;

// A port's events in the order they came. Data events are read with getChar(), as the
// program's handlers read them.
class Events : public QObject {
public:
    explicit Events(NetPort &port) : m_port(port)
    {
        connect(&port, &NetPort::connected, this, [this] { log << "connected"; });
        connect(&port, &NetPort::disconnected, this, [this] { log << "disconnected"; });
        connect(&port, &NetPort::closed, this, [this] { log << "closed"; });
        connect(&port, &NetPort::triggered, this, [this] { log << "trigger"; });
        connect(&port, &NetPort::received, this, [this](const QByteArray &bytes) { received += bytes; });
        connect(&port, &NetPort::dataAvailable, this, [this](int count) {
            QByteArray bytes;
            char c;
            for (int i = 0; i < count && m_port.getChar(&c); ++i)
                bytes += c;
            log << "data:" + bytes;
            data += bytes;
        });
    }
    int count(const QByteArray &entry) const { return int(log.count(entry)); }

    QList<QByteArray> log;
    QByteArray data;       // every byte read in data events
    QByteArray received;   // every byte of received()

private:
    NetPort &m_port;
};

// A plain TCP listener on loopback, the far end of the port's connection.
class Listener {
public:
    Listener() { QVERIFY(m_server.listen(QHostAddress::LocalHost, 0)); }
    QString port() const { return QString::number(m_server.serverPort()); }
    // The next connection made to it, or null after the time-out.
    std::unique_ptr<QTcpSocket> next()
    {
        if (!QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, kTimeout))
            return nullptr;
        std::unique_ptr<QTcpSocket> socket(m_server.nextPendingConnection());
        socket->setParent(nullptr);
        return socket;
    }
    QTcpServer &server() { return m_server; }

private:
    QTcpServer m_server;
};

QByteArray readUntil(QTcpSocket &socket, qsizetype size)
{
    QByteArray bytes;
    (void)QTest::qWaitFor([&] {
        bytes += socket.readAll();
        return bytes.size() >= size;
    }, kTimeout);
    return bytes;
}

QString freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString::number(probe.serverPort());
}

void openClient(NetPort &port, const QString &portText)
{
    port.setAddress(QStringLiteral("127.0.0.1"));
    port.setPort(portText);
    QVERIFY2(port.open(), qPrintable(port.errorString()));
}

// The byte values from `first` to `last`, in order.
QByteArray byteRange(int first, int last)
{
    QByteArray bytes;
    for (int value = first; value <= last; ++value)
        bytes += char(value);
    return bytes;
}

} // namespace

class TestNetPort : public QObject {
    Q_OBJECT
private slots:
    // connecting
    void clientTrimsAddressAndPort();
    void clientOpenFails_data();
    void clientOpenFails();
    void clientConnectsInTheBackground();
    void clientRefusedClosesWithoutDisconnect();
    void clientResolvesServiceNames();
    void clientWithoutAnswerStaysOpen();
    void clientPeerCloseClosesShortlyAfter_data();
    void clientPeerCloseClosesShortlyAfter();
    void clientOwnCloseAnnouncesBeforeReturning();
    void clientReopensFromItsDisconnectEvent();
    void backgroundLookupLeavesTheCallerRunning();
    void backgroundLookupConnectsAndKeepsTheAddress();
    void backgroundAttemptReportsARefusal();
    // data
    void everyConsumerSeesEveryByte();
    void readingInsideTheEvent();
    void largeWriteArrivesWholeAndInOrder();
    void telnetLayerOnTheWire();
    void queueRefusesWholeBlocksWhenThePeerStopsReading();
    // data triggers
    void triggerOrderingAtEverySplit_data();
    void triggerOrderingAtEverySplit();
    void triggerCaseSensitiveIgnoresOtherCase();
    void triggerHandlerReopensElsewhere();
    void removedTriggerDoesNotFire();
    // a real telnet server
    void busyboxTelnetd();
    void answersTerminalTypeRequest();
};

void TestNetPort::clientTrimsAddressAndPort()
{
    NetPort port;
    port.setAddress(QStringLiteral(" \t127.0.0.1\r\n\x01"));
    port.setPort(QStringLiteral("\x02 7001\r\n "));
    QCOMPARE(port.address(), QStringLiteral("127.0.0.1"));
    QCOMPARE(port.port(), QStringLiteral("7001"));
    port.setPort(QStringLiteral(" 70 01 "));   // blanks inside stay
    QCOMPARE(port.port(), QStringLiteral("70 01"));
}

void TestNetPort::clientOpenFails_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::newRow("empty address") << "" << "23";
    QTest::newRow("blank address") << " \r\n" << "23";
    QTest::newRow("unknown host") << "no-such-host.invalid" << "23";
    QTest::newRow("empty port") << "127.0.0.1" << "";
    QTest::newRow("port 0") << "127.0.0.1" << "0";
    QTest::newRow("port 65536") << "127.0.0.1" << "65536";
    QTest::newRow("huge port") << "127.0.0.1" << "99999999999999999999";
    QTest::newRow("unknown service") << "127.0.0.1" << "no-such-service";
    QTest::newRow("digits and letters") << "127.0.0.1" << "70Quo";
    QTest::newRow("negative") << "127.0.0.1" << "-23";
}

void TestNetPort::clientOpenFails()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    NetPort net;
    net.setAddress(address);
    net.setPort(port);
    QVERIFY(!net.open());
    QVERIFY(!net.isOpen());
    QVERIFY(!net.errorString().isEmpty());
}

void TestNetPort::clientConnectsInTheBackground()
{
    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    QVERIFY(port.isOpen());
    QVERIFY(!port.isConnected());
    QVERIFY(events.log.isEmpty());   // open() does not wait for the connection
    const auto peer = listener.next();
    QVERIFY(peer);
    QTRY_COMPARE_WITH_TIMEOUT(events.log, QList<QByteArray>{"connected"}, kTimeout);
    QVERIFY(port.isConnected());
    QVERIFY(port.send("up"));
    QCOMPARE(readUntil(*peer, 2), QByteArray("up"));
}

void TestNetPort::clientRefusedClosesWithoutDisconnect()
{
    NetPort port;
    Events events(port);
    openClient(port, freePort());
    QVERIFY(port.isOpen());   // the refusal comes later, never inside open()
    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), kTimeout);
    QCOMPARE(events.log, QList<QByteArray>{"closed"});
}

// "telnet" is port 23, where nothing listens here: the open succeeds and the attempt is refused.
void TestNetPort::clientResolvesServiceNames()
{
    NetPort port;
    Events events(port);
    port.setAddress(QStringLiteral("localhost"));
    port.setPort(QStringLiteral(" telnet "));
    QVERIFY2(port.open(), qPrintable(port.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), kTimeout);
    QCOMPARE(events.log, QList<QByteArray>{"closed"});
}

// A listener whose accept queue is full drops new SYNs: the attempt gets no answer at all.
void TestNetPort::clientWithoutAnswerStaysOpen()
{
    Listener listener;
    listener.server().pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 300; ++i) {   // beyond any backlog the listener was given
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, listener.server().serverPort());
    }
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    // Nothing may happen; a wait of a fixed time is the only way to see that it does not.
    QTest::qWait(1500);
    QVERIFY(port.isOpen());
    QVERIFY(!port.isConnected());
    QVERIFY(events.log.isEmpty());
    port.close();
    QCOMPARE(events.log, QList<QByteArray>{"closed"});   // no disconnect: nothing was established
}

void TestNetPort::clientPeerCloseClosesShortlyAfter_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer closes") << false;
    QTest::newRow("peer resets") << true;
}

void TestNetPort::clientPeerCloseClosesShortlyAfter()
{
    QFETCH(bool, reset);
    Listener listener;
    NetPort port;
    Events events(port);
    bool openDuringDisconnect = true;
    connect(&port, &NetPort::disconnected, &events, [&] { openDuringDisconnect = port.isOpen(); });
    openClient(port, listener.port());
    const auto peer = listener.next();
    QVERIFY(peer);
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);
    QList<QByteArray> expected{"connected", "disconnected", "closed"};
    if (reset) {
        const linger abortive{1, 0};   // close with RST (RFC 793 "abort")
        QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        peer->abort();
    } else {
        peer->write("goodbye");
        peer->disconnectFromHost();
        expected.insert(1, "data:goodbye");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), kTimeout);
    QCOMPARE(events.log, expected);
    QVERIFY(!openDuringDisconnect);   // raised during the close
}

void TestNetPort::clientOwnCloseAnnouncesBeforeReturning()
{
    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    const auto peer = listener.next();
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);
    QVERIFY(port.send("last words"));
    port.close();
    QCOMPARE(events.log, (QList<QByteArray>{"connected", "disconnected", "closed"}));
    QVERIFY(!port.isOpen());
    QCOMPARE(readUntil(*peer, 10), QByteArray("last words"));   // queued bytes still go out
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, kTimeout);
    port.close();   // closing a closed port does nothing
    QCOMPARE(events.log.size(), 3);

    // Closed while still connecting: no disconnect event.
    events.log.clear();
    Listener silent;
    openClient(port, silent.port());
    port.close();
    QCOMPARE(events.log, QList<QByteArray>{"closed"});
}

// The disconnect handler closes again (nothing happens) and reopens at once.
void TestNetPort::clientReopensFromItsDisconnectEvent()
{
    Listener listener;
    NetPort port;
    Events events(port);
    int reopenings = 1;
    connect(&port, &NetPort::disconnected, &events, [&] {
        port.close();
        if (reopenings-- > 0)
            QVERIFY(port.open());
    });
    openClient(port, listener.port());
    auto peer = listener.next();
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);
    peer->disconnectFromHost();
    auto second = listener.next();
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(events.count("connected"), 2, kTimeout);
    second->write("again");
    QTRY_COMPARE_WITH_TIMEOUT(events.data, QByteArray("again"), kTimeout);
    QCOMPARE(events.log, (QList<QByteArray>{"connected", "disconnected", "connected", "data:again"}));
}

// A name under ".invalid" (RFC 6761) never resolves. open() must come back before the lookup
// has an answer, and the event loop keeps running until the failure arrives by signal.
void TestNetPort::backgroundLookupLeavesTheCallerRunning()
{
    NetPort port;
    Events events(port);
    port.setLookupInBackground(true);
    port.setAddress(QStringLiteral("background-lookup.invalid"));   // a name of its own: no cached answer
    port.setPort(QStringLiteral("23"));
    int heartbeats = 0;
    int heartbeatsAtFailure = -1;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] { ++heartbeats; });
    heartbeat.start(0);
    QSignalSpy failures(&port, &NetPort::attemptFailed);
    connect(&port, &NetPort::attemptFailed, this, [&] { heartbeatsAtFailure = heartbeats; });

    QVERIFY2(port.open(), qPrintable(port.errorString()));
    QVERIFY(port.isOpen());
    QCOMPARE(failures.count(), 0);   // not answered within the call
    QVERIFY(failures.wait(kTimeout));
    QCOMPARE(failures.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::HostNotFoundError);
    QVERIFY2(failures.at(0).at(1).toString().contains(QStringLiteral("background-lookup.invalid")),
             qPrintable(failures.at(0).at(1).toString()));
    QVERIFY(heartbeatsAtFailure > 0);   // the loop ran while the name was being looked up
    QVERIFY(!port.isOpen());
    QCOMPARE(events.log, QList<QByteArray>{"closed"});
    QVERIFY(port.resolvedAddress().isNull());
}

void TestNetPort::backgroundLookupConnectsAndKeepsTheAddress()
{
    Listener listener;
    NetPort port;
    Events events(port);
    port.setLookupInBackground(true);
    port.setAddress(QStringLiteral("localhost"));
    port.setPort(listener.port());
    QVERIFY2(port.open(), qPrintable(port.errorString()));
    QVERIFY(events.log.isEmpty());
    QVERIFY(listener.next());
    QTRY_COMPARE_WITH_TIMEOUT(events.log, QList<QByteArray>{"connected"}, kTimeout);
    QCOMPARE(port.resolvedAddress(), QHostAddress(QHostAddress::LocalHost));   // IPv4 preferred

    // Closing and opening again at the looked-up address needs no lookup.
    port.close();
    port.setAddress(port.resolvedAddress().toString());
    QVERIFY(port.open());
    QVERIFY(listener.next());
    QTRY_COMPARE_WITH_TIMEOUT(events.count("connected"), 2, kTimeout);
}

void TestNetPort::backgroundAttemptReportsARefusal()
{
    NetPort port;
    Events events(port);
    port.setLookupInBackground(true);
    QSignalSpy failures(&port, &NetPort::attemptFailed);
    bool openAtFailure = true;
    connect(&port, &NetPort::attemptFailed, this, [&] { openAtFailure = port.isOpen(); });
    openClient(port, freePort());
    QVERIFY(failures.wait(kTimeout));
    QCOMPARE(failures.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(!failures.at(0).at(1).toString().isEmpty());
    QVERIFY(!openAtFailure);   // told after the close
    QCOMPARE(events.log, QList<QByteArray>{"closed"});
    QCOMPARE(failures.count(), 1);
}

void TestNetPort::everyConsumerSeesEveryByte()
{
    Listener listener;
    NetPort port;
    Events events(port);   // reads every data event
    QByteArray terminal;   // a second consumer of received(), reading nothing itself
    connect(&port, &NetPort::received, &events, [&](const QByteArray &bytes) { terminal += bytes; });
    openClient(port, listener.port());
    const auto peer = listener.next();
    const QByteArray payload = QByteArray("line one\r\nline two\r\n").repeated(5000);
    for (qsizetype at = 0; at < payload.size(); at += 3000)
        peer->write(payload.mid(at, 3000));
    QTRY_COMPARE_WITH_TIMEOUT(events.data.size(), payload.size(), kTimeout);
    QCOMPARE(events.data, payload);
    QCOMPARE(events.received, payload);
    QCOMPARE(terminal, payload);
}

void TestNetPort::readingInsideTheEvent()
{
    Listener listener;
    NetPort port;
    QList<QByteArray> reads;
    connect(&port, &NetPort::dataAvailable, this, [&](int count) {
        QCOMPARE(count, 10);
        char c = 0;
        QVERIFY(port.getChar(&c));
        reads << QByteArray(1, c) << port.read(3) << port.readAll() << port.readAll();
        QVERIFY(!port.getChar(&c));
    });
    openClient(port, listener.port());
    const auto peer = listener.next();
    peer->write("0123456789");
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 4, kTimeout);
    QCOMPARE(reads, (QList<QByteArray>{"0", "123", "456789", ""}));
    char c = 0;
    QVERIFY(!port.getChar(&c));   // outside an event there is nothing to read
}

// Every byte value, 4096 times over, both ways at once. On the wire each 0xFF is doubled and
// the lone CR (0x0D before 0x0E) is followed by NUL (RFC 854); each side gets all of it, in order.
void TestNetPort::largeWriteArrivesWholeAndInOrder()
{
    const QByteArray values = byteRange(0x00, 0xFF);
    const QByteArray wire = byteRange(0x00, 0x0D) + '\0' + byteRange(0x0E, 0xFF) + '\xff';
    QCOMPARE(values.size(), 256);
    QCOMPARE(wire.size(), 258);
    const QByteArray block = values.repeated(4096);
    const QByteArray blockOnTheWire = wire.repeated(4096);

    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    const auto peer = listener.next();
    QVERIFY(peer);
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);

    QVERIFY(port.send(block));
    peer->write(blockOnTheWire);
    const QByteArray arrived = readUntil(*peer, blockOnTheWire.size());
    QTRY_COMPARE_WITH_TIMEOUT(events.data.size(), block.size(), kTimeout);
    QCOMPARE(arrived.size(), blockOnTheWire.size());
    QVERIFY(arrived == blockOnTheWire);
    QVERIFY(events.data == block);
}

void TestNetPort::telnetLayerOnTheWire()
{
    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    const auto peer = listener.next();
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);

    QVERIFY(port.send(QByteArray("\xff" "a\r" "b\r\n" "c\r", 8)));
    QCOMPARE(readUntil(*peer, 11), QByteArray("\xff\xff" "a\r\0" "b\r\n" "c\r\0", 11));

    peer->write(QByteArray("x\xff\xff" "y\r\0z\xff\xfb\x01", 10));
    QTRY_COMPARE_WITH_TIMEOUT(events.data, QByteArray("x\xff" "y\rz"), kTimeout);
    QCOMPARE(readUntil(*peer, 3), QByteArray("\xff\xfd\x01"));   // DO ECHO
}

void TestNetPort::queueRefusesWholeBlocksWhenThePeerStopsReading()
{
    Listener listener;
    NetPort port;
    openClient(port, listener.port());
    const auto peer = listener.next();
    peer->setReadBufferSize(1);   // the peer stops reading
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);

    QByteArray expected;
    int blocks = 0;
    for (;;) {
        const QByteArray block(1 << 20, char('A' + blocks % 26));
        if (!port.send(block))
            break;
        expected += block;
        QVERIFY2(++blocks < 200, "the queue never fills");
        QCoreApplication::processEvents();
    }
    QVERIFY(!port.errorString().isEmpty());
    QVERIFY(port.bytesToWrite() <= NetPort::kMaxQueued + (1 << 20));

    peer->setReadBufferSize(0);   // reading again: every accepted block arrives whole
    const QByteArray arrived = readUntil(*peer, expected.size());
    QCOMPARE(arrived.size(), expected.size());
    QVERIFY(arrived == expected);
    QVERIFY(port.send("more"));
}

void TestNetPort::triggerOrderingAtEverySplit_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("marker");   // as the peer sends it
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<bool>("closeInHandler");
    for (const bool closing : {true, false}) {
        const char *what = closing ? "closing" : "staying open";
        QTest::addRow("%s, hand-off", what) << QByteArray("7001") << QByteArray("Quorvent") << QByteArray() << closing;
        QTest::addRow("%s, capitals, bytes after", what) << QByteArray("7001") << QByteArray("QUORVENT") << QByteArray("tail") << closing;
        QTest::addRow("%s, mixed case, CR LF around", what) << QByteArray(" 7002\r\n") << QByteArray("qUoRvEnT") << QByteArray("\r\n") << closing;
        QTest::addRow("%s, marker first", what) << QByteArray() << QByteArray("Quorvent") << QByteArray("x") << closing;
        QTest::addRow("%s, false start", what) << QByteArray("QuoQuorQ") << QByteArray("Quorvent") << QByteArray("Quor") << closing;
    }
}

// Whatever the split of the peer's message into two reads: the bytes before the marker that were
// not yet reported come first (only when there are some), then the trigger; the marker itself is
// never offered for reading; closing in the handler drops the rest.
void TestNetPort::triggerOrderingAtEverySplit()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, marker);
    QFETCH(QByteArray, suffix);
    QFETCH(bool, closeInHandler);
    const QByteArray message = prefix + marker + suffix;
    const qsizetype markerEnd = prefix.size() + marker.size();
    Listener listener;
    for (qsizetype split = 0; split <= message.size(); ++split) {
        const QByteArray context = "split at " + QByteArray::number(split);
        NetPort port;
        Events events(port);
        openClient(port, listener.port());
        const int handle = port.addDataTrigger("Quorvent", Qt::CaseInsensitive);
        QVERIFY(handle != 0);
        int fired = 0;
        connect(&port, &NetPort::triggered, &events, [&](int which) {
            QCOMPARE(which, handle);
            ++fired;
            if (closeInHandler)
                port.close();
        });
        const auto peer = listener.next();
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), kTimeout);

        peer->write(message.left(split));
        const qsizetype firstRead = std::min(split, markerEnd);
        QVERIFY2(QTest::qWaitFor([&] { return events.received.size() >= firstRead; }, kTimeout), context.constData());
        peer->write(message.mid(split));

        const qsizetype partialMarker = split > prefix.size() && split < markerEnd ? split - prefix.size() : 0;
        const QByteArray before = prefix + marker.left(partialMarker);
        const QByteArray expected = before + (closeInHandler ? QByteArray() : suffix);
        QVERIFY2(QTest::qWaitFor([&] { return fired == 1 && events.data.size() >= expected.size(); }, kTimeout),
                 context.constData());
        QVERIFY2(events.data == expected, (context + ": read " + events.data).constData());

        QByteArray readBeforeTrigger;
        for (const QByteArray &entry : events.log.first(events.log.indexOf("trigger")))
            if (entry.startsWith("data:"))
                readBeforeTrigger += entry.mid(5);
        QVERIFY2(readBeforeTrigger == before, (context + ": before the trigger " + readBeforeTrigger).constData());
        QVERIFY2(!events.log.contains("data:"), context.constData());   // no empty data event
        if (closeInHandler)
            QVERIFY2(events.log.last(3) == (QList<QByteArray>{"trigger", "disconnected", "closed"}), context.constData());
    }
}

void TestNetPort::triggerCaseSensitiveIgnoresOtherCase()
{
    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    port.addDataTrigger("Quorvent", Qt::CaseSensitive);
    const auto peer = listener.next();
    peer->write("QUORVENT quorvent Quorvent!");
    QTRY_COMPARE_WITH_TIMEOUT(events.data, QByteArray("QUORVENT quorvent !"), kTimeout);
    QCOMPARE(events.log, (QList<QByteArray>{"connected", "data:QUORVENT quorvent ", "trigger", "data:!"}));
    QCOMPARE(events.received, QByteArray("QUORVENT quorvent Quorvent!"));
}

// The hand-off: the marker's handler closes the share connection and opens the session
// connection from inside the event; nothing of the first connection follows.
void TestNetPort::triggerHandlerReopensElsewhere()
{
    Listener share;
    Listener session;
    NetPort port;
    Events events(port);
    openClient(port, share.port());
    const int handle = port.addDataTrigger("Quorvent", Qt::CaseInsensitive);
    connect(&port, &NetPort::triggered, &events, [&] {
        port.removeTrigger(handle);
        port.close();
        port.setPort(session.port());
        QVERIFY(port.open());
    });
    const auto sharePeer = share.next();
    sharePeer->write("7001Quorvent and more");
    const auto sessionPeer = session.next();
    QVERIFY(sessionPeer);
    QTRY_COMPARE_WITH_TIMEOUT(events.count("connected"), 2, kTimeout);
    sessionPeer->write("session");
    QTRY_COMPARE_WITH_TIMEOUT(events.data, QByteArray("7001session"), kTimeout);
    QCOMPARE(events.log, (QList<QByteArray>{"connected", "data:7001", "trigger", "disconnected", "closed",
                                            "connected", "data:session"}));
}

void TestNetPort::removedTriggerDoesNotFire()
{
    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    const int first = port.addDataTrigger("Quorvent", Qt::CaseInsensitive);
    const int second = port.addDataTrigger("vent", Qt::CaseSensitive);
    QVERIFY(first != second);
    QCOMPARE(port.addDataTrigger("", Qt::CaseSensitive), 0);
    port.removeTrigger(first);
    const auto peer = listener.next();
    peer->write("7001Quorvent");
    QTRY_COMPARE_WITH_TIMEOUT(events.count("trigger"), 1, kTimeout);
    QCOMPARE(events.data, QByteArray("7001Quor"));
}

// busybox telnetd opens with DO ECHO, DO NAWS, WILL ECHO, WILL SGA. A relay between the port and
// the server records what the port answers; then a command runs in the shell.
void TestNetPort::busyboxTelnetd()
{
    const QString serverPort = freePort();
    TelnetHost telnetd;
    QVERIFY2(telnetd.start(QStringLiteral("127.0.0.1"), serverPort.toUShort(), kTimeout), qPrintable(telnetd.errorText()));

    Listener relay;
    NetPort port;
    Events events(port);
    openClient(port, relay.port());
    const auto fromPort = relay.next();
    QVERIFY(fromPort);
    QTcpSocket toServer;
    toServer.connectToHost(QHostAddress::LocalHost, serverPort.toUShort());
    QByteArray answered;
    connect(fromPort.get(), &QIODevice::readyRead, this, [&] {
        const QByteArray bytes = fromPort->readAll();
        answered += bytes;
        toServer.write(bytes);
    });
    connect(&toServer, &QIODevice::readyRead, this, [&] { fromPort->write(toServer.readAll()); });
    connect(&toServer, &QAbstractSocket::disconnected, this, [&] { fromPort->disconnectFromHost(); });

    // WONT ECHO; WILL NAWS and the terminal's 80 by 25; DO ECHO, DO SGA.
    const QByteArray answers("\xff\xfc\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xfd\x01\xff\xfd\x03", 21);
    QTRY_COMPARE_WITH_TIMEOUT(answered, answers, kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(events.data.endsWith("# ") || events.data.endsWith("$ "), kTimeout);
    QVERIFY(!events.data.contains('\xff'));

    QVERIFY(port.send("echo var$((6*7))nex\r"));   // Enter is a lone CR, sent as CR NUL
    QTRY_VERIFY_WITH_TIMEOUT(events.data.contains("var42nex"), kTimeout);
    QCOMPARE(answered.mid(answers.size()), QByteArray("echo var$((6*7))nex\r\0", 21));
    QVERIFY(port.send("exit\r"));
    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), kTimeout);   // the server ends the link
    QCOMPARE(events.count("disconnected"), 1);
}

// A host that asks for the terminal type is told "vt100" (RFC 1091).
void TestNetPort::answersTerminalTypeRequest()
{
    Listener listener;
    NetPort port;
    Events events(port);
    openClient(port, listener.port());
    const auto peer = listener.next();
    peer->write("\xff\xfd\x18");   // DO TERMINAL-TYPE
    QCOMPARE(readUntil(*peer, 3), QByteArray("\xff\xfb\x18"));
    peer->write("\xff\xfa\x18\x01\xff\xf0" "login: ");
    QCOMPARE(readUntil(*peer, 11), QByteArray("\xff\xfa\x18\x00vt100\xff\xf0", 11));
    QTRY_COMPARE_WITH_TIMEOUT(events.data, QByteArray("login: "), kTimeout);
}

QTEST_GUILESS_MAIN(TestNetPort)
#include "tst_netport.moc"

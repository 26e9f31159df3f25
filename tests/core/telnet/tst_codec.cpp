// The telnet codec: decoding and encoding rows, each fed whole, one byte at a time and cut in two
// at every place; negotiation against peers that answer every answer; random streams.
#include "core/telnet/codec.h"

#include <QtTest>

#include <random>
#include <utility>

using telnet::Codec;

namespace {

struct Output {
    std::string data;
    std::string reply;
};

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Feeds `wire` to a fresh codec in the pieces that `cuts` (ascending offsets) makes of it.
Output decodeInPieces(const QByteArray &wire, const std::vector<qsizetype> &cuts)
{
    Codec codec;
    Output out;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        codec.decode(view(wire.mid(from, cut - from)), out.data, out.reply);
        from = cut;
    }
    codec.decode(view(wire.mid(from)), out.data, out.reply);
    return out;
}

// Every way of feeding that the codec must be indifferent to: whole, one byte at a time, and cut
// in two at each place.
std::vector<std::pair<QString, std::vector<qsizetype>>> feedings(qsizetype size)
{
    std::vector<std::pair<QString, std::vector<qsizetype>>> all;
    all.push_back({QStringLiteral("whole"), {}});
    std::vector<qsizetype> everyByte;
    for (qsizetype i = 1; i < size; ++i)
        everyByte.push_back(i);
    all.push_back({QStringLiteral("byte by byte"), everyByte});
    for (qsizetype i = 1; i < size; ++i)
        all.push_back({QStringLiteral("cut at %1").arg(i), {i}});
    return all;
}

const QByteArray kTerminalTypeIsVt100("\xff\xfa\x18\x00vt100\xff\xf0", 11);

// A peer that answers every option command it receives, whatever state the option is in: the
// behaviour that makes two telnet layers ping-pong.
std::string answerEverything(std::string_view received, bool agree)
{
    std::string answers;
    for (std::size_t i = 0; i + 2 < received.size(); ++i) {
        if (std::uint8_t(received[i]) != telnet::IAC)
            continue;
        const auto verb = std::uint8_t(received[i + 1]);
        const char option = received[i + 2];
        std::uint8_t answer = 0;
        switch (verb) {
        case telnet::WILL: answer = agree ? telnet::DO : telnet::DONT; break;
        case telnet::WONT: answer = telnet::DONT; break;
        case telnet::DO: answer = agree ? telnet::WILL : telnet::WONT; break;
        case telnet::DONT: answer = telnet::WONT; break;
        case telnet::SB:   // answers a terminal type with its own
            if (option == telnet::TerminalType)
                answers.append(view(kTerminalTypeIsVt100));
            continue;
        default: continue;
        }
        answers += {char(telnet::IAC), char(answer), option};
        i += 2;
    }
    return answers;
}

} // namespace

class TestTelnetCodec : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void encodes_data();
    void encodes();
    void negotiationEnds_data();
    void negotiationEnds();
    void twoCodecsDoNotLoop();
    void breaksAndOwnedSubnegotiationsComeInPlace_data();
    void breaksAndOwnedSubnegotiationsComeInPlace();
    void windowSizeIsToldWhenAsked_data();
    void windowSizeIsToldWhenAsked();
    void offerAndWithdrawAreAnsweredOnce_data();
    void offerAndWithdrawAreAnsweredOnce();
    void ownerChangesItsMindBeforeTheAnswer_data();
    void ownerChangesItsMindBeforeTheAnswer();
    void longSubnegotiationIsDroppedWithoutGrowing();
    void randomDataSurvivesTheRoundTrip();
    void randomWireNeverBreaksTheDecoder();
};

void TestTelnetCodec::decodes_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");

    auto row = [](const char *name, const char *wire, int wireLength, const char *data,
                  int dataLength, const char *reply, int replyLength) {
        QTest::newRow(name) << QByteArray(wire, wireLength) << QByteArray(data, dataLength)
                            << QByteArray(reply, replyLength);
    };
#define ROW(name, wire, data, reply) row(name, wire, sizeof(wire) - 1, data, sizeof(data) - 1, reply, sizeof(reply) - 1)
    ROW("plain text", "login: ", "login: ", "");
    ROW("IAC IAC is one data 0xFF", "a\xff\xff" "b", "a\xff" "b", "");
    ROW("four IACs are two data bytes", "\xff\xff\xff\xff", "\xff\xff", "");
    ROW("CR NUL is CR", "a\r\0b", "a\rb", "");
    ROW("CR LF stays", "a\r\nb", "a\r\nb", "");
    ROW("CR before other bytes stays", "\r\rx", "\r\rx", "");
    ROW("CR NUL NUL keeps the second NUL", "\r\0\0", "\r\0", "");
    ROW("NUL without CR stays", "a\0b", "a\0b", "");
    ROW("0xFF data then NUL stays", "\xff\xff\0", "\xff\0", "");
    ROW("command between CR and NUL", "\r\xff\xf1\0x", "\rx", "");
    ROW("other commands are removed",
        "a\xff\xf1" "b\xff\xf9" "c\xff\xf3" "d\xff\xf2" "e\xff\xf0" "f\xff\x41" "g", "abcdefg", "");
    ROW("keyboard commands become the console's control characters",
        "a\xff\xf4" "b\xff\xf5" "c\xff\xf7" "d\xff\xf8" "e", "a\x03" "b\x0f" "c\x7f" "d\x15" "e", "");
    ROW("Are You There is answered", "a\xff\xf6" "b", "ab", "\r\n[Yes]\r\n");
    ROW("Interrupt Process after CR is no NUL to drop", "\r\xff\xf4\0", "\r\x03\0", "");
    ROW("WILL BINARY: DO, and CR NUL is kept", "\xff\xfb\x00\r\0", "\r\0", "\xff\xfd\x00");
    ROW("WILL then WONT BINARY: CR NUL is CR again", "\xff\xfb\x00\xff\xfc\x00\r\0",
        "\r", "\xff\xfd\x00\xff\xfe\x00");
    ROW("DO BINARY: WILL; what we receive stays NVT", "\xff\xfd\x00\r\0", "\r", "\xff\xfb\x00");
    ROW("DO then DONT BINARY", "\xff\xfd\x00\xff\xfe\x00", "", "\xff\xfb\x00\xff\xfc\x00");
    ROW("WILL ECHO, WILL SGA: DO", "\xff\xfb\x01\xff\xfb\x03", "", "\xff\xfd\x01\xff\xfd\x03");
    ROW("WILL other: DONT", "\xff\xfb\x1f\xff\xfb\x18", "", "\xff\xfe\x1f\xff\xfe\x18");
    ROW("DO TERMINAL-TYPE: WILL", "\xff\xfd\x18", "", "\xff\xfb\x18");
    ROW("DO other, SGA included: WONT", "\xff\xfd\x03\xff\xfd\x1f", "", "\xff\xfc\x03\xff\xfc\x1f");
    ROW("a request for the current state is not answered",
        "\xff\xfb\x01\xff\xfb\x01\xff\xfd\x18\xff\xfd\x18", "", "\xff\xfd\x01\xff\xfb\x18");
    ROW("WONT and DONT of what is off are not answered",
        "\xff\xfc\x01\xff\xfe\x01\xff\xfc\x00\xff\xfe\x00", "", "");
    ROW("WONT of what is on: DONT", "\xff\xfb\x01\xff\xfc\x01", "", "\xff\xfd\x01\xff\xfe\x01");
    ROW("DONT of what is on: WONT", "\xff\xfd\x18\xff\xfe\x18", "", "\xff\xfb\x18\xff\xfc\x18");
    ROW("a refused option asked again is refused again", "\xff\xfd\x1f\xff\xfd\x1f", "",
        "\xff\xfc\x1f\xff\xfc\x1f");
    ROW("busybox telnetd's greeting", "\xff\xfd\x01\xff\xfd\x1f\xff\xfb\x01\xff\xfb\x03\r\n# ",
        "\r\n# ", "\xff\xfc\x01\xff\xfc\x1f\xff\xfd\x01\xff\xfd\x03");
    ROW("SB TERMINAL-TYPE SEND: IS vt100", "a\xff\xfa\x18\x01\xff\xf0" "b", "ab",
        "\xff\xfa\x18\x00vt100\xff\xf0");
    ROW("SB TERMINAL-TYPE IS is not answered", "\xff\xfa\x18\x00xterm\xff\xf0", "", "");
    ROW("other SB is removed, IAC IAC inside it too", "a\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0" "b",
        "ab", "");
    ROW("a command ends an unterminated SB", "\xff\xfa\x18\x01\xff\xfb\x01x", "x", "\xff\xfd\x01");
#undef ROW
}

void TestTelnetCodec::decodes()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    for (const auto &[name, cuts] : feedings(wire.size())) {
        const Output out = decodeInPieces(wire, cuts);
        QVERIFY2(bytes(out.data) == data, qPrintable(name + ": data " + bytes(out.data).toHex(' ')));
        QVERIFY2(bytes(out.reply) == reply, qPrintable(name + ": reply " + bytes(out.reply).toHex(' ')));
    }
}

void TestTelnetCodec::encodes_data()
{
    QTest::addColumn<QByteArray>("before");   // wire bytes decoded first, to set options
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("plain") << QByteArray() << QByteArray("ls -l") << QByteArray("ls -l");
    QTest::newRow("0xFF doubled") << QByteArray() << QByteArray("a\xff" "b\xff")
                                  << QByteArray("a\xff\xff" "b\xff\xff");
    QTest::newRow("CR LF stays") << QByteArray() << QByteArray("a\r\n") << QByteArray("a\r\n");
    QTest::newRow("CR at the end of the block") << QByteArray() << QByteArray("a\r")
                                                << QByteArray("a\r\0", 3);
    QTest::newRow("CR before other bytes") << QByteArray() << QByteArray("\r\r\nx\ry")
                                           << QByteArray("\r\0\r\nx\r\0y", 8);
    QTest::newRow("CR NUL in the data") << QByteArray() << QByteArray("\r\0", 2)
                                        << QByteArray("\r\0\0", 3);
    QTest::newRow("zero bytes pass") << QByteArray() << QByteArray("\0\0", 2) << QByteArray("\0\0", 2);
    QTest::newRow("sending binary: CR alone") << QByteArray("\xff\xfd\x00", 3) << QByteArray("a\r\xff")
                                              << QByteArray("a\r\xff\xff");
    QTest::newRow("receiving binary only: CR NUL still")
        << QByteArray("\xff\xfb\x00", 3) << QByteArray("\r") << QByteArray("\r\0", 2);
}

void TestTelnetCodec::encodes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    Codec codec;
    Output ignored;
    codec.decode(view(before), ignored.data, ignored.reply);
    std::string out = "kept";
    codec.encode(view(data), out);
    QCOMPARE(bytes(out), "kept" + wire);
}

void TestTelnetCodec::negotiationEnds_data()
{
    QTest::addColumn<QByteArray>("opening");   // what the peer sends first
    QTest::addColumn<bool>("agree");

    auto commands = [](std::uint8_t verb) {
        QByteArray all;
        for (const std::uint8_t option : {0, 1, 3, 24, 31})
            all += bytes({char(telnet::IAC), char(verb), char(option)});
        return all;
    };
    const QByteArray busybox("\xff\xfd\x01\xff\xfd\x1f\xff\xfb\x01\xff\xfb\x03");
    const QByteArray terminalType("\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0");
    for (const bool agree : {true, false}) {
        const char *peer = agree ? "agreeing peer" : "refusing peer";
        QTest::addRow("%s, busybox greeting", peer) << busybox << agree;
        QTest::addRow("%s, WILL all", peer) << commands(telnet::WILL) << agree;
        QTest::addRow("%s, DO all", peer) << commands(telnet::DO) << agree;
        QTest::addRow("%s, WILL and DO all", peer) << commands(telnet::WILL) + commands(telnet::DO) << agree;
        QTest::addRow("%s, WONT and DONT all", peer) << commands(telnet::WONT) + commands(telnet::DONT) << agree;
        QTest::addRow("%s, terminal type", peer) << terminalType << agree;
    }
}

// Each side answers what the other sent; the exchange must fall silent after a few turns.
void TestTelnetCodec::negotiationEnds()
{
    QFETCH(QByteArray, opening);
    QFETCH(bool, agree);
    std::string fromPeer(view(opening));
    Codec codec;
    int turns = 0;
    while (!fromPeer.empty()) {
        QVERIFY2(++turns <= 3, "negotiation does not end");
        Output out;
        codec.decode(fromPeer, out.data, out.reply);
        QVERIFY(out.data.empty());
        fromPeer = answerEverything(out.reply, agree);
    }
}

void TestTelnetCodec::twoCodecsDoNotLoop()
{
    Codec a;
    Codec b;
    std::string toA("\xff\xfb\x00\xff\xfd\x00\xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0", 17);
    int turns = 0;
    while (!toA.empty()) {
        QVERIFY2(++turns <= 3, "negotiation does not end");
        Output fromA;
        a.decode(toA, fromA.data, fromA.reply);
        Output fromB;
        b.decode(fromA.reply, fromB.data, fromB.reply);
        toA = fromB.reply;
    }
    QVERIFY(a.receivesBinary() && a.sendsBinary());
}

void TestTelnetCodec::breaksAndOwnedSubnegotiationsComeInPlace_data()
{
    QTest::addColumn<bool>("accepted");   // the owner handles COM-PORT-OPTION
    QTest::newRow("option handled by the owner") << true;
    QTest::newRow("option not handled") << false;
}

// A break and a COM-PORT-OPTION subnegotiation come out where they were in the data, whatever
// the cuts; an option nobody handles is refused and its subnegotiation dropped.
void TestTelnetCodec::breaksAndOwnedSubnegotiationsComeInPlace()
{
    QFETCH(bool, accepted);
    const QByteArray wire("\xff\xfb\x2c" "ab\xff\xf3" "cd\xff\xfa\x2c\x01\x00\x01\xc2\xff\xff\xff\xf0" "e", 21);
    for (const auto &[name, cuts] : feedings(wire.size())) {
        Codec codec;
        if (accepted)
            codec.acceptPeerOption(telnet::ComPortControl);
        Output out;
        std::vector<telnet::Event> events;
        qsizetype from = 0;
        for (qsizetype cut : cuts) {
            codec.decode(view(wire.mid(from, cut - from)), out.data, out.reply, &events);
            from = cut;
        }
        codec.decode(view(wire.mid(from)), out.data, out.reply, &events);
        QCOMPARE(out.data, std::string("abcde"));
        QCOMPARE(bytes(out.reply), accepted ? QByteArray("\xff\xfd\x2c") : QByteArray("\xff\xfe\x2c"));
        QCOMPARE(events.size(), accepted ? std::size_t(2) : std::size_t(1));
        QVERIFY2(events[0].kind == telnet::Event::Kind::Break && events[0].at == 2, qPrintable(name));
        if (accepted) {
            QVERIFY2(events[1].kind == telnet::Event::Kind::Subnegotiation && events[1].at == 4, qPrintable(name));
            QCOMPARE(bytes(events[1].payload), QByteArray("\x2c\x01\x00\x01\xc2\xff", 6));
        }
    }
}

void TestTelnetCodec::windowSizeIsToldWhenAsked_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("reply");   // to IAC DO NAWS
    QTest::newRow("no size given: refused") << 0 << 0 << QByteArray("\xff\xfc\x1f");
    QTest::newRow("80 by 25") << 80 << 25 << QByteArray("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 12);
    QTest::newRow("255 columns: 0xFF doubled")
        << 255 << 25 << QByteArray("\xff\xfb\x1f\xff\xfa\x1f\x00\xff\xff\x00\x19\xff\xf0", 13);
}

void TestTelnetCodec::windowSizeIsToldWhenAsked()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(QByteArray, reply);
    Codec codec;
    if (columns)
        codec.setWindowSize(std::uint16_t(columns), std::uint16_t(rows));
    Output out;
    codec.decode("\xff\xfd\x1f", out.data, out.reply);
    QCOMPARE(bytes(out.reply), reply);
    if (columns) {
        Output again;
        codec.decode("\xff\xfd\x1f", again.data, again.reply);
        QVERIFY(again.reply.empty());   // asked again in the same state: no answer
    }
}

void TestTelnetCodec::offerAndWithdrawAreAnsweredOnce_data()
{
    QTest::addColumn<bool>("agree");
    QTest::newRow("peer agrees") << true;
    QTest::newRow("peer declines") << false;
}

// The server's own offer of echo (for a password) and its withdrawal, against a peer that
// answers everything: each request goes out once, the peer's answer is not answered again,
// and the option ends where the peer's answer put it, then off.
void TestTelnetCodec::offerAndWithdrawAreAnsweredOnce()
{
    QFETCH(bool, agree);
    Codec codec;
    std::string offer;
    codec.offer(telnet::Echo, offer);
    QCOMPARE(bytes(offer), QByteArray("\xff\xfb\x01"));
    std::string again;
    codec.offer(telnet::Echo, again);
    QVERIFY(again.empty());   // still waiting for the answer to the first
    Output out;
    codec.decode(answerEverything(offer, agree), out.data, out.reply);
    QVERIFY(out.reply.empty());
    QCOMPARE(codec.localEnabled(telnet::Echo), agree);

    std::string withdrawal;
    codec.withdraw(telnet::Echo, withdrawal);
    QCOMPARE(bytes(withdrawal), agree ? QByteArray("\xff\xfc\x01") : QByteArray());
    Output after;
    codec.decode(answerEverything(withdrawal, agree), after.data, after.reply);
    QVERIFY(after.reply.empty());
    QVERIFY(!codec.localEnabled(telnet::Echo));
    // Without an offer of its own the table still refuses to echo.
    Output asked;
    codec.decode("\xff\xfd\x01", asked.data, asked.reply);
    QCOMPARE(bytes(asked.reply), QByteArray("\xff\xfc\x01"));
}

void TestTelnetCodec::ownerChangesItsMindBeforeTheAnswer_data()
{
    QTest::addColumn<QString>("steps");   // o: offer binary, w: withdraw it, each before any answer
    QTest::addColumn<bool>("enabled");    // where the option ends
    QTest::addColumn<bool>("answeringPeer");   // a peer that answers every request, else a codec
    for (const bool answering : {false, true}) {
        const char *peer = answering ? ", against a peer that answers everything" : ", against a codec";
        QTest::addRow("offer, withdraw%s", peer) << QStringLiteral("ow") << false << answering;
        QTest::addRow("offer, withdraw, offer%s", peer) << QStringLiteral("owo") << true << answering;
        QTest::addRow("enabled, withdraw, offer%s", peer) << QStringLiteral("O|wo") << true << answering;
        QTest::addRow("enabled, withdraw, offer, withdraw%s", peer) << QStringLiteral("O|wow") << false << answering;
    }
}

// The owner offers and withdraws an option faster than the peer answers: the talk still ends,
// with both sides agreeing where the owner last left the option. (Sent at once, each request
// is answered, the answers taken as requests, and so on for ever.)
void TestTelnetCodec::ownerChangesItsMindBeforeTheAnswer()
{
    QFETCH(QString, steps);
    QFETCH(bool, enabled);
    QFETCH(bool, answeringPeer);
    Codec codec;
    Codec peer;
    std::string toPeer, toCodec, data;
    const auto exchange = [&] {
        for (int round = 0; round < 10 && !toPeer.empty(); ++round) {
            if (answeringPeer)
                toCodec = answerEverything(std::exchange(toPeer, {}), true);
            else
                peer.decode(std::exchange(toPeer, {}), data, toCodec);
            codec.decode(std::exchange(toCodec, {}), data, toPeer);
        }
        return toPeer.empty() && toCodec.empty();
    };
    for (const QChar step : steps) {
        if (step == u'O') {   // offered and answered
            codec.offer(telnet::Binary, toPeer);
            QVERIFY(exchange());
        } else if (step == u'o') {
            codec.offer(telnet::Binary, toPeer);
        } else if (step == u'w') {
            codec.withdraw(telnet::Binary, toPeer);
        }
    }
    QVERIFY2(exchange(), "the two sides still answer each other");
    QCOMPARE(codec.localEnabled(telnet::Binary), enabled);
    QVERIFY(data.empty());
    if (!answeringPeer)
        QCOMPARE(peer.peerEnabled(telnet::Binary), enabled);
}

void TestTelnetCodec::longSubnegotiationIsDroppedWithoutGrowing()
{
    // An endless SB: a terminal-type request far beyond the buffer is not answered, and the data
    // after its end arrives intact.
    QByteArray wire("\xff\xfa\x18\x01", 4);
    wire += QByteArray(1 << 20, 'x');
    wire += QByteArray("\xff\xf0" "after", 7);
    for (const auto &cuts : {std::vector<qsizetype>{}, std::vector<qsizetype>{3, 70, 1 << 19}}) {
        const Output out = decodeInPieces(wire, cuts);
        QCOMPARE(bytes(out.data), QByteArray("after"));
        QVERIFY(out.reply.empty());
    }
    QVERIFY(sizeof(Codec) < 512);
}

// Whatever the data, encoding then decoding in random pieces gives it back.
void TestTelnetCodec::randomDataSurvivesTheRoundTrip()
{
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pick(0, 15);
    const char special[] = {'\r', '\n', '\0', '\xff'};
    for (int round = 0; round < 200; ++round) {
        std::string data(std::size_t(random() % 2000), '\0');
        for (char &c : data)
            c = pick(random) < 4 ? special[pick(random) % 4] : char(random());
        Codec sender;
        std::string wire;
        sender.encode(data, wire);
        Codec receiver;
        Output out;
        for (std::size_t at = 0; at < wire.size();) {
            const std::size_t size = std::min(wire.size() - at, std::size_t(random() % 40));
            receiver.decode(std::string_view(wire).substr(at, size), out.data, out.reply);
            at += size;
        }
        QCOMPARE(out.reply.size(), std::size_t(0));
        QVERIFY2(out.data == data, qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

// Random wire bytes, rich in IAC and commands: the decoder never fails, its output does not
// depend on how the input is cut, and it never produces more data than it was given.
void TestTelnetCodec::randomWireNeverBreaksTheDecoder()
{
    std::mt19937 random(854);
    for (int round = 0; round < 200; ++round) {
        QByteArray wire(qsizetype(random() % 3000), '\0');
        for (char &c : wire)
            c = random() % 4 == 0 ? char(0xF0 + random() % 16) : char(random() % 32);
        std::vector<qsizetype> cuts;
        for (qsizetype at = qsizetype(random() % 50); at < wire.size(); at += 1 + qsizetype(random() % 50))
            cuts.push_back(at);
        const Output whole = decodeInPieces(wire, {});
        const Output pieces = decodeInPieces(wire, cuts);
        QVERIFY(whole.data == pieces.data);
        QVERIFY(whole.reply == pieces.reply);
        QVERIFY(whole.data.size() <= std::size_t(wire.size()));
    }
}

QTEST_APPLESS_MAIN(TestTelnetCodec)
#include "tst_codec.moc"

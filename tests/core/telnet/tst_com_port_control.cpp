// The com port option: what each client subnegotiation asks for, the reply owed given the line the
// port ended up with, the framing of every reply to every short payload, a session's notices
// through its masks, and what the other clients are told of a changed line.
#include "core/telnet/com_port_control.h"

#include <QtTest>

using telnet::ComPortLine;
using telnet::ComPortRequest;
using telnet::Flow;
using Kind = telnet::ComPortRequest::Kind;

Q_DECLARE_METATYPE(telnet::ComPortLine)

namespace {

#define B(literal) QByteArray(literal, sizeof(literal) - 1)

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A server frame around `body`: the command byte and the value, 0xFF already doubled.
QByteArray framed(const QByteArray &body)
{
    return body.isEmpty() ? QByteArray() : B("\xff\xfa\x2c") + body + B("\xff\xf0");
}

// A request in words, so that a row reads as what the client asks.
QByteArray describe(const ComPortRequest &request)
{
    static const char *const settings[] = {
        "baud", "data size", "parity", "stop size", "flow", "inbound flow", "break", "DTR", "RTS",
    };
    const QByteArray setting = settings[int(request.setting)];
    const QByteArray value = QByteArray::number(request.value);
    switch (request.kind) {
    case Kind::Nothing: return "nothing";
    case Kind::Query: return "query " + setting;
    case Kind::Change: return setting + ' ' + value;
    case Kind::Purge: return "purge " + value;
    case Kind::LineStateMask: return "line-state mask " + value;
    case Kind::ModemStateMask: return "modem-state mask " + value;
    case Kind::Suspend: return "suspend";
    case Kind::Resume: return "resume";
    case Kind::Signature: return "signature '" + QByteArray::fromStdString(request.signature) + "'";
    }
    return "?";
}

// Whether `wire` is exactly one server frame answering client command `command`; its value, 0xFF
// undoubled, goes to `value`.
bool isOneFrame(const std::string &wire, std::uint8_t command, QByteArray &value)
{
    if (wire.size() < 6 || wire.compare(0, 3, "\xff\xfa\x2c") != 0 || std::uint8_t(wire[3]) != command + 100
        || wire.compare(wire.size() - 2, 2, "\xff\xf0") != 0)
        return false;
    value.clear();
    const std::size_t end = wire.size() - 2;
    for (std::size_t i = 4; i < end; ++i) {
        if (std::uint8_t(wire[i]) == 0xFF && (++i == end || std::uint8_t(wire[i]) != 0xFF))
            return false;   // a lone IAC would end the frame early or start a command inside it
        value.append(wire[i]);
    }
    return true;
}

// Every payload of up to two bytes, and baud requests with 0xFF in every place.
std::vector<QByteArray> shortPayloads()
{
    std::vector<QByteArray> all{QByteArray()};
    for (int command = 0; command < 256; ++command) {
        all.push_back(QByteArray(1, char(command)));
        for (int value = 0; value < 256; ++value) {
            QByteArray pair(2, char(command));
            pair[1] = char(value);
            all.push_back(pair);
        }
    }
    for (const char *baud : {"\x00\x00\x00\x00", "\x00\x01\xc2\xff", "\xff\x00\xff\x00", "\xff\xff\xff\xff"})
        all.push_back('\x01' + QByteArray(baud, 4));
    return all;
}

// 115200 8N1, hardware flow, DTR on: the line before each row's change.
ComPortLine usualLine()
{
    return {.baud = 115200, .flow = Flow::Hardware, .dtr = true};
}

template<typename Change>
ComPortLine usualLineWith(Change change)
{
    ComPortLine line = usualLine();
    change(line);
    return line;
}

} // namespace

class TestComPortControl : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void replies_data();
    void replies();
    void everyReplyIsOneFrame();
    void aChangeMadeIsAnsweredWithItsOwnValue();
    void changeAsked_data();
    void changeAsked();
    void sessionNotices_data();
    void sessionNotices();
    void lineChanges_data();
    void lineChanges();
};

void TestComPortControl::parses_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("request");
#define ROW(name, payload, request) QTest::newRow(name) << B(payload) << QByteArray(request)
    ROW("empty", "", "nothing");
    ROW("baud asked", "\x01\x00\x00\x00\x00", "query baud");
    ROW("baud 115200, network order", "\x01\x00\x01\xc2\x00", "baud 115200");
    ROW("baud with 0xFF in it", "\x01\x00\x01\xc2\xff", "baud 115455");
    ROW("largest baud", "\x01\xff\xff\xff\xff", "baud 4294967295");
    ROW("baud of three bytes", "\x01\x00\x01\xc2", "nothing");
    ROW("baud of five bytes", "\x01\x00\x00\x01\xc2\x00", "nothing");
    ROW("baud without value", "\x01", "nothing");
    ROW("data size asked", "\x02\x00", "query data size");
    ROW("data size 5", "\x02\x05", "data size 5");
    ROW("data size 8", "\x02\x08", "data size 8");
    ROW("data size 4: none has it, so it asks", "\x02\x04", "query data size");
    ROW("data size 9", "\x02\x09", "query data size");
    ROW("data size without value", "\x02", "nothing");
    ROW("data size of two bytes", "\x02\x07\x07", "nothing");
    ROW("parity space", "\x03\x05", "parity 5");
    ROW("parity 6", "\x03\x06", "query parity");
    ROW("stop size one and a half", "\x04\x03", "stop size 3");
    ROW("stop size 4", "\x04\x04", "query stop size");
    ROW("flow asked", "\x05\x00", "query flow");
    ROW("flow none", "\x05\x01", "flow 1");
    ROW("flow hardware", "\x05\x03", "flow 3");
    ROW("break asked", "\x05\x04", "query break");
    ROW("break on", "\x05\x05", "break 1");
    ROW("break off", "\x05\x06", "break 0");
    ROW("DTR asked", "\x05\x07", "query DTR");
    ROW("DTR on", "\x05\x08", "DTR 1");
    ROW("DTR off", "\x05\x09", "DTR 0");
    ROW("RTS asked", "\x05\x0a", "query RTS");
    ROW("RTS on", "\x05\x0b", "RTS 1");
    ROW("RTS off", "\x05\x0c", "RTS 0");
    ROW("inbound flow asked", "\x05\x0d", "query inbound flow");
    ROW("inbound flow none", "\x05\x0e", "inbound flow 1");
    ROW("inbound flow hardware", "\x05\x10", "inbound flow 3");
    ROW("DCD flow: none has it", "\x05\x11", "query flow");
    ROW("DTR flow: none has it", "\x05\x12", "query inbound flow");
    ROW("DSR flow: none has it", "\x05\x13", "query flow");
    ROW("control value 20", "\x05\x14", "nothing");
    ROW("control without value", "\x05", "nothing");
    ROW("client's line state", "\x06\x60", "nothing");
    ROW("client's modem state", "\x07\x30", "nothing");
    ROW("suspend", "\x08", "suspend");
    ROW("resume", "\x09", "resume");
    ROW("suspend with a value", "\x08\x00", "nothing");
    ROW("line-state mask", "\x0a\xff", "line-state mask 255");
    ROW("modem-state mask 0", "\x0b\x00", "modem-state mask 0");
    ROW("mask without value", "\x0a", "nothing");
    ROW("purge receive", "\x0c\x01", "purge 1");
    ROW("purge both", "\x0c\x03", "purge 3");
    ROW("purge 0", "\x0c\x00", "nothing");
    ROW("purge 4", "\x0c\x04", "nothing");
    ROW("signature asked", "\x00", "signature ''");
    ROW("client's signature", "\x00" "pyserial", "signature 'pyserial'");
    ROW("command 13", "\x0d\x00", "nothing");
    ROW("a server's reply sent back", "\x65\x00\x00\x25\x80", "nothing");
    ROW("command 255", "\xff", "nothing");
#undef ROW
}

void TestComPortControl::parses()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, request);
    QCOMPARE(describe(telnet::parseComPortRequest(view(payload))), request);
}

void TestComPortControl::replies_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<ComPortLine>("after");   // the line once the server has tried the request
    QTest::addColumn<QByteArray>("reply");    // the frame's body, or empty for no reply

    const ComPortLine usual = usualLine();
#define ROW(name, payload, after, reply) QTest::newRow(name) << B(payload) << (after) << B(reply)
    ROW("baud asked", "\x01\x00\x00\x00\x00", usual, "\x65\x00\x01\xc2\x00");
    ROW("baud with 0xFF in it, doubled", "\x01\x00\x00\x00\x00",
        usualLineWith([](ComPortLine &l) { l.baud = 0x0001C2FF; }), "\x65\x00\x01\xc2\xff\xff");
    ROW("baud made", "\x01\x00\x00\x25\x80", usualLineWith([](ComPortLine &l) { l.baud = 9600; }),
        "\x65\x00\x00\x25\x80");
    ROW("baud refused: the one in force", "\x01\x00\x00\x25\x80", usual, "\x65\x00\x01\xc2\x00");
    ROW("data size 9: the one in force", "\x02\x09", usual, "\x66\x08");
    ROW("parity even made", "\x03\x03", usualLineWith([](ComPortLine &l) { l.parity = telnet::Parity::Even; }),
        "\x67\x03");
    ROW("stop size asked", "\x04\x00",
        usualLineWith([](ComPortLine &l) { l.stopSize = telnet::StopSize::OneAndHalf; }), "\x68\x03");
    ROW("flow asked: in outbound terms", "\x05\x00", usual, "\x69\x03");
    ROW("inbound flow asked: in inbound terms", "\x05\x0d", usual, "\x69\x10");
    ROW("inbound XON/XOFF made", "\x05\x0f", usualLineWith([](ComPortLine &l) { l.flow = Flow::XonXoff; }),
        "\x69\x0f");
    ROW("DCD flow refused", "\x05\x11", usual, "\x69\x03");
    ROW("DTR flow refused", "\x05\x12", usual, "\x69\x10");
    ROW("break asked", "\x05\x04", usual, "\x69\x06");
    ROW("break on made", "\x05\x05", usualLineWith([](ComPortLine &l) { l.breakOn = true; }), "\x69\x05");
    ROW("DTR off where there are no modem lines", "\x05\x09", usual, "\x69\x08");
    ROW("RTS asked", "\x05\x0a", usual, "\x69\x0c");
    ROW("purge both, echoed", "\x0c\x03", usual, "\x70\x03");
    ROW("line-state mask echoed, 0xFF doubled", "\x0a\xff", usual, "\x6e\xff\xff");
    ROW("modem-state mask echoed", "\x0b\x80", usual, "\x6f\x80");
    ROW("signature asked: ours", "\x00", usual, "\x64" "Varnex");
    ROW("client's signature: no reply", "\x00" "pyserial", usual, "");
    ROW("suspend: no reply", "\x08", usual, "");
    ROW("resume: no reply", "\x09", usual, "");
    ROW("client's modem state: no reply", "\x07\x30", usual, "");
    ROW("malformed baud: no reply", "\x01\x00\x01", usual, "");
    ROW("unknown command: no reply", "\x0d\x00", usual, "");
#undef ROW
}

void TestComPortControl::replies()
{
    QFETCH(QByteArray, payload);
    QFETCH(ComPortLine, after);
    QFETCH(QByteArray, reply);
    const ComPortRequest request = telnet::parseComPortRequest(view(payload));
    QCOMPARE(bytes(telnet::comPortReply(request, after)), framed(reply));
}

// Whatever a client sends, a reply is one frame, with no IAC left undoubled inside it to end it
// early, and it answers the command it was sent for.
void TestComPortControl::everyReplyIsOneFrame()
{
    const ComPortLine fullOfIac = {.baud = 0xFFFFFFFF, .dataSize = 0xFF};
    for (const QByteArray &payload : shortPayloads()) {
        const std::string reply = telnet::comPortReply(telnet::parseComPortRequest(view(payload)), fullOfIac);
        QByteArray value;
        if (!reply.empty())
            QVERIFY2(isOneFrame(reply, std::uint8_t(payload[0]), value), payload.toHex(' ').constData());
    }
}

// A change the port makes is answered with the very value the client sent, in the terms it
// sent it in.
void TestComPortControl::aChangeMadeIsAnsweredWithItsOwnValue()
{
    int changes = 0;
    for (const QByteArray &payload : shortPayloads()) {
        const ComPortRequest request = telnet::parseComPortRequest(view(payload));
        if (request.kind != Kind::Change)
            continue;
        ++changes;
        const std::string reply = telnet::comPortReply(request, telnet::withChange(usualLine(), request));
        QByteArray value;
        QVERIFY2(isOneFrame(reply, std::uint8_t(payload[0]), value), payload.toHex(' ').constData());
        QCOMPARE(value.toHex(' '), payload.mid(1).toHex(' '));
    }
    QVERIFY(changes > 0);
}

void TestComPortControl::changeAsked_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<ComPortLine>("asked");

    QTest::newRow("baud") << B("\x01\x00\x00\x25\x80") << usualLineWith([](ComPortLine &l) { l.baud = 9600; });
    QTest::newRow("data size") << B("\x02\x07") << usualLineWith([](ComPortLine &l) { l.dataSize = 7; });
    QTest::newRow("parity mark") << B("\x03\x04")
                                 << usualLineWith([](ComPortLine &l) { l.parity = telnet::Parity::Mark; });
    QTest::newRow("stop size two") << B("\x04\x02")
                                   << usualLineWith([](ComPortLine &l) { l.stopSize = telnet::StopSize::Two; });
    QTest::newRow("inbound XON/XOFF is the line's one flow")
        << B("\x05\x0f") << usualLineWith([](ComPortLine &l) { l.flow = Flow::XonXoff; });
    QTest::newRow("break on") << B("\x05\x05") << usualLineWith([](ComPortLine &l) { l.breakOn = true; });
    QTest::newRow("DTR off") << B("\x05\x09") << usualLineWith([](ComPortLine &l) { l.dtr = false; });
    QTest::newRow("RTS on") << B("\x05\x0b") << usualLineWith([](ComPortLine &l) { l.rts = true; });
    QTest::newRow("a query changes nothing") << B("\x05\x07") << usualLine();
    QTest::newRow("a value none has changes nothing") << B("\x02\x09") << usualLine();
}

void TestComPortControl::changeAsked()
{
    QFETCH(QByteArray, payload);
    QFETCH(ComPortLine, asked);
    QVERIFY(telnet::withChange(usualLine(), telnet::parseComPortRequest(view(payload))) == asked);
}

void TestComPortControl::sessionNotices_data()
{
    QTest::addColumn<QByteArrayList>("taken");   // the client's subnegotiations, in order
    QTest::addColumn<int>("lineState");
    QTest::addColumn<int>("modemState");
    QTest::addColumn<QByteArray>("lineNotice");
    QTest::addColumn<QByteArray>("modemNotice");
    QTest::addColumn<bool>("suspended");

    QTest::newRow("at first no line state, all modem state")
        << QByteArrayList{} << 0x60 << 0x31 << QByteArray() << B("\x6b\x31") << false;
    QTest::newRow("modem state 0xFF, doubled") << QByteArrayList{} << 0 << 0xff << QByteArray()
                                               << B("\x6b\xff\xff") << false;
    QTest::newRow("no state, no notice") << QByteArrayList{} << 0 << 0 << QByteArray() << QByteArray() << false;
    QTest::newRow("the line-state mask's bits only")
        << QByteArrayList{B("\x0a\x18")} << 0x7c << 0 << B("\x6a\x18") << QByteArray() << false;
    QTest::newRow("no bit through the mask") << QByteArrayList{B("\x0a\x01")} << 0x60 << 0 << QByteArray()
                                             << QByteArray() << false;
    QTest::newRow("modem-state mask 0 silences") << QByteArrayList{B("\x0b\x00")} << 0 << 0xff << QByteArray()
                                                 << QByteArray() << false;
    QTest::newRow("the last mask counts") << QByteArrayList{B("\x0a\xff"), B("\x0a\x10")} << 0x11 << 0
                                          << B("\x6a\x10") << QByteArray() << false;
    QTest::newRow("malformed masks leave the mask")
        << QByteArrayList{B("\x0a\x10"), B("\x0a"), B("\x0a\x01\x01")} << 0x11 << 0 << B("\x6a\x10") << QByteArray()
        << false;
    QTest::newRow("suspended") << QByteArrayList{B("\x08")} << 0 << 0 << QByteArray() << QByteArray() << true;
    QTest::newRow("resumed") << QByteArrayList{B("\x08"), B("\x09")} << 0 << 0 << QByteArray() << QByteArray()
                             << false;
    QTest::newRow("a malformed suspend does not suspend")
        << QByteArrayList{B("\x08\x01")} << 0 << 0 << QByteArray() << QByteArray() << false;
}

void TestComPortControl::sessionNotices()
{
    QFETCH(QByteArrayList, taken);
    QFETCH(int, lineState);
    QFETCH(int, modemState);
    QFETCH(QByteArray, lineNotice);
    QFETCH(QByteArray, modemNotice);
    QFETCH(bool, suspended);
    telnet::ComPortSession session;
    for (const QByteArray &payload : taken)
        session.take(view(payload));
    QCOMPARE(bytes(session.lineStateNotice(std::uint8_t(lineState))), framed(lineNotice));
    QCOMPARE(bytes(session.modemStateNotice(std::uint8_t(modemState))), framed(modemNotice));
    QCOMPARE(session.suspended(), suspended);
}

void TestComPortControl::lineChanges_data()
{
    QTest::addColumn<ComPortLine>("after");      // the usual line is the one before
    QTest::addColumn<QByteArrayList>("frames");  // the bodies of the frames told, in order

    QTest::newRow("same line, nothing told") << usualLine() << QByteArrayList{};
    QTest::newRow("baud with 0xFF in it") << usualLineWith([](ComPortLine &l) { l.baud = 0x0001C2FF; })
                                          << QByteArrayList{B("\x65\x00\x01\xc2\xff\xff")};
    QTest::newRow("flow, in outbound terms") << usualLineWith([](ComPortLine &l) { l.flow = Flow::None; })
                                             << QByteArrayList{B("\x69\x01")};
    QTest::newRow("DTR and RTS, one frame each")
        << usualLineWith([](ComPortLine &l) { l.dtr = false, l.rts = true; })
        << QByteArrayList{B("\x69\x09"), B("\x69\x0b")};
    QTest::newRow("everything") << ComPortLine{.baud = 300, .dataSize = 7, .parity = telnet::Parity::Odd,
                                               .stopSize = telnet::StopSize::Two, .flow = Flow::XonXoff,
                                               .dtr = false, .rts = true, .breakOn = true}
                                << QByteArrayList{B("\x65\x00\x00\x01\x2c"), B("\x66\x07"), B("\x67\x02"),
                                                  B("\x68\x02"), B("\x69\x02"), B("\x69\x05"), B("\x69\x09"),
                                                  B("\x69\x0b")};
}

void TestComPortControl::lineChanges()
{
    QFETCH(ComPortLine, after);
    QFETCH(QByteArrayList, frames);
    QByteArray expected;
    for (const QByteArray &body : frames)
        expected += framed(body);
    QCOMPARE(bytes(telnet::lineChanges(usualLine(), after)), expected);
}

QTEST_APPLESS_MAIN(TestComPortControl)
#include "tst_com_port_control.moc"

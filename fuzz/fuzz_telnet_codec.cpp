// The telnet layer (RFC 854) and the com port option (RFC 2217) on bytes from the network:
// - decoding gives the same data, answers and events however the wire is cut into reads;
// - encoding any data and decoding it, in the same binary state, gives the data back exactly;
// - two layers answering each other, whatever their owners offer and withdraw and whenever the
//   bytes arrive, fall silent after a few rounds and agree on every option;
// - a com port request's reply, and the statements of any line, are frames that decode to one
//   subnegotiation of the option and nothing else.
#include "core/telnet/codec.h"
#include "core/telnet/com_port_control.h"
#include "fuzz_input.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using telnet::Codec;
using telnet::Event;

struct Decoded {
    std::string data;
    std::string reply;
    std::vector<Event> events;
};

// A layer in a given state: its owner accepted the com port option, and (with `binary`) the peer
// has said it sends in binary.
Codec layer(bool binary)
{
    Codec codec;
    codec.acceptPeerOption(telnet::ComPortControl);
    codec.setWindowSize(80, 25);
    std::string ignored, reply;
    const char willComPort[] = {char(telnet::IAC), char(telnet::WILL), char(telnet::ComPortControl)};
    codec.decode(std::string_view(willComPort, sizeof willComPort), ignored, reply);
    if (binary) {
        const char willBinary[] = {char(telnet::IAC), char(telnet::WILL), char(telnet::Binary)};
        codec.decode(std::string_view(willBinary, sizeof willBinary), ignored, reply);
        FUZZ_CHECK(codec.receivesBinary());
    }
    FUZZ_CHECK(ignored.empty());
    return codec;
}

Decoded decodeInBlocks(Codec &codec, std::string_view wire, const std::vector<std::size_t> &sizes)
{
    Decoded out;
    for (const std::string_view block : fuzz::blocks(wire, sizes))
        codec.decode(block, out.data, out.reply, &out.events);
    return out;
}

bool sameEvents(const std::vector<Event> &a, const std::vector<Event> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].at != b[i].at || a[i].payload != b[i].payload)
            return false;
    return true;
}

void decodingIgnoresTheCuts(std::string_view wire, bool binary, const std::vector<std::size_t> &sizes)
{
    Codec whole = layer(binary);
    Codec cut = layer(binary);
    const Decoded a = decodeInBlocks(whole, wire, {});
    const Decoded b = decodeInBlocks(cut, wire, sizes);
    FUZZ_CHECK(a.data == b.data);
    FUZZ_CHECK(a.reply == b.reply);
    FUZZ_CHECK(sameEvents(a.events, b.events));
    for (const Event &event : a.events) {
        FUZZ_CHECK(event.at <= a.data.size());
        FUZZ_CHECK(event.payload.size() <= Codec::kMaxSubnegotiation);
        FUZZ_CHECK(event.kind == Event::Kind::Break || (!event.payload.empty()
                                                        && std::uint8_t(event.payload[0]) == telnet::ComPortControl));
    }
    // Decoding never makes data up: at most one byte per wire byte.
    FUZZ_CHECK(a.data.size() <= wire.size());
}

// Data written in blocks, each put in wire form on its own, comes out of a peer in the same
// binary state as it went in.
void roundTrip(std::string_view data, bool binary, const std::vector<std::size_t> &sizes)
{
    std::string wire;
    for (const std::string_view block : fuzz::blocks(data, sizes)) {
        const std::size_t before = wire.size();
        Codec::encodeBlock(block, binary, wire);
        const std::string_view encoded = std::string_view(wire).substr(before);
        // A block said to need no encoding goes out as it is (one with CR LF may be said to need it).
        if (!Codec::needsEncoding(block, binary))
            FUZZ_CHECK(encoded == block);
    }
    Codec receiver = layer(binary);
    const Decoded out = decodeInBlocks(receiver, wire, sizes);
    FUZZ_CHECK(out.data == data);
    FUZZ_CHECK(out.reply.empty());
    FUZZ_CHECK(out.events.empty());
}

// Two layers talk, their owners offering and withdrawing options as the input says, the bytes
// in flight delivered when it says: once all is delivered they fall silent within a few rounds,
// and agree on every option (what one performs, the other knows it performs).
void negotiationEnds(std::string_view script)
{
    Codec a, b;
    a.setWindowSize(80, 25);
    std::string toA, toB, data;
    constexpr std::uint8_t kOptions[] = {telnet::Binary, telnet::Echo, telnet::SuppressGoAhead,
                                         telnet::TerminalType, telnet::WindowSize, 5, 200};
    for (const char step : script) {
        const std::uint8_t option = kOptions[std::uint8_t(step) % std::size(kOptions)];
        switch (std::uint8_t(step) >> 5) {
        case 0: a.offer(option, toB); break;
        case 1: a.withdraw(option, toB); break;
        case 2: b.offer(option, toA); break;
        case 3: b.withdraw(option, toA); break;
        case 4: case 5: b.decode(std::exchange(toB, {}), data, toA); break;
        default: a.decode(std::exchange(toA, {}), data, toB); break;
        }
    }
    for (int round = 0; round < 8 && !(toA.empty() && toB.empty()); ++round) {
        b.decode(std::exchange(toB, {}), data, toA);
        a.decode(std::exchange(toA, {}), data, toB);
    }
    FUZZ_CHECK(toA.empty() && toB.empty());
    FUZZ_CHECK(data.empty());
    for (int option = 0; option < 256; ++option) {
        FUZZ_CHECK(a.localEnabled(std::uint8_t(option)) == b.peerEnabled(std::uint8_t(option)));
        FUZZ_CHECK(b.localEnabled(std::uint8_t(option)) == a.peerEnabled(std::uint8_t(option)));
    }
}

// One frame, IAC SB COM-PORT-OPTION ... IAC SE, read by a client's layer: one subnegotiation
// event, no data and nothing to answer.
void isOneFrame(const std::string &frame)
{
    if (frame.empty())
        return;
    Codec client = layer(false);
    Decoded out;
    client.decode(frame, out.data, out.reply, &out.events);
    FUZZ_CHECK(out.data.empty());
    FUZZ_CHECK(out.reply.empty());
    FUZZ_CHECK(out.events.size() == 1);
    FUZZ_CHECK(out.events[0].kind == Event::Kind::Subnegotiation);
    FUZZ_CHECK(std::uint8_t(out.events[0].payload.at(0)) == telnet::ComPortControl);
    FUZZ_CHECK(out.events[0].payload.size() >= 2 && std::uint8_t(out.events[0].payload[1]) >= 100);
}

void comPortRequest(std::string_view payload, std::string_view lineBytes)
{
    telnet::ComPortSession session;
    const telnet::ComPortRequest request = session.take(payload);
    FUZZ_CHECK(request == telnet::parseComPortRequest(payload));
    telnet::ComPortLine line;
    if (lineBytes.size() >= 4) {
        line.baud = std::uint32_t(std::uint8_t(lineBytes[0])) << 24 | std::uint32_t(std::uint8_t(lineBytes[1])) << 8;
        line.dtr = lineBytes[2] & 1;
        line.rts = lineBytes[2] & 2;
        line.breakOn = lineBytes[2] & 4;
        line.dataSize = std::uint8_t(5 + std::uint8_t(lineBytes[3]) % 4);
    }
    const telnet::ComPortLine after = telnet::withChange(line, request);
    if (request.kind != telnet::ComPortRequest::Kind::Change)
        FUZZ_CHECK(after == line);
    const std::string reply = telnet::comPortReply(request, after);
    if (request.kind == telnet::ComPortRequest::Kind::Nothing)
        FUZZ_CHECK(reply.empty());
    else if (request.kind != telnet::ComPortRequest::Kind::Signature || request.signature.empty())
        isOneFrame(reply);
    isOneFrame(session.lineStateNotice(std::uint8_t(payload.empty() ? 0 : payload.back())));
    isOneFrame(session.modemStateNotice(std::uint8_t(payload.empty() ? 0 : payload.front())));
    for (const telnet::ComPortSetting setting :
         {telnet::ComPortSetting::Baud, telnet::ComPortSetting::DataSize, telnet::ComPortSetting::Flow,
          telnet::ComPortSetting::InboundFlow, telnet::ComPortSetting::Dtr, telnet::ComPortSetting::Break})
        isOneFrame(telnet::settingStatement(setting, after));
    FUZZ_CHECK(telnet::lineChanges(line, line).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t options = input.byte();
    const std::vector<std::size_t> sizes = input.blockSizes();
    const std::string_view rest = input.rest();
    const bool binary = options & 1;
    decodingIgnoresTheCuts(rest, binary, sizes);
    roundTrip(rest, binary, sizes);
    negotiationEnds(rest.substr(0, 64));
    comPortRequest(rest.substr(0, 8), rest.substr(std::min<std::size_t>(8, rest.size())));
    return 0;
}

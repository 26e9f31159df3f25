#pragma once
// The server's side of the telnet COM-PORT-OPTION (RFC 2217) for one client, without a socket or
// a port: a client's subnegotiation in, what it asks of the serial line out; the line as it is
// once the server has tried, in; the bytes owed to the client, out.
//
// Values keep the option's own numbering, so that they go to the wire as they are.
#include <cstdint>
#include <string>
#include <string_view>

namespace telnet {

inline constexpr std::string_view kComPortSignature = "Varnex";

enum class Parity : std::uint8_t { None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopSize : std::uint8_t { One = 1, Two = 2, OneAndHalf = 3 };
enum class Flow : std::uint8_t { None = 1, XonXoff = 2, Hardware = 3 };   // both directions alike
enum class Purge : std::uint8_t { Receive = 1, Transmit = 2, Both = 3 };

struct ComPortLine {
    std::uint32_t baud = 9600;
    std::uint8_t dataSize = 8;
    Parity parity = Parity::None;
    StopSize stopSize = StopSize::One;
    Flow flow = Flow::None;
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;

    bool operator==(const ComPortLine &) const = default;
};

// What a request names. The line has one flow setting, but a client asks for it as outbound or
// as inbound flow, and the answer must be in the terms it asked in.
enum class ComPortSetting : std::uint8_t { Baud, DataSize, Parity, StopSize, Flow, InboundFlow, Break, Dtr, Rts };

struct ComPortRequest {
    enum class Kind : std::uint8_t {
        Nothing,          // malformed, unknown, or the client's own NOTIFY: nothing to do, no reply
        Query,            // the setting's value; also asked by a value no port has, as the answer is the same
        Change,           // `setting` to `value`
        Purge,            // `value` is a Purge
        LineStateMask,    // `value` is the mask
        ModemStateMask,
        Suspend,          // hold what we send this client until it resumes
        Resume,
        Signature,        // `signature` empty: the client asks for ours; else the text is theirs
    };
    Kind kind = Kind::Nothing;
    ComPortSetting setting = ComPortSetting::Baud;
    std::uint32_t value = 0;   // a Change's baud, data size, Parity, StopSize or Flow; 1 or 0 for on or off
    std::string signature = {};

    bool operator==(const ComPortRequest &) const = default;
};

// One subnegotiation from a client: the bytes after the option byte, IAC IAC already one 0xFF.
ComPortRequest parseComPortRequest(std::string_view payload);

// The line the client asks for: `line` with the request's change made, or `line` itself.
ComPortLine withChange(ComPortLine line, const ComPortRequest &request);

// The reply, IAC SB to IAC SE, given the line after the server tried to make the change: it
// carries the value in force, which tells the client whether the change was made. Empty for a
// request that is owed none.
std::string comPortReply(const ComPortRequest &request, const ComPortLine &after);

// A setting's value as the server states it: the reply to a query or change of it, and what the
// other clients are told when the line changes.
std::string settingStatement(ComPortSetting setting, const ComPortLine &line);
// The statements of every setting that differs between the two lines.
std::string lineChanges(const ComPortLine &before, const ComPortLine &after);

// What one session keeps of the option: the masks a client set for notifications and whether it
// asked us to hold what we send it. Whether the option is in force is the telnet layer's to keep
// (the peer's WILL COM-PORT-OPTION accepted).
class ComPortSession {
public:
    // Parses a subnegotiation and keeps the part of it that concerns the session.
    ComPortRequest take(std::string_view payload);

    // NOTIFY-LINESTATE or NOTIFY-MODEMSTATE of a new state, with the bits the client's mask lets
    // through; empty when it lets none through.
    std::string lineStateNotice(std::uint8_t state) const;
    std::string modemStateNotice(std::uint8_t state) const;

    bool suspended() const { return m_suspended; }

private:
    std::uint8_t m_lineStateMask = 0;      // until the client says otherwise: no line-state notices,
    std::uint8_t m_modemStateMask = 255;   // and every modem-state one
    bool m_suspended = false;
};

} // namespace telnet

#pragma once
// One connection's telnet layer (RFC 854) without a socket: wire bytes in, data bytes and the
// answers owed to the peer out; data bytes in, wire bytes out.
//
// The layer answers the peer's option requests from a small table and keeps each option's state,
// so that a request for the state an option is already in goes unanswered (RFC 854 "General
// considerations", RFC 1143): two such layers, or a peer that answers every answer, cannot
// ping-pong. It starts a negotiation only when its owner asks (offer(), withdraw()).
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telnet {

// Command bytes (RFC 854) and the option numbers the table names (RFC 856, 857, 858, 1091).
enum Command : std::uint8_t {
    SE = 240, NOP = 241, DM = 242, BRK = 243, IP = 244, AO = 245, AYT = 246, EC = 247, EL = 248, GA = 249,
    SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255,
};
enum Option : std::uint8_t {
    Binary = 0, Echo = 1, SuppressGoAhead = 3, TerminalType = 24, WindowSize = 31, ComPortControl = 44,
};

inline constexpr std::string_view kTerminalType = "vt100";

// What the peer sent that is neither data nor negotiation: a break, or a subnegotiation of an
// option its owner handles (acceptPeerOption()). `at` is the size `data` had when it came, so
// that the data before it is dealt with first.
struct Event {
    enum class Kind : std::uint8_t { Break, Subnegotiation };
    Kind kind;
    std::size_t at;
    std::string payload;   // Subnegotiation: the option byte and what follows, IAC IAC undoubled
};

class Codec {
public:
    // Appends the data carried by `wire` to `data` and the answers owed to the peer to `reply`.
    // Keeps its state between calls: a command, a subnegotiation or a CR NUL pair may be cut
    // anywhere across two reads. The keyboard's commands become the control characters a
    // console expects (Interrupt Process ^C, Abort Output ^O, Erase Character DEL, Erase Line
    // ^U); Are You There is answered in `reply`. Breaks and owned subnegotiations go to
    // `events`, or nowhere when it is null.
    void decode(std::string_view wire, std::string &data, std::string &reply, std::vector<Event> *events = nullptr);

    // Appends the wire form of one written block to `wire`: 0xFF doubled, and a CR that is not
    // followed by LF within the block sent as CR NUL unless we send in binary (RFC 854, 856).
    void encode(std::string_view data, std::string &wire) const { encodeBlock(data, sendsBinary(), wire); }

    // The same for a connection that does (`binary`) or does not send in binary, so that one
    // block can be put in wire form once for many connections in the same state.
    static void encodeBlock(std::string_view data, bool binary, std::string &wire);
    // False when the block's wire form is the block itself (no 0xFF, and no CR unless binary).
    static bool needsEncoding(std::string_view data, bool binary);

    // RFC 856 binary transmission is one-way: the peer's WILL governs what we receive, its DO
    // what we send.
    bool receivesBinary() const { return m_peerEnabled[Binary]; }
    bool sendsBinary() const { return m_localEnabled[Binary]; }
    bool peerEnabled(std::uint8_t option) const { return m_peerEnabled[option]; }
    bool localEnabled(std::uint8_t option) const { return m_localEnabled[option]; }

    // Offers to perform `option` (WILL), whatever the answer table says: the peer's DO enables
    // it, its DONT declines, and neither is answered. Stops performing it (WONT), the peer's DONT
    // then going unanswered. Each appends its request to `reply`, if any is needed; while an
    // earlier request of the option awaits its answer, the new one is sent once that comes.
    void offer(std::uint8_t option, std::string &reply);
    void withdraw(std::uint8_t option, std::string &reply);

    // Lets the peer perform `option` beyond the answer table (its WILL answered DO); its
    // subnegotiations then come out as events.
    void acceptPeerOption(std::uint8_t option);
    // Agrees to tell the peer this window size (RFC 1073) when it asks with DO NAWS.
    void setWindowSize(std::uint16_t columns, std::uint16_t rows);

    // Longest subnegotiation kept; a longer one is dropped whole and the stream goes on.
    static constexpr std::size_t kMaxSubnegotiation = 64;

private:
    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac };

    struct Output {
        std::string &data;
        std::string &reply;
        std::vector<Event> *events;
    };

    const char *copyData(const char *from, const char *end, std::string &data);
    void command(std::uint8_t byte, Output &out);
    void negotiate(std::uint8_t verb, std::uint8_t option, std::string &reply);
    bool peerMayEnable(std::uint8_t option) const;
    bool weMayEnable(std::uint8_t option) const;
    void subnegotiation(std::uint8_t byte);
    void endSubnegotiation(Output &out);
    void appendWindowSize(std::string &reply) const;

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    bool m_afterCr = false;          // the last data byte on the wire was CR
    std::bitset<256> m_peerEnabled;  // options the peer performs (its WILL accepted)
    std::bitset<256> m_localEnabled; // options we perform (its DO accepted)
    // Our side of each option after RFC 1143: one request at a time is in flight, and what the
    // owner asks for meanwhile waits for its answer, so that two layers cannot ping-pong.
    std::bitset<256> m_localOffered;   // our WILL not yet answered
    std::bitset<256> m_localWithdrawn; // our WONT not yet answered
    std::bitset<256> m_localQueued;    // the owner changed its mind meanwhile: ask the opposite next
    std::bitset<256> m_peerAccepted; // options beyond the table the peer may perform
    std::uint16_t m_columns = 0;     // the window size told with NAWS; 0: not told
    std::uint16_t m_rows = 0;
    std::array<std::uint8_t, kMaxSubnegotiation> m_sub{};
    std::size_t m_subLength = 0;
    bool m_subOverflow = false;
};

} // namespace telnet

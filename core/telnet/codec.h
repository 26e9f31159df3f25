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

namespace telnet {

// Command bytes (RFC 854) and the option numbers the table names (RFC 856, 857, 858, 1091).
enum Command : std::uint8_t {
    SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255,
};
enum Option : std::uint8_t {
    Binary = 0, Echo = 1, SuppressGoAhead = 3, TerminalType = 24,
};

inline constexpr std::string_view kTerminalType = "vt100";

class Codec {
public:
    // Appends the data carried by `wire` to `data` and the answers owed to the peer to `reply`.
    // Keeps its state between calls: a command, a subnegotiation or a CR NUL pair may be cut
    // anywhere across two reads.
    void decode(std::string_view wire, std::string &data, std::string &reply);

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
    // then going unanswered. Each appends its request to `reply`, if any is needed.
    void offer(std::uint8_t option, std::string &reply);
    void withdraw(std::uint8_t option, std::string &reply);

    // Longest subnegotiation kept; a longer one is dropped whole and the stream goes on.
    static constexpr std::size_t kMaxSubnegotiation = 64;

private:
    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac };

    const char *copyData(const char *from, const char *end, std::string &data);
    void command(std::uint8_t byte);
    void negotiate(std::uint8_t verb, std::uint8_t option, std::string &reply);
    void subnegotiation(std::uint8_t byte);
    void endSubnegotiation(std::string &reply);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    bool m_afterCr = false;          // the last data byte on the wire was CR
    std::bitset<256> m_peerEnabled;  // options the peer performs (its WILL accepted)
    std::bitset<256> m_localEnabled; // options we perform (its DO accepted)
    std::bitset<256> m_localOffered; // options we offered to perform, not yet answered
    std::array<std::uint8_t, kMaxSubnegotiation> m_sub{};
    std::size_t m_subLength = 0;
    bool m_subOverflow = false;
};

} // namespace telnet

#pragma once
// A telnet reader for checking what a server sends, written from RFC 854 and RFC 856 alone and
// sharing nothing with the program's own codec, so that a fault in the codec cannot hide itself
// by being made twice. It reads the server's side only: it never answers, and it takes the
// server's WILL BINARY as the start of binary data (a client asks for it with IAC DO BINARY).
//
// RFC 854: IAC IAC is one 0xFF data byte; IAC WILL, WONT, DO or DONT takes one option byte
// more; IAC SB ... IAC SE is a subnegotiation, skipped whole (IAC IAC inside it is part of it);
// any other IAC command is two bytes. Outside binary mode a carriage return travels as CR LF
// (end of line, both bytes are data) or CR NUL (a bare CR, the NUL is not data); CR followed by
// anything else breaks the rule and is counted. RFC 856: in binary mode every byte but IAC is
// data as it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TelnetReader {
public:
    static constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                                  kSe = 240, kBinary = 0;

    // Appends the data carried by `wire` to `data`. Commands and CR NUL pairs may be cut
    // anywhere between two calls.
    void read(std::string_view wire, std::string &data)
    {
        for (const char c : wire) {
            const auto byte = std::uint8_t(c);
            switch (m_state) {
            case State::Data:
                if (byte == kIac)
                    m_state = State::Command;
                else if (byte == '\r' && !m_binary) {
                    data.push_back(c);
                    m_state = State::AfterCr;
                } else
                    data.push_back(c);
                break;
            case State::AfterCr:
                if (byte == '\n') {
                    data.push_back(c);
                    m_state = State::Data;
                } else if (byte == 0) {
                    m_state = State::Data;   // CR NUL: the CR alone
                } else {
                    ++m_ruleBreaks;
                    m_state = State::Data;
                    read(std::string_view(&c, 1), data);
                }
                break;
            case State::Command:
                if (byte == kIac) {
                    data.push_back(c);
                    m_state = State::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    m_verb = byte;
                    m_state = State::Option;
                } else if (byte == kSb) {
                    m_state = State::Sub;
                } else {
                    m_state = State::Data;   // NOP, GA, IP ... : two bytes, no data
                }
                break;
            case State::Option:
                if (byte == kBinary && (m_verb == kWill || m_verb == kWont))
                    m_binary = m_verb == kWill;
                ++m_negotiations;
                m_state = State::Data;
                break;
            case State::Sub:
                if (byte == kIac)
                    m_state = State::SubIac;
                break;
            case State::SubIac:
                m_state = byte == kSe ? State::Data : State::Sub;
                break;
            }
        }
    }

    // The server has said it sends binary (RFC 856) and not taken it back.
    bool binary() const { return m_binary; }
    // Carriage returns outside binary mode followed by neither LF nor NUL.
    std::size_t ruleBreaks() const { return m_ruleBreaks; }
    // Option commands seen (WILL, WONT, DO, DONT), whatever their option.
    std::size_t negotiations() const { return m_negotiations; }

private:
    enum class State { Data, AfterCr, Command, Option, Sub, SubIac };

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    bool m_binary = false;
    std::size_t m_ruleBreaks = 0;
    std::size_t m_negotiations = 0;
};

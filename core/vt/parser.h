#pragma once
// A 7-bit parser after the DEC parser state diagram (ground, escape, control sequence,
// control string states). It only classifies bytes; the emulator gives them meaning.
// Bytes 0x7F to 0xFF in text are printable characters here, never C1 controls.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

using ByteView = std::span<const std::uint8_t>;

// The numeric parameters of one control sequence. A missing or zero parameter reads as
// its default, as the VT100 treats them.
class Params {
public:
    static constexpr int kMax = 16;
    static constexpr std::uint16_t kLargest = 9999;   // larger values are clamped to this

    int count() const { return m_count; }
    int at(int index, int fallback) const
    {
        const int value = index < m_count ? m_values[index] : 0;
        return value == 0 ? fallback : value;
    }
    int raw(int index) const { return index < m_count ? m_values[index] : 0; }

private:
    friend class Parser;
    std::array<std::uint16_t, kMax> m_values{};
    int m_count = 0;
};

class ParserActions {
public:
    virtual void print(ByteView text) = 0;           // a run of printable bytes
    virtual void execute(std::uint8_t control) = 0;  // a C0 control
    // `intermediates` holds the bytes 0x20-0x2F between ESC and the final byte.
    virtual void escDispatch(std::string_view intermediates, std::uint8_t final) = 0;
    // `intermediates` holds the private marker (0x3C-0x3F) if any, then bytes 0x20-0x2F.
    virtual void csiDispatch(const Params& params, std::string_view intermediates,
                             std::uint8_t final) = 0;
    // VT52 direct cursor address ESC Y: row and column as sent, minus 0x20 (0-based).
    virtual void vt52CursorAddress(int row, int column) = 0;

protected:
    ~ParserActions() = default;
};

class Parser {
public:
    // Feeds bytes through the state machine. The actions may switch VT52 mode on and off;
    // the change applies from the next byte.
    void feed(ByteView bytes, ParserActions& out);
    void reset();

    void setVt52(bool on) { m_vt52 = on; }
    bool vt52() const { return m_vt52; }
    // Inside a DCS, OSC, SOS, PM or APC string: bytes are content, not characters or controls.
    bool inControlString() const;
    // The bytes of a sequence begun and not yet finished, from its ESC on, without the controls
    // executed inside it: fed to another parser, they leave it where this one is. A control
    // string keeps only its first bytes (its content changes nothing on the screen).
    std::string_view unfinished() const { return {m_unfinished.data(), m_unfinishedLength}; }

private:
    enum class State : std::uint8_t {
        Ground, Escape, EscapeIntermediate,
        CsiEntry, CsiParam, CsiIntermediate, CsiIgnore,
        DcsHeader, DcsString, OscString, SosPmApcString,
        Vt52Row, Vt52Column,
    };

    void ground(std::uint8_t control, ParserActions& out);
    void escape(std::uint8_t b, ParserActions& out);
    void escapeIntermediate(std::uint8_t b, ParserActions& out);
    void csiEntry(std::uint8_t b, ParserActions& out);
    void csiParam(std::uint8_t b, ParserActions& out);
    void csiIntermediate(std::uint8_t b, ParserActions& out);
    void csiIgnore(std::uint8_t b, ParserActions& out);
    void dcsHeader(std::uint8_t b);
    void oscString(std::uint8_t b);
    void vt52Row(std::uint8_t b, ParserActions& out);
    void vt52Column(std::uint8_t b, ParserActions& out);

    void clear();
    void keepUnfinished(std::uint8_t b);
    void collect(std::uint8_t b);
    void paramDigit(std::uint8_t b);
    void paramSeparator();
    void dispatchEscape(std::uint8_t final, ParserActions& out);
    void dispatchCsi(std::uint8_t final, ParserActions& out);
    std::string_view intermediates() const { return {m_intermediates.data(), m_intermediateCount}; }

    static constexpr std::size_t kMaxIntermediates = 2;
    static constexpr std::size_t kMaxUnfinished = 128;   // longer than any sequence a host sends

    State m_state = State::Ground;
    bool m_vt52 = false;
    bool m_overflow = false;      // too many parameters or intermediates: dispatch nothing
    bool m_paramStarted = false;  // a digit or separator was seen for the current parameter
    Params m_params;
    std::array<char, kMaxIntermediates> m_intermediates{};
    std::size_t m_intermediateCount = 0;
    int m_vt52Row = 0;
    std::array<char, kMaxUnfinished> m_unfinished{};
    std::size_t m_unfinishedLength = 0;
};

} // namespace vt

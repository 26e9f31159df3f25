#pragma once
// Bytes from a device or host turned into characters, as they arrive: a character whose bytes
// come in different reads, or with control bytes and escape sequences acted on between them,
// is decoded whole. Bytes that do not form a character of the encoding (an invalid or cut-off
// sequence) come out one by one as raw bytes, so nothing is hidden and nothing is swallowed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace text {

enum class Encoding {
    RawBytes,   // every byte is a character of its own
    Utf8,
    Gbk,        // code page 936, a superset of GB2312
};

// Code page 936 as a lookup table, filled by whoever knows the mapping (the component layer
// asks the system's converter once). Zero stands for "no character".
struct DoubleByteTable {
    static constexpr std::uint8_t kFirstLead = 0x81, kLastLead = 0xFE;
    static constexpr std::uint8_t kFirstTrail = 0x40, kLastTrail = 0xFE;
    static constexpr int kTrails = kLastTrail - kFirstTrail + 1;

    std::vector<char32_t> pairs = std::vector<char32_t>(std::size_t(kLastLead - kFirstLead + 1) * kTrails, 0);
    char32_t single80 = 0;   // the one byte above 0x7F that stands alone (the euro sign in code page 936)

    static constexpr bool isLead(std::uint8_t b) { return b >= kFirstLead && b <= kLastLead; }
    static constexpr bool isTrail(std::uint8_t b) { return b >= kFirstTrail && b <= kLastTrail && b != 0x7F; }
    char32_t &at(std::uint8_t lead, std::uint8_t trail)
    {
        return pairs[std::size_t(lead - kFirstLead) * kTrails + (trail - kFirstTrail)];
    }
    char32_t at(std::uint8_t lead, std::uint8_t trail) const
    {
        return pairs[std::size_t(lead - kFirstLead) * kTrails + (trail - kFirstTrail)];
    }
};

struct Decoded {
    char32_t code;   // the character, or the byte itself when raw
    bool raw;        // a byte that is not (part of) a character of the encoding
};

class StreamDecoder {
public:
    // gbk is needed for Encoding::Gbk only.
    explicit StreamDecoder(Encoding encoding = Encoding::RawBytes,
                           std::shared_ptr<const DoubleByteTable> gbk = nullptr);

    Encoding encoding() const { return m_encoding; }

    // Takes one byte; appends what it completes to `out`: nothing while a character is
    // incomplete, one character, or the raw bytes of a sequence the byte proved invalid
    // (followed by what the byte itself then gives).
    void put(std::uint8_t byte, std::vector<Decoded> &out);
    // What put() gives for each byte in turn, for a run of bytes at once: decodes bytes while
    // `room` leaves space for what one more byte can give (kMostPerByte), writes the
    // characters to `out` and returns how many bytes it took; `produced` tells how many
    // characters it wrote. With `asciiBreaks` it stops before a byte below 0x80 that begins a
    // character (unless that is the first byte), so that the caller can take ASCII runs its own way.
    static constexpr std::size_t kMostPerByte = 4;
    std::size_t decode(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room, std::size_t &produced,
                       bool asciiBreaks = false);
    // How many bytes from the start of `bytes` come out each as one character that is the byte
    // itself (ASCII, or a raw byte), with what follows them decoded as from a fresh start: a
    // caller may show them as bytes and decode only the rest. None while a character is pending.
    // It may stop early where a character might begin, never late.
    std::size_t singleBytePrefix(std::span<const std::uint8_t> bytes) const;
    // Gives up a character begun but not finished: its bytes come out raw.
    void flush(std::vector<Decoded> &out);
    bool midCharacter() const { return m_pendingCount != 0; }

private:
    // One byte in, what it completes written to `out` (kMostPerByte at most); returns how many.
    std::size_t stepUtf8(std::uint8_t byte, Decoded *out);
    std::size_t stepGbk(std::uint8_t byte, Decoded *out);
    std::size_t startUtf8(std::uint8_t byte, Decoded *out);
    std::size_t giveUp(Decoded *out);
    std::size_t decodeUtf8(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room, std::size_t &produced,
                           bool asciiBreaks);
    std::size_t decodeGbk(std::span<const std::uint8_t> bytes, Decoded *out, std::size_t room, std::size_t &produced,
                          bool asciiBreaks);

    Encoding m_encoding;
    std::shared_ptr<const DoubleByteTable> m_gbk;
    std::array<std::uint8_t, 4> m_pending{};
    int m_pendingCount = 0;
    int m_needed = 0;          // UTF-8: bytes the character has in all
    char32_t m_code = 0;       // UTF-8: the bits gathered so far
    std::uint8_t m_low = 0x80, m_high = 0xBF;   // UTF-8: where the next byte must lie
};

} // namespace text

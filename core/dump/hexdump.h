#pragma once
// The hex dump of received bytes, sixteen bytes a line:
//   "%02X " for each byte as it arrives (48 characters), and with the sixteenth byte ten blanks,
//   the character column (the byte itself from 0x21 to 0x7F, else ".") and CR LF.
// A line that is not complete shows only its pairs; the dumper keeps it for the next block.
#include <cstdint>
#include <span>
#include <string>

namespace dump {

class HexDumper {
public:
    static constexpr int kBytesPerLine = 16;

    HexDumper() { m_ascii.reserve(kBytesPerLine); }

    // The text that `bytes` add to the dump.
    std::string feed(std::span<const std::uint8_t> bytes);
    // Starts a fresh line: the pending character column is dropped.
    void reset();

    // Bytes already on the current line, 0 to 15, and their character column so far.
    int column() const { return m_column; }
    const std::string &ascii() const { return m_ascii; }

private:
    int m_column = 0;
    std::string m_ascii;
};

} // namespace dump

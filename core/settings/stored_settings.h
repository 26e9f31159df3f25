#pragma once
// Every value the program stores, in one table: its key, its kind, its default and, for a
// number, the range it must fall in. Loading and saving, the settings dialog's checks, the
// headless server's options and the sharing engine's defaults all take them from here, so a
// key is spelled and a default written once.
//
// Every value is stored as text: numbers, flags ("1", "0") and list indexes as decimal text,
// colours as the decimal number of 0x00BBGGRR.
#include "core/share/session_table.h"

#include <cstdint>
#include <string_view>

namespace stored {

struct Number {
    std::string_view key;
    std::int32_t fallback;
    std::int32_t low;
    std::int32_t high;
};
// Stored as "1" or "0"; "true", "yes", "on" and "false", "no", "off" are read too.
struct Flag {
    std::string_view key;
    bool fallback;
    bool restrictive = false;   // on, it restricts clients: a value that cannot be read counts as on
};
struct Text {
    std::string_view key;
    std::string_view fallback;
};
// The index of an entry in a list of `entries`; the first entry by default.
struct ListIndex {
    std::string_view key;
    int entries;
};
struct Colour {
    std::string_view key;
    std::uint32_t fallback;   // 0x00BBGGRR
};

inline constexpr std::int32_t kHighestPort = 65535;

// Server limits and options, set in the settings dialog.
inline constexpr Number kMaxSockNum{"MaxSockNum", 20, 1, std::int32_t(share::SessionTable<void *>::kSlots)};
inline constexpr Number kStartClientPort{"StartClientPort", 7000, 1, kHighestPort};
inline constexpr Flag kOnlyReceive{"OnlyReceive", false, true};
inline constexpr Flag kAutoSave{"AutoSave", false};
inline constexpr Flag kRndFlag{"RndFlag", true};
inline constexpr Flag kCaptureLineTimeStamps{"CaptureLineTimeStamps", false};
inline constexpr Flag kCursorGuard{"CursorGuard", true};
// Who may join: the local address every listening port binds to (empty: every address), and
// the addresses and networks clients may come from (empty: any), as typed.
inline constexpr Text kListenAddress{"ListenAddress", ""};
inline constexpr Text kAllowList{"AllowList", ""};
// The file of the passwords sessions log in with (empty: none, every client is let in).
inline constexpr Text kPasswordFile{"PasswordFile", ""};
// Ports where a connection is a session at once, with the telnet layer (direct) or with none
// (raw); empty: not opened. Whether a raw client only watches.
inline constexpr Text kDirectPort{"DirectPort", ""};
inline constexpr Text kRawPort{"RawPort", ""};
inline constexpr Flag kRawWatchers{"RawWatchers", false, true};
// The port that serves the console to browsers (a page and its WebSocket); empty: not opened.
inline constexpr Text kWebPort{"WebPort", ""};
// A client that joins first gets the console's current screen.
inline constexpr Flag kReplayScreen{"ReplayScreen", false};
// What the terminal answers to ENQ; empty: nothing.
inline constexpr Text kAnswerback{"Answerback", ""};
// "GBK", "UTF-8" or "RawBytes"; absent: the locale's default.
inline constexpr Text kTerminalEncoding{"TerminalEncoding", ""};

// Serial framing: the selected entries of the dialog's four lists.
inline constexpr ListIndex kComDataBit{"ComDataBit", 4};    // "8", "7", "6", "5"
inline constexpr ListIndex kComStopBit{"ComStopBit", 2};    // "1", "2"
inline constexpr ListIndex kComParitBit{"ComParitBit", 5};  // none, odd, even, mark, space
inline constexpr ListIndex kComFlowBit{"ComFlowBit", 3};    // none, hardware, software

// The main window's connection fields, as typed.
inline constexpr ListIndex kComNum{"ComNum", 16};           // COM1 to COM16
inline constexpr Text kComDevice{"ComDevice", ""};          // a device chosen by its path instead of a COMn
inline constexpr Text kComBaud{"ComBaud", "9600"};
inline constexpr Text kSerPort{"SerPort", "6669"};          // serial server mode's share port
inline constexpr Text kCliPort{"CliPort", "6669"};          // client mode's server port
inline constexpr Text kSerAddr{"SerAddr", "127.0.0.1"};     // client mode's server address
inline constexpr Text kTelnetSerPort{"TelnetSerPort", "6669"};   // telnet server mode's share port
inline constexpr Text kTelnetSerAddr{"TelnetSerAddr", "127.0.0.1"};
inline constexpr Text kTelnetPortNum{"TelnetPortNum", "23"};

// The terminal's look.
inline constexpr Colour kBackColor{"BackColor", 0x800000};  // navy
inline constexpr Colour kForeColor{"ForeColor", 0xC0C0C0};  // silver
inline constexpr Text kFontName{"FontName", "Courier"};
inline constexpr Number kFontSize{"FontSize", 12, 1, 1000}; // points

} // namespace stored

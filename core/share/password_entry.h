#pragma once
// A password as a client types it at the prompt, with the server echoing nothing: a line ended
// by CR or LF (CR LF counts once), where backspace or delete takes back the last character and
// Ctrl+U the whole line. The bytes come from the session's telnet layer, commands removed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace share {

class PasswordEntry {
public:
    // Longest line kept. A longer one is cut one byte past this, so it matches no password
    // (no password may be longer) and still counts as a try.
    static constexpr std::size_t kMaxLength = 256;

    struct Taken {
        std::optional<std::string> line;   // the line, once it has ended
        std::size_t used = 0;              // bytes of `typed` taken, up to the line's end
    };
    // Takes typed bytes up to the end of the first line; what follows it is the caller's.
    Taken take(std::string_view typed);

private:
    std::string m_line;
};

} // namespace share

#pragma once
// What one client sent for the shared source and the source has not taken yet: its bytes in the
// order they came, with the commands it gave among them (a break, a change of the serial line)
// kept in their place, so that a command never overtakes the bytes sent before it.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace share {

class InputQueue {
public:
    struct Command {
        enum class Kind { Break, LineControl };
        Kind kind;
        std::string payload;   // LineControl: the subnegotiation, its option byte first
    };

    void addBytes(std::string_view bytes);
    void addCommand(Command command);
    bool empty() const { return m_entries.empty(); }
    std::size_t bytes() const { return m_bytes; }
    // Up to `most` of the bytes at the front, taken out; nothing when a command is at the front.
    std::string takeBytes(std::size_t most);
    // The command at the front, left there or taken out; none when bytes are at the front.
    const Command *nextCommand() const;
    std::optional<Command> takeCommand();
    void clear();

private:
    std::deque<std::variant<std::string, Command>> m_entries;
    std::size_t m_frontTaken = 0;   // of the bytes at the front, already taken
    std::size_t m_bytes = 0;
};

} // namespace share

#include "core/share/password_entry.h"

namespace share {
namespace {

constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;
constexpr char kEraseLine = 0x15;   // Ctrl+U

bool continuesCharacter(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

PasswordEntry::Taken PasswordEntry::take(std::string_view typed)
{
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char byte = typed[i];
        if (byte == '\r' || byte == '\n') {
            std::size_t used = i + 1;
            if (byte == '\r' && used < typed.size() && typed[used] == '\n')
                ++used;
            Taken taken{std::move(m_line), used};
            m_line.clear();
            return taken;
        }
        if (byte == kBackspace || byte == kDelete) {
            // One character, however many bytes it took in UTF-8.
            while (!m_line.empty() && continuesCharacter(m_line.back()))
                m_line.pop_back();
            if (!m_line.empty())
                m_line.pop_back();
        } else if (byte == kEraseLine) {
            m_line.clear();
        } else if (static_cast<unsigned char>(byte) >= 0x20 && m_line.size() <= kMaxLength) {
            m_line.push_back(byte);
        }
    }
    return {std::nullopt, typed.size()};
}

} // namespace share

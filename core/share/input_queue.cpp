#include "core/share/input_queue.h"

#include <algorithm>

namespace share {

void InputQueue::addBytes(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (m_entries.empty() || !std::holds_alternative<std::string>(m_entries.back()))
        m_entries.emplace_back(std::string());
    std::string &back = std::get<std::string>(m_entries.back());
    if (m_entries.size() == 1 && m_frontTaken > 0) {   // a client that never stops would grow it for ever
        back.erase(0, m_frontTaken);
        m_frontTaken = 0;
    }
    back.append(bytes);
    m_bytes += bytes.size();
}

void InputQueue::addCommand(Command command)
{
    m_entries.emplace_back(std::move(command));
}

std::string InputQueue::takeBytes(std::size_t most)
{
    if (m_entries.empty() || !std::holds_alternative<std::string>(m_entries.front()))
        return {};
    const std::string &front = std::get<std::string>(m_entries.front());
    const std::size_t size = std::min(most, front.size() - m_frontTaken);
    std::string taken = front.substr(m_frontTaken, size);
    m_frontTaken += size;
    m_bytes -= size;
    if (m_frontTaken == front.size()) {
        m_entries.pop_front();
        m_frontTaken = 0;
    }
    return taken;
}

const InputQueue::Command *InputQueue::nextCommand() const
{
    return m_entries.empty() ? nullptr : std::get_if<Command>(&m_entries.front());
}

std::optional<InputQueue::Command> InputQueue::takeCommand()
{
    if (m_entries.empty() || !std::holds_alternative<Command>(m_entries.front()))
        return std::nullopt;
    Command command = std::move(std::get<Command>(m_entries.front()));
    m_entries.pop_front();
    return command;
}

void InputQueue::clear()
{
    m_entries.clear();
    m_frontTaken = 0;
    m_bytes = 0;
}

} // namespace share

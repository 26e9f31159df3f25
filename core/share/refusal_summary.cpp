#include "core/share/refusal_summary.h"

namespace share {

bool RefusalSummary::refused(std::int64_t nowMs, std::string_view address)
{
    if (!m_open) {
        m_open = true;
        m_minuteStart = nowMs;
    }
    if (m_told < kToldOnTheirOwn) {
        ++m_told;
        return true;
    }
    ++m_counted;
    if (m_addresses.find(address) == m_addresses.end())
        m_addresses.emplace(address);
    return false;
}

std::optional<RefusalSummary::Counted> RefusalSummary::close(std::int64_t nowMs)
{
    if (!m_open || nowMs - m_minuteStart < kMinuteMs)
        return std::nullopt;
    const Counted counted{m_counted, int(m_addresses.size())};
    *this = RefusalSummary();
    if (counted.connections == 0)
        return std::nullopt;
    return counted;
}

} // namespace share

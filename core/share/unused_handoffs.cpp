#include "core/share/unused_handoffs.h"

#include <algorithm>

namespace share {

void UnusedHandoffs::missed(std::string_view address, std::int64_t nowMs)
{
    auto found = m_records.find(address);
    if (found == m_records.end()) {
        if (m_records.size() >= kMostAddresses)
            forgetOldest();
        found = m_records.emplace(std::string(address), Record{}).first;
    } else if (nowMs - found->second.lastMissMs >= kForgetMs) {
        found->second.misses = 0;
    }
    ++found->second.misses;
    found->second.lastMissMs = nowMs;
}

void UnusedHandoffs::used(std::string_view address)
{
    const auto found = m_records.find(address);
    if (found != m_records.end() && --found->second.misses <= 0)
        m_records.erase(found);
}

int UnusedHandoffs::misses(std::string_view address, std::int64_t nowMs) const
{
    const Record *record = live(address, nowMs);
    return record ? record->misses : 0;
}

bool UnusedHandoffs::mayHaveOne(std::string_view address, std::int64_t nowMs) const
{
    const Record *record = live(address, nowMs);
    return !record || nowMs - record->lastMissMs >= waitAfter(record->misses);
}

std::int64_t UnusedHandoffs::waitAfter(int misses)
{
    // Doubling past the longest wait gains nothing, and the shift must stay small.
    const int doublings = std::clamp(misses - 1, 0, 16);
    return std::min(kLongestWaitMs, kFirstWaitMs << doublings);
}

const UnusedHandoffs::Record *UnusedHandoffs::live(std::string_view address, std::int64_t nowMs) const
{
    const auto found = m_records.find(address);
    if (found == m_records.end() || nowMs - found->second.lastMissMs >= kForgetMs)
        return nullptr;
    return &found->second;
}

void UnusedHandoffs::forgetOldest()
{
    const auto oldest = std::min_element(m_records.begin(), m_records.end(), [](const auto &a, const auto &b) {
        return a.second.lastMissMs < b.second.lastMissMs;
    });
    m_records.erase(oldest);
}

} // namespace share

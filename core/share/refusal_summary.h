#pragma once
// Refusals under a flood: the first few in a minute are told one by one, the rest are counted
// and told in one line once that minute is over, so that clients reconnecting without end
// cannot fill the log.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace share {

class RefusalSummary {
public:
    static constexpr int kToldOnTheirOwn = 10;   // in each minute
    static constexpr std::int64_t kMinuteMs = 60'000;

    struct Counted {
        int connections;
        int addresses;
    };

    // A refusal of a connection from `address` at `nowMs`: whether to tell it on its own.
    bool refused(std::int64_t nowMs, std::string_view address);
    // Once the minute that began with a refusal is over: what was counted and not told (nothing
    // when all were told), and the next refusal begins a new minute. Nothing before then.
    std::optional<Counted> close(std::int64_t nowMs);

private:
    bool m_open = false;
    std::int64_t m_minuteStart = 0;
    int m_told = 0;
    int m_counted = 0;
    std::set<std::string, std::less<>> m_addresses;   // of the counted ones
};

} // namespace share

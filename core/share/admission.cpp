#include "core/share/admission.h"

#include <algorithm>

namespace share {

std::optional<std::uint16_t> lowestFreePort(std::int32_t first, std::int32_t count,
                                            std::span<const std::uint16_t> portsInUse)
{
    const std::int64_t last = std::int64_t{first} + std::int64_t{static_cast<std::uint32_t>(count)} - 1;
    const std::int64_t from = std::max<std::int64_t>(first, 1);
    const std::int64_t to = std::min<std::int64_t>(last, 65535);
    for (std::int64_t p = from; p <= to; ++p) {
        const auto port = static_cast<std::uint16_t>(p);
        if (std::find(portsInUse.begin(), portsInUse.end(), port) == portsInUse.end())
            return port;
    }
    return std::nullopt;
}

bool hasRoom(std::size_t sessions, std::int32_t maxSessions, std::size_t slots)
{
    return sessions < static_cast<std::uint32_t>(maxSessions) && sessions < slots;
}

std::int32_t randomFirstSessionPort(std::uint32_t random)
{
    constexpr std::int32_t kLowest = 10000;
    constexpr std::uint32_t kChoices = 9999;
    return kLowest + std::int32_t(random % kChoices);
}

std::string handoffMessage(std::uint16_t port)
{
    return std::to_string(port) + std::string(kHandoffMarker);
}

} // namespace share

#include "core/share/drain_rate.h"

#include <algorithm>

namespace share {

namespace {
// How long the past counts: each measure weighs by its length against this.
constexpr double kMemoryUs = 200'000;
}

void DrainRate::took(std::uint64_t bytes, std::int64_t elapsedUs)
{
    if (bytes == 0 || elapsedUs <= 0)
        return;
    const double rate = double(bytes) * 1e6 / double(elapsedUs);
    if (m_bytesPerSecond == 0) {
        m_bytesPerSecond = rate;
        return;
    }
    const double weight = std::min(1.0, double(elapsedUs) / kMemoryUs);
    m_bytesPerSecond += (rate - m_bytesPerSecond) * weight;
}

} // namespace share

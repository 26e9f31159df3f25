#pragma once
// How fast a client takes output while it has more waiting. Only the times it had a remainder
// count, so a client that is idle because the console is quiet is not taken for a slow one.
// The figure follows a change within a few tenths of a second.
#include <cstdint>

namespace share {

class DrainRate {
public:
    // The client took `bytes` in the `elapsedUs` since a send left it a remainder.
    void took(std::uint64_t bytes, std::int64_t elapsedUs);
    // Bytes per second; 0 until the first measure.
    double bytesPerSecond() const { return m_bytesPerSecond; }

private:
    double m_bytesPerSecond = 0;
};

} // namespace share

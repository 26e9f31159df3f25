/*
 * Reads the steady clock, so setting the system time cannot disturb measured waits.
 */
#include "components/TickSource.h"

#include <chrono>

TickSource systemTickSource()
{
    return [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<quint32>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    };
}

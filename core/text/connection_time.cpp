#include "core/text/connection_time.h"

#include <cstdio>

namespace text {

std::string connectionTime(std::uint32_t elapsedMs)
{
    const std::uint32_t s = elapsedMs / 1000;
    char shown[16];
    std::snprintf(shown, sizeof shown, "%02u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60));
    return shown;
}

} // namespace text

#include "core/text/capture_name.h"

#include <algorithm>
#include <cstdio>

namespace text {

std::string captureFileName(const CaptureMoment &m)
{
    char name[64];
    const int length = std::snprintf(name, sizeof name, "Record(%04d-%02d-%02d %02d_%02d_%02d).txt", m.year,
                                     m.month, m.day, m.hour, m.minute, m.second);
    if (length < 0)
        return {};
    return std::string(name, std::min(std::size_t(length), sizeof name - 1));
}

} // namespace text

#include "core/text/port_number.h"

#include <algorithm>

namespace text {

std::optional<std::uint16_t> parsePortNumber(std::string_view text, PortZero zero)
{
    // Five digits at most after leading zeros: no sum below can overflow.
    const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (text.empty() || digits.size() > 5
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits)
        value = value * 10 + std::uint32_t(c - '0');
    if (value > 65535 || (value == 0 && zero == PortZero::Refused))
        return std::nullopt;
    return std::uint16_t(value);
}

} // namespace text

#pragma once
// A TCP port number as a person types it: the one rule for every port field and option.
#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

enum class PortZero { Refused, LetSystemChoose };

// Decimal digits only, 1 to 65535; 0 too where the system may choose a free port. Blanks
// around the digits are the caller's to remove.
std::optional<std::uint16_t> parsePortNumber(std::string_view text, PortZero zero);

} // namespace text

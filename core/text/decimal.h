#pragma once
// Strict decimal text: what stored settings and typed numbers must be.
#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// An optional minus sign followed by decimal digits, nothing else (no blanks, no plus sign,
// no hex prefix), within the range of a signed 32-bit number.
std::optional<std::int32_t> parseDecimal(std::string_view text);

} // namespace text

#pragma once
// How long a connection has lasted, as the status bar shows it.
#include <cstdint>
#include <string>

namespace text {

// Whole seconds as "HH:MM:SS". Hours are not reduced modulo 24: from 100 hours on they take
// three digits (and four past 1000).
std::string connectionTime(std::uint32_t elapsedMs);

} // namespace text

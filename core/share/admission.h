#pragma once
// The rules of admitting a client to the shared device: whether there is room, which session
// port it gets, and the hand-off message that tells it so.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace share {

// The marker that ends the hand-off message.
inline constexpr std::string_view kHandoffMarker = "Quorvent";

// The lowest port of the range first .. first+count-1 (count taken as unsigned) that no running
// session uses. Numbers outside 1..65535 are never handed out; none when nothing usable is free.
std::optional<std::uint16_t> lowestFreePort(std::int32_t first, std::int32_t count,
                                            std::span<const std::uint16_t> portsInUse);

// There is room for one more session: fewer than maxSessions (taken as unsigned) and fewer
// than the table's slots.
bool hasRoom(std::size_t sessions, std::int32_t maxSessions, std::size_t slots);

// A randomly drawn first session port: 10000 and up, below 20000. `random` is any number
// from a random source.
std::int32_t randomFirstSessionPort(std::uint32_t random);

// The session port in decimal digits followed by the marker, nothing else.
std::string handoffMessage(std::uint16_t port);

} // namespace share

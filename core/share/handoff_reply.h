#pragma once
// A client's side of the hand-off: the share port answers with the session port's number and
// then the marker kHandoffMarker, in any letter case. The connection watches for the marker
// itself and reports, read by read, the bytes that came before it; this keeps that text, tells
// an answer that cannot be a hand-off, and reads the session port from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace share {

class HandoffReply {
public:
    // Only the text right before the marker can be the session port, so a share connection that
    // chatters without ever sending the marker cannot make the collected text grow without end.
    static constexpr std::size_t kTextLimit = 64;

    // Takes bytes that arrived before the marker was complete. False, keeping none of them, when
    // they hold a byte no hand-off has: a hand-off carries the session port's digits, blanks and
    // line ends, and the marker's own letters, while a telnet host's greeting or login prompt has
    // other bytes at once.
    bool take(std::string_view bytes);
    void clear() { m_text.clear(); }

    // The marker is complete, `lastBytes` of it in the read that completed it: from now on the
    // text is what came before the marker. (A marker cut across reads has its first bytes taken
    // as text with the reads before.)
    void markerArrived(std::size_t lastBytes);

    // What has been taken, its last kTextLimit bytes at most (and, before the marker has arrived,
    // as many more as the marker's first letters may be among them); once the marker has arrived,
    // the session port as text.
    const std::string &text() const { return m_text; }
    // The session port the text names, as the connection reads a port: decimal digits, with
    // blanks and line ends around them; none when it names none.
    std::optional<std::uint16_t> port() const;

private:
    void keepLast(std::size_t size);

    std::string m_text;
};

// The session port a whole answer names: the text before its first marker (any letter case),
// read as port() reads it. None without a marker.
std::optional<std::uint16_t> sessionPortOf(std::string_view answer);

} // namespace share

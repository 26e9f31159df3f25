#include "core/share/handoff_reply.h"

#include "core/share/admission.h"
#include "core/text/port_number.h"

#include <algorithm>

namespace share {
namespace {

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isMarkerLetter(char c)
{
    const char l = lowered(c);
    return std::any_of(kHandoffMarker.begin(), kHandoffMarker.end(), [l](char m) { return lowered(m) == l; });
}

bool mayBeHandoff(char c)
{
    return (c >= '0' && c <= '9') || c == ' ' || c == '\r' || c == '\n' || c == '\t' || isMarkerLetter(c);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::optional<std::uint16_t> portIn(std::string_view text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    if (first >= last)
        return std::nullopt;
    return text::parsePortNumber(std::string_view(&*first, std::size_t(last - first)), text::PortZero::Refused);
}

} // namespace

bool HandoffReply::take(std::string_view bytes)
{
    if (!std::all_of(bytes.begin(), bytes.end(), mayBeHandoff))
        return false;
    m_text.append(bytes);
    keepLast(kTextLimit + kHandoffMarker.size() - 1);
    return true;
}

void HandoffReply::markerArrived(std::size_t lastBytes)
{
    const std::size_t taken = kHandoffMarker.size() - std::min(lastBytes, kHandoffMarker.size());
    if (taken > m_text.size())
        return;
    const std::string_view end = std::string_view(m_text).substr(m_text.size() - taken);
    if (std::equal(end.begin(), end.end(), kHandoffMarker.begin(), [](char a, char b) { return lowered(a) == lowered(b); }))
        m_text.resize(m_text.size() - taken);
    keepLast(kTextLimit);
}

void HandoffReply::keepLast(std::size_t size)
{
    if (m_text.size() > size)
        m_text.erase(0, m_text.size() - size);
}

std::optional<std::uint16_t> HandoffReply::port() const
{
    return portIn(m_text);
}

std::optional<std::uint16_t> sessionPortOf(std::string_view answer)
{
    std::string folded(answer);
    std::transform(folded.begin(), folded.end(), folded.begin(), lowered);
    std::string marker(kHandoffMarker);
    std::transform(marker.begin(), marker.end(), marker.begin(), lowered);
    const std::size_t at = folded.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    return portIn(answer.substr(0, at));
}

} // namespace share

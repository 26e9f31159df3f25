#include "core/text/capture_name.h"

namespace text {
namespace {

bool forbiddenInFileName(char c)
{
    return std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
}

// Letters and digits of any script (bytes of multi-byte UTF-8 characters included) and blanks.
bool keptInTime(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string captureFileName(std::string_view date, std::string_view time)
{
    std::string name = "Record(";
    for (const char c : date)
        name += forbiddenInFileName(c) ? '-' : c;
    name += ' ';
    for (const char c : time)
        name += keptInTime(c) ? c : '_';
    name += ").txt";
    return name;
}

} // namespace text

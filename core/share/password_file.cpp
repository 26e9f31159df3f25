#include "core/share/password_file.h"

#include "core/share/password_entry.h"

#include <algorithm>

namespace share {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Why a line's password cannot be used, or nothing.
const char *passwordProblem(std::string_view password)
{
    if (password.empty())
        return "has no password after the role";
    if (password.size() > PasswordEntry::kMaxLength)
        return "has a password longer than 256 bytes";
    for (const char c : password)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "has a control character in its password";
    return nullptr;
}

} // namespace

PasswordFile parsePasswordFile(std::string_view text)
{
    PasswordFile file;
    const auto fail = [&file](std::size_t line, std::string problem) {
        file = PasswordFile{};
        file.problem = std::move(problem);
        file.problemLine = line;
        return file;
    };
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t roleEnd = std::min(line.find(' '), line.find('\t'));
        const std::string_view role = line.substr(0, roleEnd);
        const std::string_view password = roleEnd == std::string_view::npos ? std::string_view()
                                                                             : trimmed(line.substr(roleEnd));
        std::string *slot = role == "writer" ? &file.writer : role == "watcher" ? &file.watcher : nullptr;
        if (!slot)
            return fail(number, "names no role: a line is \"writer PASSWORD\" or \"watcher PASSWORD\"");
        if (const char *problem = passwordProblem(password))
            return fail(number, problem);
        if (!slot->empty())
            return fail(number, "gives the " + std::string(role) + " password a second time");
        *slot = password;
    }
    if (file.writer.empty() && file.watcher.empty())
        return fail(0, "has no \"writer PASSWORD\" or \"watcher PASSWORD\" line");
    if (file.writer == file.watcher)
        return fail(0, "gives the writer and the watcher the same password");
    return file;
}

} // namespace share

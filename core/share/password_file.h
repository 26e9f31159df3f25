#pragma once
// The text of a password file: a line "writer PASSWORD" and/or a line "watcher PASSWORD". The
// password is the rest of the line after the role and the blanks that follow it, trailing
// blanks removed. Empty lines and lines starting with '#' say nothing.
#include <cstddef>
#include <string>
#include <string_view>

namespace share {

struct PasswordFile {
    std::string writer;    // empty: no writer password
    std::string watcher;   // empty: no watcher password
    // Why the text cannot be used, empty when it can; `problemLine` counts from 1, 0 for the
    // text as a whole.
    std::string problem;
    std::size_t problemLine = 0;
};

PasswordFile parsePasswordFile(std::string_view text);

} // namespace share

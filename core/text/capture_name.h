#pragma once
// The name of an automatic capture file: "Record(" date " " time ").txt".
#include <string>
#include <string_view>

namespace text {

// `date` and `time` are the regional short date and long time texts (UTF-8). The time's
// separators become "_" ("9:05:07" gives "9_05_07"; an AM/PM designator stays), and any
// character a file name cannot hold in the date becomes "-" ("1/5/09" gives "1-5-09").
std::string captureFileName(std::string_view date, std::string_view time);

} // namespace text

#pragma once
// The name of an automatic capture file: "Record(" date " " time ").txt".
#include <string>

namespace text {

// A moment on the wall clock, as the name shows it.
struct CaptureMoment {
    int year = 0;
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
};

// "Record(2026-12-15 22_41_07).txt": the same under every locale, every field zero-padded,
// so that the names of one folder sort in the order the captures began and hold only
// characters that every file system accepts.
std::string captureFileName(const CaptureMoment &moment);

} // namespace text

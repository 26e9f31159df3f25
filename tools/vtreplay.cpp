// vtreplay FILE | -
// Feeds the bytes of FILE (or of standard input) to the emulator as one stream and prints
// the screen: 25 lines of 80 characters in UTF-8, then "cursor ROW COL" (1-based).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/vt/emulator.h"

namespace {

// Feeds the whole file block by block: the emulator keeps its state across blocks, so this
// is the same as one stream.
bool replay(std::FILE* file, vt::Emulator& emulator)
{
    std::uint8_t block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        emulator.feed(vt::ByteView(block, got));
    return !std::ferror(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vtreplay FILE|-\n");
        return 2;
    }
    const bool fromStdin = std::strcmp(argv[1], "-") == 0;
    std::FILE* file = fromStdin ? stdin : std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "vtreplay: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    vt::Emulator emulator;   // in US ASCII, as the program starts
    const bool ok = replay(file, emulator);
    if (!fromStdin)
        std::fclose(file);
    if (!ok) {
        std::fprintf(stderr, "vtreplay: cannot read %s\n", argv[1]);
        return 1;
    }

    std::string out;
    for (int row = 1; row <= vt::Screen::kRows; ++row)
        out += vt::toUtf8(emulator.screen().row(row)) + '\n';
    out += "cursor " + std::to_string(emulator.cursorRow()) + ' '
         + std::to_string(emulator.cursorColumn()) + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

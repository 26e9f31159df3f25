// vtreplay [--encoding gbk|utf-8|raw] FILE | -
// Feeds the bytes of FILE (or of standard input) to the emulator as one stream, decoded in the
// given encoding (raw bytes by default), and prints the screen: 25 lines in UTF-8, a wide
// character once (its right-hand cell is not printed), then "cursor ROW COL" (1-based).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "components/TextEncoding.h"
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
    text::Encoding encoding = text::Encoding::RawBytes;
    int next = 1;
    if (argc == 4 && std::strcmp(argv[1], "--encoding") == 0) {
        const std::string name = argv[2];
        if (name == "gbk")
            encoding = text::Encoding::Gbk;
        else if (name == "utf-8")
            encoding = text::Encoding::Utf8;
        else if (name != "raw")
            argc = 0;   // an unknown encoding: show the usage
        next = 3;
    }
    if (argc != next + 1) {
        std::fprintf(stderr, "usage: vtreplay [--encoding gbk|utf-8|raw] FILE|-\n");
        return 2;
    }
    const char* const path = argv[next];
    const bool fromStdin = std::strcmp(path, "-") == 0;
    std::FILE* file = fromStdin ? stdin : std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "vtreplay: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    vt::Emulator emulator;   // in US ASCII, as the program starts
    emulator.setEncoding(encoding, encoding == text::Encoding::Gbk ? gbkTable() : nullptr);
    const bool ok = replay(file, emulator);
    if (!fromStdin)
        std::fclose(file);
    if (!ok) {
        std::fprintf(stderr, "vtreplay: cannot read %s\n", path);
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

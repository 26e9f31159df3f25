// The VT100 parser and emulator on bytes from a host, in raw bytes, UTF-8 or GBK:
// - any cutting of the stream into blocks gives the same screen, scrollback, state and replies;
// - after every block the cursor, the margins and the wide characters' halves are sound;
// - the repaint of the screen, fed to a fresh emulator, gives the same screen and state (in an
//   encoding, with the characters no byte shows as '?'), and in raw bytes the stream goes on
//   from it as from the original.
#include "core/vt/emulator.h"
#include "core/vt/repaint.h"
#include "fuzz_input.h"
#include "gbk_table.h"
#include "screen_compare.h"

#include <string>
#include <vector>

namespace {

using vt::Screen;

// What the host sends after a viewer joined: text, wraps, scrolls, a pen change, a line-drawing
// character, cursor addressing and the saved cursor brought back.
constexpr std::string_view kFurther =
    "more text\r\nnext\x1b[1;33m bold\x1b[0m\x0eqx\x0f plain\x1b[Hhome\x1b[99Bdown\n\n\n"
    "scrolled\x1b[4;2Hat 4,2 01234567890123456789012345678901234567890123456789012345678901234567890123456789"
    "\x1b[7m reversed\x1b" "8restored\x0eq\x1b[5;3H\x1b[2Pdeleted\x1b[3@\x1b[2L\x1b[M\x1b[1K\x1b[J";

struct Terminal {
    vt::Emulator emulator;
    std::string replies;

    explicit Terminal(std::uint8_t encoding)
    {
        emulator.setAnswerback("answer");
        emulator.setReplySink([this](std::string_view reply) { replies += reply; });
        if (encoding == 1)
            emulator.setEncoding(text::Encoding::Utf8);
        else if (encoding == 2)
            emulator.setEncoding(text::Encoding::Gbk, fuzz::gbkStandIn().table);
    }
};

// The rows from `first` on: the screen after every block, the scrollback too at the end.
void checkInvariants(const vt::Emulator &emulator, int first = 1)
{
    const Screen &screen = emulator.screen();
    FUZZ_CHECK(screen.cursorRow() >= 0 && screen.cursorRow() < Screen::kRows);
    FUZZ_CHECK(screen.cursorColumn() >= 0 && screen.cursorColumn() < Screen::kColumns);
    FUZZ_CHECK(screen.marginTop() >= 0 && screen.marginTop() < screen.marginBottom()
               && screen.marginBottom() < Screen::kRows);
    if (screen.wrapPending())
        FUZZ_CHECK(screen.autowrap() && screen.cursorColumn() == Screen::kColumns - 1);
    FUZZ_CHECK(emulator.unfinishedSequence().size() <= 128);
    if (const auto &saved = emulator.savedCursor()) {
        FUZZ_CHECK(saved->row >= 0 && saved->row < Screen::kRows);
        FUZZ_CHECK(saved->column >= 0 && saved->column < Screen::kColumns);
    }
    for (int row = first; row <= Screen::kLastRow; ++row) {
        const auto cells = screen.row(row);
        FUZZ_CHECK(cells.size() == std::size_t(Screen::kColumns));
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // A wide character is a left half and a right half, side by side, of one character.
            if (cells[c].half == vt::Half::Left)
                FUZZ_CHECK(c + 1 < cells.size() && cells[c + 1].half == vt::Half::Right && cells[c + 1].ch == cells[c].ch);
            if (cells[c].half == vt::Half::Right)
                FUZZ_CHECK(c > 0 && cells[c - 1].half == vt::Half::Left);
        }
    }
}

bool sameBuffer(const Screen &a, const Screen &b)
{
    for (int row = Screen::kFirstRow; row <= Screen::kLastRow; ++row) {
        const auto x = a.row(row);
        const auto y = b.row(row);
        for (std::size_t c = 0; c < x.size(); ++c)
            if (x[c].ch != y[c].ch || x[c].half != y[c].half || x[c].attributes != y[c].attributes
                || x[c].foreground != y[c].foreground || x[c].background != y[c].background)
                return false;
    }
    return a.rowsScrolledOut() == b.rowsScrolledOut();
}

void require(const std::string &difference, const char *what)
{
    if (!difference.empty()) {
        std::fprintf(stderr, "%s: %s\n", what, difference.c_str());
        std::abort();
    }
}

// In the viewer, which shows bytes: a character no byte shows comes as '?' in each cell.
vt::Cell asRepainted(const vt::Cell &cell)
{
    vt::Cell shown = cell;
    bool byteShows = cell.ch >= 0x20 && cell.ch <= 0xFF;
    const vt::GlyphTable &lineDrawing = vt::glyphs(vt::CharSet::LineDrawing);
    for (std::size_t b = 0x20; b < lineDrawing.size() && !byteShows; ++b)
        byteShows = lineDrawing[b] == cell.ch;
    if (!byteShows) {
        shown.ch = U'?';
        shown.half = vt::Half::None;
    }
    return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t encoding = input.byte() % 3;
    const std::vector<std::size_t> sizes = input.blockSizes();
    const std::string_view stream = input.rest();

    Terminal whole(encoding);
    whole.emulator.feed(stream);
    Terminal cut(encoding);
    for (const std::string_view block : fuzz::blocks(stream, sizes)) {
        cut.emulator.feed(block);
        checkInvariants(cut.emulator);
    }
    checkInvariants(whole.emulator, Screen::kFirstRow);
    require(fuzz::screenDifference(whole.emulator, cut.emulator), "cut into blocks");
    FUZZ_CHECK(sameBuffer(whole.emulator.screen(), cut.emulator.screen()));
    FUZZ_CHECK(whole.replies == cut.replies);
    FUZZ_CHECK(whole.emulator.unfinishedSequence() == cut.emulator.unfinishedSequence());
    FUZZ_CHECK(whole.emulator.keyModes().ansi == cut.emulator.keyModes().ansi);
    FUZZ_CHECK(whole.emulator.newLineMode() == cut.emulator.newLineMode());

    vt::Emulator viewer;
    viewer.feed(vt::repaintOf(whole.emulator));
    if (encoding != 0) {
        require(fuzz::screenDifference(whole.emulator, viewer, asRepainted), "repainted from an encoding");
        return 0;
    }
    require(fuzz::screenDifference(whole.emulator, viewer), "repainted");

    // What the repaint does not carry (see repaint.h) changes what further bytes do.
    const vt::Emulator &live = whole.emulator;
    const Screen &screen = live.screen();
    const bool cursorOutsideMargins =
        screen.cursorRow() < screen.marginTop() || screen.cursorRow() > screen.marginBottom();
    if (!live.keyModes().ansi || live.newLineMode() || (live.originMode() && cursorOutsideMargins))
        return 0;
    whole.emulator.feed(kFurther);
    viewer.feed(kFurther);
    require(fuzz::screenDifference(whole.emulator, viewer), "stream going on after the repaint");
    return 0;
}

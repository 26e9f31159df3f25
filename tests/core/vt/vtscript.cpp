/*
 * Runs a text script against a terminal emulator, line by line, and reports the first thing that
 * goes wrong. A line that starts with ? is a check, one that starts with # is skipped, and other
 * lines are commands that feed or set up the emulator. The emulator's callbacks record replies,
 * cursor moves and bells, which later checks compare and clear. Parsers, commands and checks
 * report trouble by throwing a Failure, which ends the script and becomes the returned text; an
 * empty result means success.
 */
#include "vtscript.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "components/TextEncoding.h"
#include "core/vt/cursor_guard.h"
#include "core/vt/emulator.h"

namespace {

// Thrown to stop the script. runVtScript() adds the script name and line number, so messages leave
// them out.
struct Failure {
    std::string message;
};

// The result is a view into the argument. A carriage return goes too, but at the end alone, so
// scripts with CRLF line ends work.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

int toInt(std::string_view text, int base = 10)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character that does not fit, so the end has to be compared as
    // well: "12x" would otherwise pass as 12. Empty text and values too big for int fail through
    // the error code.
    if (error != std::errc{} || end != text.data() + text.size())
        throw Failure{"not a number: " + std::string(text)};
    return value;
}

// A double-quoted string with C-like escapes.
std::string unquote(std::string_view text)
{
    text = trim(text);
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        throw Failure{"expected a quoted string: " + std::string(text)};
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            throw Failure{"dangling backslash"};
        switch (text[i]) {
        case 'e': out += '\x1b'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'a': out += '\a'; break;
        case '0': out += '\0'; break;
        case 'x':
            // At most two digits are read, so \x1bA is ESC and then A, where C++ would read on.
            // The step of two leaves i on the last digit, which the loop then passes.
            out += static_cast<char>(toInt(text.substr(i + 1, 2), 16));
            i += 2;
            break;
        default: out += text[i]; break;                   // \\ and \"
        }
    }
    return out;
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: E4 BD A0
// counts once, for E4.
std::size_t characterCount(std::string_view utf8Text)
{
    return static_cast<std::size_t>(std::count_if(utf8Text.begin(), utf8Text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trimmedRow(std::span<const vt::Cell> cells)
{
    std::string out = vt::toUtf8(cells);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    return out.erase(out.find_last_not_of(' ') + 1);
}

// String checks pass both sides through here, so control bytes are readable in the failure
// message.
std::string printable(std::string_view bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        if (c == '\x1b')
            out += "\\e";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else
            out += c;
    }
    return out + "\"";
}

std::string hexColour(vt::Rgb colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", colour);
    return text;
}

using Palette = std::array<vt::Rgb, 8>;

vt::Rgb colour(std::string_view name, vt::Rgb fallback, const Palette& palette)
{
    // The order matches the palettes: "red" is index 1 and yields palette[1]. Text and background
    // have palettes of their own, so the caller picks one.
    static constexpr std::string_view kNames[] = {
        "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    if (name == "default")
        return fallback;
    if (!name.empty() && name.front() == '#')
        return static_cast<vt::Rgb>(toInt(name.substr(1), 16));
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (name == kNames[i])
            return palette[i];
    }
    throw Failure{"unknown colour " + std::string(name)};
}

// Blanks around the comma are allowed: "3, 4" gives row 3, column 4.
std::pair<int, int> position(std::string_view text)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        throw Failure{"expected R,C: " + std::string(text)};
    return {toInt(trim(text.substr(0, comma))), toInt(trim(text.substr(comma + 1)))};
}

// Holds the state of one script: the emulator, and what its callbacks recorded since the last
// check that took it. The callbacks capture this, so a Runner must stay where it was built.
class Runner {
public:
    Runner(bool bytewise, std::size_t split) : m_bytewise(bytewise), m_split(split) { reset(); }

    // Needs at least one character for front(); runVtScript() skips blank lines before calling.
    void line(std::string_view text)
    {
        if (text.front() == '?')
            check(text.substr(1));
        else
            command(text);
    }

private:
    // Builds a new emulator, so the three callbacks have to be set again. The records are cleared
    // and the guard is dropped until the next GUARDROWS; a hook set by HOOK goes with the old
    // emulator.
    void reset()
    {
        m_emulator = std::make_unique<vt::Emulator>();
        m_emulator->setReplySink([this](std::string_view reply) { m_replies += reply; });
        m_emulator->setBell([this] { ++m_bells; });
        m_emulator->setCursorMoved([this](int row, int column) { moved(row, column); });
        m_replies.clear();
        m_moves.clear();
        m_bells = 0;
        m_guard.reset();
    }

    void moved(int row, int column)
    {
        m_moves += (m_moves.empty() ? "" : " ") + std::to_string(row) + ',' + std::to_string(column);
        if (!m_guard)
            return;
        // The guard may answer a move with a row of its own; the cursor is then put there from
        // inside the emulator's callback.
        if (const std::optional<int> back = m_guard->moved(row, m_emulator->screen().marginBottom() + 1))
            m_emulator->setCursorRow(*back);
    }

    void push(const std::string& bytes)
    {
        // A split takes precedence over bytewise. Split 2 on five bytes feeds two and then three;
        // a split of 0, or one not inside the push, leaves the bytes to the modes below.
        if (m_split != 0 && m_split < bytes.size()) {
            m_emulator->feed(std::string_view(bytes).substr(0, m_split));
            m_emulator->feed(std::string_view(bytes).substr(m_split));
            return;
        }
        if (!m_bytewise) {
            m_emulator->feed(bytes);
            return;
        }
        for (const char c : bytes)
            m_emulator->feed(std::string_view(&c, 1));
    }

    void command(std::string_view text)
    {
        const std::size_t space = text.find(' ');
        const std::string_view verb = text.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? "" : trim(text.substr(space));
        if (verb == "RESET") {
            reset();
        } else if (verb == "PUSH") {
            push(unquote(rest));
        } else if (verb == "CHARSET") {
            m_emulator->setCharacterSet(static_cast<vt::CharSet>(toInt(rest)));
        } else if (verb == "TEXTCOLOUR") {
            // "default" sends 0 to the colour setters, whereas in the checks it stands for
            // kDefaultText or kDefaultBackground.
            m_emulator->setTextColour(colour(rest, 0, vt::Emulator::kTextPalette));
        } else if (verb == "BACKCOLOUR") {
            m_emulator->setBackgroundColour(colour(rest, 0, vt::Emulator::kBackgroundPalette));
        } else if (verb == "RECOLOUR") {
            m_emulator->recolourBackground(colour(rest, 0, vt::Emulator::kBackgroundPalette));
        } else if (verb == "CURSORROW") {
            m_emulator->setCursorRow(toInt(rest));
        } else if (verb == "ENCODING") {
            if (rest == "raw")
                m_emulator->setEncoding(text::Encoding::RawBytes);
            else if (rest == "utf-8")
                m_emulator->setEncoding(text::Encoding::Utf8);
            else if (rest == "gbk")
                m_emulator->setEncoding(text::Encoding::Gbk, gbkTable());
            else
                throw Failure{"ENCODING takes raw, utf-8 or gbk"};
        } else if (verb == "GUARDROWS") {
            if (rest != "" && rest != "on" && rest != "off")
                throw Failure{"GUARDROWS takes on or off"};
            // The first GUARDROWS creates the guard at the current cursor row, even with "off".
            // Later ones just switch it, without resetting it to a new row.
            if (!m_guard) {
                m_guard.emplace();
                m_guard->reset(m_emulator->cursorRow());
            }
            m_guard->setEnabled(rest != "off");
        } else if (verb == "HOOK") {
            const std::size_t gap = rest.find(' ');
            const std::uint8_t byte = static_cast<std::uint8_t>(toInt(rest.substr(0, gap), 16));
            // The hook returns a view of this text, so it has to live in a member and not in a
            // local.
            m_hookText = unquote(rest.substr(gap));
            m_watched.assign(1, byte);
            m_emulator->setByteHook(m_watched, [this](std::uint8_t) -> std::optional<std::string_view> {
                return std::string_view(m_hookText);
            });
        } else {
            throw Failure{"unknown command " + std::string(verb)};
        }
    }

    void expect(const std::string& what, const std::string& actual, const std::string& expected)
    {
        if (actual != expected)
            throw Failure{what + ": expected " + expected + ", got " + actual};
    }

    void check(std::string_view text)
    {
        // Splitting at the first '=' lets the expected text contain more of them.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            throw Failure{"a check needs '='"};
        const std::string_view lhs = trim(text.substr(0, equals));
        const std::string_view rhs = trim(text.substr(equals + 1));
        const std::size_t space = lhs.find(' ');
        const std::string_view name = lhs.substr(0, space);
        const std::string_view argument = space == std::string_view::npos ? "" : trim(lhs.substr(space));
        const vt::Emulator& e = *m_emulator;
        if (name == "cursor") {
            const auto [row, column] = position(rhs);
            expect("cursor", std::to_string(e.cursorRow()) + ',' + std::to_string(e.cursorColumn()),
                   std::to_string(row) + ',' + std::to_string(column));
        } else if (name == "row") {
            // Trailing blanks of the row are gone by now, so an expected string that ends in a
            // blank cannot match; the text check keeps them.
            expect("row " + std::string(argument), printable(trimmedRow(e.screen().row(toInt(argument)))),
                   printable(unquote(rhs)));
        } else if (name == "text") {
            const auto [row, column] = position(argument);
            const std::string expected = unquote(rhs);
            const auto cells = e.screen().row(row).subspan(static_cast<std::size_t>(column - 1));
            // As many cells as hold the expected number of characters (a wide one fills two).
            std::size_t count = 0;
            // Stops at the start of the character after the last one wanted, so that the right
            // half of a wide character is included. For "你a" the cells are left, right, a:
            // characters reaches 2 at the third, the fourth breaks, and count is 3.
            for (std::size_t characters = 0; count < cells.size(); ++count) {
                if (cells[count].half != vt::Half::Right && characters++ == characterCount(expected))
                    break;
            }
            expect("text " + std::string(argument), printable(vt::toUtf8(cells.first(count))), printable(expected));
        } else if (name == "cell") {
            checkCell(position(argument), rhs);
        } else if (name == "reply") {
            // Taking the replies empties the record, so the next check sees just what came later.
            // Moves and bells work alike.
            const std::string replies = std::exchange(m_replies, {});
            expect("reply", printable(replies), printable(unquote(rhs)));
        } else if (name == "moves") {
            expect("moves", std::exchange(m_moves, {}), unquote(rhs));
        } else if (name == "bells") {
            expect("bells", std::to_string(std::exchange(m_bells, 0)), std::string(rhs));
        } else if (name == "mode") {
            expect("mode " + std::string(argument), mode(argument) ? "on" : "off", std::string(rhs));
        } else if (name == "charset") {
            expect("charset", std::to_string(static_cast<int>(e.characterSet())), std::string(rhs));
        } else if (name == "textcolour") {
            expect("text colour", hexColour(e.textColour()),
                   hexColour(colour(rhs, vt::Emulator::kDefaultText, vt::Emulator::kTextPalette)));
        } else if (name == "backcolour") {
            expect("background colour", hexColour(e.backgroundColour()),
                   hexColour(colour(rhs, vt::Emulator::kDefaultBackground, vt::Emulator::kBackgroundPalette)));
        } else {
            throw Failure{"unknown check " + std::string(name)};
        }
    }

    bool mode(std::string_view name) const
    {
        const vt::Emulator& e = *m_emulator;
        if (name == "ansi") return e.keyModes().ansi;
        if (name == "cursorkeys") return e.keyModes().cursorKeysApplication;
        if (name == "keypad") return e.keyModes().keypadApplication;
        if (name == "newline") return e.newLineMode();
        if (name == "autowrap") return e.screen().autowrap();
        if (name == "insert") return e.screen().insertMode();
        if (name == "reverse") return e.reverseScreen();
        if (name == "autorepeat") return e.autoRepeat();
        if (name == "cursor") return e.cursorVisible();
        throw Failure{"unknown mode " + std::string(name)};
    }

    void checkCell(std::pair<int, int> where, std::string_view expected)
    {
        const vt::Cell cell = m_emulator->screen().row(where.first)[where.second - 1];
        // What the script leaves out is expected at its default, so a bold cell fails unless the
        // check says bold. The character itself is not compared.
        vt::Rgb fg = vt::Emulator::kDefaultText;
        vt::Rgb bg = vt::Emulator::kDefaultBackground;
        std::uint8_t attributes = 0;
        std::istringstream words{std::string(expected)};
        for (std::string word; words >> word;) {
            if (word.starts_with("fg:")) fg = colour(word.substr(3), vt::Emulator::kDefaultText, vt::Emulator::kTextPalette);
            else if (word.starts_with("bg:")) bg = colour(word.substr(3), vt::Emulator::kDefaultBackground, vt::Emulator::kBackgroundPalette);
            else if (word == "bold") attributes |= vt::Bold;
            else if (word == "underline") attributes |= vt::Underline;
            else if (word == "blink") attributes |= vt::Blink;
            else if (word == "reverse") attributes |= vt::Reverse;
            else throw Failure{"unknown cell word " + word};
        }
        const auto describe = [](vt::Rgb f, vt::Rgb b, std::uint8_t a) {
            return "fg " + hexColour(f) + " bg " + hexColour(b) + " attributes " + std::to_string(a);
        };
        expect("cell", describe(cell.foreground, cell.background, cell.attributes),
               describe(fg, bg, attributes));
    }

    bool m_bytewise;
    std::size_t m_split;
    std::unique_ptr<vt::Emulator> m_emulator;
    std::string m_replies;
    std::string m_moves;
    int m_bells = 0;
    std::optional<vt::CursorGuard> m_guard;             // none until GUARDROWS
    std::string m_hookText;
    std::vector<std::uint8_t> m_watched;
};

} // namespace

std::string runVtScript(const std::string& path, bool bytewise, std::size_t split)
{
    std::ifstream file(path);
    if (!file)
        return path + ": cannot open";
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // One Runner serves the whole file, so state carries on from line to line until RESET.
    Runner runner(bytewise, split);
    int number = 0;
    for (std::string text; std::getline(file, text);) {
        // Counted before blank lines and comments are skipped, so the number in a failure is the
        // one in the file.
        ++number;
        const std::string_view line = trim(text);
        if (line.empty() || line.front() == '#')
            continue;
        try {
            runner.line(line);
        } catch (const Failure& failure) {
            // Gives, for instance, "a.vtt:12: bells: expected 1, got 0".
            return name + ':' + std::to_string(number) + ": " + failure.message;
        }
    }
    return {};
}

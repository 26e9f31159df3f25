/*
 * Turns key presses and pasted text into the bytes meant for the host. A press goes through two
 * lookups: vt100Key finds the terminal key for a PC key and its modifiers in kKeyMap, then
 * keySequence picks that key's bytes from kSequences according to the modes. pastedText stands
 * apart and rewrites line ends alone. Nothing here keeps state, so the caller has to pass the
 * modes in force at each call.
 */
#include "core/vt/keys.h"

#include <array>
#include <string_view>

namespace vt {

namespace {

using namespace std::string_view_literals;

struct KeyMapping {
    PcKey pc;
    Modifiers modifiers;
    Key vt100;
};

// The program's key map: the standard VT100 map, except that Backspace sends BS rather
// than DEL and that Delete sends DEL.
constexpr KeyMapping kKeyMap[] = {
    {PcKey::Up, NoModifier, Key::Up},
    {PcKey::Down, NoModifier, Key::Down},
    {PcKey::Right, NoModifier, Key::Right},
    {PcKey::Left, NoModifier, Key::Left},
    {PcKey::Numpad0, NoModifier, Key::Keypad0},
    {PcKey::Numpad1, NoModifier, Key::Keypad1},
    {PcKey::Numpad2, NoModifier, Key::Keypad2},
    {PcKey::Numpad3, NoModifier, Key::Keypad3},
    {PcKey::Numpad4, NoModifier, Key::Keypad4},
    {PcKey::Numpad5, NoModifier, Key::Keypad5},
    {PcKey::Numpad6, NoModifier, Key::Keypad6},
    {PcKey::Numpad7, NoModifier, Key::Keypad7},
    {PcKey::Numpad8, NoModifier, Key::Keypad8},
    {PcKey::Numpad9, NoModifier, Key::Keypad9},
    {PcKey::NumpadDecimal, NoModifier, Key::KeypadPeriod},
    {PcKey::NumpadDecimal, Ctrl, Key::KeypadComma},
    {PcKey::NumpadAdd, NoModifier, Key::KeypadMinus},
    {PcKey::NumpadEnter, NoModifier, Key::KeypadEnter},
    {PcKey::NumLock, NoModifier, Key::PF1},
    {PcKey::NumpadDivide, NoModifier, Key::PF2},
    {PcKey::NumpadMultiply, NoModifier, Key::PF3},
    {PcKey::NumpadSubtract, NoModifier, Key::PF4},
    {PcKey::F1, NoModifier, Key::PF1},
    {PcKey::F2, NoModifier, Key::PF2},
    {PcKey::F3, NoModifier, Key::PF3},
    {PcKey::F4, NoModifier, Key::PF4},
    {PcKey::Backspace, NoModifier, Key::Backspace},
    {PcKey::Backspace, Shift, Key::Backspace},
    {PcKey::F11, NoModifier, Key::Backspace},
    {PcKey::Delete, NoModifier, Key::Delete},
    {PcKey::Enter, Shift, Key::LineFeed},
    {PcKey::NumpadEnter, Shift, Key::LineFeed},
    {PcKey::F12, NoModifier, Key::LineFeed},
    {PcKey::Space, Ctrl, Key::Null},
};

// What a key sends: in VT52 and ANSI mode, each with the governing mode reset and set
// (cursor-key mode for the arrows, keypad mode for the keypad).
struct KeySequences {
    std::string_view vt52;
    std::string_view vt52Application;
    std::string_view ansi;
    std::string_view ansiApplication;
};

// Rows stand in the order of the Key enumerators, because keySequence uses the key's value as the
// index: Keypad0 is 4 and finds the fifth row. A key added or moved in the enum needs the same
// change here. The arrow literals are split after \x1b because a hex escape swallows all hex
// digits that follow, and A to D are hex digits. The last row needs the sv suffix: a view made
// from a plain "\0" would stop at the NUL and be empty.
constexpr std::array<KeySequences, 26> kSequences = {{
    {"\x1b" "A", "\x1b" "A", "\x1b[A", "\x1bOA"},            // Up
    {"\x1b" "B", "\x1b" "B", "\x1b[B", "\x1bOB"},            // Down
    {"\x1b" "C", "\x1b" "C", "\x1b[C", "\x1bOC"},            // Right
    {"\x1b" "D", "\x1b" "D", "\x1b[D", "\x1bOD"},            // Left
    {"0", "\x1b?p", "0", "\x1bOp"},
    {"1", "\x1b?q", "1", "\x1bOq"},
    {"2", "\x1b?r", "2", "\x1bOr"},
    {"3", "\x1b?s", "3", "\x1bOs"},
    {"4", "\x1b?t", "4", "\x1bOt"},
    {"5", "\x1b?u", "5", "\x1bOu"},
    {"6", "\x1b?v", "6", "\x1bOv"},
    {"7", "\x1b?w", "7", "\x1bOw"},
    {"8", "\x1b?x", "8", "\x1bOx"},
    {"9", "\x1b?y", "9", "\x1bOy"},
    {"-", "\x1b?m", "-", "\x1bOm"},
    {",", "\x1b?l", ",", "\x1bOl"},
    {".", "\x1b?n", ".", "\x1bOn"},
    {"\r", "\x1b?M", "\r", "\x1bOM"},                        // keypad Enter
    {"\x1bP", "\x1bP", "\x1bOP", "\x1bOP"},                  // PF1 to PF4 ignore keypad mode
    {"\x1bQ", "\x1bQ", "\x1bOQ", "\x1bOQ"},
    {"\x1bR", "\x1bR", "\x1bOR", "\x1bOR"},
    {"\x1bS", "\x1bS", "\x1bOS", "\x1bOS"},
    {"\b", "\b", "\b", "\b"},
    {"\x7f", "\x7f", "\x7f", "\x7f"},
    {"\n", "\n", "\n", "\n"},
    {"\0"sv, "\0"sv, "\0"sv, "\0"sv},
}};

// Relies on the four arrows being the first enumerators of Key, with Left the last of them.
constexpr bool isCursorKey(Key key) { return key <= Key::Left; }

} // namespace

std::optional<Key> vt100Key(PcKey key, Modifiers modifiers)
{
    for (const KeyMapping& mapping : kKeyMap) {
        // Modifiers are compared as a whole, so Shift+Up finds no row, and neither does plain
        // Enter, which is listed with Shift only.
        if (mapping.pc == key && mapping.modifiers == modifiers)
            return mapping.vt100;
    }
    return std::nullopt;
}

std::string_view keySequence(Key key, KeyModes modes)
{
    const KeySequences& row = kSequences[static_cast<std::size_t>(key)];
    // Keypad mode is consulted for all keys but the arrows; for PF1 or Backspace it makes no
    // difference, as both columns hold the same bytes. Up with cursorKeysApplication set gives ESC
    // O A in ANSI mode and ESC A in VT52 mode.
    const bool application = isCursorKey(key) ? modes.cursorKeysApplication : modes.keypadApplication;
    if (!modes.ansi)
        return application ? row.vt52Application : row.vt52;
    return application ? row.ansiApplication : row.ansi;
}

// With new-line mode off, "a\r\nb\nc" becomes "a\rb\rc"; with it on, both line ends become CR LF.
std::string pastedText(std::string_view text, bool newLineMode)
{
    const std::string_view enter = newLineMode ? "\r\n"sv : "\r"sv;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        // The bound is tested first, so a CR as the last character counts as a line end by itself.
        // LF CR is not a pair and gives two line ends.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;                                         // CR LF is one line end
        out += enter;
    }
    return out;
}

} // namespace vt

#pragma once
// The keyboard of a VT100 and what its keys send (VT100 guide, keyboard codes), and
// the PC keys that stand for them. A view maps its toolkit's keys to PcKey.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

enum class Key : std::uint8_t {
    Up, Down, Right, Left,
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadMinus, KeypadComma, KeypadPeriod, KeypadEnter,
    PF1, PF2, PF3, PF4,
    Backspace, Delete, LineFeed, Null,
};

enum class PcKey : std::uint8_t {
    Up, Down, Right, Left,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    NumpadDecimal, NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadEnter, NumLock,
    F1, F2, F3, F4, F11, F12,
    Backspace, Delete, Enter, Space,
};

enum Modifier : std::uint8_t {
    NoModifier = 0,
    Shift = 1,
    Ctrl = 2,
    Alt = 4,
};
using Modifiers = std::uint8_t;

// The modes that change what keys send; the host sets them.
struct KeyModes {
    bool ansi = true;                    // false: VT52 mode
    bool cursorKeysApplication = false;  // DECCKM
    bool keypadApplication = false;      // DECKPAM / DECKPNM
};

// The VT100 key that a PC key with exactly these modifiers stands for, if any.
std::optional<Key> vt100Key(PcKey key, Modifiers modifiers);

// What a VT100 key sends in the given modes.
std::string_view keySequence(Key key, KeyModes modes);

// Pasted text as the keyboard would type it: every line end (CR LF, a lone LF or a lone CR)
// becomes what Enter sends, CR, or CR LF while the host has set new-line mode. Text copied
// from the screen or from a file then reaches the device as lines typed one after another.
std::string pastedText(std::string_view text, bool newLineMode);

} // namespace vt

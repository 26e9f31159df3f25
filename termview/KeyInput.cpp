#include "termview/KeyInput.h"

#include <QKeyEvent>

namespace {

std::optional<vt::PcKey> keypadKey(int key)
{
    // With Num Lock off the keypad's keys arrive as their editing meanings.
    switch (key) {
    case Qt::Key_0: case Qt::Key_Insert: return vt::PcKey::Numpad0;
    case Qt::Key_1: case Qt::Key_End: return vt::PcKey::Numpad1;
    case Qt::Key_2: case Qt::Key_Down: return vt::PcKey::Numpad2;
    case Qt::Key_3: case Qt::Key_PageDown: return vt::PcKey::Numpad3;
    case Qt::Key_4: case Qt::Key_Left: return vt::PcKey::Numpad4;
    case Qt::Key_5: case Qt::Key_Clear: return vt::PcKey::Numpad5;
    case Qt::Key_6: case Qt::Key_Right: return vt::PcKey::Numpad6;
    case Qt::Key_7: case Qt::Key_Home: return vt::PcKey::Numpad7;
    case Qt::Key_8: case Qt::Key_Up: return vt::PcKey::Numpad8;
    case Qt::Key_9: case Qt::Key_PageUp: return vt::PcKey::Numpad9;
    case Qt::Key_Period: case Qt::Key_Comma: case Qt::Key_Delete: return vt::PcKey::NumpadDecimal;
    case Qt::Key_Plus: return vt::PcKey::NumpadAdd;
    case Qt::Key_Minus: return vt::PcKey::NumpadSubtract;
    case Qt::Key_Asterisk: return vt::PcKey::NumpadMultiply;
    case Qt::Key_Slash: return vt::PcKey::NumpadDivide;
    case Qt::Key_Enter: case Qt::Key_Return: return vt::PcKey::NumpadEnter;
    case Qt::Key_NumLock: return vt::PcKey::NumLock;
    default: return std::nullopt;
    }
}

std::optional<vt::PcKey> mainKey(int key)
{
    switch (key) {
    case Qt::Key_Up: return vt::PcKey::Up;
    case Qt::Key_Down: return vt::PcKey::Down;
    case Qt::Key_Right: return vt::PcKey::Right;
    case Qt::Key_Left: return vt::PcKey::Left;
    case Qt::Key_F1: return vt::PcKey::F1;
    case Qt::Key_F2: return vt::PcKey::F2;
    case Qt::Key_F3: return vt::PcKey::F3;
    case Qt::Key_F4: return vt::PcKey::F4;
    case Qt::Key_F11: return vt::PcKey::F11;
    case Qt::Key_F12: return vt::PcKey::F12;
    case Qt::Key_Backspace: return vt::PcKey::Backspace;
    case Qt::Key_Delete: return vt::PcKey::Delete;
    case Qt::Key_Return: return vt::PcKey::Enter;
    case Qt::Key_Enter: return vt::PcKey::NumpadEnter;   // some systems send it without the keypad flag
    case Qt::Key_Space: return vt::PcKey::Space;
    case Qt::Key_NumLock: return vt::PcKey::NumLock;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<vt::PcKey> pcKeyOf(const QKeyEvent &event)
{
    return event.modifiers() & Qt::KeypadModifier ? keypadKey(event.key()) : mainKey(event.key());
}

vt::Modifiers modifiersOf(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers held = event.modifiers();
    vt::Modifiers modifiers = vt::NoModifier;
    if (held & Qt::ShiftModifier)
        modifiers |= vt::Shift;
    if (held & Qt::ControlModifier)
        modifiers |= vt::Ctrl;
    if (held & Qt::AltModifier)
        modifiers |= vt::Alt;
    return modifiers;
}

QString charactersOf(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers held = event.modifiers();
    const bool ctrl = held & Qt::ControlModifier;
    const bool alt = held & Qt::AltModifier;
    if (ctrl && !alt) {
        // Derived from the key rather than the event's text, which some platforms leave empty.
        const int key = event.key();
        if (key >= Qt::Key_At && key <= Qt::Key_Underscore)
            return QString(QChar(key & 0x1F));
        return {};
    }
    if (alt && !ctrl)
        return {};
    return event.text();
}

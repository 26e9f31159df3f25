#pragma once
// What a Qt key event means to the terminal: the PC key it is (for the key map) and the
// characters it types.
#include "core/vt/keys.h"

#include <QString>
#include <optional>

class QKeyEvent;

// The PC key of the event, or none for keys the key map never names. Keys of the numeric
// keypad count as keypad keys whatever the state of Num Lock.
std::optional<vt::PcKey> pcKeyOf(const QKeyEvent &event);

// Shift, Ctrl and Alt of the event.
vt::Modifiers modifiersOf(const QKeyEvent &event);

// The characters the key types: Ctrl with @, A to Z, [, \, ], ^ or _ types that control
// character; other Ctrl and Alt combinations type nothing.
QString charactersOf(const QKeyEvent &event);

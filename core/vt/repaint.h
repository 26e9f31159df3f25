#pragma once
// What a viewer that joins late is sent first: the bytes that bring a terminal from any state
// to the emulator's screen, so that it shows what the others see and the live stream can go
// on from there.
#include <string>

#include "core/vt/emulator.h"

namespace vt {

// A repaint of the emulator's screen: the bytes that bring a fresh emulator (and a terminal
// like it) to the same screen rows, cursor (a pending wrap included), cursor saved by DECSC,
// scroll margins, origin, autowrap and insert modes, pen, G0/G1 designations with the one
// shifted in, and VT52 mode, followed by the bytes of a sequence the host has begun and not
// finished, so that its next bytes complete it.
//
// Colours go out as SGR 30-37/40-47 by the palettes; the emulator's default colours, and any
// colour outside the palettes, as the viewer's defaults (39/49). Characters go out as raw
// bytes, line-drawing glyphs through the DEC line-drawing set; a character no byte shows
// (a wide or other decoded character) goes out as '?' in each of its cells.
//
// Not carried: the scrollback, tab stops, key and new-line modes, reverse screen, cursor
// visibility, the content of a control string begun (OSC, DCS), and the saved cursor while the
// cursor is outside the margins in origin mode (only DECRC gets it there).
std::string repaintOf(const Emulator& emulator);

} // namespace vt

#pragma once
// What a viewer that joins late is sent first: the bytes that bring a terminal from any state
// to the emulator's screen, so that it shows what the others see and the live stream can go
// on from there.
#include <string>

#include "core/vt/emulator.h"

namespace vt {

// A repaint of the emulator's screen: the bytes that bring a fresh emulator (and a terminal
// like it) to the same screen rows, cursor (a pending wrap included), scroll margins, origin,
// autowrap and insert modes, pen, and G0/G1 designations with the one shifted in.
//
// Colours go out as SGR 30-37/40-47 by the palettes; the emulator's default colours, and any
// colour outside the palettes, as the viewer's defaults (39/49). Characters go out as raw
// bytes, line-drawing glyphs through the DEC line-drawing set; a character no byte shows
// (a wide or other decoded character) goes out as '?' in each of its cells.
//
// Not carried: the scrollback, tab stops, the cursor saved by DECSC (the repaint may replace
// it), key and new-line modes, reverse screen, cursor visibility, VT52 mode, and a sequence
// the host has begun but not finished.
std::string repaintOf(const Emulator& emulator);

} // namespace vt

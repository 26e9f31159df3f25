#pragma once
// Milliseconds as an unsigned 32-bit count that wraps, like a system tick counter.
// Waits and elapsed times take one of these so tests can drive time and its wrap-around.
#include <QtGlobal>
#include <functional>

using TickSource = std::function<quint32()>;

// Milliseconds since an arbitrary start, wrapping at 2^32.
TickSource systemTickSource();

// Milliseconds from start to now, correct across one wrap of the counter.
inline quint32 ticksSince(quint32 now, quint32 start) { return now - start; }

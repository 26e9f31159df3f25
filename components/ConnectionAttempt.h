#pragma once
// An outgoing connection's attempt, as the client mode and the telnet server mode both make
// it: it has kAttemptTicks ticks of a one-second clock, and each tick shows how many are left.
#include <QString>

inline constexpr qint32 kAttemptTicks = 10;

// "正在连接 <address>.....<n>秒后超时": the status text at each tick of an attempt.
QString attemptCountdownText(const QString &address, qint32 ticksLeft);

#pragma once
// The servers the fan-out benchmark measures, each run as a child process of the benchmark so
// that its CPU time and memory are its own. Each prints "READY <port>" once clients may come,
// and ends when its standard input closes.

#include <cstdint>
#include <string>
#include <vector>

namespace fanout {

enum class SourceKind { Pty, TelnetHost };

// This program's sharing: `withWindow` runs the whole main window (shown offscreen unless
// `windowShown` is false) and starts sharing with its buttons; otherwise the sharing engine
// alone. `target` is the pty's path, or the telnet host's port on 127.0.0.1. Clients come
// through the hand-off on the printed share port; up to `maxSessions` at once. With
// `replayScreen` the server keeps the screen model that repaints it for a client that joins.
struct OwnServer {
    bool withWindow = false;
    bool windowShown = true;
    SourceKind source = SourceKind::Pty;
    const char *target = "";
    int maxSessions = 0;
    bool replayScreen = false;
};
int runOwnServer(int argc, char **argv, const OwnServer &server);

// A minimal fan-out with no telnet layer and no hand-off: reads the pty in blocks of up to
// 64 KiB, sends each to every client socket, and reads the pty again once every client has
// taken the whole block. What clients send goes to the pty.
int runEpollServer(const char *ptyPath);

// `varnex --serve`, the program with no window, as a service runs it: the command line that
// shares `target` (the pty's path, or the telnet host's port on 127.0.0.1) with up to
// `maxSessions` clients on session ports from `firstSessionPort`, the share port picked by the
// system, no capture, clients allowed to send, the late joiner's screen kept with `replayScreen`.
// Run it with XDG_CONFIG_HOME at an empty folder, so that no stored setting of the user's counts.
// It logs to standard error; it ends on SIGTERM.
std::vector<std::string> headlessCommand(SourceKind source, const std::string &target, int maxSessions,
                                         int firstSessionPort, bool replayScreen);
// The share port a line of its log announces, once it shares; 0 for any other line.
std::uint16_t headlessSharePort(const std::string &logLine);

} // namespace fanout

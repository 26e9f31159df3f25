#pragma once
// `varnex --serve`: the program with no window, sharing one serial port or one telnet host.

// True when the command line asks for it, or only for the program's help or version: those are
// answered with no window too, so that they work with no display.
bool runsWithoutWindow(int argc, char **argv);

// Runs it to its end and returns the exit status (HeadlessServer::kStopped, kFailed or
// kBadUsage). Needs no display: it makes a QCoreApplication of its own.
int serve(int argc, char **argv);

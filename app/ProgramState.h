#pragma once
// The program-wide values that several windows read: the settings in force and the program's
// folder (the sharing engine reads its limits from here at each admission). One object per
// running instance, handed to every window, so that two instances can live side by side in
// one process (as the tests do).
#include "components/TextEncoding.h"
#include "components/TickSource.h"

#include <QString>

struct ProgramState {
    QString AppDir;                 // folder of the executable, no trailing separator
    qint32 MaxSockNum = 20;         // greatest number of client sessions (compared as unsigned)
    qint32 StartClientPort = 7000;  // first session port
    bool OnlyReceive = false;       // what clients send is read and dropped
    bool AutoSave = false;          // a mode start begins a capture file
    bool CaptureLineTimeStamps = false;   // each captured line begins with its arrival time
    bool CursorGuard = true;        // output stays at the bottom of the terminal's screen
    bool RndFlag = true;            // the first session port is drawn at start-up
    TickSource ticks = systemTickSource();
    int SessionAcceptMs = 5000;     // time an admitted client has to reach its session port
    text::Encoding TerminalEncoding = systemDefaultEncoding();   // device text: screen, keys, paste, send tool
};

#pragma once
// The program-wide values that several windows read: the settings in force and the program's
// folder (the sharing engine reads its limits from here at each admission). One object per
// running instance, handed to every window, so that two instances can live side by side in
// one process (as the tests do).
#include "components/ClientAccess.h"
#include "components/TextEncoding.h"
#include "components/TickSource.h"
#include "windows/AccessTexts.h"
#include "core/settings/stored_settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <atomic>

struct ProgramState {
    QString AppDir;                 // folder of the executable, no trailing separator
    // The sharing engine reads these four, and access(), on its own thread, at each admission and client read.
    std::atomic<qint32> MaxSockNum = stored::kMaxSockNum.fallback;           // greatest number of client sessions
    std::atomic<qint32> StartClientPort = stored::kStartClientPort.fallback; // first session port
    std::atomic<bool> OnlyReceive = stored::kOnlyReceive.fallback;           // what clients send is read and dropped
    std::atomic<bool> ReplayScreen = stored::kReplayScreen.fallback;         // a joining client first gets the screen
    std::atomic<int> SessionAcceptMs = 5000;    // time an admitted client has to reach its session port
    bool AutoSave = stored::kAutoSave.fallback;                            // a mode start begins a capture file
    bool CaptureLineTimeStamps = stored::kCaptureLineTimeStamps.fallback;  // each captured line begins with its arrival time
    bool CursorGuard = stored::kCursorGuard.fallback;   // output stays at the bottom of the terminal's screen
    bool RndFlag = stored::kRndFlag.fallback;           // the first session port is drawn at start-up
    TickSource ticks = systemTickSource();
    QString Answerback;             // what the terminal answers to ENQ; empty: nothing
    AccessTexts TypedAccess;        // who may join, as typed
    // The same as the engine reads it, at each admission and each share port's opening.
    ClientAccess access() const
    {
        QMutexLocker hold(&m_accessLock);
        return m_access;
    }
    void setAccess(const ClientAccess &access)
    {
        QMutexLocker hold(&m_accessLock);
        m_access = access;
    }

    text::Encoding TerminalEncoding = systemDefaultEncoding();   // device text: screen, keys, paste, send tool

private:
    mutable QMutex m_accessLock;
    ClientAccess m_access;
};

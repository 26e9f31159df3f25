#pragma once
// One client session: its place in the session table and its teardown. The teardown runs
// once, from the event loop, however often the session is told to end.
#include <QObject>
#include <cstddef>

struct ProgramState;

class ThWinsock : public QObject {
    Q_OBJECT
public:
    ThWinsock(ProgramState &state, std::size_t slot, QObject *parent = nullptr);

    std::size_t SlotIndex;
    bool Accepted = false;
    bool TimedOut = false;

    // The client disconnected, or the session is told to close.
    void SessionPortWsDisconnect();

private:
    void Execute();

    ProgramState &m_state;
    bool m_resumed = false;
};

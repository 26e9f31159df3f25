#pragma once
// One client session: the session port its client connects to, the timer that gives up on a
// client that never comes, and the teardown. The teardown runs once, from the event loop
// (never inside an event of its own port), however often the session is told to end.
#include <QObject>
#include <QString>
#include <cstddef>

class NetPort;
class QTimer;
class TMainForm;
struct ProgramState;

class ThWinsock : public QObject {
    Q_OBJECT
public:
    // Listens on form.NextClientPort for the client admitted from `admittedAddress` (IPv4,
    // network byte order). SessionPort->isOpen() tells whether the port could be opened.
    ThWinsock(TMainForm &form, ProgramState &state, quint32 admittedAddress);
    ~ThWinsock() override;

    QString ClientAddr;
    QTimer *AcceptTimer = nullptr;
    bool TimedOut = false;
    NetPort *SessionPort = nullptr;
    std::size_t SlotIndex = 0;
    bool Accepted = false;

    QString portText() const;

    void AcceptTimerTimer();
    void SessionPortWsAccept(quint32 addr, bool *accept);
    void SessionPortTriggerAvail(const QByteArray &block);
    // The client disconnected, or the session is told to close.
    void SessionPortWsDisconnect();

private:
    void Execute();
    void removeClientRow();

    TMainForm &m_form;
    ProgramState &m_state;
    const quint32 m_admittedAddress;
    bool m_resumed = false;
};

#include "server/MultiSock.h"

#include "app/ProgramState.h"

ThWinsock::ThWinsock(ProgramState &state, std::size_t slot, QObject *parent)
    : QObject(parent)
    , SlotIndex(slot)
    , m_state(state)
{
}

void ThWinsock::SessionPortWsDisconnect()
{
    Accepted = false;
    if (m_resumed)
        return;
    m_resumed = true;
    // Never inside the event that asked for it: the caller may still be using this session.
    QMetaObject::invokeMethod(this, &ThWinsock::Execute, Qt::QueuedConnection);
}

void ThWinsock::Execute()
{
    auto &table = m_state.SockThreads;
    // A stop that gave up waiting has already forgotten this session: leave the table alone.
    if (SlotIndex < table.count() && table.at(SlotIndex) == this)
        table.remove(SlotIndex, [](ThWinsock *moved, std::size_t slot) { moved->SlotIndex = slot; });
    deleteLater();
}

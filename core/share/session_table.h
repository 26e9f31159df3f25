#pragma once
// The table of client sessions: 100 slots, dense from slot 0 in order of admission. A session
// holds its slot from its admission (its client may not have come yet) to its end; one that
// ends leaves no gap: every later session moves one slot down and is told its new slot.
// Whether there is room for one more (the table's size and the configured limit together) is
// for the admission rules to say (share::hasRoom).
#include <array>
#include <cstddef>

namespace share {

template <class Session>
class SessionTable {
public:
    static constexpr std::size_t kSlots = 100;

    std::size_t count() const { return m_count; }
    Session at(std::size_t slot) const { return m_slots[slot]; }

    // Puts a session in the first free slot and returns that slot. The caller makes sure that
    // count() is below kSlots.
    std::size_t admit(Session session)
    {
        m_slots[m_count] = session;
        return m_count++;
    }

    // Takes the session in `slot` out; onMoved(session, newSlot) is told of each session
    // that moved down to close the gap. A slot at or beyond count() is left alone.
    template <class OnMoved>
    void remove(std::size_t slot, OnMoved onMoved)
    {
        if (slot >= m_count)
            return;
        for (std::size_t i = slot; i + 1 < m_count; ++i) {
            m_slots[i] = m_slots[i + 1];
            onMoved(m_slots[i], i);
        }
        m_slots[--m_count] = Session{};
    }

private:
    std::array<Session, kSlots> m_slots{};
    std::size_t m_count = 0;
};

} // namespace share

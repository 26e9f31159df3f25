#pragma once
// The shared source's output on its way to the clients: one chain of blocks kept once for every
// session, each session a cursor in it. Memory follows the session furthest behind, not the
// number of sessions times their lag. A block is put in telnet wire form at most once per form
// (binary or not), when the first session that sends in that form reaches it; a session with
// no telnet layer sends the blocks as they are.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace share {

// How a session puts the output on its wire.
enum class WireForm : std::uint8_t { Telnet, TelnetBinary, Raw };

class OutgoingStream {
public:
    struct Cursor {
        std::uint64_t block = 0;   // sequence number of the block being sent
        std::size_t offset = 0;    // wire bytes of that block already sent
    };

    // A block as the source delivered it.
    void append(std::string_view raw);
    // Where a session that joins now starts: it gets every later block.
    Cursor end() const { return {endBlock(), 0}; }
    bool atEnd(const Cursor &cursor) const { return cursor.block >= endBlock(); }

    // The wire bytes the cursor still has to send, in order: at most pieces.size() pieces (one
    // per block, the first one cut at the cursor). Returns how many were filled.
    std::size_t pending(const Cursor &cursor, WireForm form, std::span<std::string_view> pieces);
    // Moves the cursor on by `sent` wire bytes of the pieces pending() gave in the same form.
    void advance(Cursor &cursor, WireForm form, std::size_t sent);
    // Source bytes the cursor has not sent yet.
    std::uint64_t lag(const Cursor &cursor) const;

    // Forgets the blocks before `block`: no cursor needs them any more.
    void releaseBefore(std::uint64_t block);
    // Forgets every block; cursors taken from end() afterwards start afresh.
    void clear();
    // Source bytes held for cursors that are behind.
    std::uint64_t retainedBytes() const;

private:
    struct Block {
        std::string raw;
        std::string wire[2];   // by binary; empty until needed, unused when the raw form is the wire form
        bool encoded[2] = {false, false};
        std::uint64_t rawStart = 0;   // source bytes before this block
    };

    std::uint64_t endBlock() const { return m_firstBlock + m_blocks.size(); }
    const std::string &wire(Block &block, WireForm form);

    std::deque<Block> m_blocks;
    std::uint64_t m_firstBlock = 0;
    std::uint64_t m_rawEnd = 0;
};

} // namespace share

#include "core/share/outgoing_stream.h"

#include "core/telnet/codec.h"

#include <algorithm>

namespace share {

void OutgoingStream::append(std::string_view raw)
{
    if (raw.empty())
        return;
    Block &block = m_blocks.emplace_back();
    block.raw.assign(raw);
    block.rawStart = m_rawEnd;
    m_rawEnd += raw.size();
}

const std::string &OutgoingStream::wire(Block &block, WireForm form)
{
    if (form == WireForm::Raw)
        return block.raw;
    const bool binary = form == WireForm::TelnetBinary;
    if (!block.encoded[binary]) {
        block.encoded[binary] = true;
        if (telnet::Codec::needsEncoding(block.raw, binary)) {
            telnet::Codec::encodeBlock(block.raw, binary, block.wire[binary]);
            block.wire[binary].shrink_to_fit();   // kept while sessions lag: no spare capacity
        }
    }
    // Most console output has neither 0xFF nor CR-without-LF: then the raw bytes go out as they are.
    return block.wire[binary].empty() ? block.raw : block.wire[binary];
}

std::size_t OutgoingStream::pending(const Cursor &cursor, WireForm form, std::span<std::string_view> pieces)
{
    std::size_t filled = 0;
    std::size_t skip = cursor.offset;
    for (std::uint64_t b = std::max(cursor.block, m_firstBlock); b < endBlock() && filled < pieces.size(); ++b) {
        const std::string &bytes = wire(m_blocks[std::size_t(b - m_firstBlock)], form);
        if (skip < bytes.size())
            pieces[filled++] = std::string_view(bytes).substr(skip);
        skip = 0;
    }
    return filled;
}

void OutgoingStream::advance(Cursor &cursor, WireForm form, std::size_t sent)
{
    while (sent > 0 && !atEnd(cursor)) {
        const std::size_t size = wire(m_blocks[std::size_t(cursor.block - m_firstBlock)], form).size();
        const std::size_t step = std::min(sent, size - cursor.offset);
        cursor.offset += step;
        sent -= step;
        if (cursor.offset == size) {
            ++cursor.block;
            cursor.offset = 0;
        }
    }
}

std::uint64_t OutgoingStream::lag(const Cursor &cursor) const
{
    if (atEnd(cursor))
        return 0;
    if (cursor.block < m_firstBlock)
        return m_rawEnd - (m_blocks.empty() ? m_rawEnd : m_blocks.front().rawStart);
    const Block &block = m_blocks[std::size_t(cursor.block - m_firstBlock)];
    // Within an encoded block the wire offset is near enough to the source offset.
    return m_rawEnd - block.rawStart - std::min(cursor.offset, block.raw.size());
}

void OutgoingStream::releaseBefore(std::uint64_t block)
{
    while (m_firstBlock < block && !m_blocks.empty()) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void OutgoingStream::clear()
{
    releaseBefore(endBlock());
}

std::uint64_t OutgoingStream::retainedBytes() const
{
    return m_blocks.empty() ? 0 : m_rawEnd - m_blocks.front().rawStart;
}

} // namespace share

/*
 * Feeds received blocks to a dump::HexDumper while switched on; the dumper keeps the unfinished
 * line between blocks.
 */
#include "console/HexDisplay.h"

QByteArray HexDisplay::switchOn()
{
    m_line.reset();
    m_on = true;
    return QByteArrayLiteral("\r\n");
}

void HexDisplay::switchOff()
{
    m_on = false;
}

void HexDisplay::reset()
{
    m_line.reset();
}

QByteArray HexDisplay::dump(const QByteArray &received)
{
    // Blocks arriving while off never reach m_line, so its column stays put.
    if (!m_on)
        return {};
    const std::string text = m_line.feed(
        {reinterpret_cast<const std::uint8_t *>(received.constData()), std::size_t(received.size())});
    return QByteArray(text.data(), qsizetype(text.size()));
}

#pragma once
// The hex display: while it is on, the bytes a connection receives are shown as a hex dump,
// sixteen bytes a line, instead of being interpreted. It owns the switch and the dump line in
// progress, and turns each received block into the text that the terminal is fed as if it had
// been received (so that a running capture records the dump). It knows no terminal and no port.
#include "core/dump/hexdump.h"

#include <QByteArray>
#include <QString>

class HexDisplay {
public:
    bool isOn() const { return m_on; }

    // Turns the dump on with a fresh line. Gives the text that starts it on a line of its own.
    QByteArray switchOn();
    // Turns the dump off. A line in progress is abandoned where it stands (its character column
    // is never written) but kept until the next switch-on or reset.
    void switchOff();
    // Drops the line in progress, on or off: a fresh connection starts a fresh line.
    void reset();

    // The dump text of a received block: its hexadecimal pairs, and the character column and
    // line end of every line it completes. Empty while the dump is off.
    QByteArray dump(const QByteArray &received);

    // The line in progress: bytes already on it (0 to 15) and their character column so far.
    int column() const { return m_line.column(); }
    QString ascii() const { return QString::fromStdString(m_line.ascii()); }

private:
    bool m_on = false;
    dump::HexDumper m_line;
};

#pragma once
// Port numbers for tests that listen later: below the range the system hands out for outgoing
// connections (32768 and up on Linux), so a client's own socket never takes a session port
// between the choice and the listen.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QtGlobal>

#include <memory>
#include <vector>

// The first of `count` consecutive ports between `first` and `last` that are all free now,
// looking from `next` on; `next` moves on past what is handed out, so one program never gets
// the same port twice.
inline quint16 freePortsIn(int count, int first, int last, int &next)
{
    for (int tried = 0; tried < last - first; tried += count) {
        if (next + count - 1 > last)
            next = first;
        const int base = next;
        next += count;
        std::vector<std::unique_ptr<QTcpServer>> probes;
        bool free = true;
        for (int port = base; free && port < base + count; ++port) {
            probes.push_back(std::make_unique<QTcpServer>());
            free = probes.back()->listen(QHostAddress::Any, quint16(port));
        }
        if (free)
            return quint16(base);
    }
    return 0;
}

// Ports from 20000 up. Test programs run side by side, so each starts at a place of its own
// (from its process number).
inline quint16 freePortRange(int count)
{
    constexpr int kFirst = 20000;
    static int next = kFirst + int(QCoreApplication::applicationPid() % 500) * 24;
    return freePortsIn(count, kFirst, 32767, next);
}

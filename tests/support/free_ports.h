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

// The first of `count` consecutive ports that are all free now. Test programs run side by
// side, so each starts at a place of its own (from its process number), and every call moves
// on past what it handed out, so one program never gets the same port twice.
inline quint16 freePortRange(int count)
{
    constexpr int kFirst = 20000;
    constexpr int kLast = 32767;
    static int next = kFirst + int(QCoreApplication::applicationPid() % 500) * 24;
    for (int tried = 0; tried < kLast - kFirst; tried += count) {
        if (next + count - 1 > kLast)
            next = kFirst;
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

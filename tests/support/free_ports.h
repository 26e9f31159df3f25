#pragma once
// Port numbers for tests that listen later: below the range the system hands out for outgoing
// connections (32768 and up on Linux), so a client's own socket never takes a session port
// between the choice and the listen.
#include <QHostAddress>
#include <QTcpServer>
#include <QtGlobal>

#include <memory>
#include <vector>

// The first of `count` consecutive ports that are all free now, searched from 20000 upward.
inline quint16 freePortRange(int count)
{
    for (int base = 20000; base + count <= 32768; base += count) {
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

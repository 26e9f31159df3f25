#pragma once
// Who can reach the program's listening ports and how: the one local address they listen on,
// the networks clients may come from, the ports beside the share port, and the passwords. Both are typed by the operator (the settings dialog, the
// headless server's options) and checked here, so a bad one is refused with its reason before
// anything listens.
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct ClientAccess {
    // Every local IPv4 address unless the operator names one.
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    // Networks (address and prefix length) clients may come from; empty: any.
    QList<QPair<QHostAddress, int>> allowList;
    // The file of passwords a session logs in with (SessionPasswords), read at each start of
    // sharing; empty: no passwords, every client is let in at once.
    QString passwordFile;
    // Ports where a connection is a session at once, with the telnet layer (direct) or with none
    // (raw), as decimal text; empty: not opened. A raw client that only watches.
    QString directPort;
    QString rawPort;
    bool rawWatchers = false;

    bool allows(const QHostAddress &peer) const;
};

// A listen address as typed: empty or "*" for every address, else one IPv4 or IPv6 address.
// Nothing, with `problem` saying why, for anything else.
std::optional<QHostAddress> listenAddressFrom(const QString &text, QString *problem);
// An allow-list as typed: networks such as "10.0.0.0/8" or "192.168.1.7" (one address),
// separated by commas or blanks; empty for any address. Nothing, with `problem` saying why,
// when one of them is not a network.
std::optional<QList<QPair<QHostAddress, int>>> allowListFrom(const QString &text, QString *problem);

// A peer's address as the program names it: an IPv4 peer on a dual-stack port as plain IPv4.
QHostAddress plainAddress(const QHostAddress &address);

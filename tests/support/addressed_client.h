#pragma once
// A client that follows the hand-off by hand, from a given local address, so that a test can
// come from 127.0.0.2 or over IPv6; join() says how far it got. It runs in the test's thread:
// it waits with the event loop running.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

struct AddressedClient {
    enum class Outcome { NoConnection, ClosedWithoutHandoff, SessionRefused, Session };
    static constexpr int kWaitMs = 20000;

    // Connects from `from` to the share port at `to`, takes the hand-off and connects to the
    // session port.
    Outcome join(const QString &from, const QString &to, quint16 sharePort)
    {
        if (!connectFrom(share, from, to, sharePort))
            return Outcome::NoConnection;
        QByteArray handoff;
        (void)QTest::qWaitFor([&] {
            handoff += share.readAll();
            return handoff.contains("Quorvent") || share.state() != QAbstractSocket::ConnectedState;
        }, kWaitMs);
        handoff += share.readAll();
        if (!handoff.contains("Quorvent"))
            return Outcome::ClosedWithoutHandoff;
        const quint16 sessionPort = handoff.left(handoff.indexOf("Quorvent")).toUShort();
        return connectFrom(session, from, to, sessionPort) ? Outcome::Session : Outcome::SessionRefused;
    }

    // Waits until the session has delivered `expected`.
    bool receives(const QByteArray &expected)
    {
        QByteArray received;
        return QTest::qWaitFor([&] {
            received += session.readAll();
            return received.contains(expected);
        }, kWaitMs);
    }

    static bool connectFrom(QTcpSocket &socket, const QString &from, const QString &to, quint16 port)
    {
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress(to), port);
        (void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState || socket.error() != -1; },
                              kWaitMs);
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    QTcpSocket share;
    QTcpSocket session;
};


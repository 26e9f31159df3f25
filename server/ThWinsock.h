#pragma once
// One client's session: the session port the admitted client connects to, its connection once
// it has come, and where it stands in the shared output. The sharing engine drives it; a
// session only reports what happens on its sockets and times.
#include "core/share/outgoing_stream.h"
#include "core/telnet/codec.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <string>

class QTimer;
class StreamSocket;
class TcpListener;

class ThWinsock : public QObject {
    Q_OBJECT
public:
    // Listens on `port` for the client admitted from `admittedAddress` (IPv4, network byte
    // order); listening() tells whether the port could be opened, failure() why not.
    ThWinsock(quint16 port, quint32 admittedAddress, int acceptMs, QObject *parent);
    ~ThWinsock() override;

    bool listening() const;
    QString failure() const;
    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    quint32 admittedAddress() const { return m_admittedAddress; }
    StreamSocket *socket() const { return m_socket; }
    // Admitted but its client has not come yet.
    bool pending() const { return !Accepted && !m_ended; }

    QString ClientAddr;          // dotted, once the client has connected
    std::size_t SlotIndex = 0;
    bool Accepted = false;       // connected, and the shared output goes to it
    bool Ending = false;         // its end has been decided; the engine tears it down

    // Where the session stands in the shared output, in which telnet form it sends, and the
    // telnet answers it owes its client (sent between blocks).
    share::OutgoingStream::Cursor cursor;
    bool cursorBinary = false;
    telnet::Codec codec;
    std::string answers;
    // Last time it handed bytes to the kernel, or had nothing left to send.
    QElapsedTimer lastProgress;
    // It stopped making progress: it no longer holds the source back until it moves again.
    bool stalled = false;

signals:
    void clientArrived(ThWinsock *session);
    void timedOut(ThWinsock *session);
    void readable(ThWinsock *session);
    void writable(ThWinsock *session);

private:
    void onConnection(qintptr descriptor, quint32 ipv4);

    const quint16 m_port;
    const quint32 m_admittedAddress;
    TcpListener *m_listener;
    QTimer *m_acceptTimer;
    StreamSocket *m_socket = nullptr;
    bool m_ended = false;

    friend class SharingEngine;
    void end();
};

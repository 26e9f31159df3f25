#pragma once
// One client's session: the session port the admitted client connects to, its connection once
// it has come, and where it stands in the shared output. The sharing engine drives it; a
// session only reports what happens on its sockets and times.
#include "core/share/outgoing_stream.h"
#include "core/share/password_entry.h"
#include "core/share/session_role.h"
#include "core/telnet/codec.h"

#include <QElapsedTimer>
#include <QHostAddress>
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
    // Listens on `port` of `listenAddress` for the client admitted from `admittedAddress`;
    // listening() tells whether the port could be opened, failure() why not.
    ThWinsock(const QHostAddress &listenAddress, quint16 port, const QHostAddress &admittedAddress, int acceptMs,
              QObject *parent);
    ~ThWinsock() override;

    bool listening() const;
    QString failure() const;
    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QHostAddress admittedAddress() const { return m_admittedAddress; }
    StreamSocket *socket() const { return m_socket; }
    // Admitted but its client has not come yet.
    bool pending() const { return !Accepted && !m_ended; }

    QString ClientAddr;          // the client's address as text, once it has connected
    std::size_t SlotIndex = 0;
    bool Accepted = false;       // its client is connected
    bool Ending = false;         // its end has been decided; the engine tears it down

    // What its keys do. While it logs in, it gets the prompts and nothing of the shared output.
    share::Role role = share::Role::Writer;
    share::PasswordEntry passwordEntry;
    int wrongPasswords = 0;
    QElapsedTimer loginClock;
    bool sharesOutput() const { return Accepted && role != share::Role::LoggingIn; }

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
    void onConnection(qintptr descriptor, const QHostAddress &peer);

    const quint16 m_port;
    const QHostAddress m_admittedAddress;
    TcpListener *m_listener;
    QTimer *m_acceptTimer;
    StreamSocket *m_socket = nullptr;
    bool m_ended = false;

    friend class SharingEngine;
    void end();
};

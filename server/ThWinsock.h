#pragma once
// One client's session: the session port the admitted client connects to, its connection once
// it has come, and where it stands in the shared output. A client of the direct or the raw port,
// or a browser (its WebSocket carried over a local stream by web/), is connected from the start,
// with no session port. The sharing engine drives it; a session
// only reports what happens on its sockets and times.
#include "core/share/drain_rate.h"
#include "core/share/input_queue.h"
#include "core/share/outgoing_stream.h"
#include "core/share/password_entry.h"
#include "core/share/session_role.h"
#include "core/telnet/codec.h"
#include "core/telnet/com_port_control.h"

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
    // How a client that connected straight to the program reached it.
    // A browser's session gets bytes as they are, like the raw port, but is asked for a
    // password like a telnet client (the page never echoes what is typed).
    enum class Entry { Direct, Raw, Web };
    // The name such a session goes by in the client list: its client's port and how it came.
    static QString straightPortText(Entry entry, quint16 peerPort);
    // A client already connected on `descriptor` from `peer` (at its port `peerPort`).
    ThWinsock(Entry entry, qintptr descriptor, const QHostAddress &peer, quint16 peerPort, QObject *parent);
    ~ThWinsock() override;

    bool listening() const;
    QString failure() const;
    // The session port; 0 for a client of the direct or raw port.
    quint16 port() const { return m_port; }
    // What names the session in the client list and to the operator: the session port, or for
    // a client that connected straight, its own port and how it came.
    QString portText() const { return m_portText; }
    // No telnet layer: bytes go both ways as they are.
    bool raw() const { return m_raw; }
    // Its client can give a password (all but a raw port's client).
    bool asksPassword() const { return m_asksPassword; }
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
    share::WireForm cursorForm = share::WireForm::Telnet;
    share::WireForm wireForm() const;
    telnet::Codec codec;
    std::string answers;
    // What it sent for the source that waits for its turns.
    share::InputQueue input;
    // It typed while the source was away (logged once an absence).
    bool typedWhileAway = false;
    // Its side of the COM-PORT-OPTION.
    telnet::ComPortSession comPort;
    // Last time it handed bytes to the kernel, or had nothing left to send.
    QElapsedTimer lastProgress;
    // How fast its client takes output when it has more waiting, and since when the last send
    // left it a remainder (invalid while it has none).
    share::DrainRate drainRate;
    QElapsedTimer remainderSince;
    // It stopped making progress: it no longer holds the source back until it moves again.
    bool stalled = false;

signals:
    void clientArrived(ThWinsock *session);
    void timedOut(ThWinsock *session);
    void readable(ThWinsock *session);
    void writable(ThWinsock *session);

private:
    void onConnection(qintptr descriptor, const QHostAddress &peer);
    void takeSocket(qintptr descriptor, const QHostAddress &peer);

    const quint16 m_port;
    const QString m_portText;
    const QHostAddress m_admittedAddress;
    const bool m_raw = false;
    const bool m_asksPassword = true;
    TcpListener *m_listener = nullptr;   // a hand-off's session only
    QTimer *m_acceptTimer = nullptr;
    StreamSocket *m_socket = nullptr;
    bool m_ended = false;

    friend class SharingEngine;
    void end();
};

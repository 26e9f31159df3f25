#pragma once
// The TCP port: one telnet connection at a time, made to a host (the client mode's share and
// session connections, the sharing engine's telnet link). Every connection runs through the
// telnet codec.
//
// Events, all on the thread that owns the port, one after the other:
// - connected(): the connection is established.
// - disconnected(): during a close() of an established connection; when the peer ends it, the
//   port closes itself shortly afterwards and the event comes during that close. A refused
//   attempt closes the port with no event; an attempt that gets no answer leaves the port open
//   and waiting.
// - received(bytes) then dataAvailable(count): data from the peer, telnet commands removed.
//   Every consumer of received() sees every byte; the bytes of a dataAvailable event are read
//   with getChar()/read()/readAll() during that event, and what is left unread is dropped when
//   it returns (the other consumers have had them through received()). A count never exceeds
//   kReadChunk, so it fits the 16-bit counts of the handlers.
// - triggered(handle): a data trigger's text has arrived (see addDataTrigger()).
// - attemptFailed(error, text): an attempt ended without a connection and the port has closed
//   (the close's own events came first). Always for a refusal; with the lookup in the
//   background (setLookupInBackground()) for every failure of an attempt.
// Handlers may close and reopen the port from inside any of these events; what remained of the
// data being delivered is then dropped.
#include "components/Channel.h"
#include "core/telnet/codec.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <array>
#include <string>
#include <vector>

class QHostInfo;
class QTcpSocket;

class NetPort : public Channel {
    Q_OBJECT
public:
    static constexpr qsizetype kReadChunk = 16384;
    // Most bytes taken from the kernel in one pass of the event loop; a paused port holds this
    // much at most, and TCP holds the peer back beyond it.
    static constexpr qint64 kReadBuffer = 64 * 1024;
    // Bytes waiting to be sent beyond which a further block is refused whole, so that a peer
    // that stops reading cannot make the queue grow without end. A block is always taken
    // when nothing waits, however large.
    static constexpr qint64 kMaxQueued = 16 * 1024 * 1024;

    explicit NetPort(QObject *parent = nullptr);
    ~NetPort() override;

    // Address and port are used by the next open(). Texts are kept with leading and trailing
    // blanks and control characters removed.
    void setAddress(const QString &text);
    QString address() const { return m_address; }
    // A decimal port number or a service name ("telnet").
    void setPort(const QString &text);
    QString port() const { return m_port; }

    // Off by default. On, open() looks a host name up in the background instead of within the
    // call, so a slow or silent name server never holds up the caller, and every failure of the
    // attempt (name not found, refused, unreachable) closes the port and raises attemptFailed().
    // Off, a failed lookup fails open() itself and only a refusal closes the port; an attempt
    // that fails otherwise stays open.
    void setLookupInBackground(bool on) { m_lookupInBackground = on; }
    bool lookupInBackground() const { return m_lookupInBackground; }
    // The address the latest attempt went to (a host name's looked-up address), so that a
    // caller can reconnect to the same host without a second lookup; null before any.
    QHostAddress resolvedAddress() const { return m_resolved; }

    // Resolves the port within the call, the address within the call or in the background (see
    // setLookupInBackground()), and starts connecting in the background. False, with
    // errorString(), when that fails; opening an open port does nothing and succeeds.
    bool open();
    void close();
    bool isOpen() const override { return m_open; }
    bool isConnected() const { return m_connected; }

    bool send(const QByteArray &bytes) override;
    qint64 bytesToWrite() const override;
    void setReceivePaused(bool paused) override;
    // TCP holds the peer back while nothing is read.
    bool canHoldBackSender() const override { return true; }

    bool getChar(char *c);
    QByteArray read(qsizetype maxSize);
    QByteArray readAll();

    // Watches the received data for `text` (ignoring the case of ASCII letters when asked).
    // When a received byte completes it, the bytes before the text not yet reported are reported
    // first (received + dataAvailable, only when there is at least one), then the text's bytes
    // go to received() alone, then triggered(handle) is raised: the text is never offered for
    // reading. Returns the handle, or 0 for an empty text. Watches end with the port's close.
    int addDataTrigger(const QByteArray &text, Qt::CaseSensitivity sensitivity);
    void removeTrigger(int handle);

signals:
    void connected();
    void disconnected();
    void dataAvailable(int count);
    void triggered(int handle);
    void attemptFailed(QAbstractSocket::SocketError error, const QString &text);

private:
    struct Trigger;

    void connectTo(const QHostAddress &host, quint16 port);
    void onLookedUp(const QHostInfo &info, quint16 port);
    void failAttempt(QAbstractSocket::SocketError error, const QString &text);
    bool fail(const QString &text);
    void readSocket();
    bool readingHeld() const;
    void onBytesWritten();
    void onConnected();
    void onSocketError();
    void onSocketDisconnected();
    void closeSoon();
    void deliver(const QByteArray &data);
    bool report(const QByteArray &bytes);
    qsizetype stepTriggers(char byte, std::vector<int> &completed);

    QString m_address;
    QString m_port;
    bool m_open = false;
    bool m_connected = false;
    bool m_established = false;   // a connection came up, so the close owes an event
    bool m_receivePaused = false;
    bool m_readPending = false;   // a read was held back and waits for the hold to end
    bool m_lookupInBackground = false;
    int m_lookupId = -1;          // the background lookup under way, -1 when none
    QHostAddress m_resolved;
    // Counts every change of the port's connection; a delivery that sees it change stops.
    quint64 m_generation = 0;
    QTcpSocket *m_socket = nullptr;
    telnet::Codec m_codec;
    std::array<char, kReadChunk> m_wire{};
    std::string m_data;
    std::string m_reply;
    std::string m_encoded;
    QByteArray m_unread;
    qsizetype m_readPosition = 0;
    std::vector<Trigger> m_triggers;
    int m_lastHandle = 0;
};

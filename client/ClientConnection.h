#pragma once
// Client mode's connection: an attempt at another instance's share port, the hand-off to the
// session port it names, and the session; or, as a plain telnet client, a session straight
// away. It knows no window: it reports through signals what a window shows.
//
// An attempt has kAttemptTicks ticks of the caller's one-second clock, shared by the share
// connection, the hand-off and the session connection. Each tick shows how many are left; at
// the tick after the hand-off the connection is reopened on the session port, and again at
// every tick while that port refuses; when the ticks run out the attempt ends. A failure the
// connection can see (refused, no such host, the server closing without a session port) ends
// the attempt at once with its own text.
//
// The hand-off: the server sends the session port's number followed by the marker
// share::kHandoffMarker (any letter case). What arrives before the marker is the session port,
// as text. With the telnet option the marker is watched all the same, and a host that sends
// it ends the session.
#include "components/ConnectionAttempt.h"
#include "components/TickSource.h"
#include "core/share/handoff_reply.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class NetPort;

class ClientConnection : public QObject {
    Q_OBJECT
public:
    // The status texts, as the window shows them.
    static QString connectedText(const QString &address);
    static QString timedOutText(const QString &address);
    static inline const QString kSessionEndedText = QStringLiteral("与服务器连接中断");

    // ticks: milliseconds, read when the session comes up and at every tick after.
    explicit ClientConnection(TickSource ticks, QObject *parent = nullptr);
    ~ClientConnection() override;

    // Starts an attempt at address:port; with telnetOnly the first connection is the session.
    // An attempt or hand-off still under way is dropped first. False when the connection
    // cannot even be started (an empty address, a port that is neither a number nor a
    // service): error() has said why, and nothing runs.
    bool start(const QString &address, const QString &port, bool telnetOnly);
    // Ends the attempt or the session on the user's account: a session's end is shown without
    // a log line (the caller logs what it shows), and idle() follows. The hand-off's port text
    // is kept.
    void stop();
    // The one-second tick: the countdown, the reopen on the session port, the time-out, and
    // while a session runs its connection time.
    void tick();

    // The connection itself: the terminal shows what it receives and types into it.
    NetPort *port() const { return m_port; }
    bool isConnecting() const { return m_connecting; }
    bool isConnected() const { return m_connected; }
    // The session is another instance's shared console (through the hand-off), not a telnet
    // host of its own: that instance's terminal answers the device's queries.
    bool watchesASharedConsole() const { return !m_telnetOnly; }
    // Ticks left to the attempt.
    qint32 countdown() const { return m_countdown; }
    // The marker has arrived and the connection is moving to the session port.
    bool handoffDone() const { return m_handoffDone; }
    // What came before the marker: after it, the session port as text.
    QString handoffPort() const;
    // The tick count at which the session came up.
    quint32 connectionStartTick() const { return m_startTick; }

signals:
    // A status text; with a log line when `logged`.
    void status(const QString &text, bool logged);
    // The session is up: the window shows it (the connected text follows as a status).
    void connected();
    // No attempt and no session any more, whatever ended them.
    void idle();
    // Bytes the session received, in order, while it is up (with the telnet commands removed).
    void sessionData(const QByteArray &bytes);
    // "连接时间:HH:MM:SS", at every tick of a session.
    void connectionTime(const QString &text);
    // A failure the user should be told of in a message box.
    void error(const QString &text);

private:
    void onConnected();
    void onDisconnected();
    void onAttemptFailed(QAbstractSocket::SocketError error, const QString &text);
    void onDataAvailable(int count);
    void onMarker();
    void onReceived(const QByteArray &bytes) { m_lastReceived = bytes.size(); }
    void countDown();
    void closeOwnConnection();
    void endAttempt(const QString &text);
    void returnToIdle();

    TickSource m_ticks;
    NetPort *m_port = nullptr;
    QString m_address;              // as given to start(): the texts quote it
    bool m_telnetOnly = false;
    bool m_connecting = false;
    bool m_connected = false;
    bool m_handoffDone = false;
    bool m_closingOwnConnection = false;   // the close is this program's own, not the peer's
    qint32 m_countdown = 0;
    share::HandoffReply m_handoffReply;
    qsizetype m_lastReceived = 0;   // bytes in the port's latest received(): the marker's, at the marker
    int m_handoffTrigger = 0;
    QString m_sessionPortFailure;   // why the latest reopen on the session port failed, if it did
    quint32 m_startTick = 0;
};

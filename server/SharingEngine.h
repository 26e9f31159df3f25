#pragma once
// The sharing engine: one shared source (the serial port or the telnet link), the share port
// where clients are admitted and handed a session port, the sessions, and the bytes flowing
// both ways between them. It knows no window: it reports through signals and runs as well
// without one, on whichever thread owns it (its own under SharingHost, or the caller's).
//
// Clients that connect straight: where a direct port is set, a connection there is a session at
// once (the same telnet layer, client limit, access and passwords as a hand-off's session);
// where a raw port is set, the same with no telnet layer at all, for scripts. A raw client
// cannot be asked for a password: with passwords set, the raw port opens only when its clients
// are watchers. A browser's session (web/) is handed over as a connected local stream: bytes as
// they are, like the raw port, but with the password prompt, under the same limits and rules.
//
// The late joiner's screen: with ReplayScreen (read at the share port's opening), the engine
// keeps a screen model of the source's output, and a session that joins (after its password)
// first gets a repaint of it, then the output from the very next byte: the model has taken
// exactly what is in the shared output so far, on this one thread, so nothing is lost or
// doubled at the seam.
//
// Remote port control (the telnet COM-PORT-OPTION, RFC 2217) is offered to a client while the
// serial port is the source, and carried out by RemoteLineControl where the client may type.
//
// Admission: connections to the share port are served in the order they came, except that an
// address whose session still waits for its client waits too, and an address that left
// hand-offs unused waits longer after each (share::UnusedHandoffs) and comes after those with
// fewer; when every slot is taken, a session still waiting for a client from an address with
// more unused hand-offs gives its slot to a newcomer. At most kMaxWaitingPerAddress wait per
// address, and none waits longer than kMaxShareWaitMs. A served connection is handed
// a free session port (the number, then the marker) or refused with a status text: no room,
// too few descriptors left, or no session port free. Only the admitted address may take the
// session port, within SessionAcceptMs.
//
// Passwords: where the access names a password file, it is read at the share port's opening
// (the opening fails when it cannot be used). A session then first gets a prompt, with the
// client's echo off (the server offers to echo, and echoes nothing), and nothing of the
// source until it gives the writer's or the watcher's password. kMaxPasswordTries wrong ones,
// or LoginMs without the right one, end it.
//
// Flow control, source to clients: while some client is connected, the source's output is kept
// once (share::OutgoingStream) and every session sends from its own place in it, straight to
// the kernel, without blocking. Where the source can wait (a telnet host, a pseudo-terminal, a
// serial line with flow control), a client that keeps reading is never ended: reading the
// source pauses while a session that is still making progress is far behind, or while the
// operator's terminal is (setViewerBehind()), and resumes when they have caught up. The engine
// ends a connected session of its own accord only when it is stuck: no progress for StuckMs
// while data waits, or further behind than kMaxLag (a source that cannot wait, or a session
// that stopped holding the source back).
//
// Clients to source: what clients send goes to the source in order and is never dropped,
// unless OnlyReceive is set or the source is closed. Each session's input waits in its own
// queue (share::InputQueue) and reaches the source in fair turns of a few hundred bytes, fed
// only while the source holds little, so that one client's paste cannot keep another's line
// waiting behind it. A session with a few KiB waiting is not read, and TCP holds its client
// back; while more than kMaxSourceBacklog waits for the device or host (what ended sessions
// left), no session is read; a client owed more than kMaxAnswers of telnet answers is not read
// until it takes them.
#include "components/ClientAccess.h"
#include "components/SessionPasswords.h"
#include "core/settings/stored_settings.h"
#include "core/share/input_queue.h"
#include "core/share/outgoing_stream.h"
#include "core/share/refusal_summary.h"
#include "core/share/session_role.h"
#include "core/share/session_table.h"
#include "core/share/unused_handoffs.h"
#include "core/telnet/codec.h"
#include "core/vt/emulator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Channel;
class ComPort;
class NetPort;
class RemoteLineControl;
class ShareConnection;
class TcpListener;
class ThWinsock;

class SharingEngine : public QObject {
    Q_OBJECT
public:
    // Lag at which the source waits for a session that is still making progress: what its
    // client takes in kLagTargetMs at the pace it has shown (share::DrainRate), so a slow client
    // is never seconds behind; at least kLeastPauseLag, so pauses stay few and a fast client's
    // socket stays busy across one; at most kPauseLag (also used until the pace is known), to
    // bound memory. The source goes on again once the session is within a kResumeDivisor-th of it.
    static constexpr int kLagTargetMs = 10;
    static constexpr std::uint64_t kLeastPauseLag = 256 << 10;
    static constexpr std::uint64_t kPauseLag = 4 << 20;
    static constexpr std::uint64_t kResumeDivisor = 4;
    // A session holds the source back only while it makes progress: one that made none since
    // the source paused kPauseGraceMs ago, or none for kStallMs, no longer does, so a stuck
    // client stalls the others for a moment, not for the whole of kStuckMs. The grace is long
    // against a reader's scheduling hiccup and short against a person watching the console.
    static constexpr int kPauseGraceMs = 300;
    static constexpr int kStallMs = 1000;
    // No progress for this long while data waits: the client is gone or hung, not slow. Longer
    // than any pause a working client takes (a busy laptop, a congested link).
    static constexpr int kStuckMs = 10000;
    // The most output kept for the session furthest behind (a source that cannot wait, or a
    // session that stopped holding the source back). At 115200 baud it is over half an hour of
    // output; with its telnet wire form beside it, it keeps the program well under 128 MB.
    static constexpr std::uint64_t kMaxLag = 24 << 20;
    // Clients' input waiting for the device or host beyond which sessions are no longer read.
    static constexpr qint64 kMaxSourceBacklog = 1 << 20;
    // Telnet answers owed to one client beyond which that client is no longer read.
    static constexpr std::size_t kMaxAnswers = 64 << 10;
    // Connections waiting for their turn at the share port: per address, and for how long.
    static constexpr int kMaxWaitingPerAddress = 64;
    static constexpr int kMaxShareWaitMs = 30000;
    // Wrong passwords a session may give, and the time it has to give the right one.
    static constexpr int kMaxPasswordTries = 3;
    static constexpr int kLoginMs = 60000;
    // Descriptors kept free: an admission inside this margin is refused rather than letting
    // the program (or a library under it) fail for want of one.
    // Descriptors kept free for the program's own files and ports: an eighth of the limit, at
    // most this many, so that a small limit still serves a few clients.
    static constexpr qint64 kMostDescriptorMargin = 64;

    struct Settings {
        qint32 MaxSockNum = stored::kMaxSockNum.fallback;             // greatest number of sessions
        qint32 StartClientPort = stored::kStartClientPort.fallback;   // first session port
        bool OnlyReceive = stored::kOnlyReceive.fallback;             // what clients send is read and dropped
        int SessionAcceptMs = 5000;    // time an admitted client has to reach its session port
        int StuckMs = kStuckMs;        // no progress for this long while data waits ends a session
        int LoginMs = kLoginMs;        // time a session has to give its password
        bool ReplayScreen = stored::kReplayScreen.fallback;   // a joining session first gets the screen
        ClientAccess Access;           // where the share and session ports listen, who may connect
    };
    // Asked for at each use (an admission, a client's input, a check for stuck sessions), so a
    // change takes effect at once.
    using SettingsSource = std::function<Settings()>;

    explicit SharingEngine(SettingsSource settings, QObject *parent = nullptr);
    ~SharingEngine() override;

    ComPort *serialPort() const { return m_serial; }
    NetPort *telnetLink() const { return m_link; }
    // The port whose output is shared and to which clients' input goes; none: nothing is shared.
    // Set it before others connect to the port's output, so that clients get a block first.
    void setSource(Channel *source);
    Channel *source() const { return m_source; }

    // Listens for clients, on the share port and the direct and raw ports the settings name;
    // false, with errorString(), when it cannot (then none of them listens).
    bool openSharePort(const QString &portText);
    void closeSharePort();
    // A browser at `peer` (from its port `peerPort`) whose WebSocket web/ carries over the
    // connected local stream `descriptor`: a session at once, named "<peerPort>(web)". False
    // when it is refused (access or room; logged like any refusal) and the descriptor closed.
    bool addWebSession(qintptr descriptor, const QHostAddress &peer, quint16 peerPort);
    // What every session reads, in its place in the output, when the source goes away and
    // when it is back.
    static constexpr std::string_view kSourceAwayNotice =
        "\r\n[Varnex: the console is gone; waiting for it to come back...]\r\n";
    static constexpr std::string_view kSourceBackNotice = "\r\n[Varnex: the console is back.]\r\n";
    quint16 directPortNumber() const;
    quint16 rawPortNumber() const;
    bool sharePortOpen() const;
    quint16 sharePortNumber() const;
    QString errorString() const { return m_error; }

    // Ends every session at once, each with its own report, in the order given.
    enum class Order { LastSlotFirst, FirstSlotFirst };
    void endAllSessions(Order order);
    // The operator ends one client's session (the one its portText() names); false when there
    // is no such session any more.
    bool endSessionNamed(const QString &portText);

    int ClientNum() const { return int(m_sessions.count()); }
    ThWinsock *session(int slot) const { return m_sessions.at(std::size_t(slot)); }
    // Output held for sessions that are behind, and whether the source is paused for them.
    std::uint64_t retainedBytes() const { return m_stream.retainedBytes(); }
    bool sourcePaused() const { return m_sourcePaused; }
    // The source went away (a device unplugged) and is being opened again, or is back: each
    // client is told once, and its keys meanwhile are dropped, never kept for later.
    void setSourceAway(bool away);
    bool sourceAway() const { return m_sourceAway; }
    // Another reader of the source (the operator's terminal on another thread) is behind: the
    // source waits for it as for a session, where the source can wait.
    void setViewerBehind(bool behind);
    bool clientInputHeld() const { return m_clientInputHeld; }

signals:
    // A status text, with its event-log line.
    void status(const QString &text);
    // A client reached its session port, in this role (LoggingIn while the server waits for its
    // password); it logged in, in this role; its session ended.
    void clientConnected(const QString &address, const QString &port, share::Role role);
    void clientLoggedIn(const QString &port, share::Role role);
    void clientRemoved(const QString &port);
    // An error the operator should see in a message box.
    void failed(const QString &text);
    // A client was admitted and has a session waiting for it (no status text goes with it).
    void sessionAdmitted();
    // A client changed the serial line, or it was put back (the port tells how it is now).
    void serialLineChanged();

private:
    enum class EndReason { Left, Told, TimedOut, CouldNotKeepUp, Kicked, WrongPasswords, NoPassword };

    void onShareConnection(qintptr descriptor, const QHostAddress &peer);
    bool openStraightPort(TcpListener *listener, const QString &portText, const QString &name);
    void onStraightConnection(bool raw, qintptr descriptor, const QHostAddress &peer);
    bool admitsStraight(qintptr descriptor, const QHostAddress &peer);
    void startStraightSession(ThWinsock *session);
    bool refusedByAccess(qintptr descriptor, const QHostAddress &peer);
    QString roomProblem(const Settings &settings) const;
    void wireSession(ThWinsock *session);
    void serveWaitingConnections();
    ShareConnection *nextToServe() const;
    std::vector<std::string> pendingAddresses() const;
    void makeRoomFor(const std::string &address);
    void admit(ShareConnection *connection);
    ThWinsock *openSessionPort(const Settings &settings, const QHostAddress &peer);
    void refuse(ShareConnection *connection, const QString &report);
    void tellRefusal(const QHostAddress &peer, const QString &report);
    void tellCountedRefusals();
    void tellUnusedHandoff(const QHostAddress &address, const QString &report);
    void dropShareConnection(ShareConnection *connection);
    std::vector<std::uint16_t> portsInUse() const;

    void onClientArrived(ThWinsock *session);
    void endSession(ThWinsock *session, EndReason reason);
    QString endText(const ThWinsock *session, EndReason reason) const;
    // Sessions whose client has come, and of those the ones that get the shared output.
    std::vector<ThWinsock *> connectedSessions() const;
    std::vector<ThWinsock *> sharingSessions() const;
    std::vector<ThWinsock *> otherSessions(const ThWinsock *session) const;

    void joinOutput(ThWinsock *session);
    void offerCharacterMode(ThWinsock *session);
    void takeTelnetInput(ThWinsock *session, std::string_view wire);
    void takeInput(ThWinsock *session, std::string_view typed);
    void takeCommand(ThWinsock *session, share::InputQueue::Command command);
    void carryOut(ThWinsock *session, const share::InputQueue::Command &command);
    void takeBreak(ThWinsock *session);
    void feedSource();
    bool takeTurn(ThWinsock *session);
    bool breakMayGo(const ThWinsock *session) const;
    qint64 sourceBacklogTarget() const;
    void handOverRest(ThWinsock *session, EndReason reason);
    void dropQueuedInput();
    void askForPassword(ThWinsock *session);
    std::string_view logIn(ThWinsock *session, std::string_view typed);
    void startSharing(ThWinsock *session, share::Role role);
    share::Role openRole() const;
    bool mayType(const ThWinsock *session) const;
    void sendAnswers(ThWinsock *session, const std::string &answers);

    void onSourceData(const QByteArray &block);
    void shareOutput(std::string_view block);
    void pump(ThWinsock *session);
    static std::uint64_t pauseLag(const ThWinsock *session);
    bool holdsSource(ThWinsock *session) const;
    void onWritable(ThWinsock *session);
    void readClient(ThWinsock *session);
    void updateClientReads(ThWinsock *session);
    void holdClientInput(bool hold);
    void onSourceDrained();
    void updateSourcePause();
    void releaseSentOutput();
    void checkSessions();

    SettingsSource m_settings;
    ComPort *m_serial;
    NetPort *m_link;
    Channel *m_source = nullptr;
    QList<QMetaObject::Connection> m_sourceLinks;
    TcpListener *m_shareListener;
    TcpListener *m_directListener;
    TcpListener *m_rawListener;
    RemoteLineControl *m_lineControl;
    std::vector<ShareConnection *> m_shareConnections;
    share::SessionTable<ThWinsock *> m_sessions;   // SockThreads
    share::OutgoingStream m_stream;
    bool m_sourcePaused = false;
    std::vector<std::uint16_t> m_skippedSessionPorts;   // would not open while this share port is open
    bool m_sourceAway = false;
    bool m_viewerBehind = false;
    QElapsedTimer m_pausedSince;
    bool m_clientInputHeld = false;
    std::size_t m_nextTurn = 0;   // the slot whose turn at the source comes next
    QTimer m_watchdog;
    QElapsedTimer m_clock;                 // for the count of refusals
    share::RefusalSummary m_refusals;
    share::RefusalSummary m_unusedHandoffNotes;   // session ports no client reached, told like refusals
    share::UnusedHandoffs m_unusedHandoffs;
    bool m_servingConnections = false;
    QString m_error;
    SessionPasswords m_passwords;   // read at the share port's opening
    bool m_replayScreen = false;    // the same
    vt::Emulator m_screenModel;     // what the source has drawn, while m_replayScreen
    std::string m_decoded;
    std::string m_answers;
    std::vector<telnet::Event> m_events;
};

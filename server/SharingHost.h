#pragma once
// The sharing engine on a thread of its own, with its serial port and telnet link. Reading the
// device, the fan-out to the clients and their input run there, so that the operator's terminal
// (emulation, painting) and the clients no longer wait for each other: on one thread the
// terminal's work on each block held up the next read of the device.
//
// The owner's thread reaches the engine through this object only:
// - run(job): a short job on the engine's thread, given the engine, waited for: opening and
//   closing the source and the share port, ending the sessions;
// - source(): a Channel in the owner's thread for the shared source. What the source sends
//   arrives there in order, after the clients have had it; what is sent to it (typed keys, a
//   paste, the send tool) goes to the source in order. A terminal, a capture and the send tool
//   bind to it as to a port.
// - signals: the engine's reports and the source's events, delivered in the owner's thread.
//
// The source's output waits for the owner's thread in one buffer. While more than
// kViewerBacklog waits there, the engine holds the source back as it does for a session that is
// behind (where the source can wait); it goes on once the owner has taken all but
// kViewerResume. A source that cannot wait is never held: beyond kMaxViewerBacklog the owner's
// thread misses output (counted in viewerMissed()) rather than let memory grow.
#include "components/Channel.h"
#include "server/SharingEngine.h"

#include <QAbstractSocket>
#include <QByteArrayList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

class ComPort;
class NetPort;
class SharingHost;

// The shared source as the owner's thread sees it.
class HostedSource : public Channel {
    Q_OBJECT
public:
    bool isOpen() const override { return m_open; }
    // Queues the block for the source; false, with errorString(), when the source is closed.
    bool send(const QByteArray &bytes) override;
    qint64 bytesToWrite() const override { return m_inFlight + m_sourceBacklog; }
    // While paused nothing is delivered here; the output waits in the host's buffer.
    void setReceivePaused(bool paused) override;
    bool canHoldBackSender() const override { return m_canHoldBack; }

private:
    friend class SharingHost;
    explicit HostedSource(SharingHost &host);

    SharingHost &m_host;
    std::atomic<bool> m_open = false;
    std::atomic<bool> m_canHoldBack = false;
    std::atomic<qint64> m_inFlight = 0;        // sent here, not yet handed to the source
    std::atomic<qint64> m_sourceBacklog = 0;   // handed to the source, not yet gone out
};

class SharingHost : public QObject {
    Q_OBJECT
public:
    // At this backlog the source waits for the owner's thread; at the resume mark it goes on.
    // A few frames' worth at a pty's or a LAN host's full speed: enough to keep the terminal
    // busy across a pause, small beside the engine's own bound.
    static constexpr qint64 kViewerBacklog = 4 << 20;
    static constexpr qint64 kViewerResume = 1 << 20;
    // Beyond this, output of a source that cannot wait is not kept for the owner's thread.
    static constexpr qint64 kMaxViewerBacklog = 24 << 20;
    // Most output delivered in one pass of the owner's event loop, so input and painting go on
    // between slices of a long backlog.
    static constexpr qint64 kViewerSlice = 256 << 10;

    enum class Source { None, SerialPort, TelnetLink };

    explicit SharingHost(const SharingEngine::Settings &settings, QObject *parent = nullptr);
    ~SharingHost() override;

    // Read by the engine at each admission and each client read.
    void setSettings(const SharingEngine::Settings &settings);

    // Runs job(engine) on the engine's thread and returns its result. Never from that thread.
    template <class Job> auto run(Job job) -> std::invoke_result_t<Job, SharingEngine &>
    {
        using Result = std::invoke_result_t<Job, SharingEngine &>;
        if constexpr (std::is_void_v<Result>) {
            onEngineThread([&] { job(*m_engine); });
        } else {
            Result result{};
            onEngineThread([&] { result = job(*m_engine); });
            return result;
        }
    }

    // Which of the engine's ports is shared and shown through source().
    void setSource(Source source);
    HostedSource *source() const { return m_source; }
    int clientCount() const { return m_clientCount; }
    // The source's output waiting for the owner's thread.
    qint64 viewerBacklog() const;
    // Output of a source that cannot wait that the owner's thread did not get.
    qint64 viewerMissed() const { return m_viewerMissed; }

signals:
    // The engine's reports.
    void status(const QString &text);
    void clientConnected(const QString &address, const QString &port);
    void clientRemoved(const QString &port);
    void failed(const QString &text);
    // The serial port's device went away; the port has closed.
    void deviceLost(const QString &reason);
    // The telnet link's events.
    void linkConnected();
    void linkDisconnected();
    void linkAttemptFailed(QAbstractSocket::SocketError error, const QString &text);

private:
    friend class HostedSource;

    void onEngineThread(const std::function<void()> &job);
    void createEngine();
    Channel *portOf(Source source) const;
    void relaySource(Channel *port);            // engine's thread, as are the next four
    void mirrorSource();
    void takeOutput(const QByteArray &block);
    void updateViewerHold();
    void noteSourceDrained(Channel *port);
    void afterOutput(std::function<void()> event);   // any thread
    void postDelivery();                        // with m_lock held
    void deliverOutput();                       // owner's thread
    void sendToSource(const QByteArray &bytes); // owner's thread

    QThread m_thread;
    QObject *m_anchor;                          // lives on the engine's thread: jobs run there
    SharingEngine *m_engine = nullptr;
    HostedSource *m_source;
    std::atomic<int> m_clientCount = 0;

    mutable QMutex m_lock;   // guards what follows
    SharingEngine::Settings m_settings;
    QByteArrayList m_output;        // the source's output the owner's thread has not taken
    qint64 m_outputSize = 0;
    std::vector<std::function<void()>> m_events;   // the source's end, told after its output
    bool m_deliveryPosted = false;
    bool m_bytesSentPosted = false;
    bool m_closedPending = false;   // the source closed: told once its output is delivered
    bool m_viewerBehind = false;
    bool m_deliveryPaused = false;
    std::atomic<qint64> m_viewerMissed = 0;
    Channel *m_relayed = nullptr;                   // engine's thread
    QList<QMetaObject::Connection> m_sourceLinks;   // engine's thread
};

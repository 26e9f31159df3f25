#pragma once
// The sharing engine on a thread of its own, with its serial port and telnet link. Reading the
// device, the fan-out to the clients and their input run there, so that the operator's terminal
// (emulation, painting) and the clients no longer wait for each other: on one thread the
// terminal's work on each block held up the next read of the device.
//
// The owner's thread reaches the engine through this object only (SharingAccess). Each port,
// as serialPort() and telnetLink() give it, is a Channel in the owner's thread: what the port
// receives arrives there in order, while the engine fans it out to the clients on its own
// thread; what is sent there (typed keys, a paste, the send tool) goes to the port in order. A
// terminal, a capture and the send tool bind to them as to the ports themselves. A port's
// event comes after the output it received before it.
//
// A port's output waits for the owner's thread in a buffer of its own, and each pass of the
// owner's event loop takes all of it: the terminal there keeps up in its own way, so the port
// waits only for an owner's thread that is not running its event loop. While more than
// kViewerBacklog waits there, the port is held back, as the engine holds its source for a
// session that is behind (where the port can hold its sender back); it goes on once the owner
// has taken all but kViewerResume. A port that cannot hold its sender back is never held:
// beyond kMaxViewerBacklog the owner's thread misses its output (counted in missed()) rather
// than let memory grow.
#include "components/Channel.h"
#include "server/SharingAccess.h"
#include "server/SharingEngine.h"

#include <QAbstractSocket>
#include <QByteArrayList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class SharingHost;

// One of the engine's ports as the owner's thread sees it.
class HostedPort : public Channel {
    Q_OBJECT
public:
    // At this backlog the port waits for the owner's thread; at the resume mark it goes on.
    // A few frames' worth at a pty's or a LAN host's full speed: enough to keep the terminal
    // busy across a pause, small beside the engine's own bound.
    static constexpr qint64 kViewerBacklog = 4 << 20;
    static constexpr qint64 kViewerResume = 1 << 20;
    // Beyond this, output of a port that cannot wait is not kept for the owner's thread.
    static constexpr qint64 kMaxViewerBacklog = 24 << 20;
    // How long output gathers before the owner's thread is woken for it: well under a frame of
    // the terminal's painting (16 ms at 60 frames a second).
    static constexpr int kGatherMs = 5;

    bool isOpen() const override { return m_open; }
    // Queues the block for the port; false, with errorString(), when the port is closed.
    bool send(const QByteArray &bytes) override;
    qint64 bytesToWrite() const override { return m_inFlight + m_portBacklog; }
    // After every block sent here before it.
    void discardUnsent() override;
    // While paused nothing is delivered here; the output waits in the buffer (and holds the
    // port back past kViewerBacklog).
    void setReceivePaused(bool paused) override;
    bool canHoldBackSender() const override { return m_canHoldBack; }

    // Output waiting for the owner's thread, and output it missed.
    qint64 backlog() const;
    qint64 missed() const { return m_missed; }

private:
    friend class SharingHost;
    HostedPort(SharingHost &host, Channel *port);

    // On the engine's thread.
    void mirror();
    void take(const QByteArray &block);
    void updateHold();
    void drained();
    qint64 taken() const;
    // On the owner's thread.
    void deliver();
    void deliverUpTo(qint64 mark);
    QByteArray takeOutput(qint64 most);   // with m_lock held

    enum class Delivery { Gathered, Now };
    void postDelivery(Delivery when = Delivery::Gathered);   // with m_lock held; Gathered on the engine's thread

    SharingHost &m_host;
    Channel *const m_port;   // lives on the engine's thread
    std::atomic<bool> m_open = false;
    std::atomic<bool> m_canHoldBack = false;
    std::atomic<qint64> m_inFlight = 0;      // sent here, not yet handed to the port
    std::atomic<qint64> m_portBacklog = 0;   // handed to the port, not yet gone out
    std::atomic<qint64> m_missed = 0;

    mutable QMutex m_lock;   // guards what follows
    QByteArrayList m_output;
    qint64 m_outputSize = 0;
    qint64 m_taken = 0;       // all output taken from the port so far
    qint64 m_delivered = 0;   // all output delivered to the owner's thread so far
    bool m_deliveryPosted = false;
    bool m_bytesSentPosted = false;
    bool m_deliveryPaused = false;
    bool m_behind = false;
};

class SharingHost : public SharingAccess {
    Q_OBJECT
public:
    // `settings` is called on the engine's thread, at each admission and each client read,
    // until the host is destroyed: what it reads must outlive the host.
    explicit SharingHost(SharingEngine::SettingsSource settings, QObject *parent = nullptr);
    ~SharingHost() override;

    HostedPort *serialPort() const override { return m_serial; }
    HostedPort *telnetLink() const override { return m_link; }
    void setSource(Source source) override;
    int clientCount() const override { return m_clientCount; }

protected:
    // Never from the engine's thread.
    void onEngineThread(const std::function<void(SharingEngine &)> &job) override;

private:
    friend class HostedPort;

    // Something to tell the owner's thread once `port`'s output up to `mark` has been delivered.
    struct Event {
        HostedPort *port;
        qint64 mark;
        std::function<void()> tell;
    };
    using EventNumber = std::uint64_t;

    void runOnEngineThread(const std::function<void()> &job);
    void wireEngine();
    void relay(HostedPort *hosted);
    void queueEvent(HostedPort *port, std::function<void()> tell);   // engine's thread
    // Owner's thread: tells the events queued before event number `end`, one at a time, so
    // that a handler that runs a job of its own still sees them in order.
    void tellEvents(EventNumber end);
    void tellAllEvents() { tellEvents(~EventNumber(0)); }

    QThread m_thread;
    QObject *m_anchor;   // lives on the engine's thread: jobs run there
    SharingEngine *m_engine = nullptr;
    HostedPort *m_serial = nullptr;
    HostedPort *m_link = nullptr;
    int m_clientCount = 0;   // owner's thread

    QMutex m_eventLock;   // guards the three below
    std::deque<Event> m_events;
    EventNumber m_eventsQueued = 0;   // the number of the next event queued
    bool m_eventsPosted = false;
};

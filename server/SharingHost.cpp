#include "server/SharingHost.h"

#include "components/ComPort.h"
#include "components/NetPort.h"

#include <QMutexLocker>
#include <QTimer>

// --- a port as the owner's thread sees it --------------------------------------------------

HostedPort::HostedPort(SharingHost &host, Channel *port) : Channel(&host), m_host(host), m_port(port) {}

bool HostedPort::send(const QByteArray &bytes)
{
    if (!m_open) {
        setErrorString(QStringLiteral("端口没有打开"));
        return false;
    }
    m_inFlight += bytes.size();
    // A port closed in the meantime drops the block, as its close drops what it had queued.
    QMetaObject::invokeMethod(m_host.m_anchor, [this, bytes] {
        if (m_port->isOpen())
            m_port->send(bytes);
        mirror();
        m_inFlight -= bytes.size();   // after the port counts them: bytesToWrite() never dips
    }, Qt::QueuedConnection);
    return true;
}

void HostedPort::discardUnsent()
{
    QMetaObject::invokeMethod(m_host.m_anchor, [this] {
        if (m_port->isOpen())
            m_port->discardUnsent();
        mirror();
    }, Qt::QueuedConnection);
}

void HostedPort::setReceivePaused(bool paused)
{
    QMutexLocker hold(&m_lock);
    m_deliveryPaused = paused;
    if (!paused)
        postDelivery(Delivery::Now);
}

qint64 HostedPort::backlog() const
{
    QMutexLocker hold(&m_lock);
    return m_outputSize;
}

void HostedPort::mirror()
{
    m_open = m_port->isOpen();
    m_canHoldBack = m_port->canHoldBackSender();
    m_portBacklog = m_port->bytesToWrite();
}

void HostedPort::take(const QByteArray &block)
{
    {
        QMutexLocker hold(&m_lock);
        if (m_outputSize + block.size() > kMaxViewerBacklog) {
            m_missed += block.size();   // only a port that cannot wait gets this far
            return;
        }
        m_output.append(block);
        m_outputSize += block.size();
        m_taken += block.size();
        postDelivery();
        if (m_behind || m_outputSize <= kViewerBacklog)
            return;
        m_behind = true;
    }
    updateHold();
}

// Holds the port back, or lets it go, as the owner's thread stands now. The hold and its
// release are decided on two threads, so the last word is always the present state. The
// shared source is held through the engine, which holds it for its sessions too.
void HostedPort::updateHold()
{
    bool behind = false;
    {
        QMutexLocker hold(&m_lock);
        behind = m_behind;
    }
    SharingEngine *engine = m_host.m_engine;
    if (engine->source() == m_port)
        engine->setViewerBehind(behind);
    else
        m_port->setReceivePaused(behind && m_port->canHoldBackSender());
}

void HostedPort::drained()
{
    m_portBacklog = m_port->bytesToWrite();
    QMutexLocker hold(&m_lock);
    if (m_bytesSentPosted)
        return;
    m_bytesSentPosted = true;
    QMetaObject::invokeMethod(this, [this] {
        {
            QMutexLocker hold(&m_lock);
            m_bytesSentPosted = false;
        }
        emit bytesSent();
    }, Qt::QueuedConnection);
}

qint64 HostedPort::taken() const
{
    QMutexLocker hold(&m_lock);
    return m_taken;
}

// Output that finds the owner's thread idle waits a moment for more, so that a trickle of small
// blocks wakes that thread (and takes a core from the clients) at most once a frame; output
// still waiting after a slice goes on at once. The wait runs on the engine's thread, so that
// the owner's thread wakes only when there is something to take.
void HostedPort::postDelivery(Delivery when)
{
    if (m_deliveryPosted || m_deliveryPaused)
        return;
    m_deliveryPosted = true;
    if (when == Delivery::Now)
        QMetaObject::invokeMethod(this, &HostedPort::deliver, Qt::QueuedConnection);
    else
        QTimer::singleShot(kGatherMs, Qt::PreciseTimer, m_host.m_anchor,
                           [this] { QMetaObject::invokeMethod(this, &HostedPort::deliver, Qt::QueuedConnection); });
}

QByteArray HostedPort::takeOutput(qint64 most)
{
    QByteArray slice;
    while (!m_output.isEmpty() && slice.size() < most)
        slice += m_output.takeFirst();
    m_outputSize -= slice.size();
    m_delivered += slice.size();
    return slice;
}

void HostedPort::deliver()
{
    QByteArray slice;
    bool caughtUp = false;
    {
        QMutexLocker hold(&m_lock);
        m_deliveryPosted = false;
        if (m_deliveryPaused)
            return;
        // All of it: the owner's readers take it at once (a terminal interprets it in slices
        // of its own, and skips ahead rather than hold the port back).
        slice = takeOutput(m_outputSize);
        if (m_behind && m_outputSize <= kViewerResume) {
            m_behind = false;
            caughtUp = true;
        }
        if (!m_output.isEmpty())
            postDelivery(Delivery::Now);
    }
    if (caughtUp)
        QMetaObject::invokeMethod(m_host.m_anchor, [this] { updateHold(); }, Qt::QueuedConnection);
    if (!slice.isEmpty())
        emit received(slice);
}

// Everything up to `mark` at once, paused or not: an event of the port is about to be told.
void HostedPort::deliverUpTo(qint64 mark)
{
    QByteArray slice;
    {
        QMutexLocker hold(&m_lock);
        if (m_delivered < mark)
            slice = takeOutput(mark - m_delivered);
    }
    if (!slice.isEmpty())
        emit received(slice);
}

// --- the host ------------------------------------------------------------------------------

SharingHost::SharingHost(SharingEngine::SettingsSource settings, QObject *parent)
    : SharingAccess(parent), m_anchor(new QObject)
{
    m_thread.setObjectName(QStringLiteral("sharing"));
    m_anchor->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_anchor, &QObject::deleteLater);
    m_thread.start();
    // Built on its own thread, so that every object inside it (the serial port's, the sockets'
    // notifiers and timers) belongs there.
    runOnEngineThread([this, settings] { m_engine = new SharingEngine(settings); });
    m_serial = new HostedPort(*this, m_engine->serialPort());
    m_link = new HostedPort(*this, m_engine->telnetLink());
    runOnEngineThread([this] { wireEngine(); });
}

// Whatever the engine has still to tell is dropped: its owner is going away.
SharingHost::~SharingHost()
{
    QMetaObject::invokeMethod(m_anchor, [this] {
        delete m_engine;
        m_engine = nullptr;
        m_serial->m_open = false;
        m_link->m_open = false;
    }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

// What the job set off is told before this returns, as a direct call would have told it;
// what happened on the engine's thread after the job is told in its turn, later.
void SharingHost::onEngineThread(const std::function<void(SharingEngine &)> &job)
{
    runOnEngineThread([this, &job] { job(*m_engine); });
}

void SharingHost::runOnEngineThread(const std::function<void()> &job)
{
    Q_ASSERT(QThread::currentThread() != &m_thread);
    EventNumber end = 0;
    QMetaObject::invokeMethod(m_anchor, [this, &job, &end] {
        job();
        if (m_engine && m_serial && m_link) {   // a job may have opened or closed a port
            m_serial->mirror();
            m_link->mirror();
        }
        QMutexLocker hold(&m_eventLock);
        end = m_eventsQueued;
    }, Qt::BlockingQueuedConnection);
    tellEvents(end);
}

void SharingHost::queueEvent(HostedPort *port, std::function<void()> tell)
{
    const qint64 mark = port ? port->taken() : 0;
    QMutexLocker hold(&m_eventLock);
    m_events.push_back({port, mark, std::move(tell)});
    ++m_eventsQueued;
    if (m_eventsPosted)
        return;
    m_eventsPosted = true;
    QMetaObject::invokeMethod(this, &SharingHost::tellAllEvents, Qt::QueuedConnection);
}

void SharingHost::tellEvents(EventNumber end)
{
    for (;;) {
        Event event;
        {
            QMutexLocker hold(&m_eventLock);
            const EventNumber first = m_eventsQueued - m_events.size();
            if (end == ~EventNumber(0))
                m_eventsPosted = false;
            if (m_events.empty() || first >= end)
                return;
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        if (event.port)
            event.port->deliverUpTo(event.mark);
        event.tell();
    }
}

void SharingHost::wireEngine()
{
    SharingEngine *engine = m_engine;
    // The count changes for the owner with the report that tells of it.
    connect(engine, &SharingEngine::status, engine, [this](const QString &text) {
        queueEvent(nullptr, [this, text, count = m_engine->ClientNum()] {
            m_clientCount = count;
            emit status(text);
        });
    });
    connect(engine, &SharingEngine::sessionAdmitted, engine, [this] {
        queueEvent(nullptr, [this, count = m_engine->ClientNum()] { m_clientCount = count; });
    });
    connect(engine, &SharingEngine::clientConnected, engine,
            [this](const QString &address, const QString &port, share::Role role) {
                queueEvent(nullptr, [this, address, port, role] { emit clientConnected(address, port, role); });
            });
    connect(engine, &SharingEngine::clientLoggedIn, engine, [this](const QString &port, share::Role role) {
        queueEvent(nullptr, [this, port, role] { emit clientLoggedIn(port, role); });
    });
    connect(engine, &SharingEngine::clientRemoved, engine, [this](const QString &port) {
        queueEvent(nullptr, [this, port] { emit clientRemoved(port); });
    });
    connect(engine, &SharingEngine::serialLineChanged, engine,
            [this] { queueEvent(nullptr, [this] { emit serialLineChanged(); }); });
    connect(engine, &SharingEngine::failed, engine,
            [this](const QString &text) { queueEvent(nullptr, [this, text] { emit failed(text); }); });

    ComPort *serial = engine->serialPort();
    connect(serial, &ComPort::deviceLost, engine,
            [this](const QString &reason) { queueEvent(m_serial, [this, reason] { emit deviceLost(reason); }); });
    NetPort *link = engine->telnetLink();
    link->setLookupInBackground(true);
    connect(link, &NetPort::connected, engine, [this] {
        m_link->mirror();
        queueEvent(m_link, [this] { emit linkConnected(); });
    });
    connect(link, &NetPort::disconnected, engine, [this] {
        m_link->mirror();
        queueEvent(m_link, [this] { emit linkDisconnected(); });
    });
    connect(link, &NetPort::attemptFailed, engine, [this](QAbstractSocket::SocketError error, const QString &text) {
        m_link->mirror();
        queueEvent(m_link, [this, error, text] { emit linkAttemptFailed(error, text); });
    });
    relay(m_serial);
    relay(m_link);
}

// The port's own signals, taken on the engine's thread as they come.
void SharingHost::relay(HostedPort *hosted)
{
    Channel *port = hosted->m_port;
    connect(port, &Channel::received, m_engine, [hosted](const QByteArray &block) { hosted->take(block); });
    connect(port, &Channel::bytesSent, m_engine, [hosted] { hosted->drained(); });
    connect(port, &Channel::closed, m_engine, [this, hosted] {
        hosted->mirror();
        queueEvent(hosted, [hosted] { emit hosted->closed(); });
    });
}

void SharingHost::setSource(Source source)
{
    runOnEngineThread([this, source] {
        HostedPort *shared = source == Source::SerialPort ? m_serial : source == Source::TelnetLink ? m_link : nullptr;
        // A port the owner's thread held back itself is held by the engine from now on, and
        // the other way round.
        for (HostedPort *hosted : {m_serial, m_link})
            hosted->m_port->setReceivePaused(false);
        m_engine->setSource(shared ? shared->m_port : nullptr);
        m_serial->updateHold();
        m_link->updateHold();
    });
}

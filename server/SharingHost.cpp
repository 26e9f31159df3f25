#include "server/SharingHost.h"

#include "components/ComPort.h"
#include "components/NetPort.h"

#include <QMutexLocker>

#include <algorithm>

// --- the source as the owner's thread sees it ----------------------------------------------

HostedSource::HostedSource(SharingHost &host) : m_host(host) {}

bool HostedSource::send(const QByteArray &bytes)
{
    if (!m_open) {
        setErrorString(tr("The shared source is not open"));
        return false;
    }
    m_host.sendToSource(bytes);
    return true;
}

void HostedSource::setReceivePaused(bool paused)
{
    QMutexLocker hold(&m_host.m_lock);
    m_host.m_deliveryPaused = paused;
    if (!paused)
        m_host.postDelivery();
}

// --- the host ------------------------------------------------------------------------------

SharingHost::SharingHost(const SharingEngine::Settings &settings, QObject *parent)
    : QObject(parent), m_anchor(new QObject), m_source(new HostedSource(*this)), m_settings(settings)
{
    m_source->setParent(this);
    m_thread.setObjectName(QStringLiteral("sharing"));
    m_anchor->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_anchor, &QObject::deleteLater);
    m_thread.start();
    // Built on its own thread, so that every object inside it (the serial port's, the sockets'
    // notifiers and timers) belongs there.
    onEngineThread([this] { createEngine(); });
}

SharingHost::~SharingHost()
{
    onEngineThread([this] {
        relaySource(nullptr);
        delete m_engine;
        m_engine = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

void SharingHost::onEngineThread(const std::function<void()> &job)
{
    Q_ASSERT(QThread::currentThread() != &m_thread);
    QMetaObject::invokeMethod(m_anchor, [this, &job] {
        job();
        mirrorSource();   // a job may have opened or closed the source
    }, Qt::BlockingQueuedConnection);
}

void SharingHost::createEngine()
{
    m_engine = new SharingEngine([this] {
        QMutexLocker hold(&m_lock);
        return m_settings;
    });
    const auto countClients = [this] { m_clientCount = m_engine->ClientNum(); };
    connect(m_engine, &SharingEngine::status, m_engine, countClients, Qt::DirectConnection);
    connect(m_engine, &SharingEngine::status, this, &SharingHost::status);
    connect(m_engine, &SharingEngine::clientConnected, this, &SharingHost::clientConnected);
    connect(m_engine, &SharingEngine::clientRemoved, this, &SharingHost::clientRemoved);
    connect(m_engine, &SharingEngine::failed, this, &SharingHost::failed);
    // The source's ends come after the output it sent before them.
    connect(m_engine->serialPort(), &ComPort::deviceLost, m_engine,
            [this](const QString &reason) { afterOutput([this, reason] { emit deviceLost(reason); }); });
    NetPort *link = m_engine->telnetLink();
    link->setLookupInBackground(true);
    connect(link, &NetPort::connected, m_engine, [this] {
        mirrorSource();
        afterOutput([this] { emit linkConnected(); });
    });
    connect(link, &NetPort::disconnected, m_engine, [this] { afterOutput([this] { emit linkDisconnected(); }); });
    connect(link, &NetPort::attemptFailed, m_engine, [this](QAbstractSocket::SocketError error, const QString &text) {
        afterOutput([this, error, text] { emit linkAttemptFailed(error, text); });
    });
}

void SharingHost::setSettings(const SharingEngine::Settings &settings)
{
    QMutexLocker hold(&m_lock);
    m_settings = settings;
}

qint64 SharingHost::viewerBacklog() const
{
    QMutexLocker hold(&m_lock);
    return m_outputSize;
}

Channel *SharingHost::portOf(Source source) const
{
    switch (source) {
    case Source::SerialPort: return m_engine->serialPort();
    case Source::TelnetLink: return m_engine->telnetLink();
    case Source::None: break;
    }
    return nullptr;
}

void SharingHost::setSource(Source source)
{
    Channel *port = portOf(source);
    // The engine first, so that the clients have each block before the owner's thread.
    onEngineThread([this, port] {
        m_engine->setSource(port);
        relaySource(port);
    });
}

void SharingHost::relaySource(Channel *port)
{
    for (const QMetaObject::Connection &link : std::as_const(m_sourceLinks))
        disconnect(link);
    m_sourceLinks.clear();
    m_relayed = port;
    if (!port)
        return;
    m_sourceLinks = {
        connect(port, &Channel::received, m_engine, [this](const QByteArray &block) { takeOutput(block); }),
        connect(port, &Channel::bytesSent, m_engine, [this, port] { noteSourceDrained(port); }),
        connect(port, &Channel::closed, m_engine, [this] {
            mirrorSource();
            afterOutput([this] { emit m_source->closed(); });
        }),
    };
}

void SharingHost::mirrorSource()
{
    m_source->m_open = m_relayed && m_relayed->isOpen();
    m_source->m_canHoldBack = m_relayed && m_relayed->canHoldBackSender();
    m_source->m_sourceBacklog = m_relayed ? m_relayed->bytesToWrite() : 0;
}

// --- source to the owner's thread ----------------------------------------------------------

void SharingHost::takeOutput(const QByteArray &block)
{
    {
        QMutexLocker hold(&m_lock);
        if (m_outputSize + block.size() > kMaxViewerBacklog) {
            m_viewerMissed += block.size();   // only a source that cannot wait gets this far
            return;
        }
        m_output.append(block);
        m_outputSize += block.size();
        if (m_outputSize > kViewerBacklog)
            m_viewerBehind = true;
        postDelivery();
    }
    updateViewerHold();
}

// Tells the engine whether the owner's thread is behind, as it stands now: the hold and its
// release are decided on two threads, so the engine always takes the latest word.
void SharingHost::updateViewerHold()
{
    bool behind = false;
    {
        QMutexLocker hold(&m_lock);
        behind = m_viewerBehind;
    }
    m_engine->setViewerBehind(behind);
}

void SharingHost::afterOutput(std::function<void()> event)
{
    QMutexLocker hold(&m_lock);
    m_events.push_back(std::move(event));
    postDelivery();
}

void SharingHost::postDelivery()
{
    if (m_deliveryPosted || m_deliveryPaused)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &SharingHost::deliverOutput, Qt::QueuedConnection);
}

void SharingHost::deliverOutput()
{
    QByteArray slice;
    std::vector<std::function<void()>> events;
    bool released = false;
    {
        QMutexLocker hold(&m_lock);
        m_deliveryPosted = false;
        if (m_deliveryPaused)
            return;
        while (!m_output.isEmpty() && slice.size() < kViewerSlice)
            slice += m_output.takeFirst();
        m_outputSize -= slice.size();
        if (m_viewerBehind && m_outputSize <= kViewerResume) {
            m_viewerBehind = false;
            released = true;
        }
        if (!m_output.isEmpty())
            postDelivery();
        else
            events.swap(m_events);
    }
    if (released)
        QMetaObject::invokeMethod(m_anchor, [this] { updateViewerHold(); }, Qt::QueuedConnection);
    if (!slice.isEmpty())
        emit m_source->received(slice);
    for (const std::function<void()> &event : events)
        event();
}

// --- the owner's thread to the source ------------------------------------------------------

void SharingHost::sendToSource(const QByteArray &bytes)
{
    m_source->m_inFlight += bytes.size();
    QMetaObject::invokeMethod(m_anchor, [this, bytes] {
        m_source->m_inFlight -= bytes.size();
        if (m_relayed && m_relayed->isOpen())
            m_relayed->send(bytes);
        mirrorSource();
    }, Qt::QueuedConnection);
}

void SharingHost::noteSourceDrained(Channel *port)
{
    m_source->m_sourceBacklog = port->bytesToWrite();
    QMutexLocker hold(&m_lock);
    if (m_bytesSentPosted)
        return;
    m_bytesSentPosted = true;
    QMetaObject::invokeMethod(this, [this] {
        {
            QMutexLocker hold(&m_lock);
            m_bytesSentPosted = false;
        }
        emit m_source->bytesSent();
    }, Qt::QueuedConnection);
}

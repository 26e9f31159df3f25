#include "server/LocalSharing.h"

#include "components/ComPort.h"
#include "components/NetPort.h"

LocalSharing::LocalSharing(SharingEngine::SettingsSource settings, QObject *parent)
    : SharingAccess(parent), m_engine(new SharingEngine(std::move(settings), this))
{
    connect(m_engine, &SharingEngine::status, this, &SharingAccess::status);
    connect(m_engine, &SharingEngine::clientConnected, this, &SharingAccess::clientConnected);
    connect(m_engine, &SharingEngine::clientLoggedIn, this, &SharingAccess::clientLoggedIn);
    connect(m_engine, &SharingEngine::clientRemoved, this, &SharingAccess::clientRemoved);
    connect(m_engine, &SharingEngine::failed, this, &SharingAccess::failed);
    connect(m_engine, &SharingEngine::serialLineChanged, this, &SharingAccess::serialLineChanged);
    connect(m_engine->serialPort(), &ComPort::deviceLost, this, &SharingAccess::deviceLost);
    NetPort *link = m_engine->telnetLink();
    link->setLookupInBackground(true);
    connect(link, &NetPort::connected, this, &SharingAccess::linkConnected);
    connect(link, &NetPort::disconnected, this, &SharingAccess::linkDisconnected);
    connect(link, &NetPort::attemptFailed, this, &SharingAccess::linkAttemptFailed);
}

Channel *LocalSharing::serialPort() const
{
    return m_engine->serialPort();
}

Channel *LocalSharing::telnetLink() const
{
    return m_engine->telnetLink();
}

void LocalSharing::setSource(Source source)
{
    m_engine->setSource(source == Source::SerialPort ? serialPort()
                        : source == Source::TelnetLink ? telnetLink()
                                                       : nullptr);
}

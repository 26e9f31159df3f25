#include "servermode/TelnetSharing.h"

#include "components/ConnectionAttempt.h"
#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "server/SharingAccess.h"

#include <QScopedValueRollback>

namespace {
constexpr int kTickMs = 1000;
} // namespace

TelnetSharing::TelnetSharing(SharingAccess &sharing, Options options, QObject *parent)
    : ServerMode(sharing, std::move(options), parent)
{
    m_clock.setInterval(kTickMs);
    connect(&m_clock, &QTimer::timeout, this, &TelnetSharing::tick);
    connect(&m_sharing, &SharingAccess::linkConnected, this, &TelnetSharing::onLinkUp);
    connect(&m_sharing, &SharingAccess::linkDisconnected, this, &TelnetSharing::onLinkDown);
    connect(&m_sharing, &SharingAccess::linkAttemptFailed, this, &TelnetSharing::onAttemptFailed);
}

bool TelnetSharing::start(const Share &share)
{
    m_host = share.host;
    m_sharePort = share.sharePort;
    // Set before the capture starts: clients get each block before the capture writes it.
    m_sharing.setSource(SharingAccess::Source::TelnetLink);
    if (!m_options.startCapture()) {
        m_sharing.setSource(SharingAccess::Source::None);
        return false;
    }
    const QString failure = m_sharing.run([&share](SharingEngine &engine) {
        NetPort *link = engine.telnetLink();
        link->setAddress(share.host);
        link->setPort(share.port);
        return link->open() ? QString() : link->errorString();
    });
    if (!failure.isEmpty()) {
        m_sharing.setSource(SharingAccess::Source::None);
        m_options.stopCapture();
        fail(QStringLiteral("与服务器") + m_host + QStringLiteral("连接失败"), failure);
        return false;
    }
    m_active = true;
    m_ticksLeft = kAttemptTicks;
    m_clock.start();
    emit logged(attemptCountdownText(m_host, m_ticksLeft));
    return true;
}

void TelnetSharing::onLinkUp()
{
    if (!m_active)
        return;
    m_linkUp = true;
    if (const QString failure = openSharePort(m_sharePort); !failure.isEmpty()) {
        fail(QStringLiteral("开始启动telnet共享失败"), failure);
        if (!m_options.waitOutRefusal)
            endAs(End::Failed, QString());
        return;   // the countdown goes on and ends the link as a time-out
    }
    m_clock.stop();
    emit reported(QStringLiteral("开始启动telnet共享"));
    emit sharing();
}

// The link ended: the host closed it, it broke, or this side closed it (then the closer goes on
// and reports its own end).
void TelnetSharing::onLinkDown()
{
    if (!m_linkUp)
        return;
    m_linkUp = false;
    m_sharing.run([](SharingEngine &engine) { engine.endAllSessions(SharingEngine::Order::FirstSlotFirst); });
    closeLinkAndSharePort();
    emit reported(QStringLiteral("与服务器") + m_host + QStringLiteral("断开，停止telnet共享"));
    if (!m_closing) {
        m_clock.stop();
        finish(End::Failed);
    }
}

// The link could not be made. A refusal may be left to the countdown, as a host that does not
// answer is; anything else (a name that cannot be found) ends the attempt with its reason.
void TelnetSharing::onAttemptFailed(QAbstractSocket::SocketError error, const QString &text)
{
    if (!m_active || m_linkUp)
        return;
    if (error == QAbstractSocket::ConnectionRefusedError && m_options.waitOutRefusal)
        return;
    m_clock.stop();
    m_sharing.setSource(SharingAccess::Source::None);
    fail(QStringLiteral("与服务器") + m_host + QStringLiteral("连接失败"), networkErrorText(error, text));
    finish(End::Failed);
}

void TelnetSharing::tick()
{
    emit shown(attemptCountdownText(m_host, m_ticksLeft));
    if (--m_ticksLeft == 0)
        endAs(End::Failed, QStringLiteral("telnet连接超时，停止telnet共享"));
}

void TelnetSharing::stop()
{
    if (!m_active)
        return;
    m_sharing.run([](SharingEngine &engine) { engine.endAllSessions(SharingEngine::Order::LastSlotFirst); });
    endAs(End::Stopped, QStringLiteral("停止telnet共享"));
}

// Closes the attempt or the link (an established link reports its end first), the share port,
// and reports `text` when there is one.
void TelnetSharing::endAs(End how, const QString &text)
{
    m_clock.stop();
    {
        const QScopedValueRollback closing(m_closing, true);
        closeLinkAndSharePort();
    }
    if (!text.isEmpty())
        emit reported(text);
    finish(how);
}

void TelnetSharing::closeLinkAndSharePort()
{
    m_sharing.run([](SharingEngine &engine) {
        engine.telnetLink()->close();
        engine.closeSharePort();
    });
    m_sharing.setSource(SharingAccess::Source::None);
}

#include "servermode/TelnetSharing.h"

#include "components/ConnectionAttempt.h"
#include "components/NetPort.h"
#include "components/NetworkErrorText.h"
#include "server/SharingAccess.h"

#include <QScopedValueRollback>

#include <algorithm>

namespace {
constexpr int kTickMs = 1000;
} // namespace

TelnetSharing::TelnetSharing(SharingAccess &sharing, Options options, QObject *parent)
    : ServerMode(sharing, std::move(options), parent)
{
    m_clock.setInterval(kTickMs);
    connect(&m_clock, &QTimer::timeout, this, &TelnetSharing::tick);
    m_againClock.setSingleShot(true);
    connect(&m_againClock, &QTimer::timeout, this, &TelnetSharing::attemptAgain);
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
    if (m_attemptsAgain > 0) {   // a lost link made again: the share port and the sessions are there
        m_againClock.stop();
        m_attemptsAgain = 0;   // the engine has told the sessions
        emit reported(QStringLiteral("与服务器") + m_host + QStringLiteral("重新连接"));
        return;
    }
    if (const QString failure = openSharePort(m_sharePort); !failure.isEmpty()) {
        // Said once, with its cause: waiting the countdown out would end it as a time-out, and
        // the link closed here is no host's end to report.
        fail(QStringLiteral("开始启动telnet共享失败"), failure);
        m_linkUp = false;
        endAs(End::Failed, QString());
        return;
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
    // Made again only once it was shared: a link whose share port never opened ends as before.
    if (!m_closing && !m_options.endOnDeviceLoss && !m_clock.isActive()) {
        waitForLink();
        return;
    }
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
    if (m_attemptsAgain > 0) {   // the next attempt comes when its wait is over
        emit logged(QStringLiteral("第%1次重新连接服务器%2失败：%3").arg(m_attemptsAgain).arg(m_host,
                                                                        networkErrorText(error, text)));
        return;
    }
    if (error == QAbstractSocket::ConnectionRefusedError && m_options.waitOutRefusal)
        return;
    m_clock.stop();
    m_sharing.setSource(SharingAccess::Source::None);
    fail(QStringLiteral("与服务器") + m_host + QStringLiteral("连接失败"), networkErrorText(error, text));
    finish(End::Failed);
}

// The host's end of a shared link: every session is kept and told, and the link is made again.
void TelnetSharing::waitForLink()
{
    m_sharing.run([](SharingEngine &engine) { engine.setSourceAway(true); });
    emit reported(QStringLiteral("与服务器") + m_host + QStringLiteral("断开，等待重新连接…"));
    m_ticksBeforeNext = 1;
    m_attemptsAgain = 0;
    m_againClock.start(m_clock.interval() * m_ticksBeforeNext);
}

// One attempt; the wait before the next doubles up to its bound. An attempt that has had no
// answer by then is given up for the next.
void TelnetSharing::attemptAgain()
{
    ++m_attemptsAgain;
    emit logged(QStringLiteral("第%1次重新连接服务器%2…").arg(m_attemptsAgain).arg(m_host));
    m_sharing.run([](SharingEngine &engine) {
        engine.telnetLink()->close();
        engine.telnetLink()->open();
    });
    m_ticksBeforeNext = std::min(m_ticksBeforeNext * 2, kMostTicksBetweenAttempts);
    m_againClock.start(m_clock.interval() * m_ticksBeforeNext);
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
    m_againClock.stop();
    m_attemptsAgain = 0;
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

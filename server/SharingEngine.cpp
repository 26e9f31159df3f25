#include "server/SharingEngine.h"

#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/StreamSocket.h"
#include "components/TcpListener.h"
#include "core/share/admission.h"
#include "core/vt/repaint.h"
#include "server/RemoteLineControl.h"
#include "server/ThWinsock.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kWatchdogMs = 100;
// Most bytes read from one client in one pass of the event loop; a client is not read while
// this much of its input waits for its turns.
constexpr qint64 kClientReadChunk = 16 * 1024;
// A client's turn at the source: a typed line or two. At 115200 baud it goes out in 22 ms.
constexpr std::size_t kInputShare = 256;
// Most of the clients' input held in the source at once, where the line has no fixed speed.
constexpr qint64 kMostSourceBacklog = 64 * 1024;
// Pieces of output handed to the kernel in one send.
constexpr std::size_t kPiecesPerSend = 64;
// What a session logging in reads. Plain ASCII: the session cannot know how the client's
// terminal decodes anything else.
constexpr std::string_view kPasswordPrompt = "\r\nPassword: ";
constexpr std::string_view kWrongPassword = "\r\nWrong password.";

} // namespace

// A connection to the share port: it waits for its turn, is handed a session port (or refused),
// and is closed when its client closes it or its time is up.
class ShareConnection : public QObject {
public:
    ShareConnection(qintptr descriptor, const QHostAddress &peer, QObject *parent)
        : QObject(parent), socket(new StreamSocket(descriptor, this)), peer(peer), address(peer.toString().toStdString())
    {
        expiry.setSingleShot(true);
    }

    StreamSocket *socket;
    const QHostAddress peer;
    const std::string address;   // the peer as the count of unused hand-offs knows it
    bool served = false;
    QTimer expiry;
};

SharingEngine::SharingEngine(SettingsSource settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_serial(new ComPort(this))
    , m_link(new NetPort(this))
    , m_shareListener(new TcpListener(this))
    , m_directListener(new TcpListener(this))
    , m_rawListener(new TcpListener(this))
    , m_lineControl(new RemoteLineControl(*m_serial, [this](ThWinsock *s, const std::string &bytes) { sendAnswers(s, bytes); }, this))
    , m_watchdog(this)
{
    connect(m_lineControl, &RemoteLineControl::status, this, &SharingEngine::status);
    connect(m_lineControl, &RemoteLineControl::lineChanged, this, &SharingEngine::serialLineChanged);
    raiseDescriptorLimit();
    connect(m_shareListener, &TcpListener::connectionArrived, this, &SharingEngine::onShareConnection);
    connect(m_directListener, &TcpListener::connectionArrived, this,
            [this](qintptr descriptor, const QHostAddress &peer) { onStraightConnection(false, descriptor, peer); });
    connect(m_rawListener, &TcpListener::connectionArrived, this,
            [this](qintptr descriptor, const QHostAddress &peer) { onStraightConnection(true, descriptor, peer); });
    // Told here, on the link's own thread, so that the notice comes before the host's first bytes.
    connect(m_link, &NetPort::connected, this, [this] { setSourceAway(false); });
    m_clock.start();
    m_watchdog.setInterval(kWatchdogMs);
    connect(&m_watchdog, &QTimer::timeout, this, &SharingEngine::checkSessions);
}

SharingEngine::~SharingEngine()
{
    m_serial->disconnect(this);
    m_link->disconnect(this);
}

void SharingEngine::setSource(Channel *source)
{
    for (const auto &link : std::as_const(m_sourceLinks))
        disconnect(link);
    m_sourceLinks.clear();
    if (m_source && m_sourcePaused)
        m_source->setReceivePaused(false);
    m_sourcePaused = false;
    m_sourceAway = false;
    m_source = source;
    dropQueuedInput();
    if (!source)
        return;
    m_sourceLinks = {connect(source, &Channel::received, this, &SharingEngine::onSourceData),
                     connect(source, &Channel::bytesSent, this, &SharingEngine::onSourceDrained),
                     connect(source, &Channel::closed, this, &SharingEngine::dropQueuedInput)};
}

// --- the share port and admission ---------------------------------------------------------

bool SharingEngine::openSharePort(const QString &portText)
{
    if (m_shareListener->isListening())
        return true;
    const Settings settings = m_settings();
    const ClientAccess &access = settings.Access;
    m_passwords = {};
    m_replayScreen = settings.ReplayScreen;
    m_screenModel = vt::Emulator();
    if (!access.passwordFile.isEmpty()) {
        // No sharing without the passwords the operator asked for.
        auto passwords = SessionPasswords::load(access.passwordFile, &m_error);
        if (!passwords)
            return false;
        m_passwords = *passwords;
    }
    if (!access.rawPort.isEmpty() && m_passwords.isSet() && !access.rawWatchers) {
        m_error = QStringLiteral("原始端口%1的客户端无法输入密码：请设为原始端口的客户端只看，或不开原始端口")
                      .arg(access.rawPort);
        return false;
    }
    if (!m_shareListener->listenOn(access.listenAddress, portText)) {
        m_error = m_shareListener->failure();
        return false;
    }
    if (!openStraightPort(m_directListener, access.directPort, QStringLiteral("直连端口"))
        || !openStraightPort(m_rawListener, access.rawPort, QStringLiteral("原始端口"))) {
        closeSharePort();
        return false;
    }
    m_watchdog.start();
    return true;
}

bool SharingEngine::openStraightPort(TcpListener *listener, const QString &portText, const QString &name)
{
    if (portText.isEmpty() || listener->listenOn(m_settings().Access.listenAddress, portText))
        return true;
    m_error = name + QStringLiteral("：") + listener->failure();
    return false;
}

quint16 SharingEngine::directPortNumber() const
{
    return m_directListener->serverPort();
}

quint16 SharingEngine::rawPortNumber() const
{
    return m_rawListener->serverPort();
}

void SharingEngine::closeSharePort()
{
    m_skippedSessionPorts.clear();   // looked at again at the next start
    m_shareListener->close();
    m_directListener->close();
    m_rawListener->close();
    m_watchdog.stop();
    for (ShareConnection *connection : std::vector(m_shareConnections))
        dropShareConnection(connection);
}

bool SharingEngine::sharePortOpen() const
{
    return m_shareListener->isListening();
}

quint16 SharingEngine::sharePortNumber() const
{
    return m_shareListener->serverPort();
}

bool SharingEngine::refusedByAccess(qintptr descriptor, const QHostAddress &peer)
{
    if (m_settings().Access.allows(peer))
        return false;
    closeDescriptor(descriptor);
    tellRefusal(peer, QStringLiteral("客户端:") + peer.toString() + QStringLiteral("连接被拒绝。不在允许的地址范围内"));
    return true;
}

// Each refusal on its own line, until a flood: then a count each minute (share::RefusalSummary).
void SharingEngine::tellRefusal(const QHostAddress &peer, const QString &report)
{
    tellCountedRefusals();
    if (m_refusals.refused(m_clock.elapsed(), peer.toString().toStdString()))
        emit status(report);
}

void SharingEngine::tellCountedRefusals()
{
    if (const auto counted = m_refusals.close(m_clock.elapsed()))
        emit status(QStringLiteral("最近一分钟内另有%1个连接被拒绝，来自%2个地址").arg(counted->connections).arg(counted->addresses));
    if (const auto counted = m_unusedHandoffNotes.close(m_clock.elapsed()))
        emit status(QStringLiteral("最近一分钟内另有%1个会话端口无人连接而超时，来自%2个地址").arg(counted->connections).arg(counted->addresses));
}

// A session port that no client reached: one more unused hand-off for the address, told on its
// own line only until a flood, like a refusal.
void SharingEngine::tellUnusedHandoff(const QHostAddress &address, const QString &report)
{
    const std::string text = address.toString().toStdString();
    m_unusedHandoffs.missed(text, m_clock.elapsed());
    tellCountedRefusals();
    if (m_unusedHandoffNotes.refused(m_clock.elapsed(), text))
        emit status(report);
}

void SharingEngine::onShareConnection(qintptr descriptor, const QHostAddress &peer)
{
    if (refusedByAccess(descriptor, peer))
        return;
    // A client that keeps opening connections without waiting for them queues only so many.
    const auto waiting = std::count_if(m_shareConnections.begin(), m_shareConnections.end(),
                                       [&peer](const ShareConnection *c) { return !c->served && c->peer == peer; });
    if (waiting >= kMaxWaitingPerAddress) {
        closeDescriptor(descriptor);
        return;
    }
    auto *connection = new ShareConnection(descriptor, peer, this);
    m_shareConnections.push_back(connection);
    // What a client sends here means nothing; its end frees the connection.
    connect(connection->socket, &StreamSocket::readable, this, [this, connection] {
        char ignored[256];
        if (connection->socket->receive(ignored, sizeof ignored) < 0)
            dropShareConnection(connection);
    });
    connection->socket->watchReads(true);
    connect(&connection->expiry, &QTimer::timeout, this, [this, connection] { dropShareConnection(connection); });
    connection->expiry.start(kMaxShareWaitMs);
    serveWaitingConnections();
}

// Connections are served address by address: an address with a session still waiting for its
// client waits too, and so does one whose wait after an unused hand-off is not over; of the
// others, the address with the fewest unused hand-offs goes first, then the connection that came
// first. One client cannot hold every slot with hand-offs it never uses, nor, by reconnecting at
// once, keep others from their turn; nor can many addresses doing so together.
void SharingEngine::serveWaitingConnections()
{
    if (m_servingConnections)
        return;   // the loop below sees whatever the admission it is inside changed
    m_servingConnections = true;
    while (ShareConnection *next = nextToServe())
        admit(next);
    m_servingConnections = false;
}

ShareConnection *SharingEngine::nextToServe() const
{
    const std::int64_t now = m_clock.elapsed();
    const std::vector<std::string> waitingForClients = pendingAddresses();
    ShareConnection *next = nullptr;
    int fewestMisses = 0;
    for (ShareConnection *connection : m_shareConnections) {
        if (connection->served
            || std::find(waitingForClients.begin(), waitingForClients.end(), connection->address) != waitingForClients.end()
            || !m_unusedHandoffs.mayHaveOne(connection->address, now))
            continue;
        const int misses = m_unusedHandoffs.misses(connection->address, now);
        if (!next || misses < fewestMisses) {
            next = connection;
            fewestMisses = misses;
        }
    }
    return next;
}

// The addresses that have a session waiting for their client.
std::vector<std::string> SharingEngine::pendingAddresses() const
{
    std::vector<std::string> addresses;
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot) {
        const ThWinsock *session = m_sessions.at(slot);
        if (session->pending())
            addresses.push_back(session->admittedAddress().toString().toStdString());
    }
    return addresses;
}

// Every slot is taken: a session still waiting for a client from an address with more unused
// hand-offs than `address` gives its slot up, counted as one more unused hand-off.
void SharingEngine::makeRoomFor(const std::string &address)
{
    const std::int64_t now = m_clock.elapsed();
    ThWinsock *givesWay = nullptr;
    int mostMisses = m_unusedHandoffs.misses(address, now);
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot) {
        ThWinsock *session = m_sessions.at(slot);
        if (!session->pending())
            continue;
        const int misses = m_unusedHandoffs.misses(session->admittedAddress().toString().toStdString(), now);
        if (misses > mostMisses) {
            givesWay = session;
            mostMisses = misses;
        }
    }
    if (givesWay)
        endSession(givesWay, EndReason::TimedOut);
}

std::vector<std::uint16_t> SharingEngine::portsInUse() const
{
    std::vector<std::uint16_t> ports;
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot)
        if (const quint16 port = m_sessions.at(slot)->port())
            ports.push_back(port);
    return ports;
}

void SharingEngine::admit(ShareConnection *connection)
{
    connection->served = true;
    const Settings settings = m_settings();
    if (!share::hasRoom(m_sessions.count(), settings.MaxSockNum, m_sessions.kSlots))
        makeRoomFor(connection->address);
    const QString refused = QStringLiteral("客户端:") + connection->peer.toString() + QStringLiteral("连接被拒绝。");
    if (const QString full = roomProblem(settings); !full.isEmpty()) {
        refuse(connection, refused + full);
        return;
    }
    ThWinsock *session = openSessionPort(settings, connection->peer);
    if (!session) {
        refuse(connection, refused + QStringLiteral("没有可用的会话端口(起始端口%1)。目前客户端数：%2")
                                         .arg(settings.StartClientPort).arg(ClientNum()));
        return;
    }
    const quint16 port = session->port();
    wireSession(session);
    session->SlotIndex = m_sessions.admit(session);
    emit sessionAdmitted();

    const std::string handoff = share::handoffMessage(port);
    const std::string_view piece(handoff);
    connection->socket->send({&piece, 1});   // a dozen bytes: an empty socket always takes them
    // The client closes the share connection once it has read the hand-off; one that does not
    // is closed when its time to reach the session port is up.
    connection->expiry.start(settings.SessionAcceptMs);
}

// A session listening on the lowest free port of the range. A port that will not open (another
// program has it, or it is the share port itself) is skipped from then on, said once.
ThWinsock *SharingEngine::openSessionPort(const Settings &settings, const QHostAddress &peer)
{
    std::vector<std::uint16_t> taken = portsInUse();
    taken.insert(taken.end(), m_skippedSessionPorts.begin(), m_skippedSessionPorts.end());
    while (const auto port = share::lowestFreePort(settings.StartClientPort, settings.MaxSockNum, taken)) {
        auto *session = new ThWinsock(settings.Access.listenAddress, *port, peer, settings.SessionAcceptMs, this);
        if (session->listening())
            return session;
        emit status(QStringLiteral("会话端口%1无法使用，已跳过：%2").arg(*port).arg(session->failure()));
        delete session;
        m_skippedSessionPorts.push_back(*port);
        taken.push_back(*port);
    }
    return nullptr;
}

// Why one more session cannot be had now, or nothing.
QString SharingEngine::roomProblem(const Settings &settings) const
{
    if (!share::hasRoom(m_sessions.count(), settings.MaxSockNum, m_sessions.kSlots))
        return QStringLiteral("已达到最大客户端数限制!目前客户端数：") + QString::number(ClientNum());
    if (freeDescriptors() < std::min(kMostDescriptorMargin, descriptorLimit() / 8))
        return QStringLiteral("系统可用的连接资源不足。目前客户端数：") + QString::number(ClientNum());
    return {};
}

void SharingEngine::wireSession(ThWinsock *session)
{
    connect(session, &ThWinsock::clientArrived, this, &SharingEngine::onClientArrived);
    connect(session, &ThWinsock::timedOut, this, [this](ThWinsock *s) { endSession(s, EndReason::TimedOut); });
    connect(session, &ThWinsock::readable, this, &SharingEngine::readClient);
    connect(session, &ThWinsock::writable, this, &SharingEngine::onWritable);
}

// A client of the direct or raw port: a session at once, under the same limits and access as
// one that came through the hand-off.
void SharingEngine::onStraightConnection(bool raw, qintptr descriptor, const QHostAddress &peer)
{
    if (!admitsStraight(descriptor, peer))
        return;
    using Entry = ThWinsock::Entry;
    startStraightSession(new ThWinsock(raw ? Entry::Raw : Entry::Direct, descriptor, peer, peerPort(descriptor), this));
}

bool SharingEngine::addWebSession(qintptr descriptor, const QHostAddress &peer, quint16 peerPort)
{
    if (!admitsStraight(descriptor, peer))
        return false;
    startStraightSession(new ThWinsock(ThWinsock::Entry::Web, descriptor, peer, peerPort, this));
    return true;
}

// Access and room for one more straight session; a refusal closes the descriptor and is told.
bool SharingEngine::admitsStraight(qintptr descriptor, const QHostAddress &peer)
{
    if (refusedByAccess(descriptor, peer))
        return false;
    if (const QString full = roomProblem(m_settings()); !full.isEmpty()) {
        closeDescriptor(descriptor);
        tellRefusal(peer, QStringLiteral("客户端:") + peer.toString() + QStringLiteral("连接被拒绝。") + full);
        return false;
    }
    return true;
}

void SharingEngine::startStraightSession(ThWinsock *session)
{
    wireSession(session);
    session->SlotIndex = m_sessions.admit(session);
    emit sessionAdmitted();
    onClientArrived(session);
}

void SharingEngine::refuse(ShareConnection *connection, const QString &report)
{
    tellRefusal(connection->peer, report);
    dropShareConnection(connection);
}

void SharingEngine::dropShareConnection(ShareConnection *connection)
{
    const auto found = std::find(m_shareConnections.begin(), m_shareConnections.end(), connection);
    if (found == m_shareConnections.end())
        return;
    m_shareConnections.erase(found);
    connection->expiry.stop();
    connection->socket->watchReads(false);
    connection->deleteLater();   // may be inside its own socket's event; the descriptor closes then
}

// --- sessions ------------------------------------------------------------------------------

void SharingEngine::onClientArrived(ThWinsock *session)
{
    session->Accepted = true;
    session->lastProgress.restart();
    if (session->port() != 0)
        m_unusedHandoffs.used(session->admittedAddress().toString().toStdString());
    if (!session->asksPassword())
        session->role = m_settings().Access.rawWatchers ? share::Role::Watcher : openRole();
    else
        session->role = m_passwords.isSet() ? share::Role::LoggingIn : openRole();
    if (session->sharesOutput())
        joinOutput(session);
    updateClientReads(session);
    emit status(QStringLiteral("客户端:") + session->ClientAddr + QStringLiteral("已连接。目前连接客户端数目：")
                + QString::number(ClientNum()));
    emit clientConnected(session->ClientAddr, session->portText(), session->role);
    if (!session->raw())
        offerCharacterMode(session);
    if (!session->raw() && m_source == m_serial)
        session->codec.acceptPeerOption(telnet::ComPortControl);
    if (session->role == share::Role::LoggingIn)
        askForPassword(session);
    else if (session->raw())
        sendAnswers(session, {});   // the screen so far goes out now, not with the device's next output
    serveWaitingConnections();   // its address may have a connection waiting
}

// The device echoes what is typed: the server offers to echo and to suppress go-ahead, so a
// standard telnet client stops echoing itself and sends each key as it is typed (Tab, '?' and
// the arrows reach a router's command line at once), and a password is never shown.
void SharingEngine::offerCharacterMode(ThWinsock *session)
{
    std::string offers;
    session->codec.offer(telnet::Echo, offers);
    session->codec.offer(telnet::SuppressGoAhead, offers);
    sendAnswers(session, offers);
}

// The session gets the shared output from here on, after the screen so far where it is replayed.
void SharingEngine::joinOutput(ThWinsock *session)
{
    if (m_replayScreen) {
        const std::string repaint = vt::repaintOf(m_screenModel);
        if (session->raw())
            session->answers += repaint;
        else
            telnet::Codec::encodeBlock(repaint, session->codec.sendsBinary(), session->answers);
    }
    session->cursor = m_stream.end();
    session->cursorForm = session->wireForm();
    session->lastProgress.restart();
    session->stalled = false;
}

std::vector<ThWinsock *> SharingEngine::connectedSessions() const
{
    std::vector<ThWinsock *> connected;
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot)
        if (m_sessions.at(slot)->Accepted)
            connected.push_back(m_sessions.at(slot));
    return connected;
}

std::vector<ThWinsock *> SharingEngine::otherSessions(const ThWinsock *session) const
{
    std::vector<ThWinsock *> others = connectedSessions();
    std::erase(others, session);
    return others;
}

std::vector<ThWinsock *> SharingEngine::sharingSessions() const
{
    std::vector<ThWinsock *> sharing;
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot)
        if (m_sessions.at(slot)->sharesOutput())
            sharing.push_back(m_sessions.at(slot));
    return sharing;
}

// --- logging in ----------------------------------------------------------------------------

// The role of a session that needs no password, or gave the writer's.
share::Role SharingEngine::openRole() const
{
    return m_settings().OnlyReceive ? share::Role::ReadOnly : share::Role::Writer;
}

// A watcher never types; the others may while the server lets clients type.
bool SharingEngine::mayType(const ThWinsock *session) const
{
    return (session->role == share::Role::Writer || session->role == share::Role::ReadOnly)
           && !m_settings().OnlyReceive;
}

// The client does not echo (the server offered to), and the server echoes nothing of the password.
void SharingEngine::askForPassword(ThWinsock *session)
{
    session->loginClock.start();
    sendAnswers(session, std::string(kPasswordPrompt));
}

// Takes what a session logging in typed; gives back what it typed after the right password
// (its first keys for the device), or nothing.
std::string_view SharingEngine::logIn(ThWinsock *session, std::string_view typed)
{
    while (session->role == share::Role::LoggingIn && !session->Ending && !typed.empty()) {
        const share::PasswordEntry::Taken taken = session->passwordEntry.take(typed);
        typed.remove_prefix(taken.used);
        if (!taken.line)
            break;
        if (taken.line->empty()) {   // Enter alone: asked again, no try spent
            sendAnswers(session, std::string(kPasswordPrompt));
            continue;
        }
        if (const auto role = m_passwords.roleFor(*taken.line)) {
            startSharing(session, *role == share::Role::Writer ? openRole() : *role);
            return typed;
        }
        if (++session->wrongPasswords >= kMaxPasswordTries) {
            sendAnswers(session, std::string(kWrongPassword) + "\r\n");
            endSession(session, EndReason::WrongPasswords);
            break;
        }
        emit status(QStringLiteral("客户端:%1密码错误(第%2次)。").arg(session->ClientAddr).arg(session->wrongPasswords));
        sendAnswers(session, std::string(kWrongPassword) + std::string(kPasswordPrompt));
    }
    return {};
}

void SharingEngine::startSharing(ThWinsock *session, share::Role role)
{
    session->role = role;
    joinOutput(session);
    sendAnswers(session, "\r\n");
    if (session->Ending)
        return;
    emit status(QStringLiteral("客户端:%1已登录，角色：%2。").arg(session->ClientAddr, QString::fromUtf8(share::roleName(role))));
    emit clientLoggedIn(session->portText(), role);
}

void SharingEngine::sendAnswers(ThWinsock *session, const std::string &answers)
{
    session->answers += answers;
    if (!session->socket()->watchingWrites())
        pump(session);
}

void SharingEngine::endAllSessions(Order order)
{
    std::vector<ThWinsock *> sessions;
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot)
        sessions.push_back(m_sessions.at(slot));
    if (order == Order::LastSlotFirst)
        std::reverse(sessions.begin(), sessions.end());
    for (ThWinsock *session : sessions)
        endSession(session, EndReason::Told);
}

bool SharingEngine::endSessionNamed(const QString &portText)
{
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot) {
        if (m_sessions.at(slot)->portText() == portText) {
            endSession(m_sessions.at(slot), EndReason::Kicked);
            return true;
        }
    }
    return false;
}

void SharingEngine::endSession(ThWinsock *session, EndReason reason)
{
    if (session->Ending)
        return;
    session->Ending = true;
    const bool hadClient = session->Accepted || !session->ClientAddr.isEmpty();
    handOverRest(session, reason);
    session->end();
    m_lineControl->sessionEnded(session, otherSessions(session));
    if (StreamSocket *socket = session->socket()) {
        if (reason == EndReason::CouldNotKeepUp || reason == EndReason::Kicked)
            socket->abort();   // the client learns of its end at once, not after the queued bytes
        else {
            socket->watchReads(false);
            socket->watchWrites(false);
        }
    }
    m_sessions.remove(session->SlotIndex, [](ThWinsock *moved, std::size_t slot) { moved->SlotIndex = slot; });
    if (hadClient && reason != EndReason::TimedOut)
        emit clientRemoved(session->portText());
    if (reason == EndReason::TimedOut)
        tellUnusedHandoff(session->admittedAddress(), endText(session, reason));
    else
        emit status(endText(session, reason));
    // May be inside an event of its own socket: it goes once that event is over, and an
    // orderly close then still lets the kernel deliver what it holds.
    session->deleteLater();
    releaseSentOutput();
    updateSourcePause();
    serveWaitingConnections();
}

QString SharingEngine::endText(const ThWinsock *session, EndReason reason) const
{
    const QString remaining = QStringLiteral("目前连接客户端数目：") + QString::number(ClientNum());
    const QString client = QStringLiteral("客户端:") + session->ClientAddr;
    switch (reason) {
    case EndReason::TimedOut:
        return QStringLiteral("线程连接超时。") + remaining;
    case EndReason::CouldNotKeepUp:
        return client + QStringLiteral("接收跟不上，已被服务器断开。") + remaining;
    case EndReason::Kicked:
        return client + QStringLiteral("已被操作员断开。") + remaining;
    case EndReason::WrongPasswords:
        return client + QStringLiteral("密码错误%1次，已被服务器断开。").arg(kMaxPasswordTries) + remaining;
    case EndReason::NoPassword:
        return client + QStringLiteral("未在%1秒内登录，已被服务器断开。").arg(m_settings().LoginMs / 1000) + remaining;
    case EndReason::Left:
    case EndReason::Told:
        break;
    }
    return client + QStringLiteral("已断开。") + remaining;
}

// --- source to clients ---------------------------------------------------------------------

void SharingEngine::onSourceData(const QByteArray &block)
{
    const std::string_view bytes(block.constData(), std::size_t(block.size()));
    if (m_replayScreen)
        m_screenModel.feed(bytes);
    shareOutput(bytes);
}

// The source is away (a device unplugged) or back: every client is told once, in the stream,
// and what they type meanwhile goes nowhere.
void SharingEngine::setSourceAway(bool away)
{
    if (m_sourceAway == away)
        return;
    m_sourceAway = away;
    for (ThWinsock *session : connectedSessions())
        session->typedWhileAway = false;
    shareOutput(away ? kSourceAwayNotice : kSourceBackNotice);
}

void SharingEngine::shareOutput(std::string_view block)
{
    const std::vector<ThWinsock *> sessions = sharingSessions();
    if (sessions.empty())
        return;   // nobody to keep it for; the terminal has had it
    for (ThWinsock *session : sessions)
        if (m_stream.atEnd(session->cursor) && session->answers.empty()) {
            session->lastProgress.restart();   // had nothing to send: its wait starts now
            session->stalled = false;
        }
    m_stream.append(block);
    // Straight out, before anyone else who reads the source (the operator's terminal) takes its
    // time over the block: a session with a remainder goes on when its socket can take more.
    for (ThWinsock *session : sessions) {
        if (session->Ending)
            continue;
        if (!session->socket()->watchingWrites())
            pump(session);
        if (!session->Ending && m_stream.lag(session->cursor) > kMaxLag)
            endSession(session, EndReason::CouldNotKeepUp);
    }
    releaseSentOutput();
    updateSourcePause();
}

// Hands the session's pending output to the kernel, as much as it takes now, in one send where
// it can; asks to be told when the socket can take more only when something is left.
void SharingEngine::pump(ThWinsock *session)
{
    std::array<std::string_view, kPiecesPerSend + 1> pieces;
    for (;;) {
        // A telnet answer or a change of form goes in only between blocks, never inside an
        // encoded one.
        const bool atBoundary = session->cursor.offset == 0;
        if (atBoundary)
            session->cursorForm = session->wireForm();
        std::size_t count = 0;
        const bool answersFirst = atBoundary && !session->answers.empty();
        if (answersFirst)
            pieces[count++] = session->answers;
        const std::size_t blocks = !session->sharesOutput()                        ? 0
                                   : session->answers.empty() || answersFirst ? kPiecesPerSend
                                                                               : 1;
        count += m_stream.pending(session->cursor, session->cursorForm,
                                  std::span(pieces).subspan(count, blocks));
        if (count == 0) {
            session->lastProgress.restart();
            session->stalled = false;
            session->socket()->watchWrites(false);
            return;
        }
        qint64 total = 0;
        for (std::size_t i = 0; i < count; ++i)
            total += qint64(pieces[i].size());
        const qint64 sent = session->socket()->send(std::span(pieces.data(), count));
        if (sent < 0) {
            endSession(session, EndReason::Left);
            return;
        }
        if (sent > 0) {
            session->lastProgress.restart();
            session->stalled = false;
            if (session->remainderSince.isValid())
                session->drainRate.took(std::uint64_t(sent), session->remainderSince.nsecsElapsed() / 1000);
        }
        std::size_t rest = std::size_t(sent);
        if (answersFirst) {
            const std::size_t answered = std::min(rest, session->answers.size());
            session->answers.erase(0, answered);
            rest -= answered;
            updateClientReads(session);
        }
        m_stream.advance(session->cursor, session->cursorForm, rest);
        if (sent < total) {
            session->remainderSince.start();
            session->socket()->watchWrites(true);
            return;
        }
        session->remainderSince.invalidate();
    }
}

void SharingEngine::onWritable(ThWinsock *session)
{
    pump(session);
    if (m_sourcePaused)
        updateSourcePause();
}

// The source waits while a session that is still making progress is far behind; a session
// that has stopped making progress does not hold the others back.
void SharingEngine::updateSourcePause()
{
    if (!m_source)
        return;
    bool hold = false;
    if (m_source->canHoldBackSender()) {
        hold = m_viewerBehind;
        for (ThWinsock *session : sharingSessions())
            hold = holdsSource(session) || hold;
    }
    if (hold != m_sourcePaused) {
        m_sourcePaused = hold;
        m_pausedSince.start();
        m_source->setReceivePaused(hold);
    }
}

void SharingEngine::setViewerBehind(bool behind)
{
    if (m_viewerBehind == behind)
        return;
    m_viewerBehind = behind;
    updateSourcePause();
}

// What the client takes in kLagTargetMs at the pace it has shown, within bounds: a fast client
// keeps its socket busy across a pause, a slow one keeps the others' delay short.
std::uint64_t SharingEngine::pauseLag(const ThWinsock *session)
{
    const double bytesPerSecond = session->drainRate.bytesPerSecond();
    if (bytesPerSecond <= 0)
        return kPauseLag;
    return std::clamp(std::uint64_t(bytesPerSecond * kLagTargetMs / 1000), kLeastPauseLag, kPauseLag);
}

bool SharingEngine::holdsSource(ThWinsock *session) const
{
    const std::uint64_t threshold = m_sourcePaused ? pauseLag(session) / kResumeDivisor : pauseLag(session);
    const bool noProgressInPause = m_sourcePaused && m_pausedSince.elapsed() > kPauseGraceMs
                                   && session->lastProgress.msecsSinceReference() < m_pausedSince.msecsSinceReference();
    if (noProgressInPause || session->lastProgress.elapsed() > kStallMs)
        session->stalled = true;
    return !session->stalled && m_stream.lag(session->cursor) > threshold;
}

void SharingEngine::releaseSentOutput()
{
    const std::vector<ThWinsock *> sessions = sharingSessions();
    if (sessions.empty()) {
        m_stream.clear();
        return;
    }
    std::uint64_t oldest = m_stream.end().block;
    for (const ThWinsock *session : sessions)
        oldest = std::min(oldest, session->cursor.block);
    m_stream.releaseBefore(oldest);
}

// Ends the sessions that are stuck or took too long to log in, and lets a stalled one stop
// holding the source back.
void SharingEngine::checkSessions()
{
    tellCountedRefusals();
    serveWaitingConnections();   // some may have waited out their address's unused hand-offs
    const Settings settings = m_settings();
    for (ThWinsock *session : connectedSessions()) {
        const bool waiting = (session->sharesOutput() && !m_stream.atEnd(session->cursor)) || !session->answers.empty();
        if (waiting && session->lastProgress.elapsed() > settings.StuckMs)
            endSession(session, EndReason::CouldNotKeepUp);
        else if (session->role == share::Role::LoggingIn && session->loginClock.elapsed() > settings.LoginMs)
            endSession(session, EndReason::NoPassword);
    }
    releaseSentOutput();
    updateSourcePause();
}

// --- clients to source ---------------------------------------------------------------------

void SharingEngine::readClient(ThWinsock *session)
{
    std::array<char, kClientReadChunk> buffer;
    const qint64 got = session->socket()->receive(buffer.data(), qint64(buffer.size()));
    if (got < 0) {
        endSession(session, EndReason::Left);
        return;
    }
    if (got == 0)
        return;
    if (session->raw())
        takeInput(session, std::string_view(buffer.data(), std::size_t(got)));
    else
        takeTelnetInput(session, std::string_view(buffer.data(), std::size_t(got)));
    if (session->Ending)
        return;
    feedSource();
    if (!session->Ending)
        updateClientReads(session);
}

void SharingEngine::takeTelnetInput(ThWinsock *session, std::string_view wire)
{
    m_decoded.clear();
    m_answers.clear();
    m_events.clear();
    session->codec.decode(wire, m_decoded, m_answers, &m_events);
    if (!m_answers.empty()) {
        sendAnswers(session, m_answers);
        if (session->Ending)
            return;
    }
    const std::string_view decoded = m_decoded;
    std::size_t from = 0;
    for (const telnet::Event &event : m_events) {
        takeInput(session, decoded.substr(from, event.at - from));
        from = event.at;
        if (session->Ending)
            return;
        if (event.kind == telnet::Event::Kind::Break)
            takeCommand(session, {share::InputQueue::Command::Kind::Break, {}});
        else if (m_source == m_serial)
            takeCommand(session, {share::InputQueue::Command::Kind::LineControl, std::string(event.payload)});
        if (session->Ending)
            return;
    }
    takeInput(session, decoded.substr(from));
}

// What a client typed: its password while it logs in, else keys for the source where it may
// type, queued for the session's turns.
void SharingEngine::takeInput(ThWinsock *session, std::string_view typed)
{
    if (session->role == share::Role::LoggingIn)
        typed = logIn(session, typed);
    if (session->Ending || typed.empty() || !mayType(session) || !m_source)
        return;
    if (!m_source->isOpen()) {
        if (m_sourceAway && !session->typedWhileAway) {   // once an absence: the keys are not kept for later
            session->typedWhileAway = true;
            emit status(QStringLiteral("客户端:%1在连接中断期间的输入已丢弃。").arg(session->ClientAddr));
        }
        return;
    }
    session->input.addBytes(typed);
}

// A break or a change of the serial line comes after the bytes the client sent before it: at
// once when none of them waits (a break: none in the port either), else in its place among them.
void SharingEngine::takeCommand(ThWinsock *session, share::InputQueue::Command command)
{
    const bool nothingBefore = session->input.empty();
    session->input.addCommand(std::move(command));
    if (nothingBefore && breakMayGo(session))
        takeTurn(session);   // the command is at the front: no bytes go with it
}

void SharingEngine::carryOut(ThWinsock *session, const share::InputQueue::Command &command)
{
    if (command.kind == share::InputQueue::Command::Kind::Break)
        takeBreak(session);
    else if (m_source == m_serial)
        m_lineControl->take(session, command.payload, mayType(session), otherSessions(session));
}

// A telnet BREAK: the serial line's break, from a client that may type.
void SharingEngine::takeBreak(ThWinsock *session)
{
    if (!mayType(session) || m_source != m_serial)
        return;
    const QString client = QStringLiteral("客户端:") + session->ClientAddr;
    if (m_serial->sendBreak())
        emit status(client + QStringLiteral("向串口发送了Break信号。"));
    else
        emit status(client + QStringLiteral("的Break信号没有发出：") + m_serial->errorString());
}

// Clients' input reaches the source in turns: each session with something waiting hands over up
// to kInputShare bytes in its turn, and the turns go on while the source holds less than it
// sends in a moment. So one client's paste delays another's line by a share, not by the paste,
// and each client's bytes stay in their order.
void SharingEngine::feedSource()
{
    if (!m_source || !m_source->isOpen())
        return;
    const qint64 enough = sourceBacklogTarget();
    for (bool fed = true; fed && m_source->bytesToWrite() < enough;) {
        fed = false;
        const std::size_t first = m_nextTurn;
        for (std::size_t i = 0; i < m_sessions.count() && m_source->bytesToWrite() < enough; ++i) {
            const std::size_t slot = (first + i) % m_sessions.count();
            ThWinsock *session = m_sessions.at(slot);
            if (session->Ending || session->input.empty() || !takeTurn(session))
                continue;
            m_nextTurn = slot + 1;
            fed = true;
        }
    }
}

// One share of the session's bytes and the commands that come right after them; false when it
// had nothing it could hand over yet (a break waiting for the source to drain).
bool SharingEngine::takeTurn(ThWinsock *session)
{
    const std::string bytes = session->input.takeBytes(kInputShare);
    bool tookAny = !bytes.empty();
    if (tookAny)
        m_source->send(QByteArray(bytes.data(), qsizetype(bytes.size())));
    while (!session->Ending && breakMayGo(session)) {
        const auto command = session->input.takeCommand();
        if (!command)
            break;
        carryOut(session, *command);
        tookAny = true;
    }
    if (!session->Ending)
        updateClientReads(session);
    return tookAny;
}

// A break waits until the bytes before it have left the port's buffer: it would cut them off.
// It goes once the source has drained.
bool SharingEngine::breakMayGo(const ThWinsock *session) const
{
    const share::InputQueue::Command *next = session->input.nextCommand();
    return !next || next->kind != share::InputQueue::Command::Kind::Break || !m_source || m_source->bytesToWrite() == 0;
}

// Enough waiting in the source to keep it busy for a moment: at a serial line's speed a
// twentieth of a second, so that a line typed meanwhile is not held up behind much.
qint64 SharingEngine::sourceBacklogTarget() const
{
    const qint64 perSecond = m_source->lineBytesPerSecond();
    return perSecond > 0 ? std::clamp<qint64>(perSecond / 20, kInputShare, kMostSourceBacklog) : kMostSourceBacklog;
}

// What a session that ends still had waiting goes to the source behind what is there, as it
// would have in its turns; its changes of the serial line do not, since the line is put back
// as the session goes. A client the operator ended has nothing more of its keys sent.
void SharingEngine::handOverRest(ThWinsock *session, EndReason reason)
{
    if (reason == EndReason::Kicked || !m_source || !m_source->isOpen() || !mayType(session)) {
        session->input.clear();
        return;
    }
    while (!session->input.empty()) {
        const std::string bytes = session->input.takeBytes(session->input.bytes());
        if (!bytes.empty())
            m_source->send(QByteArray(bytes.data(), qsizetype(bytes.size())));
        if (const auto command = session->input.takeCommand(); command && command->kind == share::InputQueue::Command::Kind::Break)
            takeBreak(session);
    }
    if (m_source->bytesToWrite() > kMaxSourceBacklog)
        holdClientInput(true);
}

void SharingEngine::dropQueuedInput()
{
    for (std::size_t slot = 0; slot < m_sessions.count(); ++slot)
        m_sessions.at(slot)->input.clear();
    holdClientInput(false);
}

// A session is read while little of its own input waits, so TCP holds a client that sends
// faster than its turns take; and no session is read while the source holds too much.
void SharingEngine::updateClientReads(ThWinsock *session)
{
    if (StreamSocket *socket = session->socket())
        socket->watchReads(session->Accepted && !m_clientInputHeld && session->answers.size() <= kMaxAnswers
                           && session->input.bytes() < std::size_t(kClientReadChunk));
}

void SharingEngine::holdClientInput(bool hold)
{
    if (m_clientInputHeld == hold)
        return;
    m_clientInputHeld = hold;
    for (ThWinsock *session : connectedSessions())
        updateClientReads(session);
}

void SharingEngine::onSourceDrained()
{
    if (m_clientInputHeld && m_source->bytesToWrite() <= kMaxSourceBacklog / 2)
        holdClientInput(false);
    feedSource();
}

#pragma once
// Telnet server mode's life: one telnet link to a host, attempted for kAttemptTicks ticks of a
// one-second clock, and once it is up, shared on the share port until the stop or until the
// link ends. The attempt ends at once when the link cannot be made (a name not found, a host
// refusing where a refusal is not waited out), and when its ticks run out.
#include "servermode/ServerMode.h"

#include <QAbstractSocket>
#include <QTimer>

class TelnetSharing : public ServerMode {
    Q_OBJECT
public:
    struct Share {
        QString host;        // a dotted address or a name
        QString port;        // a number or a service name
        QString sharePort;
    };

    TelnetSharing(SharingAccess &sharing, Options options, QObject *parent = nullptr);

    // Starts the capture and the attempt at the host; the share port opens once the link is
    // up. False when the link cannot even be attempted (an empty address, a port that is no
    // number nor service): the reports say why, and nothing runs.
    bool start(const Share &share);
    // Ends every session, last first, the attempt or the link, and the share port.
    void stop() override;

    // The attempt is counting down; ticks left.
    bool isAttempting() const { return m_clock.isActive(); }
    qint32 ticksLeft() const { return m_ticksLeft; }
    // The countdown's tick: a second unless a test wants it shorter.
    void setTickInterval(int ms) { m_clock.setInterval(ms); }

private:
    void onLinkUp();
    void onLinkDown();
    void onAttemptFailed(QAbstractSocket::SocketError error, const QString &text);
    void tick();
    void endAs(End how, const QString &text);
    void closeLinkAndSharePort();

    QString m_host;
    QString m_sharePort;
    QTimer m_clock;
    qint32 m_ticksLeft = 0;
    bool m_linkUp = false;
    bool m_closing = false;   // this side is closing the link: its end is reported by the closer
};

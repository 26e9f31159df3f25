#pragma once
// Telnet server mode's life: one telnet link to a host, attempted for kAttemptTicks ticks of a
// one-second clock, and once it is up, shared on the share port until the stop. The attempt
// ends at once when the link cannot be made (a name not found, a host refusing where a refusal
// is not waited out), and when its ticks run out. A link that ends once shared is made again,
// after 1, 2, 4 ... up to 30 seconds, with every session kept; or it ends the mode
// (endOnDeviceLoss).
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
    // The countdown's tick: a second unless a test wants it shorter; the waits between
    // attempts to make a lost link again are counted in the same ticks.
    void setTickInterval(int ms) { m_clock.setInterval(ms); }
    // The longest wait between two attempts to make a lost link again, in ticks.
    static constexpr int kMostTicksBetweenAttempts = 30;

private:
    void onLinkUp();
    void onLinkDown();
    void onAttemptFailed(QAbstractSocket::SocketError error, const QString &text);
    void tick();
    void waitForLink();
    void attemptAgain();
    void endAs(End how, const QString &text);
    void closeLinkAndSharePort();

    QString m_host;
    QString m_sharePort;
    QTimer m_clock;
    qint32 m_ticksLeft = 0;
    bool m_linkUp = false;
    bool m_closing = false;   // this side is closing the link: its end is reported by the closer
    QTimer m_againClock;      // while a lost link is made again
    int m_attemptsAgain = 0;
    int m_ticksBeforeNext = 1;
};

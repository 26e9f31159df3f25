#pragma once
// A client that follows the hand-off protocol with the real TCP port component: it connects
// to the share port, takes the digits before the marker, closes, connects to the session port
// and from then on collects what the session delivers (telnet layer decoded).
#include "components/NetPort.h"
#include "core/share/admission.h"

#include <QByteArray>
#include <QObject>
#include <QTest>
#include <QTreeWidget>

class ShareClient : public QObject {
public:
    enum class Phase { Idle, Share, Session, Refused };

    explicit ShareClient(quint16 sharePort, QObject *parent = nullptr)
        : QObject(parent)
        , m_sharePort(sharePort)
    {
        port.setAddress(QStringLiteral("127.0.0.1"));
        QObject::connect(&port, &NetPort::dataAvailable, this, [this](int) {
            if (phase == Phase::Share)
                handoff += port.readAll();
        });
        QObject::connect(&port, &NetPort::received, this, [this](const QByteArray &bytes) {
            if (phase == Phase::Session && sessionUp)
                received += bytes;
        });
        QObject::connect(&port, &NetPort::triggered, this, [this](int) { changeToSession(); });
        QObject::connect(&port, &NetPort::connected, this, [this] { sessionUp = phase == Phase::Session; });
        QObject::connect(&port, &Channel::closed, this, [this] {
            if (phase == Phase::Share)
                phase = Phase::Refused;   // closed before the marker came
            sessionUp = false;
        });
    }

    bool start()
    {
        phase = Phase::Share;
        port.setPort(QString::number(m_sharePort));
        port.addDataTrigger(QByteArray(share::kHandoffMarker.data(), share::kHandoffMarker.size()),
                            Qt::CaseSensitive);
        return port.open();
    }

    bool send(const QByteArray &bytes) { return port.send(bytes); }

    Phase phase = Phase::Idle;
    QByteArray handoff;      // what came before the marker: the session port's digits
    quint16 sessionPort = 0;
    bool sessionUp = false;
    QByteArray received;     // what the session delivered
    NetPort port;

private:
    void changeToSession()
    {
        sessionPort = handoff.toUShort();
        phase = Phase::Session;
        port.close();
        port.setPort(QString::number(sessionPort));
        port.open();
    }

    quint16 m_sharePort;
};

// Starts the client and waits until its session is up and the server lists it in `clientList`.
inline bool connectThroughHandoff(ShareClient &client, const QTreeWidget *clientList, int timeoutMs)
{
    const int before = clientList->topLevelItemCount();
    return client.start() && QTest::qWaitFor([&] {
        return client.sessionUp && clientList->topLevelItemCount() > before;
    }, timeoutMs);
}

#pragma once
// Listens for TCP connections on one local address (or every one) and hands each one over as a
// plain descriptor with the peer's address (an IPv4 peer as plain IPv4), for a StreamSocket or
// closeDescriptor(). The accept queue is as long as the system allows, and accepting goes on
// after a failure (such as running out of descriptors).
#include <QHostAddress>
#include <QTcpServer>

class TcpListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TcpListener(QObject *parent = nullptr);

    // A decimal port number, blanks around it allowed; "0" picks a free port. False, with
    // failure(), when the text is no port or the port cannot be listened on.
    bool listenOn(const QHostAddress &address, const QString &portText);
    QString failure() const { return m_failure; }

signals:
    void connectionArrived(qintptr descriptor, const QHostAddress &peer);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void recoverFromAcceptError();

    QString m_failure;
};

// The port the peer of a connected descriptor connects from; 0 when the system cannot tell.
quint16 peerPort(qintptr descriptor);

// Descriptors this process may still open before it reaches its limit, and that limit, as far
// as the system tells (a large number where it does not).
qint64 freeDescriptors();
qint64 descriptorLimit();
// Raises this process's limit of open descriptors to the most the system allows it.
void raiseDescriptorLimit();

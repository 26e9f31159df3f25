#pragma once
// Listens for TCP connections on every local IPv4 address and hands each one over as a plain
// descriptor with the peer's IPv4 address (network byte order: the first octet in the lowest
// byte), for a StreamSocket or closeDescriptor(). The accept queue is as long as the system
// allows, and accepting goes on after a failure (such as running out of descriptors).
#include <QTcpServer>

class TcpListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TcpListener(QObject *parent = nullptr);

    // A decimal port number, blanks around it allowed; "0" picks a free port. False, with
    // errorString(), when the text is no port or the port cannot be listened on.
    bool listenOn(const QString &portText);
    QString failure() const { return m_failure; }

signals:
    void connectionArrived(qintptr descriptor, quint32 ipv4);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void recoverFromAcceptError();

    QString m_failure;
};

// Descriptors this process may still open before it reaches its limit, as far as the system
// tells (a large number where it does not).
qint64 freeDescriptors();
// Raises this process's limit of open descriptors to the most the system allows it.
void raiseDescriptorLimit();

#pragma once
// The byte stream a terminal, a capture or the send tool is bound to: a serial port or a
// TCP connection. Every consumer connected to received() sees every byte, in order.
#include <QByteArray>
#include <QObject>
#include <QString>

class Channel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // Queues the whole block for sending; false, with errorString(), when it cannot.
    virtual bool send(const QByteArray &bytes) = 0;
    // Bytes queued by send() that the device or the peer has not taken yet.
    virtual qint64 bytesToWrite() const = 0;
    // Drops what send() queued and the system holds for the device and has not gone out yet,
    // where the channel can (a serial port); elsewhere it all still goes.
    virtual void discardUnsent() {}
    // While paused nothing more is read; the system's buffers fill up and, where the far side
    // can be made to wait (canHoldBackSender()), hold it back. Resuming delivers what waited.
    virtual void setReceivePaused(bool paused) = 0;
    // True when a pause holds the sender back instead of letting its bytes be lost.
    virtual bool canHoldBackSender() const = 0;
    // How many bytes a second the line carries out, where it has a fixed speed (a serial
    // line); 0 where the far side takes them as fast as it likes.
    virtual qint64 lineBytesPerSecond() const { return 0; }
    QString errorString() const { return m_errorString; }

signals:
    void received(const QByteArray &bytes);
    void closed();
    // Some of what send() queued has gone out.
    void bytesSent();

protected:
    void setErrorString(const QString &text) { m_errorString = text; }

private:
    QString m_errorString;
};

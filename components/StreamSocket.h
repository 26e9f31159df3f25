#pragma once
// One accepted TCP connection, driven without Qt's buffers: sends go straight to the kernel
// without blocking, from whatever memory the caller holds (several pieces in one call), and
// receives read only when asked. So a caller that shares one buffer among many connections
// copies nothing per connection, and what waits in user space is whatever it chooses to keep.
// readable() and writable() come only while asked for with watchReads()/watchWrites().
#include <QObject>

#include <span>
#include <string_view>

class QSocketNotifier;

class StreamSocket : public QObject {
    Q_OBJECT
public:
    // Takes over a connected socket descriptor (from TcpListener); sets it non-blocking and
    // without Nagle's delay (console traffic is small writes).
    explicit StreamSocket(qintptr descriptor, QObject *parent = nullptr);
    ~StreamSocket() override;   // an orderly close: what the kernel holds still goes out

    // Hands as much of the pieces, in order, to the kernel as it takes now. Returns the bytes
    // taken (0 when it takes none now), or -1 when the connection is gone.
    qint64 send(std::span<const std::string_view> pieces);
    // Reads what has arrived, at most `size` bytes. Returns the count, 0 when nothing waits,
    // or -1 when the peer has ended the connection or it failed.
    qint64 receive(char *buffer, qint64 size);

    void watchReads(bool on);
    void watchWrites(bool on);
    bool watchingWrites() const;

    // Ends the connection at once with a reset: unsent data is dropped and the peer learns of
    // the end on its next read.
    void abort();

signals:
    void readable();
    void writable();

private:
    void closeDescriptor();

    qintptr m_descriptor;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier;
};

// Closes a descriptor a listener handed over that nobody takes (an orderly close).
void closeDescriptor(qintptr descriptor);

#pragma once
// The serial port: COM1..COM16 over QSerialPort, one byte stream shared by every consumer of
// received(). COMn is the port's own name on Windows; elsewhere it is the device that the link
// "comN" in the settings folder points to, or else /dev/ttyS{n-1}.
#include "components/Channel.h"

#include <QSerialPort>

#include <array>
#include <QString>

struct SerialFraming {
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;

    friend bool operator==(const SerialFraming &, const SerialFraming &) = default;
};

// The framing chosen in the settings dialog's four lists, given as their selected indexes:
// data bits "8","7","6","5"; stop bits "1","2" (any index but 0 gives 2); parity none, odd,
// even, mark, space; flow control none, RTS/CTS, XON/XOFF. An index outside a list (no entry
// selected) gives that list's first entry.
SerialFraming serialFramingFromLists(int dataBitsIndex, int stopBitsIndex, int parityIndex,
                                     int flowControlIndex);
// The other way: the four lists' indexes that give `framing` (1.5 stop bits as 2).
std::array<int, 4> serialFramingLists(const SerialFraming &framing);

class ComPort : public Channel {
    Q_OBJECT
public:
    static constexpr int kFirstComNumber = 1;
    static constexpr int kLastComNumber = 16;

    explicit ComPort(QObject *parent = nullptr);
    ~ComPort() override;

    // Takes effect at the next open.
    void setComNumber(int number) { m_comNumber = number; }
    int comNumber() const { return m_comNumber; }
    // A device named by its path, opened instead of COMn's; empty: COMn again. Takes effect
    // at the next open.
    void setDevicePath(const QString &path) { m_devicePath = path; }

    // Kept for the next open; on an open port applied at once. False, with errorString(),
    // when the open port refuses the value.
    bool setBaudRate(qint32 baud);
    qint32 baudRate() const { return m_port.baudRate(); }
    bool setFraming(const SerialFraming &framing);
    SerialFraming framing() const;

    // The device that COMn stands for on this system.
    static QString deviceFor(int comNumber);

    // Opens COMn with DTR low and RTS high. True when the port is open (also when it already
    // was); false with an errorString() that names the port, its device and the reason.
    bool open();
    // Closes the port; pending writes are dropped. Emits closed() when it was open.
    void close();

    bool isOpen() const override { return m_port.isOpen(); }
    // Queues the whole block, whatever its size.
    bool send(const QByteArray &bytes) override;
    qint64 bytesToWrite() const override { return m_port.bytesToWrite(); }
    void setReceivePaused(bool paused) override;
    // With hardware or software flow control the driver holds the device back while nothing is
    // read; a pseudo-terminal holds back its writer. A plain serial line cannot wait.
    bool canHoldBackSender() const override;
    qint64 lineBytesPerSecond() const override;

    // The modem lines this side drives and the break state; false when the port refuses. A
    // pseudo-terminal has no modem lines: its lines are the state last set, so that a remote
    // client that sets one is told what it set.
    bool setDataTerminalReady(bool on);
    bool setRequestToSend(bool on);
    bool setBreakOn(bool on) { return isOpen() && m_port.setBreakEnabled(on); }
    bool dataTerminalReady();
    bool requestToSend();
    bool breakOn() const { return isOpen() && m_port.isBreakEnabled(); }
    // Drops what waits to be read, to be written, or both.
    bool purge(QSerialPort::Directions directions) { return isOpen() && m_port.clear(directions); }
    void discardUnsent() override { purge(QSerialPort::Output); }

    // Holds the line in the break state for `ms`, after what was queued before it has gone
    // out. False, with errorString(), when the port is closed or cannot break (a
    // pseudo-terminal cannot).
    bool sendBreak(int ms = kBreakMs);
    static constexpr int kBreakMs = 250;

    // Most bytes taken from the driver in one pass of the event loop.
    static constexpr qint64 kReadChunk = 64 * 1024;

signals:
    // The device failed while open (unplugged, hung up): the port has been closed. Emitted
    // once per loss, followed by closed().
    void deviceLost(const QString &reason);

private:
    QString portLabel() const;
    QString portError() const;   // what the serial layer last reported, in the operator's words
    // From the port's own read notification, what has come beyond its buffer may be read
    // straight from the driver too; from anywhere else only its buffer, or the port's next
    // notification would find the driver empty and take that for a lost device.
    enum class Reach { BufferOnly, BufferAndDriver };
    void readAvailable(Reach reach);
    void takeFromDriver(QByteArray &bytes);
    void noteError(QSerialPort::SerialPortError error);
    void dropLostDevice();
    void setModemLines();

    QSerialPort m_port;
    int m_comNumber = kFirstComNumber;
    QString m_devicePath;   // when set, opened instead of COMn's device
    QString m_label;        // "COM3 (/dev/ttyUSB0)": the port last opened, for error texts
    QString m_device;       // its device
    QString m_lossReason;   // set from the first failure of an open port until it is closed
    bool m_receivePaused = false;
    bool m_pseudoTerminal = false;   // the device last opened is a pseudo-terminal
    bool m_terminalDtr = false;      // a pseudo-terminal's lines as last set
    bool m_terminalRts = false;
};

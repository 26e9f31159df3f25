#pragma once
// Serial-port server mode's life: the serial port opened and shared on the share port until the
// stop. A device that goes away (a USB adapter pulled or reset) is opened again every second,
// with the same settings, while the sessions wait; or it ends the mode (endOnDeviceLoss).
#include "servermode/ServerMode.h"

#include "components/ComPort.h"

#include <QTimer>

#include <optional>

class SerialSharing : public ServerMode {
    Q_OBJECT
public:
    struct Share {
        int comNumber = ComPort::kFirstComNumber;
        QString devicePath;   // opened instead of COMn's device when given
        QString label;        // the port as the texts name it: "COM3", or the device's path
        qint32 baud = 9600;
        std::optional<SerialFraming> framing;   // none: what the port was last given
        QString sharePort;
    };

    // How often a device that went away is looked for.
    static constexpr int kReopenMs = 1000;

    SerialSharing(SharingAccess &sharing, Options options, QObject *parent = nullptr);

    // Opens the port, starts the capture, opens the share port: sharing has begun. False when
    // one of them fails: what it had opened is closed again and the reports say why.
    bool start(const Share &share);
    // Ends every session, last first, closes the share port and the serial port.
    void stop() override;
    // The operator sends a break to the device; logged, with the reason when the port cannot.
    void sendBreak();

signals:
    // A client changed the line, or it was put back.
    void lineChanged(qint32 baud, const SerialFraming &framing);

private:
    QString openPort(const Share &share);
    void closeEverything();
    void onDeviceLost(const QString &reason);
    void tryToReopen();
    QString stoppedText() const;

    QString m_label;
    Share m_share;          // what was opened, to open it again
    QTimer m_reopenClock;   // while the device is away
};

#pragma once
// The operator's wording of what went wrong on a serial port. The system's own text (English,
// from the serial layer) is kept as a detail only where no wording says what happened.
#include <QSerialPort>
#include <QString>

// `device` is the port's path: a port refused for want of rights is told apart from one that
// another program holds by whether this user may read and write the device.
QString serialErrorText(QSerialPort::SerialPortError error, const QString &systemText, const QString &device);

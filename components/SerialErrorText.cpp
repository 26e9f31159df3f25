#include "components/SerialErrorText.h"

#include <QFileInfo>

QString serialErrorText(QSerialPort::SerialPortError error, const QString &systemText, const QString &device)
{
    switch (error) {
    case QSerialPort::NoError:
        break;
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("设备不存在");
    case QSerialPort::PermissionError: {
        // The serial layer also says this when the port's lock is held by another program.
        const QFileInfo file(device);
        return file.isReadable() && file.isWritable() ? QStringLiteral("串口正被其他程序使用")
                                                      : QStringLiteral("没有权限打开串口（可把用户加入dialout组）");
    }
    case QSerialPort::OpenError:
        return QStringLiteral("串口已经打开");
    case QSerialPort::NotOpenError:
        return QStringLiteral("串口没有打开");
    case QSerialPort::WriteError:
        return QStringLiteral("写串口出错（设备可能已拔出）");
    case QSerialPort::ReadError:
        return QStringLiteral("读串口出错（设备可能已拔出）");
    case QSerialPort::ResourceError:
        return QStringLiteral("设备已断开（被拔出或出错）");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("串口不支持这个设置");
    case QSerialPort::TimeoutError:
        return QStringLiteral("串口操作超时");
    case QSerialPort::UnknownError:
        break;
    }
    return systemText.isEmpty() ? QStringLiteral("未知串口错误") : QStringLiteral("串口错误：") + systemText;
}

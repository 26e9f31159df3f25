#include "components/ConnectionAttempt.h"

QString attemptCountdownText(const QString &address, qint32 ticksLeft)
{
    return QStringLiteral("正在连接 %1.....%2秒后超时").arg(address, QString::number(ticksLeft));
}

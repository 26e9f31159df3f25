#pragma once
// The operator's wording of what went wrong on a network connection. The system's own text
// (English, from the socket layer) is kept as a detail where it tells more than the wording
// does, e.g. which of "network unreachable" and "host unreachable" was meant.
#include <QAbstractSocket>
#include <QString>

// The wording alone, e.g. "连接被拒绝".
QString networkErrorWording(QAbstractSocket::SocketError error);

// The wording, followed by a colon and the system's text when that adds something.
QString networkErrorText(QAbstractSocket::SocketError error, const QString &systemText);

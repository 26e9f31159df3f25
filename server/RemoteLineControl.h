#pragma once
// Remote control of the serial line (the telnet COM-PORT-OPTION, RFC 2217) for every session at
// once: a client that may type sets the line, every request is answered with the line as it is
// afterwards, the other clients that speak the option hear of a change, and when the last
// client that changed the line has gone, the line is put back as it was before the first change.
#include "core/telnet/com_port_control.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ComPort;
class ThWinsock;

class RemoteLineControl : public QObject {
    Q_OBJECT
public:
    // Hands bytes to a session to send.
    using Send = std::function<void(ThWinsock *session, const std::string &bytes)>;
    RemoteLineControl(ComPort &port, Send send, QObject *parent = nullptr);

    // A subnegotiation of the option from `session` (the option byte first), carried out when
    // it `mayChange` the line; `others` are the other connected sessions.
    void take(ThWinsock *session, std::string_view payload, bool mayChange, const std::vector<ThWinsock *> &others);
    // `session` has ended; `others` are the sessions still connected.
    void sessionEnded(const ThWinsock *session, const std::vector<ThWinsock *> &others);

signals:
    // An event-log line: a change, a break, the line put back.
    void status(const QString &text);
    // The line changed: the port tells how it is now.
    void lineChanged();

private:
    void tell(const telnet::ComPortLine &before, const telnet::ComPortLine &after, const std::vector<ThWinsock *> &others);

    ComPort &m_port;
    Send m_send;
    std::optional<telnet::ComPortLine> m_lineBeforeChanges;   // while clients' changes are in force
    std::vector<const ThWinsock *> m_changers;
};

// The line as the port has it now.
telnet::ComPortLine lineOf(ComPort &port);
// Asks the port for each setting of `wanted` that differs from what it has; what the port
// refuses stays as it was (lineOf() then tells).
void applyLine(ComPort &port, const telnet::ComPortLine &wanted);
// The line as the event log names it, e.g. "115200,8,N,1".
QString lineText(const telnet::ComPortLine &line);

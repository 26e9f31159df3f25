#pragma once
// Who may join, as the operator typed it in the settings dialog and as it is stored: empty
// texts for every local address, any client, no passwords, no direct or raw port.
#include <QString>

struct AccessTexts {
    QString listenAddress;
    QString allowList;
    QString passwordFile;   // the passwords sessions log in with
    QString directPort;     // telnet clients join here with no hand-off
    QString rawPort;        // plain TCP, no telnet layer
    bool rawWatchers = false;

    friend bool operator==(const AccessTexts &, const AccessTexts &) = default;
};

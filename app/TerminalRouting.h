#pragma once
// Which port the terminal shows and types into, and the hex display that can take the screen
// over in client mode: the terminal is then unbound from the client connection, what the
// connection receives is written into it as a hex dump (console/HexDisplay) as if received,
// so that a running capture records the dump, and what is typed goes straight to the
// connection. The main window says which port to bind as its modes start and stop.
#include "console/HexDisplay.h"

#include <QList>
#include <QObject>

#include <functional>

class Channel;
class QToolButton;
class TerminalView;

class TerminalRouting : public QObject {
    Q_OBJECT
public:
    // `clientPort` is the client connection's, the only port the hex display belongs to;
    // `portAfterDump` gives the port the terminal shows once the dump is switched off.
    TerminalRouting(TerminalView *terminal, Channel *clientPort, QToolButton *hexButton,
                    std::function<Channel *()> portAfterDump, QObject *parent);

    // The terminal shows what `port` receives and sends what is typed to it; none: unbound.
    void BindTerminal(Channel *port);
    Channel *TerminalPort = nullptr;

    // The HEX button's click: the dump on or off.
    void ToolButton10Click();
    // The switch and the dump line in progress, to look at.
    const ::HexDisplay &hexDisplay() const { return HexDisplay; }
    // A fresh client attempt: the dump's line in progress is dropped.
    void resetHexDisplay();
    // What the client's session received: shown as a dump while the dump is on (otherwise the
    // terminal, bound to the connection, shows it).
    void showClientData(const QByteArray &received);
    // A key typed at the terminal: while the dump is on it goes straight to the connection.
    void typeInHexDisplay(char key);

private:
    void SendToTerminalPort(const QByteArray &bytes);
    void switchHexDisplayOn();
    void switchHexDisplayOff();
    void leaveHexDisplay();

    TerminalView *TTDisp;
    Channel *m_clientPort;
    QToolButton *ToolButton10;
    std::function<Channel *()> m_portAfterDump;
    QList<QMetaObject::Connection> m_terminalLinks;
    ::HexDisplay HexDisplay;
};

#include "app/TerminalRouting.h"

#include "components/Channel.h"
#include "termview/TerminalView.h"

#include <QToolButton>

TerminalRouting::TerminalRouting(TerminalView *terminal, Channel *clientPort, QToolButton *hexButton,
                                 std::function<Channel *()> portAfterDump, QObject *parent)
    : QObject(parent)
    , TTDisp(terminal)
    , m_clientPort(clientPort)
    , ToolButton10(hexButton)
    , m_portAfterDump(std::move(portAfterDump))
{
    ToolButton10->setCheckable(true);   // shown pressed while the dump is on
    connect(ToolButton10, &QToolButton::clicked, this, &TerminalRouting::ToolButton10Click);
    connect(TTDisp, &TerminalView::transmit, this, &TerminalRouting::SendToTerminalPort);
}

void TerminalRouting::BindTerminal(Channel *port)
{
    // The hex display belongs to the client connection alone. A mode that binds another port
    // (the serial port, the telnet link) has no HEX button to switch it off, and left on it
    // would send typed keys to the client connection, which is then the share port.
    if (port && port != m_clientPort)
        leaveHexDisplay();
    for (const QMetaObject::Connection &link : std::as_const(m_terminalLinks))
        disconnect(link);
    m_terminalLinks.clear();
    TerminalPort = port;
    if (port)
        m_terminalLinks << connect(port, &Channel::received, TTDisp, &TerminalView::feed);
}

void TerminalRouting::SendToTerminalPort(const QByteArray &bytes)
{
    if (TerminalPort && TerminalPort->isOpen())
        TerminalPort->send(bytes);
}

// --- the hex display ---------------------------------------------------------------------------

void TerminalRouting::ToolButton10Click()
{
    HexDisplay.isOn() ? switchHexDisplayOff() : switchHexDisplayOn();
}

void TerminalRouting::switchHexDisplayOn()
{
    BindTerminal(nullptr);
    TTDisp->feed(HexDisplay.switchOn());   // the dump starts on a line of its own
    ToolButton10->setChecked(true);
}

// A dump line in progress is abandoned: the terminal goes on right behind its last pair.
void TerminalRouting::switchHexDisplayOff()
{
    HexDisplay.switchOff();
    BindTerminal(m_portAfterDump());
    ToolButton10->setChecked(false);
}

// Turns the dump off without binding anything: the caller binds the port of its mode. The
// line in progress stays as it is until the next switch-on.
void TerminalRouting::leaveHexDisplay()
{
    HexDisplay.switchOff();
    ToolButton10->setChecked(false);
}

void TerminalRouting::resetHexDisplay()
{
    HexDisplay.reset();
}

void TerminalRouting::showClientData(const QByteArray &received)
{
    const QByteArray text = HexDisplay.dump(received);
    if (!text.isEmpty())
        TTDisp->feed(text);
}

// The dump owns the screen: what is typed goes straight to the connection, not through the
// terminal.
void TerminalRouting::typeInHexDisplay(char key)
{
    if (!HexDisplay.isOn())
        return;
    BindTerminal(nullptr);
    if (m_clientPort->isOpen())
        m_clientPort->send(QByteArray(1, key));
}

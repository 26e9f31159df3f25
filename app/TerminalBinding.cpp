// The checked mode, the port each mode works on, and which port the terminal is bound to.
#include "app/MainWindow.h"
#include "components/NetPort.h"
#include "server/SharingHost.h"
#include "termview/TerminalView.h"

#include <QRadioButton>
#include <QToolButton>

void TMainForm::BindTerminal(Channel *port)
{
    // The hex display belongs to the client connection alone. A mode that binds another port
    // (the serial port, the telnet link) has no HEX button to switch it off, and left on it
    // would send typed keys to the client connection, which is then the share port.
    if (port && port != ApdWinsockPort1)
        leaveHexDisplay();
    for (const QMetaObject::Connection &link : std::as_const(m_terminalLinks))
        disconnect(link);
    m_terminalLinks.clear();
    TerminalPort = port;
    if (port)
        m_terminalLinks << connect(port, &Channel::received, TTDisp, &TerminalView::feed);
}

void TMainForm::SendToTerminalPort(const QByteArray &bytes)
{
    if (TerminalPort && TerminalPort->isOpen())
        TerminalPort->send(bytes);
}

TMainForm::Mode TMainForm::checkedMode() const
{
    if (RadioButton2->isChecked())
        return Mode::Client;
    if (RadioButton3->isChecked())
        return Mode::TelnetServer;
    return Mode::SerialServer;   // the one checked at start-up
}

Channel *TMainForm::portOfMode(Mode mode) const
{
    switch (mode) {
    case Mode::SerialServer: return ApdComPort1;
    case Mode::Client: return ApdWinsockPort1;
    case Mode::TelnetServer: return TelnetPort;
    }
    return nullptr;
}

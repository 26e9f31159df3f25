// The hex display's button and terminal: in client mode the terminal can show the received
// bytes as a hex dump instead of interpreting them. The terminal is then unbound from the
// connection; the client's data handler hands what arrives to the HexDisplay object and writes
// the text it gives into the terminal as if received, so a running capture records the dump.
#include "app/MainWindow.h"
#include "client/ClientConnection.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "termview/TerminalView.h"

#include <QRadioButton>
#include <QToolButton>

void TMainForm::ToolButton10Click()
{
    HexDisplay.isOn() ? switchHexDisplayOff() : switchHexDisplayOn();
}

void TMainForm::switchHexDisplayOn()
{
    BindTerminal(nullptr);
    TTDisp->feed(HexDisplay.switchOn());   // the dump starts on a line of its own
    ToolButton10->setChecked(true);
}

// A dump line in progress is abandoned: the terminal goes on right behind its last pair.
void TMainForm::switchHexDisplayOff()
{
    HexDisplay.switchOff();
    Channel *port = portOfCheckedMode();
    // Before the session is up, the client's connection carries the hand-off, which is not for
    // display; the session binds the terminal when it is established.
    if (checkedMode() == Mode::Client && !Client->isConnected())
        port = nullptr;
    BindTerminal(port);
    ToolButton10->setChecked(false);
}

// Turns the dump off without binding anything: the caller binds the port of its mode. The
// line in progress stays as it is until the next switch-on.
void TMainForm::leaveHexDisplay()
{
    HexDisplay.switchOff();
    ToolButton10->setChecked(false);
}

void TMainForm::ShowHexDump(const QByteArray &received)
{
    const QByteArray text = HexDisplay.dump(received);
    if (!text.isEmpty())
        TTDisp->feed(text);
}

// The dump owns the screen: what is typed goes straight to the connection, not through the
// terminal.
void TMainForm::typeInHexDisplay(char key)
{
    if (!HexDisplay.isOn())
        return;
    BindTerminal(nullptr);
    if (ApdWinsockPort1->isOpen())
        ApdWinsockPort1->send(QByteArray(1, key));
}

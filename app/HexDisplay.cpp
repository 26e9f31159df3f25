// The hex display: in client mode the terminal can show the received bytes as a hex dump
// instead of interpreting them. The terminal is then unbound from the connection; the client's
// data handler formats what arrives and writes the text into the terminal as if received, so
// a running capture records the dump.
#include "app/MainWindow.h"
#include "client/ClientConnection.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "termview/TerminalView.h"

#include <QRadioButton>
#include <QToolButton>

void TMainForm::ToolButton10Click()
{
    HexDisplay ? switchHexDisplayOff() : switchHexDisplayOn();
}

void TMainForm::switchHexDisplayOn()
{
    HexDump.reset();
    BindTerminal(nullptr);
    TTDisp->feed(QByteArrayLiteral("\r\n"));   // the dump starts on a line of its own
    HexDisplay = true;
    ToolButton10->setChecked(true);
}

// A dump line in progress is abandoned: the terminal goes on right behind its last pair.
void TMainForm::switchHexDisplayOff()
{
    HexDisplay = false;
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
    HexDisplay = false;
    ToolButton10->setChecked(false);
}

void TMainForm::ShowHexDump(const QByteArray &received)
{
    const std::string text = HexDump.feed(
        {reinterpret_cast<const std::uint8_t *>(received.constData()), std::size_t(received.size())});
    if (!text.empty())
        TTDisp->feed(QByteArray(text.data(), qsizetype(text.size())));
}

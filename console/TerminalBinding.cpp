// Which port the terminal is bound to, and which port the checked mode works on.
#include "app/ComForm.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "termview/TerminalView.h"

#include <QRadioButton>

void TMainForm::BindTerminal(Channel *port)
{
    for (const QMetaObject::Connection &link : std::as_const(m_terminalLinks))
        disconnect(link);
    m_terminalLinks.clear();
    TerminalPort = port;
    if (port)
        m_terminalLinks << connect(port, &Channel::received, TTDisp, &TerminalView::feed);
}

Channel *TMainForm::portOfCheckedMode() const
{
    if (RadioButton1->isChecked())
        return ApdComPort1;
    if (RadioButton2->isChecked())
        return ApdWinsockPort1;
    if (RadioButton3->isChecked())
        return TelnetPort;
    return nullptr;
}

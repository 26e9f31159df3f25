// Which port the terminal is bound to.
#include "app/ComForm.h"
#include "components/Channel.h"
#include "termview/TerminalView.h"

void TMainForm::BindTerminal(Channel *port)
{
    for (const QMetaObject::Connection &link : std::as_const(m_terminalLinks))
        disconnect(link);
    m_terminalLinks.clear();
    TerminalPort = port;
    if (port)
        m_terminalLinks << connect(port, &Channel::received, TTDisp, &TerminalView::feed);
}

// The main window's one-second tick: the clock, the client connection's tick (its countdown,
// the reopen on the session port, its connection time) and the telnet link's countdown.
#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "client/ClientConnection.h"
#include "components/NetPort.h"
#include "components/RegionalFormat.h"
#include "server/SharingHost.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

void TMainForm::Timer1Timer()
{
    SB1->setPanelText(3, QStringLiteral("系统时间：") + longTimeText(QTime::currentTime()));
    const Mode mode = checkedMode();
    if (mode == Mode::Client)
        Client->tick();
    else if (Connecting && mode == Mode::TelnetServer)
        countDownTelnetLink();
}

void TMainForm::countDownTelnetLink()
{
    SB1->setPanelText(0, ClientConnection::countdownText(Edit5->text(), ConnCountdown));
    if (--ConnCountdown != 0)
        return;
    Sharing->run([](SharingEngine &engine) {
        engine.telnetLink()->close();
        engine.closeSharePort();
    });
    ReportStatus(QStringLiteral("telnet连接超时，停止telnet共享"));
    returnTelnetSharingToIdle();
}

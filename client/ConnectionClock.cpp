// The main window's one-second tick.
#include "app/ComForm.h"
#include "app/StatusBar.h"
#include "components/RegionalFormat.h"

#include <QTime>

void TMainForm::Timer1Timer()
{
    SB1->setPanelText(3, QStringLiteral("系统时间：") + longTimeText(QTime::currentTime()));
}

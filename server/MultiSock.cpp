#include "server/MultiSock.h"

#include "app/ComForm.h"
#include "app/ProgramState.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "core/share/admission.h"
#include "server/ClientListForm.h"

#include <QMutexLocker>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

ThWinsock::ThWinsock(TMainForm &form, ProgramState &state, quint32 admittedAddress)
    : QObject(&form)   // a session never outlives the window whose table it is in
    , m_form(form)
    , m_state(state)
    , m_admittedAddress(admittedAddress)
{
    SessionPort = new NetPort(this);
    SessionPort->setRole(NetPort::Role::Server);
    SessionPort->setPort(QString::number(form.NextClientPort));
    connect(SessionPort, &NetPort::accepted, this, &ThWinsock::SessionPortWsAccept);
    connect(SessionPort, &NetPort::received, this, &ThWinsock::SessionPortTriggerAvail);
    connect(SessionPort, &NetPort::disconnected, this, &ThWinsock::SessionPortWsDisconnect);
    SessionPort->open();

    AcceptTimer = new QTimer(this);
    AcceptTimer->setInterval(state.SessionAcceptMs);
    connect(AcceptTimer, &QTimer::timeout, this, &ThWinsock::AcceptTimerTimer);
    AcceptTimer->start();
}

ThWinsock::~ThWinsock() = default;

QString ThWinsock::portText() const
{
    return SessionPort->port();
}

void ThWinsock::AcceptTimerTimer()
{
    AcceptTimer->stop();
    if (Accepted)
        return;
    TimedOut = true;
    SessionPortWsDisconnect();
}

void ThWinsock::SessionPortWsAccept(quint32 addr, bool *accept)
{
    // Only the client that was handed this port may take it: anyone else racing it to the
    // port would take over its session.
    if (addr != m_admittedAddress) {
        *accept = false;
        return;
    }
    AcceptTimer->stop();
    ClientAddr = QString::fromStdString(share::dottedAddress(addr));
    m_form.ReportStatus(QStringLiteral("客户端:") + ClientAddr + QStringLiteral("已连接。目前连接客户端数目：")
                        + QString::number(m_form.ClientNum()));
    new QTreeWidgetItem(m_form.Form2->ClientView, {ClientAddr, portText()});
    Accepted = true;
}

void ThWinsock::SessionPortTriggerAvail(const QByteArray &block)
{
    if (m_state.OnlyReceive)
        return;   // clients only watch
    if (m_form.RadioButton1->isChecked())
        m_form.ApdComPort1->send(block);
    else if (m_form.RadioButton3->isChecked())
        m_form.TelnetPort->send(block);
}

void ThWinsock::SessionPortWsDisconnect()
{
    Accepted = false;
    if (m_resumed)
        return;
    m_resumed = true;
    QMetaObject::invokeMethod(this, &ThWinsock::Execute, Qt::QueuedConnection);
}

void ThWinsock::Execute()
{
    SessionPort->close();   // raises the disconnect event once more; it has no further effect
    {
        const QMutexLocker locked(m_form.SockLock.get());   // none after a stop: nothing to hold
        auto &table = m_state.SockThreads;
        // A stop that gave up waiting has forgotten this session: the table is not ours to change.
        if (SlotIndex < table.count() && table.at(SlotIndex) == this)
            table.remove(SlotIndex, [](ThWinsock *moved, std::size_t slot) { moved->SlotIndex = slot; });
        const QString remaining = QString::number(m_form.ClientNum());
        if (TimedOut) {
            m_form.ReportStatus(QStringLiteral("线程连接超时。目前连接客户端数目：") + remaining);
        } else {
            removeClientRow();
            m_form.ReportStatus(QStringLiteral("客户端:") + ClientAddr + QStringLiteral("已断开。目前连接客户端数目：")
                                + remaining);
        }
    }
    deleteLater();
}

void ThWinsock::removeClientRow()
{
    QTreeWidget *view = m_form.Form2->ClientView;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        if (view->topLevelItem(i)->text(1) == portText()) {
            delete view->takeTopLevelItem(i);
            return;
        }
    }
}

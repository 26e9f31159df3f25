// Admission on the share port: refuse a client when the table is full, otherwise start its
// session and hand it the session port.
#include "app/ComForm.h"
#include "app/ProgramState.h"
#include "components/NetPort.h"
#include "core/share/admission.h"
#include "server/MultiSock.h"

#include <QTimer>
#include <vector>

namespace {

std::vector<std::uint16_t> portsInUse(const share::SessionTable<ThWinsock *> &sessions)
{
    std::vector<std::uint16_t> ports;
    for (std::size_t slot = 0; slot < sessions.count(); ++slot)
        ports.push_back(sessions.at(slot)->portText().toUShort());
    return ports;
}

} // namespace

void TMainForm::ApdWinsockPort1WsAccept(quint32 addr, bool *accept)
{
    auto &sessions = m_state.SockThreads;
    std::optional<std::uint16_t> port;
    if (share::hasRoom(sessions.count(), m_state.MaxSockNum, sessions.kSlots))
        port = share::lowestFreePort(m_state.StartClientPort, m_state.MaxSockNum, portsInUse(sessions));
    if (!port) {
        ReportStatus(QStringLiteral("客户端:") + QString::fromStdString(share::dottedAddress(addr))
                     + QStringLiteral("连接被拒绝。已达到最大客户端数限制!目前客户端数：")
                     + QString::number(ClientNum()));
        *accept = false;
        return;
    }
    NextClientPort = *port;
    auto *session = new ThWinsock(*this, m_state, addr);
    if (!session->SessionPort->isOpen()) {
        ShowError(session->SessionPort->errorString());
        delete session;
        *accept = false;   // nothing will ever be handed over on this connection
        return;
    }
    session->SlotIndex = sessions.admit(session);
    ApdWinsockPort1->send(QByteArray::fromStdString(share::handoffMessage(*port)));
    closeHandoffLater();
}

// A share connection serves one hand-off; one left open would keep every later client out.
void TMainForm::closeHandoffLater()
{
    const quint64 connection = ApdWinsockPort1->connectionSerial();
    QTimer::singleShot(m_state.SessionAcceptMs, this, [this, connection] {
        if (ApdWinsockPort1->connectionSerial() == connection)
            ApdWinsockPort1->endConnection();
    });
}

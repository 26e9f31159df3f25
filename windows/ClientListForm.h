#pragma once
// The client list window: one row per client connected to its session (its address, session
// port, role and how long it has been connected), kept from the sharing engine's reports of
// clients that come and go, and a button that ends the chosen client's session.
#include "core/share/session_role.h"

#include <QWidget>

class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // A client reached its session port; it logged in; its session ended.
    void addClient(const QString &address, const QString &sessionPort, share::Role role);
    void setRole(const QString &sessionPort, share::Role role);
    void removeClient(const QString &sessionPort);

    QTreeWidget *ClientView = nullptr;
    QPushButton *KickButton = nullptr;

signals:
    // The operator asked to end the session on this port.
    void kickRequested(const QString &sessionPort);

private:
    void showConnectionTimes();
    QTreeWidgetItem *rowOf(const QString &sessionPort) const;

    QTimer *m_clock;
};

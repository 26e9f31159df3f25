#pragma once
// The client list window: one row per client connected to its session, kept from the sharing
// engine's reports of clients that come and go.
#include <QWidget>

class QTreeWidget;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // A client reached its session port; a client's session ended.
    void addClient(const QString &address, const QString &sessionPort);
    void removeClient(const QString &sessionPort);

    QTreeWidget *ClientView = nullptr;
};

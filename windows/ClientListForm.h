#pragma once
// The client list window: one row per client connected to its session (its address, session
// port, role and how long it has been connected), kept from the sharing engine's reports of
// clients that come and go, and a button that ends the chosen client's session.
#include <QWidget>

class QPushButton;
class QTimer;
class QTreeWidget;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // The role column's texts: what a client's keys do.
    static inline const QString kWriter = QStringLiteral("可写");
    static inline const QString kReadOnly = QStringLiteral("只读");

    explicit TForm2(QWidget *parent = nullptr);

    // A client reached its session port; a client's session ended.
    void addClient(const QString &address, const QString &sessionPort, const QString &role);
    void removeClient(const QString &sessionPort);

    QTreeWidget *ClientView = nullptr;
    QPushButton *KickButton = nullptr;

signals:
    // The operator asked to end the session on this port.
    void kickRequested(const QString &sessionPort);

private:
    void showConnectionTimes();

    QTimer *m_clock;
};

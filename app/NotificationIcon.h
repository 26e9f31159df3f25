#pragma once
// The notification-area icon that stands for the main window while it is hidden: the window's
// minimise button hides the window behind it, and a double click or the right button on it
// brings the window back.
#include <QSystemTrayIcon>

class NotificationIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit NotificationIcon(QWidget *window);

    // Hides the window behind the icon. Without a notification area no icon could bring it
    // back: the window is minimised instead.
    void hideWindow();

private:
    void onActivated(ActivationReason reason);

    QWidget *m_window;
};

#include "app/NotificationIcon.h"

#include <QWidget>

NotificationIcon::NotificationIcon(QWidget *window) : QSystemTrayIcon(window->windowIcon(), window), m_window(window)
{
    setObjectName(QStringLiteral("TrayIcon"));
    setToolTip(QStringLiteral("Varnex"));
    // Queued: the icon reports a click from inside its own mouse handling, and hiding it
    // there pulls the icon out from under that handler.
    connect(this, &QSystemTrayIcon::activated, this, &NotificationIcon::onActivated, Qt::QueuedConnection);
}

void NotificationIcon::hideWindow()
{
    if (!isSystemTrayAvailable()) {
        m_window->showMinimized();
        return;
    }
    m_window->hide();
    show();
}

// A double click or the right button brings the window back; a single click does nothing.
void NotificationIcon::onActivated(ActivationReason reason)
{
    if (reason != DoubleClick && reason != Context)
        return;
    hide();
    m_window->showNormal();
    m_window->activateWindow();
}

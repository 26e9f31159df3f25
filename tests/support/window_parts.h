#pragma once
// The parts of a window as the user and the program's code find them: by object name, within
// that window (the other windows, though children of the main window, have their own parts;
// the greeting card has a Panel1 and a Timer1 of its own).
#include "app/ModeGroup.h"
#include "app/SendWindow.h"
#include "app/SplitterBar.h"
#include "app/StatusBar.h"
#include "app/TerminalControls.h"
#include "app/TerminalRouting.h"
#include "client/ClientConnection.h"
#include "components/NetPort.h"
#include "console/SessionCapture.h"
#include "server/SharingHost.h"
#include "servermode/SerialSharing.h"
#include "servermode/TelnetSharing.h"
#include "termview/TerminalView.h"
#include "windows/ClientListForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

// The window a part belongs to: that of the nearest widget at or above it. A window among the
// parts (the client list of the main window) belongs to the window that owns it.
inline const QWidget *windowOfPart(const QObject *part)
{
    for (const QObject *o = part; o; o = o->parent()) {
        if (!o->isWidgetType())
            continue;
        const auto *widget = static_cast<const QWidget *>(o);
        if (widget == part && widget->isWindow() && widget->parentWidget())
            return widget->parentWidget()->window();
        return widget->window();
    }
    return nullptr;
}

// The one part of `window` named `name`, of type T; a missing or doubled part ends the test
// program with its name, since every test after it would fail for the same reason.
template <class T> T *part(const QWidget *window, const char *name)
{
    T *found = nullptr;
    int count = 0;
    for (T *candidate : window->findChildren<T *>(QString::fromLatin1(name))) {
        if (windowOfPart(candidate) != window)
            continue;
        found = candidate;
        ++count;
    }
    if (count != 1) {
        std::fprintf(stderr, "%d parts named %s of type %s in %s\n", count, name, T::staticMetaObject.className(),
                     qPrintable(window->objectName()));
        std::abort();
    }
    return found;
}

#pragma once
// Points the program's settings at a folder of the test's own and COMn at a pseudo-terminal
// device there (the link "comN" that the serial port follows).
#include "components/SettingsStore.h"
#include "pty_device.h"

#include <QDir>
#include <QFile>
#include <QSettings>

inline bool linkComPort(const QString &settingsHome, const PtyDevice &device, int comNumber)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome);
    return device.isValid() && QDir().mkpath(SettingsStore::folder())
           && QFile::link(device.slavePath(), SettingsStore::folder() + QStringLiteral("/com%1").arg(comNumber));
}

#pragma once
// The program's stored settings: string values under one key, the registry key
// HKEY_CURRENT_USER\Software\Varnex\Settings on Windows, ~/.config/Varnex/Settings.conf elsewhere.
// Values are read strictly: a malformed one is reported as absent and its name remembered.
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

class SettingsStore {
public:
    SettingsStore();

    // "1" when each line of a capture file begins with the time it arrived, "0" (or absent)
    // for captures that hold exactly the bytes received.
    static inline const QString kCaptureLineTimeStamps = QStringLiteral("CaptureLineTimeStamps");
    // "1" (or absent) while the terminal keeps output at the bottom of its screen, "0" when
    // the host places the cursor freely, as full-screen programs need.
    static inline const QString kCursorGuard = QStringLiteral("CursorGuard");

    // The folder that holds the settings (also where COMn links live off Windows).
    static QString folder();

    // False on a first start: nothing has ever been stored.
    bool exists() const;

    // Each reader gives nothing for an absent or empty value and for a malformed one;
    // a malformed value's name is added to rejected().
    std::optional<QString> text(const QString &name);
    std::optional<qint32> number(const QString &name);
    std::optional<bool> flag(const QString &name);                    // any number but 0 is on
    std::optional<quint32> colour(const QString &name);               // 0x00BBGGRR
    std::optional<int> listIndex(const QString &name, int entryCount); // 0 .. entryCount-1
    QStringList rejected() const { return m_rejected; }

    void writeText(const QString &name, const QString &value);
    void writeNumber(const QString &name, qint64 value);
    void writeFlag(const QString &name, bool on);
    // Pushes what was written to storage; false when it could not be stored.
    bool commit();

private:
    std::optional<qint32> decimal(const QString &name);
    void reject(const QString &name);

    QSettings m_settings;
    QStringList m_rejected;
};

#pragma once
// The program's stored settings: string values under one key, the registry key
// HKEY_CURRENT_USER\Software\Varnex\Settings on Windows, ~/.config/Varnex/Settings.conf elsewhere.
// Each value is read and written through its entry in the table of stored settings
// (core/settings/stored_settings.h). Values are read strictly: a malformed one (not decimal,
// outside its range or list) is reported as absent and its name remembered.
#include "core/settings/stored_settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

class SettingsStore {
public:
    SettingsStore();

    // The folder that holds the settings (also where COMn links live off Windows).
    static QString folder();
    // A stored value's name as the settings file and the messages spell it.
    static QString nameOf(std::string_view key);
    // A stored text's default, as a field shows it.
    static QString fallbackOf(const stored::Text &setting);

    // False on a first start: nothing has ever been stored.
    bool exists() const;

    // Each reader gives nothing for an absent or empty value and for a malformed one;
    // a malformed value's name is added to rejected().
    std::optional<QString> readValue(const stored::Text &setting);
    std::optional<qint32> readValue(const stored::Number &setting);
    std::optional<bool> readValue(const stored::Flag &setting);         // any number but 0 is on
    std::optional<quint32> readValue(const stored::Colour &setting);    // 0x00BBGGRR
    std::optional<int> readValue(const stored::ListIndex &setting);
    // The value as it is stored, for a reader with checks of its own.
    std::optional<QString> text(std::string_view key);
    QStringList rejected() const { return m_rejected; }
    // The event log's line naming the values that were skipped.
    static QString rejectedText(const QStringList &names);

    void writeValue(const stored::Text &setting, const QString &value);
    void writeValue(const stored::Number &setting, qint64 value);
    void writeValue(const stored::Flag &setting, bool on);
    void writeValue(const stored::Colour &setting, quint32 value);
    void writeValue(const stored::ListIndex &setting, int index);
    // Pushes what was written to storage; false when it could not be stored.
    bool commit();

private:
    std::optional<qint32> decimal(std::string_view key);
    std::optional<qint32> within(std::string_view key, qint64 low, qint64 high);
    void writeText(std::string_view key, const QString &value);
    void reject(std::string_view key);

    QSettings m_settings;
    QStringList m_rejected;
};

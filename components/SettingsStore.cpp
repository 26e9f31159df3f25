#include "components/SettingsStore.h"

#include "core/text/decimal.h"

#include <QFileInfo>

namespace {
const char *const kOrganisation = "Varnex";
const char *const kApplication = "Settings";
} // namespace

SettingsStore::SettingsStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication)
{
    // A value missing here must read as missing, not as some system-wide value.
    m_settings.setFallbacksEnabled(false);
}

QString SettingsStore::folder()
{
    const QSettings probe(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    return QFileInfo(probe.fileName()).absolutePath();
}

QString SettingsStore::nameOf(std::string_view key)
{
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}

QString SettingsStore::fallbackOf(const stored::Text &setting)
{
    return QString::fromUtf8(setting.fallback.data(), qsizetype(setting.fallback.size()));
}

bool SettingsStore::exists() const
{
#ifdef Q_OS_WIN
    QSettings parent(QStringLiteral("HKEY_CURRENT_USER\\Software\\Varnex"), QSettings::NativeFormat);
    return parent.childGroups().contains(QLatin1String(kApplication), Qt::CaseInsensitive);
#else
    return QFileInfo::exists(m_settings.fileName());
#endif
}

std::optional<QString> SettingsStore::text(std::string_view key)
{
    const QVariant value = m_settings.value(nameOf(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QString) {   // a list, a byte array, a registry number...
        reject(key);
        return std::nullopt;
    }
    const QString string = value.toString();
    if (string.isEmpty())
        return std::nullopt;                      // an empty value counts as an absent one
    return string;
}

std::optional<qint32> SettingsStore::decimal(std::string_view key)
{
    const std::optional<QString> string = text(key);
    if (!string)
        return std::nullopt;
    const std::optional<qint32> value = text::parseDecimal(string->toStdString());
    if (!value)
        reject(key);
    return value;
}

std::optional<qint32> SettingsStore::within(std::string_view key, qint64 low, qint64 high)
{
    const std::optional<qint32> value = decimal(key);
    if (value && (*value < low || *value > high)) {
        reject(key);
        return std::nullopt;
    }
    return value;
}

std::optional<QString> SettingsStore::readValue(const stored::Text &setting)
{
    return text(setting.key);
}

std::optional<qint32> SettingsStore::readValue(const stored::Number &setting)
{
    return within(setting.key, setting.low, setting.high);
}

std::optional<bool> SettingsStore::readValue(const stored::Flag &setting)
{
    const std::optional<QString> string = text(setting.key);
    if (!string)
        return std::nullopt;
    const QString word = string->trimmed().toLower();
    for (const char *on : {"true", "yes", "on"})
        if (word == QLatin1String(on))
            return true;
    for (const char *off : {"false", "no", "off"})
        if (word == QLatin1String(off))
            return false;
    if (const std::optional<qint32> value = text::parseDecimal(word.toStdString()))
        return *value != 0;
    reject(setting.key);
    // A restriction never falls back to no restriction.
    return setting.restrictive ? std::optional(true) : std::nullopt;
}

std::optional<quint32> SettingsStore::readValue(const stored::Colour &setting)
{
    // Only a plain red-green-blue colour.
    const std::optional<qint32> value = within(setting.key, 0, 0xFFFFFF);
    if (!value)
        return std::nullopt;
    return quint32(*value);
}

std::optional<int> SettingsStore::readValue(const stored::ListIndex &setting)
{
    return within(setting.key, 0, setting.entries - 1);
}

QString SettingsStore::rejectedText(const QStringList &names)
{
    return QStringLiteral("设置中的无效值已忽略：") + names.join(QStringLiteral(", "));
}

void SettingsStore::reject(std::string_view key)
{
    const QString name = nameOf(key);
    if (!m_rejected.contains(name))
        m_rejected << name;
}

void SettingsStore::writeText(std::string_view key, const QString &value)
{
    m_settings.setValue(nameOf(key), value);
}

void SettingsStore::writeValue(const stored::Text &setting, const QString &value)
{
    writeText(setting.key, value);
}

void SettingsStore::writeValue(const stored::Number &setting, qint64 value)
{
    writeText(setting.key, QString::number(value));
}

void SettingsStore::writeValue(const stored::Flag &setting, bool on)
{
    writeText(setting.key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void SettingsStore::writeValue(const stored::Colour &setting, quint32 value)
{
    writeText(setting.key, QString::number(value));
}

void SettingsStore::writeValue(const stored::ListIndex &setting, int index)
{
    writeText(setting.key, QString::number(index));
}

bool SettingsStore::commit()
{
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

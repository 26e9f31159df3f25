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

bool SettingsStore::exists() const
{
#ifdef Q_OS_WIN
    QSettings parent(QStringLiteral("HKEY_CURRENT_USER\\Software\\Varnex"), QSettings::NativeFormat);
    return parent.childGroups().contains(QLatin1String(kApplication), Qt::CaseInsensitive);
#else
    return QFileInfo::exists(m_settings.fileName());
#endif
}

std::optional<QString> SettingsStore::text(const QString &name)
{
    const QVariant value = m_settings.value(name);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QString) {   // a list, a byte array, a registry number...
        reject(name);
        return std::nullopt;
    }
    const QString string = value.toString();
    if (string.isEmpty())
        return std::nullopt;                      // an empty value counts as an absent one
    return string;
}

std::optional<qint32> SettingsStore::decimal(const QString &name)
{
    const std::optional<QString> string = text(name);
    if (!string)
        return std::nullopt;
    const std::optional<qint32> value = text::parseDecimal(string->toStdString());
    if (!value)
        reject(name);
    return value;
}

std::optional<qint32> SettingsStore::number(const QString &name)
{
    return decimal(name);
}

std::optional<bool> SettingsStore::flag(const QString &name)
{
    const std::optional<qint32> value = decimal(name);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

std::optional<quint32> SettingsStore::colour(const QString &name)
{
    const std::optional<qint32> value = decimal(name);
    if (!value)
        return std::nullopt;
    if (*value < 0 || *value > 0xFFFFFF) {       // not a plain red-green-blue colour
        reject(name);
        return std::nullopt;
    }
    return static_cast<quint32>(*value);
}

std::optional<int> SettingsStore::listIndex(const QString &name, int entryCount)
{
    const std::optional<qint32> value = decimal(name);
    if (!value)
        return std::nullopt;
    if (*value < 0 || *value >= entryCount) {
        reject(name);
        return std::nullopt;
    }
    return *value;
}

void SettingsStore::reject(const QString &name)
{
    if (!m_rejected.contains(name))
        m_rejected.append(name);
}

void SettingsStore::writeText(const QString &name, const QString &value)
{
    m_settings.setValue(name, value);
}

void SettingsStore::writeNumber(const QString &name, qint64 value)
{
    writeText(name, QString::number(value));
}

void SettingsStore::writeFlag(const QString &name, bool on)
{
    writeText(name, on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool SettingsStore::commit()
{
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

#include "components/SessionPasswords.h"

#include "core/share/password_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileDevice>

namespace {

// Larger than any password file anyone writes; a larger file is not one.
constexpr qint64 kMaxFileSize = 64 * 1024;

QByteArray digestOf(std::string_view text)
{
    return QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256);
}

// Equal digests, whatever bytes they differ in: the time taken tells a guesser nothing.
bool sameDigest(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Why others' access to the file rules it out, or nothing. Off Unix the permission bits say
// nothing about who may read it.
QString permissionProblem(const QFile &file)
{
#ifdef Q_OS_UNIX
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (file.permissions() & others)
        return QStringLiteral("other users may read or change it; allow its owner only (chmod 600 %1)")
            .arg(file.fileName());
#else
    Q_UNUSED(file);
#endif
    return {};
}

} // namespace

std::optional<SessionPasswords> SessionPasswords::load(const QString &path, QString *problem)
{
    const auto unusable = [&](const QString &why) {
        *problem = QStringLiteral("password file %1: %2").arg(path, why);
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(file.errorString());
    if (const QString why = permissionProblem(file); !why.isEmpty())
        return unusable(why);
    if (file.size() > kMaxFileSize)
        return unusable(QStringLiteral("larger than %1 bytes").arg(kMaxFileSize));
    const QByteArray text = file.readAll();
    const share::PasswordFile parsed = share::parsePasswordFile(std::string_view(text.constData(), std::size_t(text.size())));
    if (!parsed.problem.empty()) {
        const QString why = QString::fromStdString(parsed.problem);
        return unusable(parsed.problemLine ? QStringLiteral("line %1 %2").arg(parsed.problemLine).arg(why)
                                         : QStringLiteral("it %1").arg(why));
    }
    SessionPasswords passwords;
    if (!parsed.writer.empty())
        passwords.m_writer = digestOf(parsed.writer);
    if (!parsed.watcher.empty())
        passwords.m_watcher = digestOf(parsed.watcher);
    return passwords;
}

std::optional<share::Role> SessionPasswords::roleFor(std::string_view typed) const
{
    const QByteArray digest = digestOf(typed);
    // Both compared every time, so that which one matched takes no longer than a miss.
    const bool writer = sameDigest(digest, m_writer);
    const bool watcher = sameDigest(digest, m_watcher);
    if (writer)
        return share::Role::Writer;
    if (watcher)
        return share::Role::Watcher;
    return std::nullopt;
}

#pragma once
// The passwords sessions log in with, read from the file the operator names (see
// core/share/password_file.h for its lines). The file is refused when users other than its
// owner may read or change it, as ssh refuses a private key. Only the passwords' SHA-256
// digests are kept, and a typed password is compared with them in constant time.
#include "core/share/session_role.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

class SessionPasswords {
public:
    // No passwords: every session is let in at once.
    SessionPasswords() = default;
    // The file at `path`; nothing, with `problem` saying why, when it cannot be used.
    static std::optional<SessionPasswords> load(const QString &path, QString *problem);

    bool isSet() const { return !m_writer.isEmpty() || !m_watcher.isEmpty(); }
    // The role that `typed` logs in as, or nothing for a wrong password.
    std::optional<share::Role> roleFor(std::string_view typed) const;

private:
    QByteArray m_writer;    // digests; empty: no such role
    QByteArray m_watcher;
};

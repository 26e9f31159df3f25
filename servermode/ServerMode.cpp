#include "servermode/ServerMode.h"

#include "server/SharingAccess.h"

#include <utility>

ServerMode::ServerMode(SharingAccess &sharing, Options options, QObject *parent)
    : QObject(parent), m_sharing(sharing), m_options(std::move(options))
{
}

QString ServerMode::openSharePort(const QString &portText)
{
    return m_sharing.run([&portText](SharingEngine &engine) {
        return engine.openSharePort(portText) ? QString() : engine.errorString();
    });
}

void ServerMode::fail(const QString &summary, const QString &reason)
{
    // "串口打开错误!" ends in its own mark; the others take a colon before the reason.
    const QString separator = summary.endsWith(u'!') ? QStringLiteral(" ") : QStringLiteral("：");
    emit reported(summary + separator + reason);
    emit failed(summary, reason);
}

void ServerMode::finish(End how)
{
    m_options.stopCapture();
    m_active = false;
    emit ended(how);
}

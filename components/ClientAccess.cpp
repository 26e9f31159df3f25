/*
 * Turns typed settings into a listen address and a list of allowed networks, and checks peers
 * against that list. Both parsers return nullopt for bad text and describe it through problem,
 * which must not be null.
 */
#include "components/ClientAccess.h"

#include <QRegularExpression>

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

bool ClientAccess::allows(const QHostAddress &peer) const
{
    // Blank or separator-only text parses to an empty list, so it admits every peer.
    if (allowList.isEmpty())
        return true;
    const QHostAddress plain = plainAddress(peer);
    for (const auto &network : allowList)
        if (plain.isInSubnet(network))
            return true;
    return false;
}

std::optional<QHostAddress> listenAddressFrom(const QString &text, QString *problem)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty() || typed == QLatin1String("*"))
        return QHostAddress(QHostAddress::AnyIPv4);
    QHostAddress address;
    if (!address.setAddress(typed)) {
        *problem = QStringLiteral("'%1' is not an IPv4 or IPv6 address").arg(typed);
        return std::nullopt;
    }
    return address;
}

std::optional<QList<QPair<QHostAddress, int>>> allowListFrom(const QString &text, QString *problem)
{
    QList<QPair<QHostAddress, int>> networks;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &item : text.split(separators, Qt::SkipEmptyParts)) {
        QPair<QHostAddress, int> parsed = QHostAddress::parseSubnet(item);
        // A lone address is a network of one.
        if (QHostAddress lone; !item.contains(u'/') && lone.setAddress(item))
            parsed = {lone, lone.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
        // One bad item rejects the whole text, so a partly parsed list is never returned.
        if (parsed.first.isNull()) {
            *problem = QStringLiteral("'%1' is not an address or a network such as 10.0.0.0/8").arg(item);
            return std::nullopt;
        }
        networks.append(parsed);
    }
    return networks;
}

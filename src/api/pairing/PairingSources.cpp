/*
 * Reduces a client address to the key its pairing requests are counted under, and limits how often
 * refusals for one key are logged. Stale log times are cleared only when a new key finds the table
 * full.
 */
#include "api/pairing/PairingSources.h"

#include "transport/http/AgentRemoteAddress.h"

#include <QHostAddress>

QString pairingSourceKey(const QString& remoteAddress)
{
    const std::optional<AgentRemoteEndpoint> endpoint = parseRemoteAddress(remoteAddress);
    if (!endpoint)
        return remoteAddress;
    QHostAddress host = endpoint->host;
    host.setScopeId(QString());
    if (host.protocol() != QAbstractSocket::IPv6Protocol || host == QHostAddress(QHostAddress::LocalHostIPv6))
        return host.toString();
    Q_IPV6ADDR bytes = host.toIPv6Address();
    for (int index = 8; index < 16; ++index)
        bytes[index] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool PairingRefusalLog::shouldLog(const QString& source, const QDateTime& now)
{
    const auto isRecent = [&now](const QDateTime& logged) {
        // A logged time later than now counts as stale, so setting the clock back does not silence
        // a source. One logged at second 0 stays silent at second 59 and is logged again at 60.
        return logged <= now && logged.secsTo(now) < intervalSeconds;
    };
    const auto found = m_lastLogged.constFind(source);
    if (found != m_lastLogged.constEnd() && isRecent(*found))
        return false;
    if (found == m_lastLogged.constEnd() && m_lastLogged.size() >= maxSources) {
        m_lastLogged.removeIf([&isRecent](const QHash<QString, QDateTime>::iterator entry) { return !isRecent(entry.value()); });
        if (m_lastLogged.size() >= maxSources)
            return false;
    }
    m_lastLogged.insert(source, now);
    return true;
}

/*
 * Builds the discovery reply from values passed in: the caller picks the address with
 * discoveryBaseURL, then hands the result to discoveryPayload, which does not check it against the
 * settings.
 */
#include "api/discovery/AgentDiscoveryPayload.h"

#include "api/front/AgentDeviceAuthentication.h"
#include "api/front/AgentProtocolLabel.h"

#include <QJsonValue>

QString discoveryBaseURL(const AgentSettings& settings, const QStringList& lanAddresses, quint16 port)
{
    // Returned as is: `port` is not appended, so a remote URL must carry its own.
    if (const std::optional<QString> remote = remoteAccessBaseURL(settings))
        return *remote;
    if (!lanAddresses.isEmpty() && !lanAddresses.first().isEmpty())
        return QStringLiteral("http://%1:%2").arg(lanAddresses.first()).arg(port);
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QJsonObject discoveryPayload(const AgentConfiguration& configuration, const AgentSettings& settings,
                             const QString& baseURL, const std::optional<QJsonObject>& identity)
{
    // Without an identity the key stays, holding an explicit null; of the settings, only the flag
    // that a secret is configured goes out.
    return {
        {QStringLiteral("type"), agentProtocolLabel},
        {QStringLiteral("agentId"), configuration.agentID},
        {QStringLiteral("agentName"), configuration.agentName},
        {QStringLiteral("agentVersion"), configuration.agentVersion},
        {QStringLiteral("protocolVersion"), configuration.protocolVersion},
        {QStringLiteral("baseUrl"), baseURL},
        {QStringLiteral("identity"), identity ? QJsonValue(*identity) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("pairingRequired"), true},
        {QStringLiteral("accessSecretRequired"), settings.accessSecretConfigured},
        {QStringLiteral("capabilities"),
         QJsonObject{
             {QStringLiteral("http"), true},
             {QStringLiteral("webSocket"), true},
             {QStringLiteral("sse"), true},
             {QStringLiteral("encryptedPayload"), true},
             {QStringLiteral("codexAppServer"), true},
         }},
    };
}

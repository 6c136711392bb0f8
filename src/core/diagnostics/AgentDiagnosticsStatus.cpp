/*
 * Carries the Agent's status to and from JSON. toJSON() writes the members and fromJSON() reads
 * the same keys back through a JSONObjectReader, so a key changed in one must change in the other.
 * Reading stops at the first member that is missing or of the wrong kind, and no partly filled
 * status is returned.
 */
#include "core/diagnostics/AgentDiagnosticsStatus.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentDiagnosticsStatus::toJSON() const
{
    QJsonObject object{{QStringLiteral("agentState"), agentState},
                       {QStringLiteral("port"), port},
                       {QStringLiteral("networkAddress"), networkAddress},
                       {QStringLiteral("sessionSubscriptions"), sessionSubscriptions},
                       {QStringLiteral("taskSubscriptions"), taskSubscriptions},
                       {QStringLiteral("codexInstalled"), codexInstalled}};
    // Without a version the key is left out, not written as null; optionalString() reads either
    // form as absent.
    if (codexVersion)
        object.insert(QStringLiteral("codexVersion"), *codexVersion);
    return object;
}

AgentDiagnosticsStatus AgentDiagnosticsStatus::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentDiagnosticsStatus status;
    status.agentState = reader.requiredString(QStringLiteral("agentState"));
    const qint64 port = reader.requiredInteger(QStringLiteral("port"));
    // Checked before narrowing to int: 4294967376 cast first could come out as port 80.
    if (port < 0 || port > 65535)
        throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QStringLiteral("port"));
    status.port = int(port);
    status.networkAddress = reader.requiredString(QStringLiteral("networkAddress"));
    status.sessionSubscriptions = reader.requiredInteger(QStringLiteral("sessionSubscriptions"));
    status.taskSubscriptions = reader.requiredInteger(QStringLiteral("taskSubscriptions"));
    status.codexInstalled = reader.requiredBool(QStringLiteral("codexInstalled"));
    status.codexVersion = reader.optionalString(QStringLiteral("codexVersion"));
    return status;
}

/*
 * Converts a provider status to a JSON object and back. Writing emits the three flags and the
 * model list unconditionally and an optional text just when it is present; reading requires those
 * same four keys, so what toJSON writes carries all the keys fromJSON needs. The two methods share
 * no key table, so a new field has to be added to both by hand.
 */
#include "core/providers/AgentCodexProviderStatus.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentCodexProviderStatus::toJSON() const
{
    QJsonArray models;
    for (const AgentProviderModel& model : supportedModels)
        models.append(model.toJSON());
    QJsonObject object{{QStringLiteral("installed"), installed},
                       {QStringLiteral("sessionStoreReadable"), sessionStoreReadable},
                       {QStringLiteral("canUseDefaultExec"), canUseDefaultExec},
                       {QStringLiteral("supportedModels"), models}};
    // A missing version leaves its key out instead of writing null; the four optionals below work
    // alike.
    if (version)
        object.insert(QStringLiteral("version"), *version);
    if (executablePath)
        object.insert(QStringLiteral("executablePath"), *executablePath);
    if (executableError)
        object.insert(QStringLiteral("executableError"), *executableError);
    if (sessionStorePath)
        object.insert(QStringLiteral("sessionStorePath"), *sessionStorePath);
    if (guidance)
        object.insert(QStringLiteral("guidance"), *guidance);
    return object;
}

AgentCodexProviderStatus AgentCodexProviderStatus::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentCodexProviderStatus status;
    status.installed = reader.requiredBool(QStringLiteral("installed"));
    status.version = reader.optionalString(QStringLiteral("version"));
    status.executablePath = reader.optionalString(QStringLiteral("executablePath"));
    status.executableError = reader.optionalString(QStringLiteral("executableError"));
    status.sessionStorePath = reader.optionalString(QStringLiteral("sessionStorePath"));
    status.sessionStoreReadable = reader.requiredBool(QStringLiteral("sessionStoreReadable"));
    status.canUseDefaultExec = reader.requiredBool(QStringLiteral("canUseDefaultExec"));
    status.guidance = reader.optionalString(QStringLiteral("guidance"));
    // toJSON writes this key for an empty list too, so a status without models still has it.
    status.supportedModels = reader.requiredList<AgentProviderModel>(QStringLiteral("supportedModels"));
    return status;
}

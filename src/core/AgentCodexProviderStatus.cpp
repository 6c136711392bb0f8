/*
 * Converts the state of the Codex provider to JSON and back. The two directions must agree on
 * which keys may be absent: the three flags and the model list are written every time and read as
 * required, while the texts are written only when set and read as optional. A new field needs the
 * same choice on both sides.
 */
#include "core/AgentCodexProviderStatus.h"

#include "core/JSONObjectReader.h"

#include <QJsonArray>

namespace {

// Only an unset value drops the key: a value that is set but empty is still written as "".
void insertIfPresent(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

QJsonObject AgentCodexProviderStatus::toJSON() const
{
    // With no models this stays an empty array and is still written, since fromJSON reads the key
    // as required.
    QJsonArray models;
    for (const AgentProviderModel& model : supportedModels)
        models.append(model.toJSON());
    QJsonObject object{{QStringLiteral("installed"), installed},
                       {QStringLiteral("sessionStoreReadable"), sessionStoreReadable},
                       {QStringLiteral("canUseDefaultExec"), canUseDefaultExec},
                       {QStringLiteral("supportedModels"), models}};
    insertIfPresent(object, QStringLiteral("version"), version);
    insertIfPresent(object, QStringLiteral("executablePath"), executablePath);
    insertIfPresent(object, QStringLiteral("executableError"), executableError);
    insertIfPresent(object, QStringLiteral("sessionStorePath"), sessionStorePath);
    insertIfPresent(object, QStringLiteral("guidance"), guidance);
    return object;
}

AgentCodexProviderStatus AgentCodexProviderStatus::fromJSON(const QJsonValue& value)
{
    // The value may be of any JSON type; it goes to the reader as it is, with no check here.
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
    status.supportedModels = reader.requiredList<AgentProviderModel>(QStringLiteral("supportedModels"));
    return status;
}

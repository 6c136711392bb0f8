/*
 * Converts one provider's capabilities to JSON and back. Eleven flags go through one table of keys
 * and member pointers that both directions walk, so their keys cannot drift apart; the remaining
 * fields are spelled out in each method. A flag added to the table is therefore both written and
 * read, while another kind of field needs a line in both methods.
 */
#include "core/providers/AgentProviderCapability.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

namespace {

// The eleven flags, in declaration order, with their keys.
template <typename Capability>
auto flags(Capability& c)
{
    // The array holds addresses inside c, so it may be used only while c lives. Capability is
    // deduced as const when toJSON passes *this, giving pointers to const bool, and as non-const
    // in fromJSON, which assigns through them. The elements must share one type for std::array to
    // deduce it, so just bool members fit here.
    return std::array{
        std::pair{QStringLiteral("supported"), &c.supported},
        std::pair{QStringLiteral("defaultForProjects"), &c.defaultForProjects},
        std::pair{QStringLiteral("canDetectInstall"), &c.canDetectInstall},
        std::pair{QStringLiteral("canLocateSessionStore"), &c.canLocateSessionStore},
        std::pair{QStringLiteral("canListExternalSessions"), &c.canListExternalSessions},
        std::pair{QStringLiteral("canImportSession"), &c.canImportSession},
        std::pair{QStringLiteral("canCreateSession"), &c.canCreateSession},
        std::pair{QStringLiteral("canResumeSession"), &c.canResumeSession},
        std::pair{QStringLiteral("canSendMessage"), &c.canSendMessage},
        std::pair{QStringLiteral("canStreamOutput"), &c.canStreamOutput},
        std::pair{QStringLiteral("canStopTurn"), &c.canStopTurn},
    };
}

} // namespace

QJsonObject AgentProviderCapability::toJSON() const
{
    QJsonArray models;
    for (const AgentProviderModel& model : supportedModels)
        models.append(model.toJSON());
    // canUseDefaultExec is not in the flag table, so it is written here and read on its own line
    // in fromJSON.
    QJsonObject object{{QStringLiteral("provider"), provider},
                       {QStringLiteral("displayName"), displayName},
                       {QStringLiteral("canUseDefaultExec"), canUseDefaultExec},
                       {QStringLiteral("supportedModels"), models}};
    for (const auto& [key, flag] : flags(*this))
        object.insert(key, *flag);
    if (executablePath)
        object.insert(QStringLiteral("executablePath"), *executablePath);
    if (executableError)
        object.insert(QStringLiteral("executableError"), *executableError);
    if (guidance)
        object.insert(QStringLiteral("guidance"), *guidance);
    return object;
}

AgentProviderCapability AgentProviderCapability::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentProviderCapability capability;
    capability.provider = reader.requiredString(QStringLiteral("provider"));
    capability.displayName = reader.requiredString(QStringLiteral("displayName"));
    // Each pointer leads into the local capability, so assigning through it fills the struct; a
    // missing flag is an error, not false.
    for (const auto& [key, flag] : flags(capability))
        *flag = reader.requiredBool(key);
    capability.executablePath = reader.optionalString(QStringLiteral("executablePath"));
    capability.executableError = reader.optionalString(QStringLiteral("executableError"));
    capability.canUseDefaultExec = reader.requiredBool(QStringLiteral("canUseDefaultExec"));
    capability.guidance = reader.optionalString(QStringLiteral("guidance"));
    capability.supportedModels = reader.requiredList<AgentProviderModel>(QStringLiteral("supportedModels"));
    return capability;
}

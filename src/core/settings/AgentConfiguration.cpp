#include "core/settings/AgentConfiguration.h"

#include "platform/files/UserDefaults.h"

#include <QUuid>

AgentConfiguration AgentConfiguration::withAgentID(const QString& agentID)
{
    AgentConfiguration configuration;
    configuration.agentID = agentID;
    configuration.agentName = QStringLiteral("Ostrel Agent");
    configuration.agentVersion = QStringLiteral("0.1.0");
    configuration.protocolVersion = QStringLiteral("2.0");
    return configuration;
}

AgentConfiguration AgentConfiguration::load(UserDefaults& defaults)
{
    // A stored id is used as it is, whatever its form; only a missing one is made anew.
    QString agentID = defaults.string(agentIDKey).value_or(QString());
    if (agentID.isNull()) {
        agentID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        defaults.setString(agentIDKey, agentID);
        // Phones pair with this id: it is on disk before the Agent serves any. Start-up only, so
        // waiting holds no phone; a write that fails is said in the log by the preferences.
        defaults.written().waitForFinished();
    }
    return withAgentID(agentID);
}

AgentConfiguration AgentConfiguration::uiTest()
{
    return withAgentID(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
}

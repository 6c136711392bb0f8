/*
 * Maps a task definition to JSON and back. Writing puts in every key, even for empty lists, an
 * empty environment or false, because reading has a default for none of them. A key added to both
 * sides as required would therefore make definitions stored earlier fail to load.
 */
#include "projectops/tasks/values/AgentTaskDefinition.h"

#include "core/json/JSONObjectReader.h"
#include "projectops/tasks/records/TaskJSONFields.h"

#include <QJsonArray>

QJsonObject AgentTaskDefinition::toJSON() const
{
    // QJsonObject sorts its keys, so the order here has no effect on the output.
    return QJsonObject{
        {QStringLiteral("taskId"), taskId},
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("name"), name},
        {QStringLiteral("type"), type},
        {QStringLiteral("command"), command},
        {QStringLiteral("args"), QJsonArray::fromStringList(args)},
        {QStringLiteral("cwd"), cwd},
        {QStringLiteral("env"), TaskJSONFields::stringMapJSON(env)},
        {QStringLiteral("artifactGlobs"), QJsonArray::fromStringList(artifactGlobs)},
        {QStringLiteral("timeoutSeconds"), timeoutSeconds},
        {QStringLiteral("allowMobileRun"), allowMobileRun},
        {QStringLiteral("requiresConfirmation"), requiresConfirmation},
        {QStringLiteral("riskLevel"), riskLevel},
        {QStringLiteral("enabled"), enabled},
    };
}

// Checks shapes only: a negative timeout or an unknown type or risk level passes through. The
// first bad member throws and the partly filled definition is discarded.
AgentTaskDefinition AgentTaskDefinition::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentTaskDefinition definition;
    definition.taskId = reader.requiredString(QStringLiteral("taskId"));
    definition.projectId = reader.requiredString(QStringLiteral("projectId"));
    definition.name = reader.requiredString(QStringLiteral("name"));
    definition.type = reader.requiredString(QStringLiteral("type"));
    definition.command = reader.requiredString(QStringLiteral("command"));
    definition.args = reader.requiredStringList(QStringLiteral("args"));
    definition.cwd = reader.requiredString(QStringLiteral("cwd"));
    // An object of strings is not among the reader's shapes, hence the helper. An entry that holds
    // a number, say PORT: 80, fails as "env.PORT"; it has to be the string "80".
    definition.env = TaskJSONFields::requiredStringMap(value.toObject(), QStringLiteral("env"));
    definition.artifactGlobs = reader.requiredStringList(QStringLiteral("artifactGlobs"));
    definition.timeoutSeconds = reader.requiredInteger(QStringLiteral("timeoutSeconds"));
    definition.allowMobileRun = reader.requiredBool(QStringLiteral("allowMobileRun"));
    definition.requiresConfirmation = reader.requiredBool(QStringLiteral("requiresConfirmation"));
    definition.riskLevel = reader.requiredString(QStringLiteral("riskLevel"));
    definition.enabled = reader.requiredBool(QStringLiteral("enabled"));
    return definition;
}

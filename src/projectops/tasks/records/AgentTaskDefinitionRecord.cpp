/*
 * Converts a task definition to the row the store keeps and back. Going in, from() sets the key
 * and leaves the rest to update(), which turns the arguments, environment and artifact globs into
 * JSON text; makeDefinition() parses those texts again on the way out. recordType() ties each
 * member to its column, so a new field has to be added to update(), makeDefinition() and the
 * column list alike, or its value is lost between a save and a load.
 */
#include "projectops/tasks/records/AgentTaskDefinitionRecord.h"

#include "projectops/tasks/records/TaskRecordJSON.h"

AgentTaskDefinitionRecord AgentTaskDefinitionRecord::from(const AgentTaskDefinition& definition)
{
    AgentTaskDefinitionRecord record;
    // update() leaves the key alone, so it is set here; without this the record would carry an
    // empty taskID.
    record.taskID = definition.taskId;
    record.update(definition);
    return record;
}

void AgentTaskDefinitionRecord::update(const AgentTaskDefinition& definition)
{
    projectID = definition.projectId;
    name = definition.name;
    type = definition.type;
    command = definition.command;
    argsJSON = taskRecordJSONText(definition.args);
    cwd = definition.cwd;
    envJSON = taskRecordJSONText(definition.env);
    artifactGlobsJSON = taskRecordJSONText(definition.artifactGlobs);
    timeoutSeconds = definition.timeoutSeconds;
    allowMobileRun = definition.allowMobileRun;
    requiresConfirmation = definition.requiresConfirmation;
    riskLevel = definition.riskLevel;
    enabled = definition.enabled;
}

AgentTaskDefinition AgentTaskDefinitionRecord::makeDefinition() const
{
    // Values go by position: their order has to match the one AgentTaskDefinition takes them in.
    // Neighbours of one type, such as allowMobileRun and requiresConfirmation, would trade places
    // without a compile error.
    return {taskID,
            projectID,
            name,
            type,
            command,
            stringListFromTaskRecordJSON(argsJSON),
            cwd,
            stringMapFromTaskRecordJSON(envJSON),
            stringListFromTaskRecordJSON(artifactGlobsJSON),
            timeoutSeconds,
            allowMobileRun,
            requiresConfirmation,
            riskLevel,
            enabled};
}

const RecordType<AgentTaskDefinitionRecord>& AgentTaskDefinitionRecord::recordType()
{
    using Type = RecordType<AgentTaskDefinitionRecord>;
    using R = AgentTaskDefinitionRecord;
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for callers.
    static const Type type(QStringLiteral("AgentTaskDefinitionRecord"),
                           {
                               Type::key("taskID", &R::taskID),
                               Type::column("projectID", &R::projectID),
                               Type::column("name", &R::name),
                               Type::column("type", &R::type),
                               Type::column("command", &R::command),
                               Type::column("argsJSON", &R::argsJSON),
                               Type::column("cwd", &R::cwd),
                               Type::column("envJSON", &R::envJSON),
                               Type::column("artifactGlobsJSON", &R::artifactGlobsJSON),
                               Type::column("timeoutSeconds", &R::timeoutSeconds),
                               Type::column("allowMobileRun", &R::allowMobileRun),
                               Type::column("requiresConfirmation", &R::requiresConfirmation),
                               Type::column("riskLevel", &R::riskLevel),
                               Type::column("enabled", &R::enabled),
                           });
    return type;
}

/*
 * Turns a task run into its stored row and back, and tells the store which member each column
 * holds. from() copies the ids and start time once, then leaves the rest to update(), so new and
 * existing records fill the changing fields through the same code. A field added to the record has
 * to be filled here, read in makeRun() and listed in recordType() to survive a save and a load.
 */
#include "projectops/tasks/records/AgentTaskRunRecord.h"

#include "projectops/tasks/records/TaskRecordJSON.h"

AgentTaskRunRecord AgentTaskRunRecord::from(const AgentTaskRun& run)
{
    AgentTaskRunRecord record;
    record.taskRunID = run.taskRunId;
    record.taskID = run.taskId;
    record.projectID = run.projectId;
    record.sessionID = run.sessionId;
    record.startedAt = run.startedAt;
    record.update(run);
    return record;
}

void AgentTaskRunRecord::update(const AgentTaskRun& run)
{
    status = run.status;
    exitCode = run.exitCode;
    finishedAt = run.finishedAt;
    artifactsJSON = taskRecordJSONText(run.artifacts);
    // Both process group columns are set or cleared together: a run without a group overwrites
    // earlier values with null.
    processGroupLeaderID = run.processGroup ? std::optional<qint64>(run.processGroup->leaderID) : std::nullopt;
    processGroupLeaderStartTime =
        run.processGroup ? std::optional<qint64>(run.processGroup->leaderStartTime) : std::nullopt;
}

AgentTaskRun AgentTaskRunRecord::makeRun() const
{
    // Values are matched by position, so their order must follow AgentTaskRun's. An absent exit
    // code stays absent instead of becoming 0.
    AgentTaskRun run{taskRunID, taskID,     projectID, sessionID, status, exitCode ? std::optional<qint32>(*exitCode) : std::nullopt,
                     startedAt, finishedAt, artifactsFromTaskRecordJSON(artifactsJSON)};
    // A row holding only one of the two values gives a run without a process group.
    if (processGroupLeaderID && processGroupLeaderStartTime)
        run.processGroup = ProcessGroup::Identity{*processGroupLeaderID, *processGroupLeaderStartTime};
    return run;
}

const RecordType<AgentTaskRunRecord>& AgentTaskRunRecord::recordType()
{
    using Type = RecordType<AgentTaskRunRecord>;
    using R = AgentTaskRunRecord;
    static const Type type(QStringLiteral("AgentTaskRunRecord"),
                           {
                               Type::key("taskRunID", &R::taskRunID),
                               Type::column("taskID", &R::taskID),
                               Type::column("projectID", &R::projectID),
                               Type::column("sessionID", &R::sessionID),
                               Type::column("status", &R::status),
                               Type::column("exitCode", &R::exitCode),
                               Type::column("startedAt", &R::startedAt),
                               Type::column("finishedAt", &R::finishedAt),
                               Type::column("artifactsJSON", &R::artifactsJSON),
                               Type::column("processGroupLeaderID", &R::processGroupLeaderID),
                               Type::column("processGroupLeaderStartTime", &R::processGroupLeaderStartTime),
                           });
    return type;
}

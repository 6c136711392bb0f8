/*
 * Writes the whole task state to JSON and reads it back. Each run takes two steps in both
 * directions: its ordinary JSON form first, then a second call for its stored fields on the same
 * object. Reading fills a local state that is returned only at the end, so a throw hands the
 * caller nothing half read.
 */
#include "projectops/tasks/values/AgentTaskState.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentTaskState::toJSON() const
{
    QJsonArray taskList;
    for (const AgentTaskDefinition& definition : tasks)
        taskList.append(definition.toJSON());
    QJsonArray runList;
    for (const AgentTaskRun& run : runs) {
        QJsonObject object = run.toJSON();
        run.writeStoredFields(object);
        runList.append(object);
    }
    QJsonObject logMap;
    for (auto it = logs.begin(); it != logs.end(); ++it) {
        QJsonArray lines;
        for (const AgentTaskLogLine& line : it.value())
            lines.append(line.toJSON());
        logMap.insert(it.key(), lines);
    }
    return QJsonObject{
        {QStringLiteral("tasks"), taskList},
        {QStringLiteral("runs"), runList},
        {QStringLiteral("logs"), logMap},
    };
}

AgentTaskState AgentTaskState::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentTaskState state;
    state.tasks = reader.requiredList<AgentTaskDefinition>(QStringLiteral("tasks"));
    state.runs = reader.requiredList<AgentTaskRun>(QStringLiteral("runs"));
    const QJsonArray storedRuns = value.toObject().value(QStringLiteral("runs")).toArray();
    // Pairs each decoded run with its raw object by index, so both lists must keep the same order;
    // the double bound keeps either from being indexed past its end.
    for (qsizetype i = 0; i < state.runs.size() && i < storedRuns.size(); ++i)
        state.runs[i].readStoredFields(storedRuns.at(i).toObject());
    const QJsonValue logs = value.toObject().value(QStringLiteral("logs"));
    // Tested before any conversion, because toObject() turns a missing value into an empty object
    // and the state would load without logs.
    if (logs.isUndefined())
        throw JSONDecodeError(JSONDecodeError::Kind::keyNotFound, QStringLiteral("logs"));
    if (!logs.isObject())
        throw JSONDecodeError(logs.isNull() ? JSONDecodeError::Kind::valueNotFound : JSONDecodeError::Kind::typeMismatch,
                              QStringLiteral("logs"));
    // Kept as a named object because toObject() returns a new one per call, and begin() and end()
    // must belong to the same object.
    const QJsonObject logObject = logs.toObject();
    const JSONObjectReader logReader(logObject);
    for (auto it = logObject.begin(); it != logObject.end(); ++it) {
        try {
            state.logs.insert(it.key(), logReader.requiredList<AgentTaskLogLine>(it.key()));
        } catch (const JSONDecodeError& error) {
            // The inner reader knows only the run id, so the outer key is added here.
            throw error.nestedIn(QStringLiteral("logs"));
        }
    }
    return state;
}

/*
 * Maps a run to JSON through the shared run templates and adds its artifacts. The process group
 * travels by a separate pair of methods, so that toJSON() never contains it; storage code has to
 * call both.
 */
#include "projectops/tasks/values/AgentTaskRun.h"

#include "projectops/tasks/records/TaskValueFields.h"

#include <QJsonArray>

QJsonObject AgentTaskRun::toJSON() const
{
    QJsonObject object;
    TaskValueFields::writeRun(*this, object);
    QJsonArray artifactList;
    for (const AgentArtifact& artifact : artifacts)
        artifactList.append(artifact.toJSON());
    // Written even when empty.
    object.insert(QStringLiteral("artifacts"), artifactList);
    return object;
}

AgentTaskRun AgentTaskRun::fromJSON(const QJsonValue& value)
{
    AgentTaskRun run;
    TaskValueFields::readRun(value, run);
    // Runs written before artifacts existed carry none; this is the model's only default.
    if (!TaskJSONFields::isAbsent(value.toObject(), QStringLiteral("artifacts")))
        run.artifacts = JSONObjectReader(value).requiredList<AgentArtifact>(QStringLiteral("artifacts"));
    return run;
}

namespace {

// Shared by the writer and the reader below, so that the two can't drift apart.
const QString groupLeaderKey = QStringLiteral("processGroupLeaderID");
const QString groupStartKey = QStringLiteral("processGroupLeaderStartTime");

} // namespace

void AgentTaskRun::writeStoredFields(QJsonObject& object) const
{
    if (!processGroup)
        return;
    object.insert(groupLeaderKey, processGroup->leaderID);
    object.insert(groupStartKey, processGroup->leaderStartTime);
}

void AgentTaskRun::readStoredFields(const QJsonObject& object)
{
    // Cleared first, so that a missing or malformed pair doesn't leave an earlier identity in
    // place.
    processGroup.reset();
    const QJsonValue leader = object.value(groupLeaderKey);
    const QJsonValue start = object.value(groupStartKey);
    if (!leader.isDouble() || !start.isDouble())
        return;
    // toInteger() gives -1 for a number that is not whole, such as 12.5, and the test below then
    // refuses it. A leader ID of 0 is refused too, while a start time of 0 is accepted.
    const qint64 leaderID = leader.toInteger(-1);
    const qint64 startTime = start.toInteger(-1);
    if (leaderID > 0 && startTime >= 0)
        processGroup = ProcessGroup::Identity{leaderID, startTime};
}

#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"
#include "projectops/tasks/records/AgentTaskDefinitionRecord.h"
#include "projectops/tasks/records/AgentTaskLogRecord.h"
#include "projectops/tasks/records/AgentTaskRunRecord.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QDateTime referenceDate = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

AgentTaskDefinition definition()
{
    return AgentTaskDefinition{QStringLiteral("task_a"), QStringLiteral("p"), QStringLiteral("Build"), QStringLiteral("custom"),
                               QStringLiteral("flutter"), {}, QStringLiteral("."), {}, {}, 900, true, false,
                               QStringLiteral("low"), true};
}

AgentArtifact artifact(const QString& id)
{
    return AgentArtifact{id, QStringLiteral("p"), QStringLiteral("run_1"), QStringLiteral("apk"), QStringLiteral("a.apk"),
                         QStringLiteral("/b/a.apk"), 3, QStringLiteral("c"), referenceDate.addDays(1), std::nullopt};
}

TEST(TaskRecordsTest, DefinitionColumnsAndTheirFallbacks)
{
    AgentTaskDefinitionRecord empty = AgentTaskDefinitionRecord::from(definition());
    EXPECT_EQ(empty.argsJSON, QStringLiteral("[]"));
    EXPECT_EQ(empty.envJSON, QStringLiteral("{}"));
    EXPECT_EQ(empty.artifactGlobsJSON, QStringLiteral("[]"));
    EXPECT_EQ(empty.makeDefinition(), definition());

    AgentTaskDefinition slashed = definition();
    slashed.args = {QStringLiteral("run"), QStringLiteral("build/app")};
    const AgentTaskDefinitionRecord record = AgentTaskDefinitionRecord::from(slashed);
    EXPECT_EQ(record.argsJSON, QStringLiteral(R"(["run","build\/app"])"));
    EXPECT_EQ(record.makeDefinition().args, slashed.args);

    // A column that does not read as its shape empties that field alone.
    struct Row {
        const char* name;
        QString AgentTaskDefinitionRecord::*column;
        QString text;
    };
    AgentTaskDefinition full = definition();
    full.args = {QStringLiteral("x")};
    full.env = {{QStringLiteral("K"), QStringLiteral("V")}};
    full.artifactGlobs = {QStringLiteral("*.apk")};
    const std::vector<Row> rows = {
        {"args not JSON", &AgentTaskDefinitionRecord::argsJSON, QStringLiteral("not json")},
        {"env as an array", &AgentTaskDefinitionRecord::envJSON, QStringLiteral("[1]")},
        {"globs as an object", &AgentTaskDefinitionRecord::artifactGlobsJSON, QStringLiteral(R"({"a":"b"})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AgentTaskDefinitionRecord broken = AgentTaskDefinitionRecord::from(full);
        broken.*row.column = row.text;
        const AgentTaskDefinition read = broken.makeDefinition();
        AgentTaskDefinition expected = full;
        if (row.column == &AgentTaskDefinitionRecord::argsJSON)
            expected.args.clear();
        else if (row.column == &AgentTaskDefinitionRecord::envJSON)
            expected.env.clear();
        else
            expected.artifactGlobs.clear();
        EXPECT_EQ(read, expected);
    }

    AgentTaskDefinitionRecord updated = AgentTaskDefinitionRecord::from(definition());
    AgentTaskDefinition moved = definition();
    moved.taskId = QStringLiteral("task_other");
    moved.projectId = QStringLiteral("q");
    updated.update(moved);
    EXPECT_EQ(updated.taskID, QStringLiteral("task_a"));
    EXPECT_EQ(updated.projectID, QStringLiteral("q"));
}

TEST(TaskRecordsTest, RunColumnsUpdatesAndArtifactText)
{
    const AgentTaskRun running{QStringLiteral("run_1"), QStringLiteral("task_a"), QStringLiteral("p"), std::nullopt,
                               QStringLiteral("running"), std::nullopt, referenceDate, std::nullopt, {}};
    AgentTaskRunRecord record = AgentTaskRunRecord::from(running);
    EXPECT_FALSE(record.sessionID);
    EXPECT_FALSE(record.exitCode);
    EXPECT_FALSE(record.finishedAt);
    EXPECT_EQ(record.makeRun(), running);

    AgentTaskRun finished = running;
    finished.status = QStringLiteral("failed");
    finished.exitCode = 1;
    finished.finishedAt = referenceDate.addSecs(9);
    finished.startedAt = referenceDate.addSecs(1);
    finished.sessionId = QStringLiteral("s");
    finished.artifacts = {artifact(QStringLiteral("art_1"))};
    record.update(finished);
    EXPECT_EQ(record.status, QStringLiteral("failed"));
    EXPECT_EQ(record.exitCode, 1);
    EXPECT_EQ(record.finishedAt, referenceDate.addSecs(9));
    EXPECT_EQ(record.startedAt, referenceDate) << "the start stays as first stored";
    EXPECT_FALSE(record.sessionID);
    // No expiry, so no "expiresAt"; dates are seconds since 2001.
    EXPECT_EQ(record.artifactsJSON,
              QStringLiteral(R"([{"artifactId":"art_1","checksum":"c","createdAt":86400,"name":"a.apk","path":"\/b\/a.apk","projectId":"p","size":3,"taskRunId":"run_1","type":"apk"}])"));
    EXPECT_EQ(record.makeRun().artifacts, finished.artifacts);

    AgentTaskRun succeeded = running;
    succeeded.exitCode = 0;
    EXPECT_EQ(AgentTaskRunRecord::from(succeeded).exitCode, 0);

    AgentTaskRun withFraction = running;
    AgentArtifact later = artifact(QStringLiteral("art_2"));
    later.createdAt = referenceDate.addMSecs(1500);
    later.expiresAt = referenceDate.addMSecs(-250);
    withFraction.artifacts = {later};
    EXPECT_EQ(AgentTaskRunRecord::from(withFraction).makeRun().artifacts, withFraction.artifacts);

    // One element with a date as text empties the whole list.
    record.artifactsJSON = AgentTaskRunRecord::from(finished).artifactsJSON.chopped(1) + QStringLiteral(R"(,{"artifactId":"art_2","checksum":"c","createdAt":"2001-01-02T00:00:00Z","name":"a","path":"\/a","projectId":"p","size":1,"taskRunId":"run_1","type":"file"}])");
    EXPECT_TRUE(record.makeRun().artifacts.isEmpty());
}

TEST(TaskRecordsTest, LogRecordIdsAndLines)
{
    EXPECT_EQ(AgentTaskLogRecord::recordID(QStringLiteral("run_ABC"), 7), QStringLiteral("run_ABC:7"));
    const AgentTaskLogLine line{12, QStringLiteral("x"), QStringLiteral("stderr"), referenceDate};
    const AgentTaskLogRecord record = AgentTaskLogRecord::from(QStringLiteral("run_1F"), line);
    EXPECT_EQ(record.id, QStringLiteral("run_1F:12"));
    EXPECT_EQ(record.runID, QStringLiteral("run_1F"));
    EXPECT_EQ(record.makeLogLine(), line);
}

TEST(TaskRecordsTest, TheStoreKeepsOneRecordPerKey)
{
    auto container = makeModelContainer(true);
    ModelContext context(container);
    context.insert(AgentTaskDefinitionRecord::from(definition()));
    AgentTaskDefinition renamed = definition();
    renamed.name = QStringLiteral("Renamed");
    context.insert(AgentTaskDefinitionRecord::from(renamed));
    context.save();
    const std::vector<AgentTaskDefinitionRecord> stored = context.fetch<AgentTaskDefinitionRecord>();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().name, QStringLiteral("Renamed"));
}

} // namespace

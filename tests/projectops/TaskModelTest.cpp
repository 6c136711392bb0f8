#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "projectops/tasks/AgentTaskServiceError.h"
#include "projectops/tasks/values/AgentErrorSummary.h"
#include "projectops/tasks/values/AgentTaskDefinition.h"
#include "projectops/tasks/values/AgentTaskState.h"
#include "projectops/tasks/values/AgentTaskStreamEnvelope.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace task_model_test {

const QDateTime noon = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);

QByteArray definitionJSON(const QByteArray& replace = {}, const QByteArray& with = {})
{
    QByteArray json = R"({"taskId":"task_a","projectId":"p","name":"Build","type":"npm","command":"npm",)"
                      R"("args":["run","build"],"cwd":".","env":{"A":"1"},"artifactGlobs":[],"timeoutSeconds":900,)"
                      R"("allowMobileRun":true,"requiresConfirmation":false,"riskLevel":"low","enabled":true})";
    if (!replace.isEmpty())
        json.replace(replace, with);
    return json;
}

const QByteArray runJSON = R"({"taskRunId":"run_1","taskId":"task_a","projectId":"p","status":"failed",)"
                           R"("startedAt":"2024-05-01T12:00:00Z")";

AgentTaskRun sampleRun()
{
    AgentArtifact artifact{QStringLiteral("art_1"), QStringLiteral("p"),   QStringLiteral("run_1"),
                           QStringLiteral("apk"),   QStringLiteral("app.apk"), QStringLiteral("/tmp/app.apk"),
                           42,                      QString(64, u'a'),         noon, noon.addDays(7)};
    return AgentTaskRun{QStringLiteral("run_1"), QStringLiteral("task_a"), QStringLiteral("p"), std::nullopt,
                        QStringLiteral("succeeded"), 0, noon, noon.addSecs(5), {artifact}};
}

// Every decode rule that a phone or an old state file can trip over: the run's one default,
// the view's lack of it, 32-bit exit codes, strict types and strict dates.
TEST(TaskModelTest, DecodingFollowsTheStrictRules)
{
    struct Row {
        const char* name;
        std::function<void(const QJsonValue&)> decode;
        QByteArray json;
        bool decodes;
    };
    const auto run = [](const QJsonValue& v) { AgentTaskRun::fromJSON(v); };
    const auto view = [](const QJsonValue& v) { AgentTaskRunView::fromJSON(v); };
    const auto definition = [](const QJsonValue& v) { AgentTaskDefinition::fromJSON(v); };
    const auto state = [](const QJsonValue& v) { AgentTaskState::fromJSON(v); };
    const QByteArray stateWithStart =
        R"({"tasks":[],"logs":{},"runs":[)" + QByteArray(runJSON).replace("2024-05-01T12:00:00Z", "START") + "}]}";
    const std::vector<Row> rows = {
        {"run without artifacts", run, runJSON + "}", true},
        {"run with null artifacts", run, runJSON + R"(,"artifacts":null})", true},
        {"view without artifacts", view, runJSON + "}", false},
        {"view with null artifacts", view, runJSON + R"(,"artifacts":null})", false},
        {"view with artifacts", view, runJSON + R"(,"artifacts":[]})", true},
        {"exit code -1", run, runJSON + R"(,"exitCode":-1})", true},
        {"exit code 2147483648", run, runJSON + R"(,"exitCode":2147483648})", false},
        {"exit code 1.5", run, runJSON + R"(,"exitCode":1.5})", false},
        {"complete definition", definition, definitionJSON(), true},
        {"timeoutSeconds as text", definition, definitionJSON(R"("timeoutSeconds":900)", R"("timeoutSeconds":"900")"), false},
        {"missing enabled", definition, definitionJSON(R"(,"enabled":true)", ""), false},
        {"missing riskLevel", definition, definitionJSON(R"("riskLevel":"low",)", ""), false},
        {"env value not text", definition, definitionJSON(R"({"A":"1"})", R"({"A":1})"), false},
        {"state date in UTC", state, QByteArray(stateWithStart).replace("START", "2024-05-01T12:00:00Z"), true},
        {"state date with +08:00", state, QByteArray(stateWithStart).replace("START", "2024-05-01T12:00:00+08:00"), true},
        {"state date with a fraction", state, QByteArray(stateWithStart).replace("START", "2024-05-01T12:00:00.750Z"), false},
        {"state date without a zone", state, QByteArray(stateWithStart).replace("START", "2024-05-01T12:00:00"), false},
        {"state without logs", state, R"({"tasks":[],"runs":[]})", false},
        {"state with a bad log line", state, R"({"tasks":[],"runs":[],"logs":{"run_1":[{"sequence":1}]}})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool decoded = true;
        try {
            row.decode(parseJSON(row.json));
        } catch (const JSONDecodeError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, row.decodes);
    }

    EXPECT_TRUE(AgentTaskRun::fromJSON(parseJSON(runJSON + "}")).artifacts.isEmpty());
    const AgentTaskState shifted = AgentTaskState::fromJSON(
        parseJSON(QByteArray(stateWithStart).replace("START", "2024-05-01T12:00:00+08:00")));
    EXPECT_EQ(shifted.runs.front().startedAt, QDateTime(QDate(2024, 5, 1), QTime(4, 0, 0), Qt::UTC));
    EXPECT_EQ(AgentTaskRun::fromJSON(parseJSON(runJSON + R"(,"exitCode":-1})")).exitCode, -1);
}

TEST(TaskModelTest, EncodingsAreByteExact)
{
    AgentTaskRun running = sampleRun();
    running.status = QStringLiteral("running");
    running.exitCode.reset();
    running.finishedAt.reset();
    running.artifacts.clear();
    running.startedAt = noon.addMSecs(750);

    AgentTaskDefinition definition = AgentTaskDefinition::fromJSON(parseJSON(definitionJSON()));
    definition.args = {QStringLiteral("run"), QStringLiteral("build/app")};

    const AgentTaskLogLine line{3, QStringLiteral("done"), QStringLiteral("stdout"), noon};
    AgentTaskStreamEnvelope logEnvelope{QStringLiteral("task.log"), {}, {}, {}, {}, {}, line};
    AgentTaskStreamEnvelope stamped{QStringLiteral("task.run.updated"),
                                    QStringLiteral("evt_1"),
                                    18446744073709551615ull,
                                    QStringLiteral("2.0"),
                                    noon,
                                    AgentTaskRunView::from(running),
                                    {}};

    AgentTaskState state;
    state.runs = {running};
    state.logs.insert(QStringLiteral("run_1"), {});

    struct Row {
        const char* name;
        QByteArray actual;
        QByteArray expected;
    };
    const std::vector<Row> rows = {
        {"running run: no exitCode, no finishedAt, fraction cut",
         writeJSON(running.toJSON()),
         R"({"artifacts":[],"projectId":"p","startedAt":"2024-05-01T12:00:00Z","status":"running","taskId":"task_a","taskRunId":"run_1"})"},
        {"definition with an escaped slash",
         writeJSON(definition.toJSON()),
         R"({"allowMobileRun":true,"args":["run","build\/app"],"artifactGlobs":[],"command":"npm","cwd":".","enabled":true,"env":{"A":"1"},"name":"Build","projectId":"p","requiresConfirmation":false,"riskLevel":"low","taskId":"task_a","timeoutSeconds":900,"type":"npm"})"},
        {"unstamped log envelope", logEnvelope.toJSON().toJSON(),
         R"({"type":"task.log","line":{"createdAt":"2024-05-01T12:00:00Z","sequence":3,"stream":"stdout","text":"done"}})"},
        {"stamped run envelope", stamped.toJSON().toJSON(),
         R"({"type":"task.run.updated","eventId":"evt_1","sequence":18446744073709551615,"protocolVersion":"2.0","createdAt":"2024-05-01T12:00:00Z","run":{"artifacts":[],"projectId":"p","startedAt":"2024-05-01T12:00:00Z","status":"running","taskId":"task_a","taskRunId":"run_1"}})"},
        {"state file starts with logs and keeps an empty log", writeJSON(state.toJSON()),
         R"({"logs":{"run_1":[]},"runs":[{"artifacts":[],"projectId":"p","startedAt":"2024-05-01T12:00:00Z","status":"running","taskId":"task_a","taskRunId":"run_1"}],"tasks":[]})"},
        {"error summary", writeJSON(AgentErrorSummary{"k", "e", "s", "en"}.toJSON()),
         R"({"explanation":"e","keyError":"k","language":"en","suggestion":"s"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

TEST(TaskModelTest, EqualityAndTheRunView)
{
    const AgentTaskDefinition a = AgentTaskDefinition::fromJSON(
        parseJSON(definitionJSON(R"({"A":"1"})", R"({"A":"1","B":"2"})")));
    const AgentTaskDefinition b = AgentTaskDefinition::fromJSON(
        parseJSON(definitionJSON(R"({"A":"1"})", R"({"B":"2","A":"1"})")));
    EXPECT_EQ(a, b) << "an environment compares as a map";

    AgentTaskRun other = sampleRun();
    other.artifacts.front().path = QStringLiteral("/elsewhere/app.apk");
    EXPECT_FALSE(sampleRun() == other) << "an artifact's path takes part";

    AgentTaskRun noPath = sampleRun();
    noPath.artifacts.front().path.clear();
    const AgentTaskRunView view = AgentTaskRunView::from(noPath);
    const QJsonObject viewJSON = view.toJSON();
    EXPECT_EQ(view.exitCode, 0);
    EXPECT_EQ(view.finishedAt, noon.addSecs(5));
    ASSERT_EQ(view.artifacts.size(), 1);
    EXPECT_EQ(view.artifacts.front().checksum, QString(64, u'a'));
    EXPECT_FALSE(viewJSON.value(QStringLiteral("artifacts")).toArray().at(0).toObject().contains(QStringLiteral("path")));
    EXPECT_EQ(AgentTaskRun::fromJSON(sampleRun().toJSON()), sampleRun());
}

TEST(TaskModelTest, ServiceErrorTexts)
{
    EXPECT_EQ(AgentTaskServiceError::launchFailed(QString()).message(), QStringLiteral("Task launch failed: "));
    EXPECT_EQ(AgentTaskServiceError::launchFailed(QStringLiteral("no shell")).message(),
              QStringLiteral("Task launch failed: no shell"));
    EXPECT_EQ(AgentTaskServiceError::disabled().message(), QStringLiteral("Task is disabled."));
    EXPECT_EQ(AgentTaskServiceError::invalidWorkingDirectory().message(),
              QStringLiteral("Task working directory is invalid."));
}

} // namespace task_model_test

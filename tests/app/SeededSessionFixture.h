#pragma once

#include "core/store/ModelContainerFactory.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include "app/IsolatedAgentFixture.h"
#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <tuple>
#include <utility>

namespace testsupport {

inline QJsonObject codexNotification(const QString& method, const QJsonObject& params)
{
    return fakecodex::send({{"method", method}, {"params", params}});
}

// One record of a Codex session file carrying a message.
inline QByteArray codexMessageLine(const QString& role, const QString& text)
{
    const QString type = role == QLatin1StringView("user") ? "input_text" : "output_text";
    QJsonObject payload{{"type", "message"}, {"role", role},
                        {"content", QJsonArray{QJsonObject{{"type", type}, {"text", text}}}}};
    if (role != QLatin1StringView("user"))
        payload.insert("phase", "final_answer");
    return QJsonDocument(QJsonObject{{"timestamp", "2026-12-15T08:00:01.500Z"}, {"type", "response_item"}, {"payload", payload}})
               .toJson(QJsonDocument::Compact)
           + '\n';
}

// The records Codex 0.172 writes for one exchange of turn "turn_1" on thread "thr_1": the user's
// message as a response item and an item_completed event, then the answer likewise, with its
// phase "final_answer". Text is written raw (escaped only where JSON must), as Codex writes it.
inline QByteArray codexExchangeLines(const QString& user, const QString& answer)
{
    const auto record = [](const char* timestamp, const char* type, const QJsonObject& payload) {
        return QJsonDocument(QJsonObject{{"timestamp", timestamp}, {"type", type}, {"payload", payload}})
                   .toJson(QJsonDocument::Compact)
               + '\n';
    };
    const auto completed = [](const QJsonObject& item) {
        return QJsonObject{{"type", "item_completed"}, {"thread_id", "thr_1"}, {"turn_id", "turn_1"}, {"item", item}};
    };
    return record("2026-12-15T08:00:01.100Z", "response_item",
                  {{"type", "message"}, {"id", "msg_user_1"}, {"role", "user"},
                   {"content", QJsonArray{QJsonObject{{"type", "input_text"}, {"text", user}}}}})
           + record("2026-12-15T08:00:01.110Z", "event_msg",
                    completed({{"type", "UserMessage"}, {"id", "item_user_1"},
                               {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", user}, {"text_elements", QJsonArray()}}}}}))
           + record("2026-12-15T08:00:01.500Z", "event_msg",
                    completed({{"type", "AgentMessage"}, {"id", "msg_answer_1"}, {"phase", "final_answer"},
                               {"content", QJsonArray{QJsonObject{{"type", "Text"}, {"text", answer}}}}}))
           + record("2026-12-15T08:00:01.510Z", "response_item",
                    {{"type", "message"}, {"status", "completed"}, {"id", "msg_answer_1"}, {"role", "assistant"},
                     {"phase", "final_answer"},
                     {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", answer}, {"annotations", QJsonArray()}}}}});
}

// Stores a project at `projectPath` and a session of it on Codex thread "thr_1" (its file at
// `codexFilePath`, which may be empty), as an earlier launch would have.
inline std::pair<CodexProject, CodexSession> seedProjectAndSession(const std::shared_ptr<ModelContainer>& container,
                                                                   const QString& projectPath,
                                                                   const QString& codexFilePath)
{
    SqlWorkspaceRepository repository{ModelContext(container)};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), projectPath, QStringLiteral("app"), true, now, now};
    repository.saveProject(project);
    CodexSession session;
    session.id = QUuid::createUuid();
    session.projectID = project.id;
    session.providerSessionID = QStringLiteral("thr_1");
    session.title = QStringLiteral("Work");
    session.sourceFilePath = codexFilePath;
    session.lastActivityAt = now;
    session.createdAt = now;
    repository.saveSession(session);
    return {project, session};
}

// The newest state of the reply (the assistant's message) among streamed events, if any.
inline std::optional<QJsonObject> newestReplyState(const QJsonArray& events)
{
    std::optional<QJsonObject> newest;
    for (const QJsonValue& event : events) {
        const QJsonObject data = event[QStringLiteral("data")].toObject();
        if (event[QStringLiteral("event")].toString() == QStringLiteral("session.message")
            && data[QStringLiteral("role")].toString() == QStringLiteral("assistant"))
            newest = data;
    }
    return newest;
}

// The real executable on a store that holds a project and a session of it on a known Codex
// thread ("thr_1"), whose session file lies in Codex's data folder under the test's home.
class SeededSessionFixture : public IsolatedAgentFixture {
protected:
    void SetUp() override
    {
        IsolatedAgentFixture::SetUp();
        if (HasFatalFailure())
            return;
        const QString sessionFolder = home.filePath(QStringLiteral(".codex/sessions/2026/12/15"));
        ASSERT_TRUE(QDir().mkpath(sessionFolder));
        codexFilePath = QDir(sessionFolder).filePath(QStringLiteral("rollout-2026-12-15T08-00-00-thr_1.jsonl"));
        seedStore();
    }

    void seedStore()
    {
        std::tie(project, session) = seedProjectAndSession(makeModelContainerAt(storePath()), projectPath, codexFilePath);
    }

    void startAgent()
    {
        launchAgent();
        if (!HasFatalFailure()) {
            ASSERT_TRUE(pairOrRefresh());
        }
    }

    QString messagesPath() const
    {
        return QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces) + QStringLiteral("/messages");
    }

    // The session's messages as the phone lists them: role, status and content of each.
    QJsonArray listedMessages()
    {
        const auto [status, reply] = call(QStringLiteral("GET"), messagesPath());
        EXPECT_EQ(status, 200) << QJsonDocument(reply).toJson().toStdString();
        return reply[QStringLiteral("data")][QStringLiteral("messages")].toArray();
    }

    // The phone's event stream, followed from the start (or after an event id) until an event of
    // that kind; the events read. Fails the test when the stream ends before one.
    QJsonArray followEvents(const QString& kind, const QString& lastEventID = {})
    {
        QStringList command{QStringLiteral("python3"), QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/follow_events.py"),
                            home.filePath(QStringLiteral("phone.json")), kind};
        if (!lastEventID.isEmpty())
            command.append(lastEventID);
        const auto [followed, eventsText] = insideAgentNetwork(command);
        EXPECT_EQ(followed, 0) << eventsText.toStdString();
        return QJsonDocument::fromJson(eventsText).array();
    }

    // Kills the Agent and its Codex outright, then leaves in Codex's own file what it had written.
    void killAgentAndCodex(const QByteArray& codexWrote)
    {
        ASSERT_EQ(::kill(pid_t(agent.processId()), SIGKILL), 0);
        ASSERT_TRUE(agent.waitForFinished(10000));
        ASSERT_NO_FATAL_FAILURE(endCodex(codexWrote));
    }

    // Kills what is left of Codex and leaves in its own file what it had written.
    void endCodex(const QByteArray& codexWrote)
    {
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
        QFile codexFile(codexFilePath);
        ASSERT_TRUE(codexFile.open(QIODevice::WriteOnly));
        codexFile.write(codexWrote);
        codexFile.close();
    }

    QString codexFilePath;
    CodexProject project;
    CodexSession session;
};

} // namespace testsupport

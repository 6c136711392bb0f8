#include "core/json/JSONObjectReader.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeEventLog.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/FakeCodexAppServer.h"
#include "support/FullDisk.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <vector>

namespace {

using namespace testsupport::fakecodex;
using testsupport::waitUntil;

// Pieces of the reply streamed while the disk is full: each uses two numbers, so together they
// use more than the store's mark covered when the disk filled.
constexpr int kPieces = 2600;

QJsonObject started(const QString& message, const QString& turn)
{
    return send({{"method", "item/started"},
                 {"params", QJsonObject{{"item", QJsonObject{{"type", "agentMessage"}, {"id", message}, {"text", ""}}},
                                        {"threadId", "thr_1"},
                                        {"turnId", turn}}}});
}
QJsonObject completed(const QString& message, const QString& turn, const QString& text)
{
    return send({{"method", "item/completed"},
                 {"params", QJsonObject{{"item", QJsonObject{{"type", "agentMessage"}, {"id", message}, {"text", text}}},
                                        {"threadId", "thr_1"},
                                        {"turnId", turn}}}});
}
QJsonArray opening(const QString& turn)
{
    return {awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
            awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
            awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", turn}, {"status", "inProgress"}}}})};
}

// A long reply, once the test has left the file `fill`; the turn then waits, and is still
// running when the Agent stops.
QJsonArray longReplyOnceFilled(const QString& fill)
{
    QJsonArray steps = opening("turn_1");
    const QJsonObject delta{{"method", "item/agentMessage/delta"},
                            {"params", QJsonObject{{"delta", "piece "}, {"itemId", "msg_1"}, {"turnId", "turn_1"}}}};
    steps += awaitFile(fill);
    steps += started("msg_1", "turn_1");
    steps += QJsonObject{{"stream", QJsonObject{{"message", delta}, {"count", kPieces}, {"perSecond", 20000}}}};
    steps += completed("msg_1", "turn_1", QStringLiteral("piece ").repeated(kPieces));
    steps += awaitFile("never");
    return steps;
}

// A short turn to its end.
QJsonArray shortTurn()
{
    QJsonArray steps = opening("turn_2");
    steps += started("msg_2", "turn_2");
    steps += send({{"method", "item/agentMessage/delta"},
                   {"params", QJsonObject{{"delta", "After"}, {"itemId", "msg_2"}, {"turnId", "turn_2"}}}});
    steps += completed("msg_2", "turn_2", "After");
    steps += send({{"method", "turn/completed"},
                   {"params", QJsonObject{{"threadId", "thr_1"},
                                          {"turn", QJsonObject{{"id", "turn_2"}, {"status", "completed"}}}}}});
    return steps;
}

// An Agent over a store file whose writes fail while `full` is set, as on a full disk, serving
// on loopback, with a fake Codex and one phone.
struct RunningAgent {
    explicit RunningAgent(const bool& full, const QString& storeToStartFrom = QString())
        : agent(true, AgentConfiguration::uiTest(), storeToStartFrom)
    {
        agent.codexLocator = fake.locator();
        testsupport::refuseSavesWhile(*agent.container, full);
        phone = agent.seedDevice(QStringLiteral("dev_1"));
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
        running = startAndWaitUntilRunning(*server);
    }
    void stop()
    {
        server->stop();
        agent.services.workspaceService->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::waitUntil(testsupport::releasedChildProcessesEnded);
    }

    // The session's WebSocket (`sealed` or plain) or the event stream, opened as a phone that saw
    // the Agent's events up to `cursor` (the event stream: up to the event `lastEventID`) and
    // none of the session's messages, followed until an event of the kind `until`.
    std::unique_ptr<QProcess> open(const QUuid& session, quint64 cursor, const QString& until, bool webSocket,
                                   bool sealed, const QString& lastEventID = QString()) const
    {
        QJsonObject query;
        if (sealed)
            query.insert("encrypted", "1");
        QJsonObject request{{"port", server->boundPort()}, {"deviceId", phone.id}, {"until", until}};
        if (sealed)
            request.insert("key", QString::fromLatin1(phone.key.toHex()));
        if (webSocket) {
            query.insert("cursor", "0");
            query.insert("eventCursor", QString::number(cursor));
            request.insert("path", "/api/v2/sessions/" + session.toString(QUuid::WithoutBraces) + "/events");
            request.insert("headers", QJsonObject{{"Authorization", "Bearer " + phone.accessToken}});
        } else {
            request.insert("accessToken", phone.accessToken);
            request.insert("count", 1 << 20);
            request.insert("headers", QJsonObject{{"Last-Event-ID", lastEventID}});
        }
        request.insert("query", query);
        return startPhoneClient(webSocket ? "websocket" : "events",
                                QJsonDocument(request).toJson(QJsonDocument::Compact));
    }

    testsupport::FakeCodexAppServer fake;
    APITestAgent agent;
    APITestAgent::Device phone;
    std::unique_ptr<AgentHTTPServer> server;
    bool running = false;
};

// What a stream carried: each event's id, its number, and its session event's kind. Only a
// WebSocket's frames carry their event's number; an event stream's data is the payload alone,
// whose "sequence", where it has one, is a message's place in its session.
struct CarriedEvent {
    QString id;
    std::optional<quint64> number;
    QString kind;
};
std::vector<CarriedEvent> carried(const QJsonObject& reply)
{
    const bool webSocket = reply.contains("messages");
    std::vector<CarriedEvent> seen;
    for (const QJsonValue& item : reply[webSocket ? "messages" : "events"].toArray()) {
        const QJsonObject data = item["data"].toObject();
        CarriedEvent event{webSocket ? data["eventId"].toString() : item["id"].toString(), std::nullopt, QString()};
        if (event.id.isEmpty())
            continue;
        if (webSocket && data.contains("sequence"))
            event.number = quint64(data["sequence"].toDouble());
        const QString type = webSocket ? data["type"].toString() : item["event"].toString();
        if (type == "session.event" || type == "session.status")
            event.kind = (webSocket ? data["event"].toObject() : data)["kind"].toString();
        seen.push_back(event);
    }
    return seen;
}

// Codex streams a long reply while the store refuses every write (the disk is full), a phone
// following it on the session's WebSocket; the Agent is stopped (its stop runs while the disk
// is still full) or killed (the files left as they were) once the reply has used more numbers
// than the store's mark covered. Space freed, it starts again and a new turn runs to its end.
// No number the phone was shown is handed out again for another event, and a phone reopening
// the session's WebSocket with the event cursor it had (plain or sealed), or the event stream
// with the last event id it had, gets the new turn's events and its end.
TEST(NumbersAcrossAStopWhileTheStoreIsFull, NoNumberComesAgainAndAReopenedStreamGetsTheNewTurn)
{
    struct Case {
        const char* name;
        bool killed;
    };
    for (const Case& row : {Case{"stopped", false}, Case{"killed", true}}) {
        SCOPED_TRACE(row.name);
        QTemporaryDir projectFolder;
        const QString projectPath = QDir(projectFolder.path()).canonicalPath();
        QTemporaryDir kept;
        const QString keptStore = kept.filePath(QStringLiteral("store.sqlite"));

        bool fullBefore = false;
        auto before = std::make_unique<RunningAgent>(fullBefore);
        ASSERT_TRUE(before->running);
        const auto [project, session] = before->agent.seedProjectWithSession(projectPath, QStringLiteral("thr_1"));
        const QUuid sessionID = session.id;
        before->fake.setScript(longReplyOnceFilled("fill"));
        const quint64 place = before->agent.services.realtimeHub->makeEventMetadata().sequence;
        const std::unique_ptr<QProcess> follower = before->open(session.id, place, "item_completed", true, false);
        before->agent.services.workspaceService->sendMessage(session.id, "Write at length", std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return before->fake.receivedMethods().count("turn/start") == 1; }));
        fullBefore = true;
        before->fake.release("fill");
        // The events the phone was shown, by number, and the last of them.
        std::map<quint64, QString> shown;
        QSet<QString> shownIDs;
        for (const CarriedEvent& event : carried(parseJSON(finishPhoneClient(*follower, "websocket")).toObject())) {
            if (event.number)
                shown[*event.number] = event.id;
            shownIDs.insert(event.id);
        }
        ASSERT_FALSE(shown.empty());
        const quint64 cursor = shown.rbegin()->first;
        const QString lastShown = shown.rbegin()->second;
        ASSERT_GT(cursor - place, AgentRealtimeEventLog::kSequenceBlock) << "the reply crossed the store's mark";

        // Killed: the files as the Agent left them, taken while it still runs. Stopped: as its
        // stop left them, the disk still full.
        const QString beforeStore = before->agent.container->filePath();
        const QString beforeFolder = before->agent.folder.path();
        if (!row.killed) {
            before->stop();
            before->agent.folder.setAutoRemove(false);
            before.reset();
        }
        for (const QString& suffix : {QString(), QStringLiteral("-wal"),
                                      AgentRealtimeEventLog::numbersFilePath(QString())}) {
            if (!QFile::exists(beforeStore + suffix))
                continue;
            ASSERT_TRUE(QFile::copy(beforeStore + suffix, keptStore + suffix)) << suffix.toStdString();
        }
        if (!row.killed)
            QDir(beforeFolder).removeRecursively();

        bool fullAfter = false;
        RunningAgent after(fullAfter, keptStore);
        ASSERT_TRUE(after.running);
        after.agent.workspaceRepository->saveProject(project);
        after.agent.workspaceRepository->saveSession(session);
        after.fake.setScript(shortTurn());
        // One phone reopens its WebSocket as the new turn starts, the others once it has ended.
        std::vector<std::pair<const char*, QJsonObject>> replies;
        const auto finish = [&](const char* name, QProcess& stream, bool webSocket) {
            replies.emplace_back(name, parseJSON(finishPhoneClient(stream, webSocket ? "websocket" : "events")).toObject());
        };
        const std::unique_ptr<QProcess> during = after.open(sessionID, cursor, "turn_completed", true, false);
        after.agent.services.workspaceService->sendMessage(sessionID, "Again", std::nullopt, std::nullopt);
        finish("WebSocket during the turn", *during, true);
        struct Stream {
            const char* name;
            bool webSocket;
            bool sealed;
        };
        for (const Stream& stream : {Stream{"WebSocket", true, false}, Stream{"sealed WebSocket", true, true},
                                     Stream{"event stream", false, false}}) {
            const std::unique_ptr<QProcess> reopened =
                after.open(sessionID, cursor, "turn_completed", stream.webSocket, stream.sealed, lastShown);
            finish(stream.name, *reopened, stream.webSocket);
        }

        for (const auto& [name, reply] : replies) {
            SCOPED_TRACE(name);
            // The new turn, after what the phone was shown (numbered after its cursor), to its end.
            std::map<QString, int> newKinds;
            for (const CarriedEvent& event : carried(reply)) {
                if (event.number) {
                    const auto earlier = shown.find(*event.number);
                    EXPECT_TRUE(earlier == shown.end() || earlier->second == event.id)
                        << "number " << *event.number << " came again";
                }
                if (event.number ? *event.number > cursor : !shownIDs.contains(event.id))
                    ++newKinds[event.kind];
            }
            EXPECT_GE(newKinds["item_started"], 1);
            EXPECT_GE(newKinds["assistant_delta"], 1);
            EXPECT_EQ(newKinds["turn_completed"], 1);
        }
        after.stop();
        if (before)
            before->stop();
    }
}

} // namespace

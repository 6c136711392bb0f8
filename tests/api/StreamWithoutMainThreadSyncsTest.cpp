/*
 * Runs one streamed Codex turn through an in-process agent server and checks which thread syncs to
 * disk while it does. A scripted fake Codex emits the reply; one phone client follows the session
 * over a WebSocket while further clients post the message and pair a new device. The test thread
 * drives this and samples the size of the store's WAL as it waits. Sync and checkpoint counts are
 * taken after setup and compared once the follower has ended. Finally the store is opened again
 * from its file to see what was saved.
 */
#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentSessionMessageRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/StoreCheckpointer.h"
#include "security/pairing/AgentPersistence.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/DiskSyncs.h"
#include "support/FakeCodexAppServer.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace streamwithoutmainthreadsyncstest {

using namespace testsupport::fakecodex;
using testsupport::waitUntil;

// At the script's 1000 pieces a second this is about three seconds of streaming, and 120,000
// characters at 40 a piece.
constexpr int kPieces = 3000;

// A turn whose reply Codex streams at length, then ends.
QJsonArray longTurn()
{
    // The ids must match the item and turn announced in the steps below, since the same message is
    // sent for each piece.
    const QJsonObject delta{{"method", "item/agentMessage/delta"},
                            {"params", QJsonObject{{"delta", QString(40, QLatin1Char('x'))}, {"itemId", "msg_1"}, {"turnId", "turn_1"}}}};
    // The steps run in order: the handshake, the resumed thread, the reply to turn/start, then the
    // item, its pieces and the end of the turn.
    return {awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
            awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
            awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
            send({{"method", "item/started"},
                  {"params", QJsonObject{{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", ""}}},
                                         {"threadId", "thr_1"},
                                         {"turnId", "turn_1"}}}}),
            QJsonObject{{"stream", QJsonObject{{"message", delta}, {"count", kPieces}, {"perSecond", 1000}}}},
            send({{"method", "turn/completed"},
                  {"params", QJsonObject{{"threadId", "thr_1"},
                                         {"turn", QJsonObject{{"id", "turn_1"}, {"status", "completed"}}}}}})};
}

// Codex streams a long reply to a phone following the session's WebSocket, while the phone's
// message that started it and another phone's pairing are saved to survive a power loss: the
// main thread never syncs, by the store, the keychain or any file; the store's WAL is copied and
// started over during the stream and stays within its bound; and a fresh open of the store, as
// at the next start, finds the message and the new device.
TEST(StreamWithoutMainThreadSyncs, AStreamedTurnAMessageAndAPairingNeverSyncOnTheMainThread)
{
    testsupport::FakeCodexAppServer fake;
    APITestAgent agent(true);
    agent.codexLocator = fake.locator();
    StoreCheckpointer::Limits limits;
    // The WAL limits are kept small so that one short stream crosses them; roomFrames also enters
    // the size bound checked at the end.
    limits.checkpointFrames = 64;
    limits.truncateFrames = 32;
    limits.roomFrames = 1024;
    limits.settleAfter = std::chrono::milliseconds(20);
    agent.container->checkpointer()->setLimitsForTesting(limits);
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_1"));
    QTemporaryDir projectFolder;
    // The session carries the thread id that the script resumes, "thr_1".
    const auto [project, session] =
        agent.seedProjectWithSession(QDir(projectFolder.path()).canonicalPath(), QStringLiteral("thr_1"));
    fake.setScript(longTurn());
    AgentHTTPServer server(0, agent.application);
    server.setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const QString sessionPath = "/api/v2/sessions/" + session.id.toString(QUuid::WithoutBraces);

    // The baseline is taken after seeding and server start, so syncs made by the setup on this
    // thread do not count.
    const std::thread::id mainThread = std::this_thread::get_id();
    const qint64 mainThreadSyncs = testsupport::syncsOnThread(mainThread);
    const StoreCheckpointer::Counts before = agent.container->checkpointer()->counts();
    // SQLite keeps its write-ahead log beside the database, under the same name with "-wal" added.
    const QString wal = agent.container->filePath() + QStringLiteral("-wal");
    qint64 largestWal = 0;
    // The file may shrink when the log starts over, so the largest size seen is kept; it is
    // sampled on each poll of the waits below.
    const auto watchWal = [&] { largestWal = std::max(largestWal, QFileInfo(wal).size()); };

    // Started before the message is posted and left running in its own process, so the test can go
    // on while it follows the turn to its end.
    const std::unique_ptr<QProcess> follower = startPhoneClient(
        QStringLiteral("websocket"),
        QJsonDocument(QJsonObject{{"port", server.boundPort()},
                                  {"path", sessionPath + "/events"},
                                  {"headers", QJsonObject{{"Authorization", "Bearer " + phone.accessToken}}},
                                  {"until", "turn_completed"}})
            .toJson(QJsonDocument::Compact));
    const QJsonObject sent = parseJSON(runPhoneClient(QStringLiteral("request"),
                                                      QJsonObject{{"port", server.boundPort()},
                                                                  {"method", "POST"},
                                                                  {"path", sessionPath + "/messages"},
                                                                  {"accessToken", phone.accessToken},
                                                                  {"requestId", "send"},
                                                                  {"body", R"({"content":"Write at length"})"},
                                                                  {"plain", true}}))
                                 .toObject();
    ASSERT_EQ(sent["status"].toInt(), 200) << sent["body"].toString().toStdString();
    // Waiting for more than 256 frames, four times checkpointFrames, puts the pairing in the
    // middle of the checkpointing rather than before it.
    ASSERT_TRUE(waitUntil([&] {
        watchWal();
        return agent.container->checkpointer()->counts().walFrames > 256;
    }));

    // Another phone pairs while the reply streams.
    QTemporaryDir phoneFolder;
    const QString stateFile = phoneFolder.filePath(QStringLiteral("phone.json"));
    // The client prints the new device's id, which is looked up in the reopened store below.
    const QByteArray paired = runPhoneClient(
        QStringLiteral("pair"), QStringList{"--base", "http://127.0.0.1:" + QString::number(server.boundPort()),
                                            "--state", stateFile, "--print", "deviceId"});
    ASSERT_FALSE(paired.isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        watchWal();
        return follower->state() == QProcess::NotRunning;
    }, 120000));
    // A follower that ended early with nothing received would also satisfy the wait above, so its
    // messages are checked too.
    const QJsonObject followed = parseJSON(finishPhoneClient(*follower, QStringLiteral("websocket"))).toObject();
    ASSERT_FALSE(followed["messages"].toArray().isEmpty());

    EXPECT_EQ(testsupport::syncsOnThread(mainThread), mainThreadSyncs) << "the main thread synced";
    const StoreCheckpointer::Counts after = agent.container->checkpointer()->counts();
    EXPECT_GT(after.truncations, before.truncations) << "the WAL never started over during the stream";
    // A frame is a page and its header; past the bound, only commits that do not hold back.
    EXPECT_LE(largestWal, 32 + (limits.roomFrames + 256) * (4096 + 24));

    // As the next start finds them.
    AgentPersistence reopened(ModelContext(makeModelContainerAt(agent.container->filePath())));
    // The agent still has its own container open, so this one is built anew from the file and
    // shows what was really written there.
    EXPECT_TRUE(reopened.device(QString::fromUtf8(paired)));
    ModelContext store(makeModelContainerAt(agent.container->filePath()));
    // Exactly one match: the message was neither lost nor stored twice.
    EXPECT_EQ(store.fetchCount<AgentSessionMessageRecord>(StorePredicate::equal(QStringLiteral("content"),
                                                                                QStringLiteral("Write at length"))),
              1);
    server.stop();
    agent.services.workspaceService->stop();
    // Objects released with deleteLater are destroyed here and now, before the wait for their
    // child processes to end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    waitUntil(testsupport::releasedChildProcessesEnded);
}

} // namespace streamwithoutmainthreadsyncstest

#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/store/AgentEnvelopeReplayRecord.h"
#include "platform/logging/AppLogger.h"
#include "security/envelope/AgentEnvelopeReplayWindow.h"

#include "support/APITestAgent.h"
#include "support/LoopbackAPIServer.h"
#include "support/PhoneClient.h"
#include "support/TestRoutes.h"
#include "support/TestSupport.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>

using testsupport::waitUntil;

namespace {

// A phone's enveloped requests through the real HTTP server to an API application whose store
// is an SQLite file, with the store's disk syncer held or failed through its test hook.
struct DiskSyncFixture : ::testing::Test {
    APITestAgent agent{true};
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    StoreDiskSyncer* syncer = agent.container->diskSyncerForTesting();
    int routed = 0;
    std::unique_ptr<LoopbackAPIServer> server;

    // The hook's state, shared with the sync thread.
    std::atomic<int> syncs = 0;
    std::atomic<bool> holdFirst = false;
    QSemaphore held;
    QSemaphore release;
    std::atomic<bool> failing = false;

    void SetUp() override
    {
        ASSERT_NE(syncer, nullptr);
        // The seeded device's own sync is done before the hook counts.
        const QFuture<StoreDiskSyncer::Outcome> seeded = agent.container->syncSaves();
        ASSERT_TRUE(waitUntil([&] { return seeded.isFinished(); }));
        addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/echo"),
                      [this](AgentHTTPRequest request, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                          ++routed;
                          co_return dataReply(QString::fromUtf8(request.body), requestID);
                      });
        // A route that saves something a restart must see.
        addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/note"),
                      [this](AgentHTTPRequest, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                          ++routed;
                          ModelContext context(agent.container);
                          context.insert(AgentEnvelopeReplayRecord(QStringLiteral("dev_note"), QStringLiteral("[]")));
                          context.save();
                          co_return dataReply(QStringLiteral("noted"), requestID);
                      });
        syncer->setBeforeSyncForTesting([this]() -> StoreDiskSyncer::Outcome {
            if (++syncs == 1 && holdFirst) {
                held.release();
                release.acquire();
            }
            if (failing)
                return QStringLiteral("fdatasync store.sqlite-wal: Input/output error");
            return std::nullopt;
        });
        server = std::make_unique<LoopbackAPIServer>(agent.application);
    }

    void TearDown() override
    {
        release.release(); // never leave the sync thread held
        server.reset();
        syncer->setBeforeSyncForTesting({});
    }

    std::unique_ptr<QProcess> startPlain(const QString& path)
    {
        return startPhoneClient(QStringLiteral("request"),
                                QJsonDocument(QJsonObject{{"port", server->port()},
                                                          {"method", "POST"},
                                                          {"path", path},
                                                          {"accessToken", phone.accessToken},
                                                          {"requestId", "plain"},
                                                          {"body", "hello"},
                                                          {"plain", true}})
                                    .toJson(QJsonDocument::Compact));
    }

    std::unique_ptr<QProcess> start(quint64 sequence)
    {
        return startPhoneClient(
            QStringLiteral("request"),
            QJsonDocument(QJsonObject{{"port", server->port()},
                                      {"method", "POST"},
                                      {"path", "/api/v2/echo"},
                                      {"deviceId", phone.id},
                                      {"accessToken", phone.accessToken},
                                      {"key", QString::fromLatin1(phone.key.toHex())},
                                      {"sequence", qint64(sequence)},
                                      {"requestId", QStringLiteral("r%1").arg(sequence)},
                                      {"body", "hello"}})
                .toJson(QJsonDocument::Compact));
    }

    QJsonObject finish(QProcess& client) { return parseJSON(finishPhoneClient(client, QStringLiteral("request"))).toObject(); }

    QJsonObject send(quint64 sequence)
    {
        const auto client = start(sequence);
        return finish(*client);
    }

    // The numbers the store file holds for the phone.
    std::vector<quint64> stored()
    {
        const auto record = ModelContext(agent.container).find<AgentEnvelopeReplayRecord>(phone.id);
        return record ? AgentEnvelopeReplayWindow::fromJSON(record->sequencesJSON).sequences() : std::vector<quint64>();
    }

    static QString failedInternally(quint64 sequence)
    {
        return QStringLiteral(R"({"data":null,"error":{"code":"INTERNAL_ERROR","message":"Agent could not complete the request."},"ok":false,"requestId":"r%1"})")
            .arg(sequence);
    }

    static QString replayed(quint64 sequence)
    {
        return QStringLiteral(R"({"data":null,"error":{"code":"ENVELOPE_REPLAYED","message":"Encrypted request has already been processed."},"ok":false,"requestId":"r%1"})")
            .arg(sequence);
    }
};

TEST_F(DiskSyncFixture, ARequestIsRoutedOnlyOnceItsNumberIsOnDisk)
{
    holdFirst = true;
    const auto client = start(7);
    ASSERT_TRUE(waitUntil([&] { return held.available() > 0; }, 60000));
    // Opened and committed, but not served while its sync is held.
    EXPECT_EQ(stored(), std::vector<quint64>{7});
    EXPECT_EQ(routed, 0);
    release.release();
    const QJsonObject reply = finish(*client);
    EXPECT_EQ(reply["status"].toInt(), 200);
    EXPECT_TRUE(reply["sealed"].toBool());
    EXPECT_EQ(routed, 1);
    EXPECT_EQ(syncs, 1);
}

// A route that saved something a restart must see is answered only once that is on disk, the
// main thread serving others meanwhile; when the disk fails the sync, the phone is told the Agent
// failed (and the log says why), never that it succeeded. A route that saved nothing is not held.
TEST_F(DiskSyncFixture, ARouteIsAnsweredOnlyOnceWhatItSavedIsOnDisk)
{
    std::vector<QString> errors;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("AgentAPI") && entry.level == AppLogger::Level::Error)
            errors.push_back(entry.message);
    });
    holdFirst = true;
    const auto noting = startPlain(QStringLiteral("/api/v2/note"));
    ASSERT_TRUE(waitUntil([&] { return held.available() > 0; }, 60000));
    EXPECT_EQ(routed, 1) << "the route ran and saved; its answer waits for the sync";
    const QJsonObject echoed = finish(*startPlain(QStringLiteral("/api/v2/echo")));
    EXPECT_EQ(echoed["status"].toInt(), 200) << "a route that saved nothing is answered meanwhile";
    EXPECT_EQ(noting->state(), QProcess::Running);
    release.release();
    const QJsonObject noted = finish(*noting);
    EXPECT_EQ(noted["status"].toInt(), 200);
    EXPECT_TRUE(noted["body"].toString().contains("noted"));

    failing = true;
    const QJsonObject failed = finish(*startPlain(QStringLiteral("/api/v2/note")));
    AppLogger::setSink(nullptr);
    EXPECT_EQ(failed["status"].toInt(), 500);
    EXPECT_TRUE(failed["body"].toString().contains("INTERNAL_ERROR"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "http.store.sync-failed error=fdatasync store.sqlite-wal: Input/output error");
}

TEST_F(DiskSyncFixture, RequestsWaitingDuringASyncShareTheNextOne)
{
    holdFirst = true;
    const auto first = start(1);
    ASSERT_TRUE(waitUntil([&] { return held.available() > 0; }, 60000));
    std::vector<std::unique_ptr<QProcess>> waiting;
    for (quint64 sequence = 2; sequence <= 5; ++sequence)
        waiting.push_back(start(sequence));
    // Each committed its number and asked for a sync behind the held one.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 5; }, 60000));
    EXPECT_EQ(routed, 0);
    release.release();
    EXPECT_EQ(finish(*first)["status"].toInt(), 200);
    for (const auto& client : waiting)
        EXPECT_EQ(finish(*client)["status"].toInt(), 200);
    EXPECT_EQ(routed, 5);
    EXPECT_EQ(syncs, 2);
}

TEST_F(DiskSyncFixture, AFailedSyncRefusesTheRequestAndKeepsNoNumberTheStoreDoesNotHold)
{
    std::vector<AppLogger::Entry> errors;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("AgentAPI") && entry.level == AppLogger::Level::Error)
            errors.push_back(entry);
    });
    failing = true;
    QJsonObject reply = send(1);
    // The disk failed, not the phone: never a replay.
    EXPECT_EQ(reply["status"].toInt(), 500);
    EXPECT_EQ(reply["body"].toString(), failedInternally(1));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "http.envelope.sync-failed device=dev_phone sequence=1 "
                                 "error=fdatasync store.sqlite-wal: Input/output error");

    // The number was committed, so the store still refuses it.
    failing = false;
    EXPECT_EQ(send(1)["body"].toString(), replayed(1));

    // What decides after a failed sync is the store, read again: a number it no longer holds
    // passes (the kept window was dropped with the failure).
    failing = true;
    EXPECT_EQ(send(2)["status"].toInt(), 500);
    {
        ModelContext context(agent.container);
        context.removeWhere<AgentEnvelopeReplayRecord>(StorePredicate::equal(QStringLiteral("deviceID"), phone.id));
        context.save();
    }
    failing = false;
    reply = send(2);
    AppLogger::setSink(nullptr);
    EXPECT_EQ(reply["status"].toInt(), 200);
    EXPECT_EQ(stored(), std::vector<quint64>{2});
    EXPECT_EQ(routed, 1);
    EXPECT_EQ(errors.size(), 2u);
}

TEST(EnvelopeDiskSync, AnInMemoryStoreHasNoSyncerAndCompletesAtOnce)
{
    APITestAgent agent;
    EXPECT_EQ(agent.container->diskSyncerForTesting(), nullptr);
    ASSERT_TRUE(agent.services.persistence->recordEnvelopeSequence(1, QStringLiteral("dev_phone")));
    const QCoro::Task<void> synced = agent.services.persistence->syncRecordedEnvelopeSequences(QStringLiteral("dev_phone"));
    EXPECT_TRUE(synced.isReady());
}

} // namespace

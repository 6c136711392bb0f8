/*
 * Drives the Agent's event stream and session WebSockets through a real server on the loopback
 * interface, and checks what each client receives, in which order and how its stream ends. The
 * base fixture builds an application over the test agent's services, wraps it in a recorder and
 * serves it. Derived fixtures choose a store file or the real workspace service in their
 * constructors, before SetUp reads the choice. Tests act on the shared hub while clients follow,
 * so they first wait for "ready" or for the subscription count. Some tests hold replay reads with
 * hooks on semaphores, which have to be released before the fixture is torn down.
 */
#include "api/front/AgentSessionStreamSource.h"
#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"
#include "transport/realtime/AgentWebSocketConnection.h"


#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/FailingKeychain.h"
#include "support/LoopbackCurl.h"
#include "support/PhoneClient.h"
#include "support/RawHTTPClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

using testsupport::waitUntil;

namespace streamfronttest {

// The workspace service's side of the session streams, with fixed sessions and messages.
class FakeSessions final : public AgentSessionStreamSource {
public:
    QList<QUuid> sessions;
    QList<AgentSessionMessage> messages;
    // One entry for each page asked for, in order, and nullopt where the stream gave no usable
    // cursor. Tests read the last entry to learn how a cursor text was understood, and an empty
    // list to learn that no page was asked for.
    QList<std::optional<qint64>> askedCursors;
    int syncs = 0;

    bool hasSession(const QUuid& id) override { return sessions.contains(id); }
    // Only counts the call: the messages are already fixed, so there is nothing to import and the
    // coroutine ends without suspending.
    QCoro::Task<void> syncHistory(QUuid) override
    {
        ++syncs;
        co_return;
    }
    // Works in two steps, as the source's interface asks: the cursor is noted when the read is
    // requested, and the page is built later, when the returned function runs, possibly on a
    // reading thread.
    PageRead messagePageRead(const QString&, std::optional<qint64> cursor, qint64 limit) override
    {
        askedCursors.append(cursor);
        // The messages are copied into the function, so a test may replace the list while a read
        // is under way. Through "this" the read touches only the atomic flag, but the fake still
        // has to outlive the read.
        return [this, messages = messages, cursor, limit](ModelContext&) {
            pageReadOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            QList<AgentSessionMessage> page;
            for (const AgentSessionMessage& message : messages) {
                // The cursor is exclusive and the page is filled from the oldest match on. With
                // messages 1 to 3 and cursor 1 the page holds 2 and 3; without a cursor and with a
                // limit of 2 it would hold 1 and 2.
                if ((!cursor || message.sequence > *cursor) && page.size() < limit)
                    page.append(message);
            }
            return page;
        };
    }
    // Where the last page was read.
    std::atomic<bool> pageReadOnMainThread = false;
};

// The application as the server sees it, remembering the last WebSocket it was offered.
class RecordingStreams final : public AgentSSEApplication, public AgentWebSocketApplication {
public:
    explicit RecordingStreams(std::shared_ptr<AgentAPIApplication> application) : m_application(std::move(application)) {}
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override { return m_application->handle(std::move(request)); }
    QCoro::Task<bool> acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection) override
    {
        return m_application->acceptSSE(std::move(request), std::move(connection));
    }
    QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest request, std::shared_ptr<AgentWebSocketConnection> connection) override
    {
        // Noted before the next line moves the pointer away. The reference is weak so that the
        // recorder never keeps a connection alive after the server has let it go.
        lastWebSocket = connection;
        return m_application->acceptWebSocket(std::move(request), std::move(connection));
    }
    std::weak_ptr<AgentWebSocketConnection> lastWebSocket;

private:
    std::shared_ptr<AgentAPIApplication> m_application;
};

// The members depend on their order: the agent comes first because the phone is seeded in it and
// the hub is a reference into its services. The hub is the one the served application uses as
// well, so a test can publish straight into the streams its clients follow.
struct StreamFronts : ::testing::Test {
    explicit StreamFronts(bool storeFile = false) : agent(storeFile) {}

    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
    QUuid sessionID = QUuid::createUuid();
    std::shared_ptr<RecordingStreams> streams;
    std::unique_ptr<AgentHTTPServer> server;
    AgentRealtimeHub& hub = *agent.services.realtimeHub;
    // False: the session streams read the agent's own workspace service.
    bool fakeSessions = true;

    // Runs after every derived constructor, so a fixture can still change fakeSessions there. The
    // application replaces the one the agent came with, and the opener is set before the server
    // starts, so that no connection arrives without it.
    void SetUp() override
    {
        sessions->sessions = {sessionID};
        const QDateTime at = QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate);
        for (qint64 sequence = 1; sequence <= 3; ++sequence) {
            sessions->messages.append(AgentSessionMessage{QStringLiteral("m%1").arg(sequence), sessionKey(), sequence,
                                                          "user", "text", "hello", "done", at, at, {}, {}});
        }
        // A copy, so the fake sessions go only to the application built here, while the services
        // it points to, such as the hub and the token manager, stay shared with the agent.
        AgentAPIServices services = agent.services;
        if (fakeSessions)
            services.sessionStreams = sessions;
        agent.application = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
        streams = std::make_shared<RecordingStreams>(agent.application);
        // Port 0 lets the system pick a free port, so test runs do not collide. The real number is
        // known only once the server runs, which is why port() asks for the bound port each time.
        server = std::make_unique<AgentHTTPServer>(0, streams);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(streams, std::chrono::milliseconds(50)));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }

    void TearDown() override { server->stop(); }

    QString sessionKey() const { return sessionID.toString(QUuid::WithoutBraces); }
    QString port() const { return QString::number(server->boundPort()); }

    // curl following the event stream; its output grows as events arrive.
    std::unique_ptr<QProcess> curlEvents(const QStringList& extra)
    {
        auto curl = std::make_unique<QProcess>();
        curl->setProgram("curl");
        // With -N curl passes on each event as it arrives instead of buffering it, and with -i the
        // response head is part of the output, so tests can check the status line and see that a
        // refused stream has no head either.
        curl->setArguments(QStringList{"-sS", "-N", "-i", "-H", "Accept: text/event-stream",
                                        "http://127.0.0.1:" + port() + "/api/v2/events"}
                           + extra);
        curl->start();
        EXPECT_TRUE(curl->waitForStarted());
        return curl;
    }
    // Reading drains the process's output, so everything is gathered in "seen". Pass the same
    // buffer for the whole life of one curl: a text that arrived during an earlier wait is then
    // still found, and at once.
    static bool waitForOutput(QProcess& curl, QByteArray& seen, const QByteArray& text)
    {
        return waitUntil(
            [&] {
                seen += curl.readAllStandardOutput();
                return seen.contains(text);
            },
            20000);
    }
    static void stop(QProcess& curl)
    {
        curl.kill();
        curl.waitForFinished();
    }

    // Blocks until the phone client has finished: once "count" messages have come, or when the
    // server closes. The default count is far above what any test here sends, so such a call waits
    // for the close and reports its code; a stream that stays open needs an exact count.
    QJsonObject webSocket(const QString& path, const QJsonObject& query = {}, const QJsonObject& headers = {},
                          int count = 1 << 20, bool sealed = false)
    {
        return parseJSON(runPhoneClient("websocket", webSocketRequest(path, query, headers, count, sealed))).toObject();
    }
    QByteArray webSocketRequest(const QString& path, const QJsonObject& query, const QJsonObject& headers, int count,
                                bool sealed) const
    {
        // The phone's own token is filled in only where the caller gave no Authorization header,
        // so a test can send a wrong token or another device's.
        QJsonObject allHeaders = headers;
        if (!allHeaders.contains("Authorization"))
            allHeaders.insert("Authorization", "Bearer " + phone.accessToken);
        QJsonObject request{{"port", server->boundPort()}, {"path", path},    {"query", query},
                            {"headers", allHeaders},       {"count", count},   {"deviceId", phone.id}};
        // The key goes to the client only for a sealed stream. A test that expects a refusal can
        // therefore ask for encryption in the query and still read the plain error message.
        if (sealed)
            request.insert("key", QString::fromLatin1(phone.key.toHex()));
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }
    QString sessionPath(const QString& owner) const { return "/api/v2/sessions/" + owner + "/events"; }

    AgentEventMetadata broadcastSessionEvent(const QString& kind)
    {
        // The stamp is made first and handed to the broadcast, so the caller knows the event's
        // sequence and can use it as a cursor. Without it the hub would number the event out of
        // the test's sight.
        const AgentEventMetadata stamp = hub.makeEventMetadata();
        AgentSessionRealtimeEvent event;
        event.kind = kind;
        event.sessionID = sessionKey();
        event.createdAt = QDateTime::currentDateTimeUtc();
        hub.broadcastRealtimeEvent("session.event", event.toJSON(), stamp);
        return stamp;
    }
};

TEST_F(StreamFronts, CurlFollowsTheEventStreamAndResumesAfterItsLastEvent)
{
    QByteArray seen;
    const auto curl = curlEvents({"-H", "Authorization: Bearer " + phone.accessToken});
    ASSERT_TRUE(waitForOutput(*curl, seen, "event: ready\n"));
    EXPECT_TRUE(seen.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(seen.contains("Content-Type: text/event-stream; charset=utf-8\r\n"));
    EXPECT_TRUE(seen.contains(R"(data: {"type":"ready","protocolVersion":")"));
    EXPECT_TRUE(seen.contains("id: evt_"));

    const AgentEventMetadata first = hub.makeEventMetadata();
    hub.broadcastRealtimeEvent("pairing.request.updated", QJsonObject{{"n", 1}}, first);
    hub.broadcastRealtimeEvent("pairing.request.updated", QJsonObject{{"n", 2}});
    ASSERT_TRUE(waitForOutput(*curl, seen, "data: {\"n\":2}\n"));
    // The id line has to carry the stamp made above, because it is what a client sends back as
    // Last-Event-ID when it resumes.
    EXPECT_TRUE(seen.contains("id: " + first.eventID.toUtf8() + "\nevent: pairing.request.updated\ndata: {\"n\":1}\n"));
    ASSERT_TRUE(waitForOutput(*curl, seen, ": heartbeat\n"));
    stop(*curl);

    // Resuming after the first event, named by its id or by its number, brings the second only.
    for (const QString& lastEventID : {first.eventID, QString::number(first.sequence)}) {
        QByteArray resumed;
        const auto again = curlEvents({"-H", "Authorization: Bearer " + phone.accessToken, "-H", "Last-Event-ID: " + lastEventID});
        ASSERT_TRUE(waitForOutput(*again, resumed, "data: {\"n\":2}\n")) << lastEventID.toStdString();
        // Checked only after the second event has arrived. Events come in order, so a first event
        // replayed by mistake would already be in the buffer.
        EXPECT_FALSE(resumed.contains("data: {\"n\":1}")) << lastEventID.toStdString();
        EXPECT_LT(resumed.indexOf("event: ready"), resumed.indexOf("data: {\"n\":2}"));
        stop(*again);
    }

    // Without a token the stream closes without a byte.
    const auto refused = curlEvents({});
    ASSERT_TRUE(waitUntil([&] { return refused->state() == QProcess::NotRunning; }, 20000));
    // The response head would show up here too, so empty output means that not even a status line
    // was sent.
    EXPECT_TRUE(refused->readAllStandardOutput().isEmpty());
}

TEST_F(StreamFronts, APhoneOpensASealedEventStream)
{
    hub.broadcastRealtimeEvent("pairing.request.updated", QJsonObject{{"n", 7}});
    const QJsonObject reply = parseJSON(runPhoneClient("events", QJsonObject{{"port", server->boundPort()},
                                                                             {"accessToken", phone.accessToken},
                                                                             {"deviceId", phone.id},
                                                                             {"key", QString::fromLatin1(phone.key.toHex())},
                                                                             {"query", QJsonObject{{"encrypted", "1"}}},
                                                                             {"count", 2}}))
                                  .toObject();
    EXPECT_EQ(reply["status"].toInt(), 200);
    const QJsonArray events = reply["events"].toArray();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0]["event"].toString(), "ready");
    EXPECT_EQ(events[0]["sealed"]["payloadType"].toString(), "ready");
    EXPECT_EQ(events[0]["data"].toObject(),
              (QJsonObject{{"type", "ready"}, {"protocolVersion", agent.application->configuration().protocolVersion},
                           {"encrypted", true}}));
    EXPECT_TRUE(events[0]["id"].toString().startsWith("evt_"));
    EXPECT_EQ(events[1]["event"].toString(), "pairing.request.updated");
    EXPECT_EQ(events[1]["data"].toObject(), (QJsonObject{{"n", 7}}));
    // "ready" is delivered first yet carries the higher sequence: the replayed event was numbered
    // when it was broadcast, before the stream was opened. A client must not take the order of
    // delivery for the order of sequences here.
    EXPECT_LT(events[1]["sealed"]["sequence"].toInteger(), events[0]["sealed"]["sequence"].toInteger());
}

TEST_F(StreamFronts, ASessionStreamSaysReadyThenReplaysMessagesAndEvents)
{
    // Plain, the owner in lower case whatever the path's case.
    const QJsonObject plain = webSocket(sessionPath(sessionKey().toUpper()), {{"replay", "0"}}, {}, 1);
    ASSERT_EQ(plain["messages"].toArray().size(), 1);
    const QJsonObject ready = plain["messages"][0].toObject();
    EXPECT_TRUE(ready["binary"].toBool());
    EXPECT_FALSE(ready.contains("sealed"));
    EXPECT_EQ(ready["data"]["type"].toString(), "ready");
    EXPECT_EQ(ready["data"]["stream"].toString(), "session");
    EXPECT_EQ(ready["data"]["ownerId"].toString(), sessionKey());
    EXPECT_FALSE(ready["data"]["encrypted"].toBool());
    // History is synced once for an opening even when the replay of messages is turned off. The
    // next check shows that with "replay" at 0 no page is asked for at all.
    EXPECT_EQ(sessions->syncs, 1);
    EXPECT_TRUE(sessions->askedCursors.isEmpty());

    // Sealed: the ready message is the subscription's first, then the messages after the cursor.
    const QJsonObject sealed = webSocket(sessionPath(sessionKey()), {{"encrypted", "1"}, {"cursor", "1"}}, {}, 3, true);
    const QJsonArray messages = sealed["messages"].toArray();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0]["sealed"]["sequence"].toInt(), 1);
    EXPECT_EQ(messages[0]["sealed"]["payloadType"].toString(), "ready");
    EXPECT_TRUE(messages[0]["data"]["encrypted"].toBool());
    // One number serves both checks because the cursor skips exactly one message. For i = 1 the
    // envelope is the subscription's second, after "ready", and holds message 2; for i = 2 it is
    // the third and holds message 3.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(messages[i]["sealed"]["sequence"].toInt(), i + 1);
        EXPECT_EQ(messages[i]["data"]["type"].toString(), "session.message");
        EXPECT_EQ(messages[i]["data"]["message"]["sequence"].toInt(), i + 1);
    }
    // A single entry for the two streams opened so far: the plain one turned the replay off, the
    // sealed one asked from cursor 1.
    EXPECT_EQ(sessions->askedCursors, (QList<std::optional<qint64>>{1}));

    // Stored events after the event cursor, also without the message replay; an unreadable
    // cursor asks for the newest messages.
    const AgentEventMetadata firstEvent = broadcastSessionEvent("turn.started");
    broadcastSessionEvent("turn.completed");
    const QJsonObject events = webSocket(sessionPath(sessionKey()),
                                         {{"replay", "0"}, {"eventCursor", QString::number(firstEvent.sequence)}}, {}, 2);
    // "ready" and one event. The event cursor is exclusive, so "turn.started" itself is left out
    // and "turn.completed" is the first to come.
    ASSERT_EQ(events["messages"].toArray().size(), 2);
    EXPECT_EQ(events["messages"][1]["data"]["type"].toString(), "session.status");
    EXPECT_EQ(events["messages"][1]["data"]["event"]["kind"].toString(), "turn.completed");
    // "ready" and the three messages make the four that the client waits for. A cursor that cannot
    // be read does not refuse the stream; it counts as none.
    webSocket(sessionPath(sessionKey()), {{"cursor", "later"}}, {}, 4);
    EXPECT_EQ(sessions->askedCursors.last(), std::nullopt);

    // A cursor is digits with at most a sign: blanks around it make it unreadable, so the
    // newest messages come, and an event cursor with blanks replays from the start.
    for (const QString& cursor : {QStringLiteral(" 1"), QStringLiteral("1 "), QStringLiteral("1\t"), QStringLiteral("0x1")}) {
        webSocket(sessionPath(sessionKey()), {{"cursor", cursor}}, {}, 4);
        EXPECT_EQ(sessions->askedCursors.last(), std::nullopt) << cursor.toStdString();
    }
    // Only messages 2 and 3 follow cursor 1, so with "ready" the client has three to wait for.
    webSocket(sessionPath(sessionKey()), {{"cursor", "+1"}}, {}, 3);
    EXPECT_EQ(sessions->askedCursors.last(), std::optional<qint64>(1));
    for (const QString& cursor : {" " + QString::number(firstEvent.sequence), QString::number(firstEvent.sequence) + " ",
                                  "-" + QString::number(firstEvent.sequence)}) {
        // Three messages are "ready", "turn.started" and "turn.completed". Had the blanks been
        // trimmed or the minus sign dropped, the first event would be skipped and only two would
        // come, as in the stream with the exact cursor above.
        const QJsonObject fromStart = webSocket(sessionPath(sessionKey()), {{"replay", "0"}, {"eventCursor", cursor}}, {}, 3);
        ASSERT_EQ(fromStart["messages"].toArray().size(), 3) << cursor.toStdString();
        EXPECT_EQ(fromStart["messages"][1]["data"]["event"]["kind"].toString(), "turn.started") << cursor.toStdString();
    }
}

// A session whose two newest messages are each longer than a follower's queue holds (9 MiB)
// is still followed, sealed or plain: its history page holds what fits, the newest message at
// least, and live events come after it.
TEST_F(StreamFronts, ASessionOfTwoMessagesLongerThanAFollowersQueueCanBeFollowed)
{
    const QDateTime at = QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate);
    const qsizetype length = 9 * 1024 * 1024;
    sessions->messages = {AgentSessionMessage{"m1", sessionKey(), 1, "assistant", "message", QString(length, u'a'),
                                              "completed", at, at, {}, {}},
                          AgentSessionMessage{"m2", sessionKey(), 2, "assistant", "message", QString(length, u'b'),
                                              "completed", at, at, {}, {}}};
    for (const bool sealed : {false, true}) {
        QJsonObject query;
        if (sealed)
            query.insert("encrypted", "1");
        const auto client = startPhoneClient("websocket", webSocketRequest(sessionPath(sessionKey()), query, {}, 3, sealed));
        // The event has to be published to a subscription that already exists, or this client
        // could miss it and wait for a third message in vain.
        ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 1; }, 20000));
        // Queued behind the page.
        hub.publish(QJsonObject{{"type", "session.status"}, {"event", QJsonObject{{"kind", "turn_completed"}}}},
                    "session", sessionKey(), "session.status");
        const QJsonObject reply = parseJSON(finishPhoneClient(*client, "websocket")).toObject();
        const QJsonArray messages = reply["messages"].toArray();
        EXPECT_TRUE(reply["closeCode"].isNull()) << reply["closeCode"].toInt();
        ASSERT_EQ(messages.size(), 3) << sealed;
        EXPECT_EQ(messages[0]["data"]["type"].toString(), "ready");
        EXPECT_EQ(messages[1]["data"]["message"]["id"].toString(), "m2");
        // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both texts of nine million
        // characters if they differed.
        EXPECT_TRUE(messages[1]["data"]["message"]["content"].toString() == sessions->messages[1].content);
        EXPECT_EQ(messages[2]["data"]["event"]["kind"].toString(), "turn_completed");
        EXPECT_EQ(messages[2].toObject().contains("sealed"), sealed);
        // The next round waits for a count of 1, which the old subscription would satisfy too
        // early if it were still there.
        ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 0; }, 20000));
    }
}

// The same fronts over a store file, where the event log lives on disk.
struct StreamFrontsOnAStoreFile : StreamFronts {
    StreamFrontsOnAStoreFile() : StreamFronts(true) {}

    // Damages a table on disk under the running store, as a bad disk would: its pages are
    // brought into the file and its first one overwritten with zeros.
    void damageTable(const QString& table)
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(agent.container->filePath().toUtf8().constData(), &database), SQLITE_OK);
        // Gives the first column of the first row, or -1 when the statement fails or has no row.
        // The checks below that the page size is above 0 and the root page above 1 turn that -1
        // into a test failure before anything is written.
        const auto number = [database](const QByteArray& sql) {
            sqlite3_stmt* statement = nullptr;
            qint64 value = -1;
            if (sqlite3_prepare_v2(database, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
                && sqlite3_step(statement) == SQLITE_ROW)
                value = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
            return value;
        };
        // In WAL mode a page may still live in the log, and readers would take it from there and
        // never see the damage in the file. TRUNCATE moves all pages into the file and empties the
        // log; the first column is 0 when no reader or writer blocked that.
        EXPECT_EQ(number("PRAGMA wal_checkpoint(TRUNCATE)"), 0) << "the checkpoint was not blocked";
        const qint64 pageSize = number("PRAGMA page_size");
        const qint64 rootPage = number("SELECT rootpage FROM sqlite_master WHERE name = '" + table.toUtf8() + "'");
        sqlite3_close(database);
        ASSERT_GT(pageSize, 0);
        // Page 1 holds the file header and the schema table. Zeroing it would break the whole
        // database, while the test needs one unreadable table in a store that otherwise works.
        ASSERT_GT(rootPage, 1);
        QFile file(agent.container->filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // SQLite counts pages from 1, so page 5 of a file with pages of 4096 bytes starts at byte
        // 16384.
        ASSERT_TRUE(file.seek((rootPage - 1) * pageSize));
        ASSERT_EQ(file.write(QByteArray(pageSize, '\0')), pageSize);
    }
};

// A replay that cannot be read from the store is never passed off as one with nothing in it:
// after "ready" the phone is told with the stream error, and the stream ends. On the event
// stream and on a session's WebSocket alike.
TEST_F(StreamFrontsOnAStoreFile, AnUnreadableEventLogEndsTheStreamWithAnError)
{
    broadcastSessionEvent("turn_started");
    broadcastSessionEvent("turn_completed");
    // An ASSERT inside the helper leaves only the helper. The wrapper stops the test as well, so
    // it never goes on with an undamaged table.
    ASSERT_NO_FATAL_FAILURE(damageTable(QStringLiteral("AgentRealtimeEventRecord")));

    const auto curl = curlEvents({"-H", "Authorization: Bearer " + phone.accessToken});
    // The process has ended by itself, so the single read below gets the complete stream,
    // including an error sent last.
    ASSERT_TRUE(waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 20000)) << "the stream did not end";
    const QByteArray seen = curl->readAllStandardOutput();
    const qsizetype ready = seen.indexOf("event: ready\n");
    const qsizetype error = seen.indexOf(
        "event: error\n"
        R"(data: {"type":"error","code":"INTERNAL_ERROR","message":"Agent could not complete the request."})");
    EXPECT_GE(ready, 0) << seen.toStdString();
    EXPECT_GT(error, ready) << seen.toStdString();
    // Both stored kinds start with "turn_", so this one text rules out that either event was sent
    // before the error.
    EXPECT_FALSE(seen.contains("turn_")) << seen.toStdString();

    const QJsonObject reply = webSocket(sessionPath(sessionKey()), {{"replay", "0"}});
    // 1011 is the WebSocket close code for an internal error, in contrast to the 1008 of a refused
    // or revoked client. The message replay is off, so the event log is the only thing replayed
    // here.
    EXPECT_EQ(reply["closeCode"].toInt(), 1011);
    const QJsonArray messages = reply["messages"].toArray();
    ASSERT_EQ(messages.size(), 2) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(messages[0]["data"]["type"].toString(), "ready");
    EXPECT_EQ(messages[1]["data"].toObject(),
              (QJsonObject{{"type", "error"}, {"code", "INTERNAL_ERROR"}, {"message", "Agent could not complete the request."}}));
}

// Six phones open a session's WebSocket at once after a 2 MB reply. Their replays are read on
// the event log's reading threads side by side, held there where each read begins: meanwhile every phone has
// its "ready", health is answered, and an event published to the session waits. Let go, each
// phone gets the page (the whole reply, read on the reading side too), the reply's completed
// item, then the event published meanwhile.
TEST_F(StreamFrontsOnAStoreFile, SixWebSocketPhonesOpeningAfterALongReplyLeaveHealthAnswered)
{
    const QDateTime at = QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate);
    const QString reply(2 * 1024 * 1024, u'r');
    sessions->messages = {AgentSessionMessage{"m1", sessionKey(), 1, "assistant", "message", reply, "completed", at, at,
                                              {}, {}}};
    AgentSessionRealtimeEvent completed;
    completed.kind = "item_completed";
    completed.sessionID = sessionKey();
    completed.createdAt = at;
    completed.item = JSONValue::Object{{"type", JSONValue::string("agentMessage")},
                                       {"id", JSONValue::string("item-1")},
                                       {"text", JSONValue::string(reply)}};
    const QString key = AgentRealtimeHub::sessionEventMergeKey(completed);
    hub.broadcastRealtimeEvent("session.event", completed.toJSON(), std::nullopt, key, key);

    struct Gate {
        QSemaphore entered;
        QSemaphore released;
    };
    // Shared with the hook, which the hub may still hold, and a reading thread may still be
    // inside, when the test function has returned.
    const auto gate = std::make_shared<Gate>();
    hub.setReplayReadingHook([gate] {
        gate->entered.release();
        gate->released.acquire();
    });
    // An ASSERT that fails below leaves the test at once. This object then frees the held reading
    // threads, which would otherwise wait for ever and keep the fixture from being torn down.
    struct OpenedAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenedAtEnd() { gate->released.release(1 << 20); }
    } opened{gate};

    constexpr int phones = 6;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < phones; ++i) {
        // Each client is a device of its own because replay reads are queued by device. Six
        // streams of one phone would wait for each other instead of being read side by side.
        const APITestAgent::Device device = agent.seedDevice(QStringLiteral("dev_six_%1").arg(i));
        clients.push_back(startPhoneClient(
            "websocket", webSocketRequest(sessionPath(sessionKey()), {},
                                          {{"Authorization", "Bearer " + device.accessToken}}, 4, false)));
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            // No more reads can begin than there are reading connections. With four of them, four
            // reads would stand at the gate and two would wait for a thread, though all six phones
            // are subscribed, so the smaller number is the one to wait for.
            return hub.sessionSubscriptionCount() == phones
                && gate->entered.available() >= std::min(phones, AgentRealtimeEventLog::kReadingConnections);
        },
        30000))
        << hub.sessionSubscriptionCount() << " phones subscribed, " << gate->entered.available() << " reads begun";

    const LoopbackReply health = curlExchange(server->boundPort(), "GET", "/api/v2/agent/health");
    EXPECT_EQ(health.status, 200);
    // Published while every replay is still held, so it has to wait behind each phone's page and
    // stored item. That is why it is the fourth message below and not the second.
    hub.publish(QJsonObject{{"type", "session.status"}, {"event", QJsonObject{{"kind", "turn_completed"}}}}, "session",
                sessionKey(), "session.status");

    gate->released.release(1 << 20);
    for (const auto& client : clients) {
        const QJsonObject received = parseJSON(finishPhoneClient(*client, "websocket")).toObject();
        const QJsonArray messages = received["messages"].toArray();
        ASSERT_EQ(messages.size(), 4);
        EXPECT_EQ(messages[0]["data"]["type"].toString(), "ready");
        EXPECT_EQ(messages[1]["data"]["type"].toString(), "session.message");
        EXPECT_TRUE(messages[1]["data"]["message"]["content"].toString() == reply);
        EXPECT_EQ(messages[2]["data"]["type"].toString(), "session.status");
        EXPECT_TRUE(messages[2]["data"]["event"]["item"]["text"].toString() == reply);
        EXPECT_EQ(messages[3]["data"]["event"]["kind"].toString(), "turn_completed");
    }
    // The semaphore is released once for each read and never acquired, so its count is the total
    // of reads begun: one for each phone, none repeated.
    EXPECT_EQ(gate->entered.available(), phones);
    EXPECT_FALSE(sessions->pageReadOnMainThread);
}

TEST_F(StreamFronts, EachRefusalSendsItsMessageThenClosesWith1008)
{
    // Remote access and its secret are switched on for one case only, the one that sends the
    // remote header. The other cases count as local and are refused for their own reasons without
    // giving a secret.
    agent.services.settingsService->update(QJsonObject{{"remoteAccessEnabled", true},
                                                       {"remoteAccessUrl", "https://relay.example.test"},
                                                       {"accessSecret", "open sesame"}});
    const APITestAgent::Device keyless = agent.seedDevice("dev_keyless", AgentDeviceStatus::active, false);
    struct Case {
        QString path;
        QJsonObject query;
        QJsonObject headers;
        QString code;
        QString message;
    };
    const QList<Case> cases{
        {sessionPath(sessionKey()), {}, {{"Authorization", "Bearer wrong"}}, "UNAUTHORIZED", "Missing or invalid device credential."},
        {sessionPath(sessionKey()), {}, {{"x-ostrel-remote", "1"}}, "ACCESS_SECRET_REQUIRED", "Missing or invalid access secret."},
        {"/api/v2/other/events", {}, {}, "NOT_FOUND", "WebSocket route not found."},
        {sessionPath("not-a-uuid"), {}, {}, "NOT_FOUND", "Session not found."},
        {"/api/v2/sessions/events", {}, {}, "NOT_FOUND", "Session not found."},
        {sessionPath(""), {}, {}, "NOT_FOUND", "Session not found."},
        {sessionPath(QUuid::createUuid().toString(QUuid::WithoutBraces)), {}, {}, "NOT_FOUND", "Session not found."},
        // Only the bare form names a session: not in braces, and never the nil UUID.
        {sessionPath(sessionID.toString(QUuid::WithBraces)), {{"replay", "0"}}, {}, "NOT_FOUND", "Session not found."},
        {sessionPath(QUuid().toString(QUuid::WithoutBraces)), {}, {}, "NOT_FOUND", "Session not found."},
        {"/api/v2/task-runs//events", {}, {}, "NOT_FOUND", "Task run not found."},
        {sessionPath(sessionKey()), {{"encrypted", "1"}}, {{"Authorization", "Bearer " + keyless.accessToken}},
         "ENCRYPTION_UNAVAILABLE", "Device encryption key is unavailable."},
    };
    for (const Case& c : cases) {
        // No count is given, so the client reads until the server closes. This is what makes the
        // check for exactly one message meaningful: a "ready" before the error or anything after
        // it would be counted.
        const QJsonObject reply = webSocket(c.path, c.query, c.headers);
        EXPECT_EQ(reply["closeCode"].toInt(), 1008) << c.path.toStdString();
        ASSERT_EQ(reply["messages"].toArray().size(), 1) << c.path.toStdString();
        EXPECT_TRUE(reply["messages"][0]["binary"].toBool());
        EXPECT_EQ(reply["messages"][0]["data"].toObject(),
                  (QJsonObject{{"type", "error"}, {"code", c.code}, {"message", c.message}}))
            << c.path.toStdString();
    }

    // Comes after the table because it applies to the whole agent: a plain stream of a valid
    // session, which would open until now, is refused from here on.
    agent.enforceEncryption(true);
    const QJsonObject required = webSocket(sessionPath(sessionKey()));
    EXPECT_EQ(required["closeCode"].toInt(), 1008);
    EXPECT_EQ(required["messages"][0]["data"]["code"].toString(), "ENCRYPTED_ENVELOPE_REQUIRED");
}

TEST_F(StreamFronts, RevokingTheDeviceEndsBothKindsOfStream)
{
    QByteArray seen;
    const auto curl = curlEvents({"-H", "Authorization: Bearer " + phone.accessToken});
    ASSERT_TRUE(waitForOutput(*curl, seen, "event: ready\n"));
    const auto client = startPhoneClient("websocket", webSocketRequest(sessionPath(sessionKey()), {{"replay", "0"}}, {}, 1 << 20, false));
    ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 1; }, 20000));

    // Calls the hub directly, so what ends the streams is the hub itself and not a token check on
    // a later request.
    hub.revokeDevice(phone.id);
    EXPECT_TRUE(waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 20000));
    const QJsonObject reply = parseJSON(finishPhoneClient(*client, "websocket")).toObject();
    EXPECT_EQ(reply["closeCode"].toInt(), 1008);
    EXPECT_EQ(reply["messages"][0]["data"]["type"].toString(), "ready");
}

TEST_F(StreamFronts, ARevocationWhoseKeyCannotBeDeletedStillEndsTheDevicesStreams)
{
    QByteArray seen;
    const auto curl = curlEvents({"-H", "Authorization: Bearer " + phone.accessToken});
    ASSERT_TRUE(waitForOutput(*curl, seen, "event: ready\n"));
    const auto client = startPhoneClient("websocket", webSocketRequest(sessionPath(sessionKey()), {{"replay", "0"}}, {}, 1 << 20, false));
    ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 1; }, 20000));

    // The same Agent, with a keychain that refuses to delete any key.
    AgentAPIServices services = agent.services;
    auto keychain = std::make_shared<FailingKeychain>();
    keychain->removeStatus = -25293;
    // Only the key store differs; the hub, tokens and records are the ones the running server
    // uses. The second application is never served, yet revoking through it has to reach the
    // streams opened through the first.
    services.deviceKeyStore = std::make_shared<AgentDeviceKeyStore>(KeychainStore(AgentDeviceKeyStore::service, keychain));
    AgentAPIApplication refusing(AgentConfiguration::uiTest(), nullptr, services);
    refusing.revokeDeviceLocally(phone.id);

    EXPECT_TRUE(waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 20000));
    const QJsonObject reply = parseJSON(finishPhoneClient(*client, "websocket")).toObject();
    EXPECT_EQ(reply["closeCode"].toInt(), 1008);
    // The key could not be deleted, but access must not depend on that: the token is invalid and
    // the record says revoked all the same.
    EXPECT_FALSE(agent.services.tokenManager->validate(phone.accessToken));
    EXPECT_EQ(agent.services.persistence->device(phone.id)->status, AgentDeviceStatus::revoked);

    // Through the device route the failure is the caller's 500, the device cut off all the same.
    const APITestAgent::Device other = agent.seedDevice("dev_other");
    // Calls the route's method directly, without the server, so the request carries only a
    // loopback address to count as local and no credential.
    AgentHTTPRequest local;
    local.method = "POST";
    local.remoteAddress = "127.0.0.1:40000";
    const AgentHTTPResponse response = testsupport::await(refusing.revokeDevice(local, other.id, "r"));
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_EQ(parseJSON(response.body)["error"]["code"].toString(), "INTERNAL_ERROR");
    EXPECT_FALSE(agent.services.tokenManager->validate(other.accessToken));
}

TEST_F(StreamFronts, AKeyedSubscriptionNeverReceivesPlainJSON)
{
    const auto client = startPhoneClient(
        "websocket", webSocketRequest(sessionPath(sessionKey()), {{"replay", "0"}, {"encrypted", "1"}}, {}, 2, true));
    ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 1; }, 20000));
    // The client waits for a second message, so the connection is still open and the weak
    // reference can be locked. The strong one taken here keeps it valid for both sends.
    const std::shared_ptr<AgentWebSocketConnection> connection = streams->lastWebSocket.lock();
    ASSERT_TRUE(connection);

    // Without a payload type the message cannot be put in an envelope. On a keyed subscription it
    // is dropped rather than sent as plain JSON, and the client's second message is the typed one.
    hub.send(QJsonObject{{"type", "untyped"}}, *connection, std::nullopt);
    hub.send(QJsonObject{{"type", "typed"}}, *connection, QStringLiteral("session.message"));
    const QJsonArray messages = parseJSON(finishPhoneClient(*client, "websocket")).toObject()["messages"].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]["data"]["type"].toString(), "ready");
    EXPECT_EQ(messages[1]["data"]["type"].toString(), "typed");
    // Sequence 2 follows directly on "ready" at 1: the dropped message used up no number, so the
    // client sees no gap.
    EXPECT_EQ(messages[1]["sealed"]["sequence"].toInt(), 2);
}

} // namespace streamfronttest

namespace streamfronttest {

// The session streams over the workspace service: a session of a listed project whose Codex
// history file, in the data folder Codex writes to, holds a question and its answer.
struct WorkspaceSessionStreams : StreamFronts {
    explicit WorkspaceSessionStreams(bool storeFile = false) : StreamFronts(storeFile)
    {
        // Has to be set in the constructor, because SetUp reads it when it picks the source of the
        // session streams.
        fakeSessions = false;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), agent.folder.path(), "app", true, now, now};
        agent.workspaceRepository->saveProject(project);
        const QString historyFolder = agent.folder.filePath("codex-home/sessions/2026/12/14");
        QDir().mkpath(historyFolder);
        CodexSession session;
        session.id = sessionID;
        session.projectID = project.id;
        session.providerSessionID = "thr_1";
        session.title = "Session";
        session.sourceFilePath = historyFolder + "/rollout-thr_1.jsonl";
        session.lastActivityAt = now;
        session.createdAt = now;
        agent.workspaceRepository->saveSession(session);

        QFile history(session.sourceFilePath);
        // EXPECT rather than ASSERT, since googletest's ASSERT macros return from the function and
        // cannot be used in a constructor. The file is closed, and so written out, when the
        // constructor ends, before the server starts.
        EXPECT_TRUE(history.open(QIODevice::WriteOnly));
        history.write(R"({"timestamp":"2026-12-14T08:00:01.500Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Why?"}]}})"
                      "\n"
                      R"({"timestamp":"2026-12-14T08:00:02.500Z","type":"response_item","payload":{"type":"message","role":"assistant","phase":"final_answer","content":[{"type":"output_text","text":"Because."}]}})"
                      "\n");
    }

    CodexProject project;

    // Picks the contents of the replayed messages in the order received and skips "ready" and
    // status events, so a test can compare the conversation alone.
    static QStringList replayed(const QJsonObject& reply)
    {
        QStringList texts;
        for (const QJsonValue message : reply["messages"].toArray()) {
            if (message["data"]["type"] == "session.message")
                texts.append(message["data"]["message"]["content"].toString());
        }
        return texts;
    }
};


TEST_F(WorkspaceSessionStreams, ASessionStreamImportsCodexHistoryAndReplaysItFromTheStore)
{
    // "ready", the question and the answer. Opening the stream is what brings the history file
    // into the store; nothing in the test imports it beforehand.
    const QJsonObject all = webSocket(sessionPath(sessionKey()), {}, {}, 3);
    EXPECT_EQ(all["messages"][0]["data"]["type"].toString(), "ready");
    EXPECT_EQ(replayed(all), (QStringList{"Why?", "Because."}));

    // Imported once: the second stream replays the same two, and after a cursor only the later.
    const qint64 first = all["messages"][1]["data"]["message"]["sequence"].toInteger();
    EXPECT_EQ(replayed(webSocket(sessionPath(sessionKey()), {}, {}, 3)), (QStringList{"Why?", "Because."}));
    // The cursor is the sequence the question was given in the first stream. That it still leaves
    // out just the question shows that a later opening does not renumber what was imported.
    EXPECT_EQ(replayed(webSocket(sessionPath(sessionKey()), {{"cursor", QString::number(first)}}, {}, 2)),
              (QStringList{"Because."}));

    // A session the catalogue does not list is refused.
    const QJsonObject unknown = webSocket(sessionPath(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    EXPECT_EQ(unknown["closeCode"].toInt(), 1008);
    EXPECT_EQ(unknown["messages"][0]["data"]["message"].toString(), "Session not found.");
    // The session's own record is left as it is. Its project leaving the list is enough for the
    // stream to be refused like one of an unknown session.
    agent.workspaceRepository->deactivateProject(project.id);
    EXPECT_EQ(webSocket(sessionPath(sessionKey()))["messages"][0]["data"]["message"].toString(), "Session not found.");
}

// The same over a store file, where replays are read on the event log's reading threads.
struct WorkspaceSessionStreamsOnAStoreFile : WorkspaceSessionStreams {
    WorkspaceSessionStreamsOnAStoreFile() : WorkspaceSessionStreams(true) {}

    // A stream opened over a socket of the test's own, read as bytes on this thread.
    struct RawStream {
        QTcpSocket socket;
        QByteArray received;

        // Keeps all bytes received so far, so waits can follow each other on one stream and a text
        // that came early is still found. The server needs this thread too, so the wait has to be
        // waitUntil and not a blocking read.
        bool waitFor(const QByteArray& text)
        {
            return waitUntil(
                [&] {
                    received += socket.readAll();
                    return received.contains(text);
                },
                20000);
        }
    };
    // Returns without waiting for the connection or an answer; the socket sends the request once
    // it is connected. Callers use waitFor to learn how the server replied.
    std::unique_ptr<RawStream> openRaw(const QString& path, const QString& token, bool webSocket)
    {
        auto stream = std::make_unique<RawStream>();
        stream->socket.connectToHost(QHostAddress::LocalHost, server->boundPort());
        QByteArray request = "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + token.toUtf8() + "\r\n";
        request += webSocket ? "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                             : "Accept: text/event-stream\r\n\r\n";
        stream->socket.write(request);
        return stream;
    }
};

// One phone opens a session's stream again and again and drops each connection as soon as it is
// open. Its first replay is held where its read begins; every later one waits its turn in that
// phone's own queue and, its client gone, is never read. Meanwhile another phone's message list
// is read and answered. The phone's own queue is bounded: with as many of its streams still there
// as it may have waiting, its next WebSocket is closed with 1013 and its next event stream
// answered 503 with "Retry-After", while the other phone's streams open as ever.
TEST_F(WorkspaceSessionStreamsOnAStoreFile, AbandonedStreamOpensHoldUpNoOtherPhone)
{
    const APITestAgent::Device looping = agent.seedDevice(QStringLiteral("dev_looping"));
    const QString loopingQueue = QStringLiteral("device:") + looping.id;
    AgentPoolWorkQueue& replayReads = agent.application->replayReads();
    struct Reads {
        std::atomic<bool> holdNext{true};
        QSemaphore entered;
        QSemaphore released;
        std::mutex mutex;
        QStringList started;
    };
    const auto reads = std::make_shared<Reads>();
    hub.setReplayReadingHook([reads] {
        // The exchange lets exactly one read, the first, see "true" and stop at the gate. Every
        // later read passes through, so the other phone's stream is not held by the hook.
        if (!reads->holdNext.exchange(false))
            return;
        reads->entered.release();
        reads->released.acquire();
    });
    // Notes the queue key of each read that really starts, which is how the test tells a read that
    // was dropped from one that ran. Reads may start on several threads, hence the mutex.
    replayReads.setStartHook([reads](const QString& key) {
        std::lock_guard lock(reads->mutex);
        reads->started.append(key);
    });
    // Frees the held read when an ASSERT ends the test early; a reading thread left at the gate
    // would hang the teardown.
    struct ReleasedAtEnd {
        std::shared_ptr<Reads> reads;
        ~ReleasedAtEnd() { reads->released.release(1 << 20); }
    } releasedAtEnd{reads};
    const QString path = sessionPath(sessionKey());

    constexpr int abandoned = 40;
    for (int i = 0; i < abandoned; ++i) {
        SCOPED_TRACE(i);
        const std::unique_ptr<RawStream> stream = openRaw(path, looping.accessToken, true);
        ASSERT_TRUE(stream->waitFor("101 Switching Protocols")) << stream->received.toStdString();
        // Its replay is asked for as it subscribes, while its client is there; then the client goes.
        ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 1; }, 20000));
        // The first read has to be at the gate before its client goes. Were the client gone
        // sooner, this read would be dropped like the later ones, and nothing would hold up the
        // phone's queue.
        if (i == 0) {
            ASSERT_TRUE(waitUntil([&] { return reads->entered.available() == 1; }, 20000));
        }
        stream->socket.abort();
        // The server has noticed that the client is gone, so this open counts as abandoned and the
        // next round's wait for a count of 1 is about its own stream.
        ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == 0; }, 20000));
    }

    // The other phone's list is read and answered while the first replay is still held.
    const LoopbackReply list = curlExchange(server->boundPort(), "GET", "/api/v2/sessions/" + sessionKey() + "/messages",
                                            {"Authorization: Bearer " + phone.accessToken});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.json().value("data").toObject().value("messages").toArray().size(), 2);

    // Its queue holds as many of its streams still there as it may: the next ones are refused.
    std::vector<std::unique_ptr<RawStream>> present;
    // Starts at 1 because the held read still takes one place in the queue. With a bound of 8,
    // seven streams would be opened here and fill it; the other abandoned opens take no place.
    for (int i = 1; i < AgentPoolWorkQueue::kPendingPerRequester; ++i) {
        present.push_back(openRaw(path, looping.accessToken, true));
        ASSERT_TRUE(present.back()->waitFor("101 Switching Protocols"));
    }
    ASSERT_TRUE(waitUntil([&] { return hub.sessionSubscriptionCount() == AgentPoolWorkQueue::kPendingPerRequester - 1; },
                          20000));
    const std::unique_ptr<RawStream> refusedSocket = openRaw(path, looping.accessToken, true);
    // A whole close frame: 0x88 is a final frame of the close type, 2 the length of its payload,
    // and 0x03f5 the code, 3 * 256 + 245 = 1013. The length is given so that the bytes are taken
    // as they stand.
    EXPECT_TRUE(refusedSocket->waitFor(QByteArray("\x88\x02\x03\xf5", 4))) << "closed with 1013";
    const std::unique_ptr<RawStream> refusedEvents = openRaw("/api/v2/events", looping.accessToken, false);
    // Waits for the blank line that ends the head, so that the status line and the header checked
    // next have both arrived.
    EXPECT_TRUE(refusedEvents->waitFor("\r\n\r\n"));
    EXPECT_TRUE(refusedEvents->received.startsWith("HTTP/1.1 503 ")) << refusedEvents->received.toStdString();
    EXPECT_TRUE(refusedEvents->received.contains("Retry-After: 1\r\n"));
    const std::unique_ptr<RawStream> otherEvents = openRaw("/api/v2/events", phone.accessToken, false);
    EXPECT_TRUE(otherEvents->waitFor("event: ready"));

    reads->released.release(1 << 20);
    for (const std::unique_ptr<RawStream>& stream : present)
        EXPECT_TRUE(stream->waitFor("Because.")) << "each stream still there is replayed in its turn";
    // Only once the queue is empty is the list of started reads final and the count below exact.
    ASSERT_TRUE(waitUntil([&] { return replayReads.pendingCount() == 0; }, 20000));
    std::lock_guard lock(reads->mutex);
    // The held read is one and the streams still there are one fewer than the bound, which
    // together make the bound itself. The other 39 abandoned opens would raise the count if even
    // one were read.
    EXPECT_EQ(reads->started.count(loopingQueue), AgentPoolWorkQueue::kPendingPerRequester)
        << "the first abandoned open's read and one for each stream still there; none for the other abandoned ones";
}

// Four phones open their event streams and a session's WebSocket again and again, each kind from
// a thread of its own, and reset every connection, at once or as soon as its first bytes come.
// Their replays' reads end at once on the reading threads (their clients have left) while the
// main thread is starting the next ones. The Agent keeps running: once the flood is over nothing
// is left waiting, and every phone's streams open and are replayed as ever.
TEST_F(WorkspaceSessionStreamsOnAStoreFile, StreamsOpenedAndResetInAFloodLeaveTheAgentRunning)
{
    constexpr int phones = 4;
    constexpr int opensPerThread = 60;
    std::vector<APITestAgent::Device> devices{phone};
    for (int i = 1; i < phones; ++i)
        devices.push_back(agent.seedDevice(QStringLiteral("dev_flood_%1").arg(i)));
    AgentPoolWorkQueue& replayReads = agent.application->replayReads();
    const QByteArray sessionStream = sessionPath(sessionKey()).toUtf8();
    const quint16 port = server->boundPort();

    // Owns the threads and ends them even when an ASSERT leaves the test early, since destroying a
    // thread that was not joined ends the program. It waits through waitUntil before joining: a
    // plain join would block the main thread, which has to serve the opens the threads wait for.
    struct Flood {
        std::vector<std::thread> threads;
        std::atomic<int> ended = 0;
        // Each thread ends within its own bounds; the main thread serves the opens meanwhile.
        ~Flood()
        {
            waitUntil([this] { return ended == int(threads.size()); }, 120000);
            for (std::thread& thread : threads)
                thread.join();
        }
    } flood;
    for (const APITestAgent::Device& device : devices) {
        // Four devices with two kinds of stream make eight threads, each with 60 opens, so 480
        // connections in all.
        for (const bool webSocket : {false, true}) {
            QByteArray request = "GET " + (webSocket ? sessionStream : QByteArray("/api/v2/events"))
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + device.accessToken.toUtf8() + "\r\n";
            request += webSocket ? "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                                 : "Accept: text/event-stream\r\n\r\n";
            // The request is copied, as it belongs to this round of the loop. The reference to
            // "flood" holds because its destructor joins the threads, and they touch only the
            // atomic counter, never the vector that is still growing.
            flood.threads.emplace_back([request, port, webSocket, &flood] {
                for (int i = 0; i < opensPerThread; ++i) {
                    RawHTTPClient client(port);
                    client.queue(request);
                    // The whole request has to be sent before the reset; otherwise the server
                    // could see a broken request and never begin the replay this test is about.
                    while (!client.pump())
                        std::this_thread::yield();
                    // Every other one waits for its first bytes: an event stream's head, or a
                    // WebSocket's first message after its handshake, once it has subscribed.
                    const auto firstBytes = [&client, webSocket] {
                        // Finds the blank line that ends the response head. A WebSocket needs at
                        // least one byte past its four characters: with the line break found at
                        // 125, more than 129 bytes must have come, so the handshake alone is not
                        // enough.
                        const qsizetype head = client.received().indexOf("\r\n\r\n");
                        return webSocket ? head >= 0 && client.received().size() > head + 4
                                         : !client.received().isEmpty();
                    };
                    if (i % 2 == 1) {
                        // A stream that stays silent for five seconds also ends the wait, so a
                        // thread cannot hang on one connection. The even rounds skip this and
                        // reset at once, which hits the server at an earlier point of the opening.
                        while (client.waitUntilReadable(5000) && !client.readArrived() && !firstBytes()) {
                        }
                    }
                    client.reset();
                }
                ++flood.ended;
            });
        }
    }
    ASSERT_TRUE(waitUntil([&flood] { return flood.ended == int(flood.threads.size()); }, 120000));

    // All three have to reach zero together: a subscription, a queued read or a connection left
    // behind by a reset client would keep its count above zero until the wait fails.
    ASSERT_TRUE(waitUntil([&] {
        return hub.sessionSubscriptionCount() == 0 && replayReads.pendingCount() == 0
            && server->activeConnectionCount() == 0;
    }, 20000));
    for (const APITestAgent::Device& device : devices) {
        SCOPED_TRACE(device.id.toStdString());
        const std::unique_ptr<RawStream> events = openRaw("/api/v2/events", device.accessToken, false);
        EXPECT_TRUE(events->waitFor("event: ready")) << events->received.toStdString();
        const std::unique_ptr<RawStream> session = openRaw(sessionPath(sessionKey()), device.accessToken, true);
        // "Because." is the last message of the history, so its arrival shows that the device's
        // replay was read to the end and that its queue takes work again after the flood.
        EXPECT_TRUE(session->waitFor("Because.")) << session->received.toStdString();
    }
}

} // namespace streamfronttest

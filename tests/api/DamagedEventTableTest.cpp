/*
 * Runs an Agent on a SQLite store whose event table has been damaged and checks that work outside
 * that table still succeeds. The store is filled, closed and damaged before the fixture's agent
 * opens it. The test then confirms the damage, clears the startup errors, drives an event, sealed
 * posts, a pairing, a settings change and a message through the one application, and reads the
 * results back. At the end the captured storage errors must all be failed event writes, and no
 * connection may remain in a transaction.
 */
#include "support/DamagedStore.h"
#include "api/front/CanonicalPath.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "platform/logging/AppLogger.h"
#include "security/envelope/EnvelopeCipher.h"
#include "transport/realtime/AgentRealtimeEventLog.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/LocalPairing.h"
#include "support/TestRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A store file whose event log holds events, closed, then its event table damaged.
QString damagedStore(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    {
        // The inner block ends the log, and with it the log's hold on the container, before the
        // file is damaged, so the damage is not done underneath a log that is still writing.
        AgentRealtimeEventLog log(makeModelContainerAt(path));
        for (int i = 0; i < 50; ++i)
            log.persistEvent(QStringLiteral("session.event"), QByteArray::number(i), log.makeEventMetadata());
    }
    damageStoreTable(path, "AgentRealtimeEventRecord");
    return path;
}

// The error lines written while it lives, with their categories.
struct ErrorLines {
    QStringList lines;
    QStringList storage;
    ErrorLines()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.level != AppLogger::Level::Error)
                return;
            lines.append(entry.message);
            if (entry.category == QStringLiteral("Storage"))
                storage.append(entry.message);
        });
    }
    ~ErrorLines() { AppLogger::setSink(nullptr); }
};

// An Agent over a store whose event table has a bad page, every other table sound, as a user
// whose disk has one bad sector would have it: every write of an event fails.
class DamagedEventTable : public ::testing::Test {
protected:
    DamagedEventTable()
    {
        // The echo answers with the body its handler received, so a 200 for a sealed post means
        // the request got past the envelope and reached a route.
        addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/echo"),
                     [](AgentHTTPRequest request, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                         co_return dataReply(QString::fromUtf8(request.body), requestID);
                     });
        const QDateTime now = QDateTime::currentDateTimeUtc();
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), agent.folder.path(), QStringLiteral("app"), true, now, now};
        // These saves go through the workspace repository and not the event log, so they are
        // expected to work on the damaged store. The project comes first, as the session refers to
        // its id.
        agent.workspaceRepository->saveProject(project);
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = QStringLiteral("thr_1");
        session.title = QStringLiteral("Work");
        session.lastActivityAt = now;
        session.createdAt = now;
        agent.workspaceRepository->saveSession(session);
    }
    // A destructor body runs before the members are destroyed, so the service is stopped while the
    // agent, its store and the log sink still exist.
    ~DamagedEventTable() override { agent.services.workspaceService->stop(); }

    AgentHTTPResponse handle(const AgentHTTPRequest& request) { return testsupport::await(agent.application->handle(request)); }

    AgentHTTPRequest plain(const QString& method, const QString& path, const QByteArray& body = {},
                           const std::optional<QString>& token = std::nullopt) const
    {
        AgentHTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        // Loopback unless the caller changes it. The desktop's settings change is sent this way
        // with no token at all, while `sealedEcho` puts a LAN address in its place.
        request.remoteAddress = QStringLiteral("127.0.0.1:50000");
        if (token)
            request.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token);
        return request;
    }

    // A POST to the echo route, sealed under the phone's key with the sequence given.
    AgentHTTPResponse sealedEcho(quint64 sequence, const QByteArray& body)
    {
        // The request id and sequence sealed here are also the ones sent in the headers below, so
        // both describe the same request: sequence 2 gives `r2` and `2` in each place.
        const EnvelopeMetadata metadata{phone.id, QStringLiteral("r%1").arg(sequence), sequence, QStringLiteral("POST"),
                                        canonicalPath(QStringLiteral("/api/v2/echo"), {}), QStringLiteral("http.request")};
        AgentHTTPRequest request = plain(QStringLiteral("POST"), QStringLiteral("/api/v2/echo"), {}, phone.accessToken);
        request.remoteAddress = QStringLiteral("192.168.1.30:50000");
        request.headers.insert(QStringLiteral("x-ostrel-envelope"), QStringLiteral("1"));
        request.headers.insert(QStringLiteral("x-ostrel-envelope-sequence"), QString::number(sequence));
        request.headers.insert(QStringLiteral("x-request-id"), metadata.requestID);
        request.body = EnvelopeCipher::seal(writeJSON(QJsonObject{{"body", QString::fromLatin1(body.toBase64())}}),
                                            metadata, phone.key)
                           .toJSON()
                           .toJSON();
        return handle(request);
    }

    // Const, so that ["key"] reads.
    static const QJsonObject replyOf(const AgentHTTPResponse& response) { return parseJSON(response.body).toObject(); }

    // Declaration order matters for these members. The folder must exist before `damagedStore`
    // writes into it, the error sink must be in place before the agent opens the store and reports
    // the problems found at startup, and the phone is seeded through the finished agent.
    // Destruction runs the other way, so the folder goes after the agent that uses it.
    QTemporaryDir storeFolder;
    ErrorLines errors;
    APITestAgent agent{true, AgentConfiguration::uiTest(), damagedStore(storeFolder)};
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    CodexProject project;
    CodexSession session;
};

TEST_F(DamagedEventTable, EverythingButTheEventLogKeepsWorkingAndNoConnectionIsLeftInATransaction)
{
    ASSERT_FALSE(errors.storage.isEmpty());
    ASSERT_TRUE(errors.storage.first().startsWith(QStringLiteral("store.quick-check.failed problems=")))
        << errors.storage.first().toStdString();
    // Each finding its own problem: the damaged table's, the pages it no longer reaches, its indexes.
    EXPECT_GT(errors.storage.first().section(QLatin1Char('='), 1).section(QLatin1Char(' '), 0, 0).toInt(), 1)
        << errors.storage.first().toStdString();
    // Confirms that the damage reaches reads of the table; if it could still be read, the checks
    // below would prove little.
    ASSERT_THROW(ModelContext(agent.container).fetch<AgentRealtimeEventRecord>(), ModelStoreError)
        << "the event table is readable";
    // The startup report has been checked; from here the lists hold what the steps below cause.
    errors.lines.clear();
    errors.storage.clear();

    // An event is written, and fails.
    agent.services.realtimeHub->broadcastRealtimeEvent(QStringLiteral("session.event"),
                                                       QJsonObject{{"type", "session.event"}, {"kind", "turn_started"}});

    // A sealed POST with a fresh sequence, twice.
    for (quint64 sequence = 1; sequence <= 2; ++sequence) {
        const AgentHTTPResponse echoed = sealedEcho(sequence, "{\"ping\":true}");
        ASSERT_EQ(echoed.statusCode, 200) << echoed.body.toStdString();
    }

    // A second phone pairs: request, approval on the desktop, completion.
    const LocalPairing pairing = LocalPairing::run(*agent.application);
    ASSERT_TRUE(pairing.succeeded()) << pairing.replies.last().body.toStdString();
    const QString tabletToken = pairing.accessToken;

    // A settings change on the desktop.
    const AgentHTTPResponse changed = handle(plain(QStringLiteral("PUT"), QStringLiteral("/api/v2/settings"),
                                                   json({{"keepAwakeMode", "while_running"}})));
    ASSERT_EQ(changed.statusCode, 200) << changed.body.toStdString();
    EXPECT_EQ(agent.services.settingsService->settings().keepAwakeMode, QStringLiteral("while_running"));

    // A message in a session (no Codex to run it: its reply is completed as failed).
    const QString sessionPath = QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces);
    const AgentHTTPResponse sent =
        handle(plain(QStringLiteral("POST"), sessionPath + QStringLiteral("/messages"), json({{"content", "Hello"}}), phone.accessToken));
    ASSERT_EQ(sent.statusCode, 200) << sent.body.toStdString();

    // The phones' reads.
    for (const QString& token : {phone.accessToken, tabletToken}) {
        const AgentHTTPResponse settings = handle(plain(QStringLiteral("GET"), QStringLiteral("/api/v2/settings"), {}, token));
        EXPECT_EQ(settings.statusCode, 200) << settings.body.toStdString();
        const AgentHTTPResponse devices = handle(plain(QStringLiteral("GET"), QStringLiteral("/api/v2/devices"), {}, token));
        EXPECT_EQ(devices.statusCode, 200) << devices.body.toStdString();
        // The seeded phone and the one just paired.
        EXPECT_EQ(replyOf(devices)["data"]["devices"].toArray().size(), 2);
        const AgentHTTPResponse messages =
            handle(plain(QStringLiteral("GET"), sessionPath + QStringLiteral("/messages"), {}, token));
        EXPECT_EQ(messages.statusCode, 200) << messages.body.toStdString();
        // The message sent and the failed reply to it, both stored although event writes fail.
        EXPECT_EQ(replyOf(messages)["data"]["messages"].toArray().size(), 2) << messages.body.toStdString();
    }
    const AgentHTTPResponse again = sealedEcho(3, "{}");
    EXPECT_EQ(again.statusCode, 200) << again.body.toStdString();
    // The first use of 3 was accepted just above, so a 409 here shows that used sequence numbers
    // are still being remembered.
    EXPECT_EQ(sealedEcho(3, "{}").statusCode, 409) << "a number used is still refused";

    // The store said only the failed event writes, each kind once; nothing was refused or failed
    // on the way to a reply.
    QStringList eventWrites = errors.storage;
    // Guards the loop below, which would pass on an empty list.
    EXPECT_FALSE(eventWrites.isEmpty());
    for (const QString& line : std::as_const(eventWrites)) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("event-log.write.failed error="))) << line.toStdString();
        // This is SQLite's text for a corrupt database, so a write that failed for another reason,
        // such as a lock, would not match.
        EXPECT_TRUE(line.endsWith(QStringLiteral(": database disk image is malformed"))) << line.toStdString();
    }
    // removeDuplicates returns how many entries it took out, so 0 means no line was repeated. It
    // works on a copy and leaves `errors.storage` whole.
    EXPECT_EQ(eventWrites.removeDuplicates(), 0);
    // Goes over the error lines of every category, not just Storage; the expected `event-log.`
    // lines match none of these prefixes.
    for (const QString& line : std::as_const(errors.lines)) {
        for (const char* refusal : {"route.failed", "http.envelope.", "pairing.complete.", "store.", "websocket.", "sse."})
            EXPECT_FALSE(line.startsWith(QLatin1String(refusal))) << line.toStdString();
    }
    // A failed write that began a transaction must also have ended it; one left open could hold
    // locks that block later writers.
    EXPECT_EQ(ModelContainer::connectionsInTransactionForTesting(), QStringList());
}

} // namespace

/*
 * Hands built requests straight to the agent's application and checks two things: the reply, and
 * what the routes left in the workspace repository and the message store. The tests share one
 * fixture session, whose hold and clock they move with `hold` and `now`, so expiry times are exact
 * sums and not races with real time. Where no Codex is set up, a message still runs the whole
 * route and ends at once as a failed reply. The approvals test is the one that needs a live peer,
 * so it sets the fake's script and the locator before it sends its first message.
 */
#include "api/sessions/AgentSessionControlRoutes.h"
#include "support/FakeCodexAppServer.h"

#include "CatalogueRouteFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>

namespace {

using namespace testsupport::fakecodex;

// The message and approval routes answer a missing credential, a malformed id and a bad body
// alike, with their own 400 text. The list, takeover, resume, release, stop and model routes
// answer their guards with 401 and the credential text, even when the id is what is wrong.
const QString messageInvalid = "Session message is invalid.";
const QString approvalInvalid = "Approval response is invalid.";
const QString unauthorized = "Missing or invalid device credential.";
const QString heldByAnother = "Session is currently taken over by another device.";

// An agent with two paired phones, one listed project and one free session on Codex thread
// "thr_1", its clock fixed at `now`; Codex is the fake once a test gives it a script.
class SessionTurnRoutes : public CatalogueRouteFixture {
protected:
    // The folder is made first because QDir::canonicalPath() gives an empty string for a path that
    // does not exist, and the project would then be saved without a path.
    SessionTurnRoutes()
    {
        QDir().mkpath(agent.folder.filePath("app"));
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), QDir(agent.folder.filePath("app")).canonicalPath(),
                               "app", true, now, now};
        agent.workspaceRepository->saveProject(project);
        session = addSession(project.id);
    }
    // Runs after the test body has returned, so the order matters. Two tests install log sinks
    // that capture locals of the body by reference; the sink goes first, so that nothing logged
    // while the service stops reaches variables that are gone.
    void TearDown() override
    {
        AppLogger::setSink(nullptr);
        agent.services.workspaceService->stop();
        // No event loop runs at this point, so objects given to deleteLater() would stay alive;
        // sending their DeferredDelete events by hand destroys them before the wait for child
        // processes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::waitUntil(testsupport::releasedChildProcessesEnded);
    }

    // With the defaults the session is free. The returned value is a snapshot of what was saved
    // and does not follow later changes; use `stored` to see those.
    CodexSession addSession(const QUuid& projectID, std::optional<QString> holder = std::nullopt,
                            std::optional<QDateTime> expiry = std::nullopt)
    {
        CodexSession added;
        added.id = QUuid::createUuid();
        added.projectID = projectID;
        added.providerSessionID = "thr_1";
        added.title = "Work";
        added.takeoverByDeviceID = std::move(holder);
        added.takeoverExpiresAt = std::move(expiry);
        added.lastActivityAt = now;
        added.createdAt = now;
        agent.workspaceRepository->saveSession(added);
        return added;
    }
    // Reads the repository's present copy by id. Since the member `session` keeps the values it
    // was created with, `stored(session) == session` means no route has changed anything. An
    // unknown id marks the test failed and returns a default session, so the caller carries on.
    CodexSession stored(const CodexSession& which) const
    {
        for (const CodexSession& candidate : agent.workspaceRepository->sessions)
            if (candidate.id == which.id)
                return candidate;
        ADD_FAILURE() << "no such session";
        return {};
    }
    // Writes holder and expiry together, and an empty expiry must replace the earlier one. The
    // message test relies on this: its case without an expiry follows one that left the hold 600
    // seconds ahead, and would be refused if that time stayed.
    void hold(const std::optional<QString>& deviceID, const std::optional<QDateTime>& expiry)
    {
        agent.workspaceRepository->updateSession(session.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 deviceID, expiry);
    }

    QString pathOf(const QString& rest, const CodexSession* which = nullptr) const
    {
        return "/api/v2/sessions/" + lower((which ? *which : session).id) + "/" + rest;
    }
    // The last argument leaves out the credential `request` would add by itself, so the bearer
    // token set here alone decides which phone is speaking.
    AgentHTTPResponse post(const APITestAgent::Device& from, const QString& path, const QByteArray& body = {})
    {
        AgentHTTPRequest sent = request("POST", path, body, false);
        sent.headers.insert("authorization", "Bearer " + from.accessToken);
        return send(sent);
    }
    AgentHTTPResponse message(const APITestAgent::Device& from, const QString& content)
    {
        return post(from, pathOf("messages"), json({{"content", content}}));
    }
    // Splits the query without any decoding, so `cursor=+10` reaches the route with its plus and
    // not as a space. Section 1 onwards is the value, so a further `=` would stay part of it.
    AgentHTTPResponse listMessages(const QString& query)
    {
        AgentHTTPRequest sent = request("GET", pathOf("messages"));
        for (const QString& pair : query.split('&', Qt::SkipEmptyParts))
            sent.query.insert(pair.section('=', 0, 0), pair.section('=', 1));
        return send(sent);
    }
    QList<AgentSessionMessage> messages() const
    {
        return agent.services.workspaceService->sessionStore().messages(AgentWorkspaceService::sessionKey(session.id));
    }

    CodexProject project;
    CodexSession session;
    // Seeded while members are initialised, before the constructor's body runs. That works because
    // `agent` is inherited and therefore already built.
    APITestAgent::Device other = agent.seedDevice("dev_other");
};

TEST_F(SessionTurnRoutes, EachRouteAnswersItsGuardWithItsOneReply)
{
    // The cases below keep only raw pointers to this application, so this shared pointer has to
    // live until the loop is done.
    const std::shared_ptr<AgentAPIApplication> bare = withoutWorkspaceService();
    const QString abc = "/api/v2/sessions/abc/";
    struct Case {
        const char* name;
        AgentHTTPRequest request;
        AgentAPIApplication* application;
        int status;
        QString message;
    };
    const QByteArray content = json({{"content", "Hi"}});
    const QByteArray decision = json({{"decision", "accept"}});
    // Each case spoils one thing and leaves the rest valid, so the reply can only come from the
    // guard it names. The message without a credential, for example, still has a good id and good
    // content.
    const QList<Case> cases{
        {"message without credential is 400", request("POST", pathOf("messages"), content, false), nullptr, 400, messageInvalid},
        {"message to a non-UUID", request("POST", abc + "messages", content), nullptr, 400, messageInvalid},
        {"message without service", request("POST", pathOf("messages"), content), bare.get(), 400, messageInvalid},
        {"message body not an object", request("POST", pathOf("messages"), "[1]"), nullptr, 400, messageInvalid},
        {"message content blank", request("POST", pathOf("messages"), json({{"content", " \n\t "}})), nullptr, 400,
         messageInvalid},
        {"message content a number", request("POST", pathOf("messages"), json({{"content", 5}})), nullptr, 400, messageInvalid},
        {"list without credential is 401", request("GET", pathOf("messages"), {}, false), nullptr, 401, unauthorized},
        {"list of a non-UUID", request("GET", abc + "messages"), nullptr, 401, unauthorized},
        {"list without service", request("GET", pathOf("messages")), bare.get(), 401, unauthorized},
        {"takeover of a non-UUID is 401, not 404", request("POST", abc + "takeover"), nullptr, 401, unauthorized},
        {"resume without credential", request("POST", pathOf("resume"), {}, false), nullptr, 401, unauthorized},
        {"release without service", request("POST", pathOf("release")), bare.get(), 401, unauthorized},
        {"stop without credential", request("POST", pathOf("stop"), {}, false), nullptr, 401, unauthorized},
        {"model of a non-UUID", request("POST", abc + "model"), nullptr, 401, unauthorized},
        {"approval without credential is 400", request("POST", pathOf("approvals/ap1/respond"), decision, false), nullptr,
         400, approvalInvalid},
        {"approval of a non-UUID session", request("POST", abc + "approvals/ap1/respond", decision), nullptr, 400,
         approvalInvalid},
        {"approval without service", request("POST", pathOf("approvals/ap1/respond"), decision), bare.get(), 400,
         approvalInvalid},
        {"approval body not JSON", request("POST", pathOf("approvals/ap1/respond"), "accept"), nullptr, 400, approvalInvalid},
        {"approval decision a number", request("POST", pathOf("approvals/ap1/respond"), json({{"decision", 1}})), nullptr,
         400, approvalInvalid},
        {"approval decision empty", request("POST", pathOf("approvals/ap1/respond"), json({{"decision", ""}})), nullptr, 400,
         approvalInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table holds only 400 and 401, so the error code follows from the status; a case with
        // another status would need its own code here.
        const QString code = c.status == 400 ? "BAD_REQUEST" : "UNAUTHORIZED";
        expectError(send(c.request, c.application), c.status, code, c.message);
    }
    // Nothing was taken over and nothing sent.
    EXPECT_EQ(stored(session), session);
    EXPECT_TRUE(messages().isEmpty());

    // A fresh UUID is well formed, so it passes the guard that stops "abc" and fails at the lookup
    // instead: 404, not 400 or 401. The content is sent to all five routes because the message
    // route would otherwise reject the body.
    const QString unknown = "/api/v2/sessions/" + lower(QUuid::createUuid()) + "/";
    for (const char* route : {"messages", "takeover", "release", "model", "stop"})
        expectError(post(device, unknown + route, json({{"content", "Hi"}})), 404, "NOT_FOUND", "Session not found.");
    expectError(send(request("GET", unknown + "messages")), 404, "NOT_FOUND", "Session not found.");
}

// Whether another device's hold blocks a message, by its expiry against the clock, and what a
// message that passes writes.
TEST_F(SessionTurnRoutes, AMessageTakesTheSessionOverUnlessAnotherDeviceHoldsIt)
{
    struct Case {
        const char* name;
        std::optional<QString> holder;
        std::optional<qint64> expiresInSeconds; // relative to now; none: no expiry
        bool accepted;
    };
    // The boundary is inclusive: a hold by another device blocks while its expiry is at or after
    // `now`. An offset of 0 is refused and -1 is let through. A holder without an expiry does not
    // block at all.
    const Case cases[] = {
        {"free", std::nullopt, std::nullopt, true},
        {"held by another, expiring exactly now", "dev_other", 0, false},
        {"held by another, a second ahead", "dev_other", 1, false},
        {"held by another, expired a second ago", "dev_other", -1, true},
        {"held by another without an expiry", "dev_other", std::nullopt, true},
        {"held by the caller, its hold extended", "dev_phone", 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold(c.holder, c.expiresInSeconds ? std::optional(now.addSecs(*c.expiresInSeconds)) : std::nullopt);
        // Taken after `hold` has written the case's state, so that the comparison in the refused
        // cases shows only what the message did. Messages pile up over the cases, which is why
        // their number is noted as well.
        const CodexSession before = stored(session);
        const qsizetype messagesBefore = messages().size();

        const AgentHTTPResponse response = message(device, "  Hello\n");
        if (!c.accepted) {
            expectError(response, 409, "CONFLICT", heldByAnother);
            EXPECT_EQ(stored(session), before);
            EXPECT_EQ(messages().size(), messagesBefore);
            continue;
        }
        EXPECT_EQ(response.statusCode, 200) << response.body.toStdString();
        // The status is 200 although Codex could not be started; the failure shows in `accepted`,
        // and the exit code is left out of the object, not sent as null.
        const QJsonObject data = dataOf(response);
        EXPECT_EQ(data["sessionId"].toString(), lower(session.id));
        // No Codex to start: the reply is completed as failed at once.
        EXPECT_FALSE(data["accepted"].toBool());
        EXPECT_FALSE(data.contains("providerExitCode"));
        EXPECT_EQ(stored(session).takeoverByDeviceID, "dev_phone");
        // The new hold is counted from `now` and not added to the old one: the caller that had 30
        // seconds left ends with 600, the same as one that found the session free.
        EXPECT_EQ(stored(session).takeoverExpiresAt, now.addSecs(600));
        // Two messages are added, the phone's own and the failed reply to it. The first of them
        // holds the text with its outer spaces and newline trimmed.
        ASSERT_EQ(messages().size(), messagesBefore + 2);
        EXPECT_EQ(messages().at(messagesBefore).content, "Hello");
    }
}

TEST_F(SessionTurnRoutes, AFailedSendIsLoggedWithTheIdAsWrittenAndAnsweredWithoutDetail)
{
    // A session whose project is not listed: the workspace service refuses to send into it.
    const CodexSession orphan = addSession(QUuid::createUuid());
    QStringList log;
    // Only errors are kept, so the exact comparison with a list of one below is not upset by
    // entries of other levels.
    AppLogger::setSink([&log](const AppLogger::Entry& entry) {
        if (entry.level == AppLogger::Level::Error)
            log.append(entry.message);
    });
    // UUID text is read without regard to case, so the upper-case form still finds the session. It
    // also differs from the lower-case form used elsewhere, which shows that the log repeats the
    // path's own spelling.
    const QString written = orphan.id.toString(QUuid::WithoutBraces).toUpper();
    // The service's reason goes to the log alone; the phone gets a general text that does not say
    // what was missing.
    expectError(post(device, "/api/v2/sessions/" + written + "/messages", json({{"content", "Hi"}})), 500,
                "INTERNAL_ERROR", "Agent could not complete the request.");
    EXPECT_EQ(log, QStringList{"session.message.failed id=" + written + " error=Session not found."});
    // The hold taken before the send stays.
    EXPECT_EQ(stored(orphan).takeoverByDeviceID, "dev_phone");
}

TEST_F(SessionTurnRoutes, TakeoverTimesAreClampedAndDefaultTo600Seconds)
{
    struct Case {
        const char* name;
        QByteArray body;
        qint64 seconds;
    };
    // Whole numbers are moved to the nearest bound of 60 to 3600: 30 and -5 become 60, and 5000
    // becomes 3600. What is not a whole number, such as true or 90.5, counts as not given and
    // yields 600, as do a missing key and an unreadable body. 60.0 passes as whole.
    const Case cases[] = {
        {"30", "{\"ttlSeconds\":30}", 60},          {"60", "{\"ttlSeconds\":60}", 60},
        {"61", "{\"ttlSeconds\":61}", 61},          {"3600", "{\"ttlSeconds\":3600}", 3600},
        {"5000", "{\"ttlSeconds\":5000}", 3600},    {"-5", "{\"ttlSeconds\":-5}", 60},
        {"digits as text", "{\"ttlSeconds\":\"600\"}", 600}, {"true", "{\"ttlSeconds\":true}", 600},
        {"60.0", "{\"ttlSeconds\":60.0}", 60},      {"a fraction", "{\"ttlSeconds\":90.5}", 600},
        {"missing", "{}", 600},                     {"no body", "", 600},
        {"not JSON", "ttl", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From the second request on, the phone already holds the session, and each request sets
        // the expiry anew from `now`. A hold can therefore get shorter: after 5000 has left it at
        // 3600 seconds, -5 brings it down to 60.
        for (const char* action : {"takeover", "resume"}) {
            const AgentHTTPResponse response = post(device, pathOf(action), c.body);
            ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
            const QJsonObject data = dataOf(response);
            EXPECT_EQ(data["takeoverByDeviceId"].toString(), "dev_phone");
            EXPECT_EQ(data["takeoverExpiresAt"].toString(), now.addSecs(c.seconds).toString(Qt::ISODate)) << action;
            EXPECT_EQ(data["state"].toString(), "live");
            EXPECT_EQ(data["sessionId"].toString(), lower(session.id));
        }
    }
}

TEST_F(SessionTurnRoutes, ReleaseTakeoverAndResumeRespectTheHold)
{
    struct Step {
        const char* name;
        const APITestAgent::Device* from;
        const char* action;
        int status;
        std::optional<QString> holderAfter;
    };
    // The steps build on each other, as each starts with the holder the step before it left.
    // Moving or removing one changes what the later ones should expect.
    const Step steps[] = {
        {"release of a free session", &device, "release", 200, std::nullopt},
        {"takeover by the phone", &device, "takeover", 200, "dev_phone"},
        {"takeover by another while held", &other, "takeover", 409, "dev_phone"},
        {"resume by another while held", &other, "resume", 409, "dev_phone"},
        {"release by another while held", &other, "release", 409, "dev_phone"},
        {"release by the holder", &device, "release", 200, std::nullopt},
        {"takeover by the other, now free", &other, "takeover", 200, "dev_other"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const AgentHTTPResponse response = post(*step.from, pathOf(step.action));
        if (step.status == 409) {
            expectError(response, 409, "CONFLICT", heldByAnother);
        } else {
            ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
            const QJsonObject data = dataOf(response);
            EXPECT_EQ(data["state"].toString(), step.holderAfter ? "live" : "restorable");
            // isNull() is false for a key that is absent, so a free session has to be answered
            // with both keys present and explicitly null.
            EXPECT_EQ(data["takeoverByDeviceId"].isNull(), !step.holderAfter);
            EXPECT_EQ(data["takeoverExpiresAt"].isNull(), !step.holderAfter);
        }
        // Checked after refusals too: a 409 must leave the holder as it was.
        EXPECT_EQ(stored(session).takeoverByDeviceID, step.holderAfter);
    }
    // Once the other's hold has passed, the phone takes the session back.
    now = now.addSecs(601);
    // The last step took the session without a body, so for the default 600 seconds. Moving the
    // clock by 601 puts that expiry one second in the past.
    EXPECT_EQ(post(device, pathOf("takeover")).statusCode, 200);
    EXPECT_EQ(stored(session).takeoverByDeviceID, "dev_phone");
}

TEST_F(SessionTurnRoutes, AModelChangeKeepsWhatItIsNotGivenAndIgnoresTheHold)
{
    // The other device's hold has 300 seconds to run, which would refuse a message from this
    // phone; the model route must answer 200 all the same.
    agent.workspaceRepository->updateSession(session.id, std::nullopt, CodexSessionState::Live, "gpt-5", "high",
                                             "dev_other", now.addSecs(300));
    struct Case {
        const char* name;
        QByteArray body;
        QString modelID;
        QString modelLevelID;
    };
    // The cases run on one session in order. The first turns the level from "high" to "low" and
    // leaves the model alone, and the next three expect exactly that pair to survive a blank, a
    // number and an empty body.
    const Case cases[] = {
        {"only the level", "{\"modelLevelId\":\"low\"}", "gpt-5", "low"},
        {"a blank model keeps it", "{\"modelId\":\"  \"}", "gpt-5", "low"},
        {"a model as a number keeps it", "{\"modelId\":5}", "gpt-5", "low"},
        {"no body", "", "gpt-5", "low"},
        {"both, trimmed", "{\"modelId\":\" o3 \",\"modelLevelId\":\"medium\"}", "o3", "medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = post(device, pathOf("model"), c.body);
        ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
        const QJsonObject data = dataOf(response);
        EXPECT_EQ(data["modelId"].toString(), c.modelID);
        EXPECT_EQ(data["modelLevelId"].toString(), c.modelLevelID);
        EXPECT_EQ(data["state"].toString(), "live");
        EXPECT_EQ(data["takeoverByDeviceId"].toString(), "dev_other");
        // Still the 300 seconds set at the start: a model change neither takes the hold nor
        // extends it.
        EXPECT_EQ(data["takeoverExpiresAt"].toString(), now.addSecs(300).toString(Qt::ISODate));
    }
}

TEST_F(SessionTurnRoutes, StopIgnoresTheHoldAndEchoesTheIdAsWritten)
{
    hold("dev_other", now.addSecs(300));
    const QString written = session.id.toString(QUuid::WithoutBraces).toUpper();
    const AgentHTTPResponse response = post(device, "/api/v2/sessions/" + written + "/stop");
    ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
    // Compares the whole object, so an additional key would fail the test too. No turn is running,
    // which is a normal 200 with `stopped` false and not an error.
    EXPECT_EQ(dataOf(response), (QJsonObject{{"sessionId", written}, {"stopped", false}}));
    EXPECT_EQ(stored(session).state, CodexSessionState::Restorable);
    EXPECT_EQ(stored(session).takeoverByDeviceID, "dev_other");
}

TEST_F(SessionTurnRoutes, AMessagePageFollowsTheQuery)
{
    AgentSessionStore& store = agent.services.workspaceService->sessionStore();
    const QString key = AgentWorkspaceService::sessionKey(session.id);
    // Sequence and content both equal the number, so the expected bounds can be read off directly.
    // Forty is more than the default page of 30, which makes the newest page start at 11.
    for (int i = 1; i <= 40; ++i)
        store.append(AgentSessionMessage{QStringLiteral("m%1").arg(i), key, i, "user", "text", QString::number(i),
                                         "completed", now, now, std::nullopt, std::nullopt});
    struct Case {
        const char* name;
        QString query;
        QList<qint64> sequences; // first and last of the page, and its size
    };
    // Cursors are exclusive: before 10 with a limit of 3 gives 7 to 9. A limit or cursor that is
    // no integer counts as absent, so "1x" gives the newest two, 39 and 40, whatever the
    // direction. "Before" does not match "before" and ends at the newest page as well.
    const Case cases[] = {
        {"no query: the newest 30", "", {11, 40, 30}},
        {"a limit", "limit=5", {36, 40, 5}},
        {"a limit that is not an integer", "limit=abc", {11, 40, 30}},
        {"a limit above the store's most", "limit=+500", {1, 40, 40}},
        {"before a cursor", "cursor=10&direction=before&limit=3", {7, 9, 3}},
        {"a cursor with a plus", "cursor=+10&direction=before&limit=2", {8, 9, 2}},
        {"after a negative cursor", "cursor=-5&direction=after&limit=2", {1, 2, 2}},
        {"a cursor that is not an integer", "cursor=1x&direction=after&limit=2", {39, 40, 2}},
        {"a direction in another case is passed on as written", "cursor=10&direction=Before&limit=2", {39, 40, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = listMessages(c.query);
        ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
        const QJsonObject page = dataOf(response);
        const QJsonArray listed = page["messages"].toArray();
        // Has to stop the test when it fails, since first() and last() below must not be called on
        // an empty array.
        ASSERT_EQ(listed.size(), c.sequences[2]);
        EXPECT_EQ(listed.first()["sequence"].toInteger(), c.sequences[0]);
        EXPECT_EQ(listed.last()["sequence"].toInteger(), c.sequences[1]);
        // The cursors are the sequences at the two ends of the page. Because they are exclusive,
        // passing them back gives no overlap: after the page 11 to 40,
        // `cursor=11&direction=before` goes on from 10 downwards.
        EXPECT_EQ(page["previousCursor"].toInteger(), c.sequences[0]);
        EXPECT_EQ(page["nextCursor"].toInteger(), c.sequences[1]);
    }
    // An empty page leaves both cursors out.
    const QJsonObject empty = dataOf(listMessages("cursor=1&direction=before"));
    EXPECT_TRUE(empty["messages"].toArray().isEmpty());
    EXPECT_FALSE(empty.contains("nextCursor"));
    EXPECT_FALSE(empty.contains("previousCursor"));
}

// The fake Codex asks for two approvals during one turn; the phones answer through the route.
TEST_F(SessionTurnRoutes, ApprovalsAreAnsweredOnceAndRefusedWhenNothingIsPending)
{
    testsupport::FakeCodexAppServer fake;
    ASSERT_TRUE(fake.isValid());
    // The namespace is spelled out because the fixture has a `send` of its own, and a member hides
    // the function brought in by the using directive.
    const auto approvalRequest = [](int id, const QString& approvalID) {
        return testsupport::fakecodex::send({{"id", id},
                     {"method", "item/commandExecution/requestApproval"},
                     {"params", QJsonObject{{"approvalId", approvalID}, {"command", "git push"}}}});
    };
    // The script is played in order. Waiting for the response to 5 keeps the turn open, so "ap1"
    // stays pending through the refused steps below; only the accepted answer lets the turn
    // complete, "ap2" arrive and the process exit.
    fake.setScript(QJsonArray{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                              awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                              awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
                              approvalRequest(5, "ap1"), awaitResponse(5),
                              testsupport::fakecodex::send({{"method", "turn/completed"}, {"params", QJsonObject{{"turn", QJsonObject{{"status", "completed"}}}}}}),
                              // A late request after its turn ended, then Codex goes: no one can answer it.
                              approvalRequest(6, "ap2"), exitWith(0)});
    agent.codexLocator = fake.locator();
    bool exited = false;
    // The exit is seen through its log entry. This has to be in place before the message starts
    // Codex, or the entry could be missed.
    AppLogger::setSink([&exited](const AppLogger::Entry& entry) {
        if (entry.message.startsWith("codex.process.exited"))
            exited = true;
    });
    ASSERT_EQ(message(device, "Push it").statusCode, 200);
    // False both when no such approval has arrived and when it has been settled, so it serves to
    // wait for one and, later, to see that one is closed.
    const auto pending = [this](const QString& approvalID) {
        const QList<AgentSessionMessage> all = messages();
        return std::any_of(all.cbegin(), all.cend(), [&](const AgentSessionMessage& m) {
            return m.approval && m.approval->approvalID == approvalID && m.status == "pending";
        });
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return pending("ap1"); }));

    struct Step {
        const char* name;
        const APITestAgent::Device* from;
        QString approvalID;
        QJsonValue decision;
        int status;
    };
    // Order matters: the refused steps come first and must leave "ap1" waiting for the other
    // phone's answer, after which the same id is a conflict. Ids are matched exactly, so "AP1" is
    // as unknown as "nothing".
    const Step steps[] = {
        {"a word Codex does not know", &device, "ap1", "Maybe", 400},
        {"an approval that never existed", &device, "nothing", "accept", 409},
        {"the same approval in another case", &device, "AP1", "accept", 409},
        {"answered by the device that does not hold the session", &other, "ap1", " Always ", 200},
        {"answered again", &device, "ap1", "accept", 409},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const AgentHTTPResponse response =
            post(*step.from, pathOf("approvals/" + step.approvalID + "/respond"), json({{"decision", step.decision}}));
        if (step.status == 400) {
            expectError(response, 400, "BAD_REQUEST", approvalInvalid);
            EXPECT_TRUE(pending("ap1"));
        } else if (step.status == 409) {
            expectError(response, 409, "CONFLICT", "Approval request is no longer active.");
        } else {
            ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
            // The reply repeats the phone's own word, trimmed but with its capital kept, and not
            // the word that is passed on to Codex.
            EXPECT_EQ(dataOf(response), (QJsonObject{{"sessionId", lower(session.id)},
                                                     {"approvalId", "ap1"},
                                                     {"accepted", true},
                                                     {"decision", "Always"}}));
        }
    }
    // Codex received the word it knows for the phone's "Always".
    QJsonObject answer;
    // The answer travels to another process, so it is polled for. The response bears the id of the
    // request it answers, which is how it is picked out among the lines received.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const QJsonObject& line : fake.received())
            if (line.value("id") == 5)
                answer = line;
        return !answer.isEmpty();
    }));
    EXPECT_EQ(answer.value("result")["decision"].toString(), "acceptForSession");

    // The late approval: its turn had ended and Codex has gone; the phone gets the conflict of an
    // approval that waits no more, and the message stops waiting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return exited; }));
    // Checked before the late answer is sent, so that the last expectation shows it was this
    // answer, and not the exit of Codex, that ended the waiting.
    ASSERT_TRUE(pending("ap2"));
    expectError(post(device, pathOf("approvals/ap2/respond"), json({{"decision", "accept"}})), 409, "CONFLICT",
                "Approval request is no longer active.");
    EXPECT_FALSE(pending("ap2"));
}

} // namespace

/*
 * Pins down the exact output of small helpers behind the API: JSON replies, canonical paths,
 * random values, invite nonces and the messages exchanged with a phone. Most tests walk a table of
 * named rows and compare whole strings or byte arrays, so a change in key order, escaping or
 * spacing fails. The canonical paths are also computed by the phone client, which must agree with
 * the agent. The tests share no state and can run in any order.
 */
#include "api/messages/AgentCommandError.h"
#include "api/front/CanonicalPath.h"
#include "api/messages/AgentEncryptedRequestBody.h"
#include "api/messages/AgentExternalSessionView.h"
#include "api/messages/AgentPairingRealtimeEvent.h"
#include "api/messages/AgentRetentionRecords.h"
#include "api/messages/AgentSSEReadyMessage.h"
#include "api/messages/AgentWorkspaceRootView.h"
#include "api/pairing/InviteNonces.h"
#include "api/pairing/RandomValue.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONDecodeError.h"
#include "core/json/JSONWriter.h"

#include "support/PhoneClient.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The four keys are present in success and refusal alike, with null for whichever of data and
// error does not apply. The status is compared apart from the body, because a value that cannot be
// written has to change both.
TEST(JSONReply, WritesTheFourKeysSortedCompactAndWithEscapedSlashes)
{
    struct Case {
        const char* name;
        AgentHTTPResponse response;
        std::int64_t status;
        QByteArray body;
    };
    const Case cases[] = {
        {"success", dataReply(QJsonObject{{"path", "/a/b"}, {"n", 1}}, "req/1"), 200,
         R"({"data":{"n":1,"path":"\/a\/b"},"error":null,"ok":true,"requestId":"req\/1"})"},
        {"refusal", errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), "r"), 404,
         R"({"data":null,"error":{"code":"NOT_FOUND","message":"Project not found."},"ok":false,"requestId":"r"})"},
        {"non-ASCII as UTF-8", dataReply(QStringLiteral("caf\u00e9"), "r"), 200,
         "{\"data\":\"caf\xc3\xa9\",\"error\":null,\"ok\":true,\"requestId\":\"r\"}"},
        // A value the writer refuses is a failure the phone must see as one, never an empty 200.
        {"unwritable value", dataReply(QJsonValue(std::nan("")), "r"), 500,
         R"({"data":null,"error":{"code":"INTERNAL_ERROR","message":"Agent could not encode the response."},"ok":false,"requestId":"r"})"},
        {"a list of records", dataReply(QList<AgentRetentionResult>{{1, 2, 0, 0, 3, 0}}, "r"), 200,
         R"({"data":[{"artifactRetentionDays":2,"artifactsRemoved":0,"downloadTicketsRemoved":3,"logLinesRemoved":0,"logRetentionDays":1,"removedTrashItems":0}],"error":null,"ok":true,"requestId":"r"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.statusCode, c.status);
        EXPECT_EQ(c.response.body, c.body);
        // Compares the whole map, so an additional header fails as much as a wrong type.
        EXPECT_EQ(c.response.headers, (QMap<QString, QString>{{"Content-Type", "application/json; charset=utf-8"}}));
    }
}

// Valid JSON of another kind gives the same absent result as broken or empty input, so a caller
// cannot tell them apart. An empty object is present, though, and must not be mistaken for
// absence.
TEST(JSONReply, ReadsOnlyObjectBodies)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QJsonObject> expected;
    };
    const Case cases[] = {
        {"object", R"({"a":1})", QJsonObject{{"a", 1}}},
        {"empty object", "{}", QJsonObject()},
        {"empty body", "", std::nullopt},
        {"array", "[1]", std::nullopt},
        {"string", R"("a")", std::nullopt},
        {"number", "5", std::nullopt},
        {"invalid", "{", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonObject(c.body), c.expected);
    }
}

// Values are not converted: the number 5 is absent, not "5". Text that is empty after trimming is
// absent as well.
TEST(JSONReply, TrimsStringsAndTreatsOtherValuesAsAbsent)
{
    struct Case {
        const char* name;
        QJsonValue value;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"spaces and a line break", QStringLiteral("  Pixel\n"), QStringLiteral("Pixel")},
        {"only spaces", QStringLiteral("   "), std::nullopt},
        {"number", 5, std::nullopt},
        {"boolean", true, std::nullopt},
        {"null", QJsonValue::Null, std::nullopt},
        {"missing", QJsonValue::Undefined, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmedNonEmptyString(c.value), c.expected);
    }
    // Milliseconds are cut off, not rounded: 5.678 seconds is written as 05, not 06.
    EXPECT_EQ(apiDateString(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)), "2025-01-02T03:04:05Z");
}

// The agent and the phone each build this string for an envelope's metadata, so they must agree to
// the byte. A path without a query is returned untouched, blanks included; once there is a query,
// the path is percent-encoded too.
TEST(CanonicalPath, SortsTheQueryAndEncodesAsThePhoneDoes)
{
    struct Case {
        const char* name;
        QString path;
        // QMap iterates in key order and holds one value per name, so "limit" comes before
        // "projectId" however the row lists them.
        QMap<QString, QString> query;
        QString expected;
    };
    const Case cases[] = {
        {"no query: the path as it is", "/api/v2/a b", {}, "/api/v2/a b"},
        {"items sorted by name", "/api/v2/sessions", {{"projectId", "p"}, {"limit", "30"}},
         "/api/v2/sessions?limit=30&projectId=p"},
        {"& and = inside names and values", "/x", {{"a&b", "c=d"}}, "/x?a%26b=c%3Dd"},
        {"query keeps its sub-delimiters", "/x", {{"q", "/?:@!$'()*+,;"}}, "/x?q=/?:@!$'()*+,;"},
        {"spaces, percent, hash and non-ASCII", "/caf\u00e9 x", {{"n", "50% #1 \u00e9"}},
         "/caf%C3%A9%20x?n=50%25%20%231%20%C3%A9"},
        {"semicolon in the path", "/a;b", {{"k", ""}}, "/a%3Bb?k="},
        // A "+" is query text of its own, never a blank: kept as the phone keeps it.
        {"plus beside a blank", "/x", {{"a+b", "1+1 2"}}, "/x?a+b=1+1%202"},
    };
    // The phone client computes the whole table in one run.
    QJsonArray requests;
    for (const Case& c : cases) {
        QJsonObject query;
        for (auto item = c.query.constBegin(); item != c.query.constEnd(); ++item)
            query.insert(item.key(), item.value());
        requests.append(QJsonObject{{"path", c.path}, {"query", query}});
    }
    // Results are matched to rows by position, so the client has to answer in the order of the
    // requests.
    const QJsonArray phone = QJsonDocument::fromJson(runPhoneClient("canonical-paths", QJsonDocument(requests).toJson())).array();
    // Output that is not JSON parses to an empty array; this stops the test before it compares
    // missing entries.
    ASSERT_EQ(std::size_t(phone.size()), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Both sides are held against the same expected text, so a failure shows which of them
        // departs from it.
        EXPECT_EQ(canonicalPath(c.path, c.query), c.expected);
        EXPECT_EQ(phone.at(qsizetype(i)).toString(), c.expected);
    }
}

TEST(RandomValue, StaysBelowTheBoundAndRejectsTheBiasedRange)
{
    // Real random draws can only be checked for range. With a bound of 1 the range holds just 0,
    // so that result is certain.
    for (int i = 0; i < 200; ++i) {
        EXPECT_LT(randomValue(10), 10u);
        EXPECT_EQ(randomValue(1), 0u);
    }
    // Bound 3: the biased range is low halves below 2^64 mod 3 = 1, so a draw of 0 is redrawn.
    std::vector<quint64> draws = {0, 0, std::numeric_limits<quint64>::max()};
    std::size_t next = 0;
    // The largest draw times 3 is 2 * 2^64 + (2^64 - 3). Its low half is far above the biased
    // range, so the draw is accepted, and its high half, 2, is the result. A plain remainder would
    // give 0 here.
    EXPECT_EQ(randomValue(3, [&] { return draws[next++]; }), 2u);
    // Three draws were used: both zeros were thrown away before the last was accepted.
    EXPECT_EQ(next, 3u);
}

// A nonce expiring exactly now is dropped along with the past one; one second later is enough to
// stay. The pruned set is returned and the one passed in is unchanged, which lets the second check
// use it again.
TEST(InviteNonces, KeepOnlyThoseExpiringLater)
{
    const QDateTime now = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    const AgentInviteNonces nonces{{"past", now.addSecs(-1)}, {"now", now}, {"later", now.addSecs(1)}};
    EXPECT_EQ(pruneInviteNonces(nonces, now), (AgentInviteNonces{{"later", now.addSecs(1)}}));
    EXPECT_TRUE(pruneInviteNonces(nonces, now.addSecs(5)).isEmpty());
}

// Two ways of writing meet here. Messages that turn themselves into bytes keep the order of their
// members, while those passed through writeJSON get sorted keys and escaped slashes.
TEST(PrivateMessages, EncodeWithTheirOwnKeys)
{
    const QDateTime at = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    struct Case {
        const char* name;
        QByteArray written;
        QByteArray expected;
    };
    // The retention rows use a different number for each member, so two swapped members would
    // show: in the status row, trash items are 1 and projects 6. The sessions are listed as "b"
    // then "a" and stay so, since sorting applies to keys and not to array elements.
    const Case cases[] = {
        {"ready message in member order", AgentSSEReadyMessage{"ready", "2.0", true}.toJSON().toJSON(),
         R"({"type":"ready","protocolVersion":"2.0","encrypted":true})"},
        {"pairing event id with lower-case d",
         AgentPairingRealtimeEvent{"pair_1", "approved", "Pixel", at}.toJSON().toJSON(),
         R"({"pairingRequestId":"pair_1","status":"approved","deviceName":"Pixel","expiresAt":"2025-01-02T03:04:05Z"})"},
        {"workspace root", writeJSON(AgentWorkspaceRootView{"root_1", "Code", "/home/u/code", true, at}.toJSON()),
         R"({"createdAt":"2025-01-02T03:04:05Z","enabled":true,"name":"Code","path":"\/home\/u\/code","rootId":"root_1"})"},
        {"retention status", writeJSON(AgentRetentionStatus{1, 2, 3, 4, 5, 6}.toJSON()),
         R"({"artifacts":3,"downloadTickets":5,"expiredArtifacts":4,"projectCount":6,"taskRuns":2,"trashItems":1})"},
        {"retention result", writeJSON(AgentRetentionResult{7, 30, 10, 2, 1, 0}.toJSON()),
         R"({"artifactRetentionDays":30,"artifactsRemoved":2,"downloadTicketsRemoved":1,"logLinesRemoved":10,"logRetentionDays":7,"removedTrashItems":0})"},
        {"external sessions in scan order",
         writeJSON(AgentExternalSessionList{{{"codex", "b", "T", "/p", "/f.jsonl", at}, {"codex", "a", "U", "/q", "/g", at}}}
                       .toJSON()),
         R"({"sessions":[{"lastActivityAt":"2025-01-02T03:04:05Z","projectPath":"\/p","provider":"codex","providerSessionId":"b","sourceFilePath":"\/f.jsonl","title":"T"},)"
         R"({"lastActivityAt":"2025-01-02T03:04:05Z","projectPath":"\/q","provider":"codex","providerSessionId":"a","sourceFilePath":"\/g","title":"U"}]})"},
        {"empty request body", writeJSON(AgentEncryptedRequestBody{}.toJSON()), R"({"body":""})"},
        {"request body", writeJSON(AgentEncryptedRequestBody{"abc"}.toJSON()), R"({"body":"YWJj"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.expected);
    }

    // The missing-field message repeats the field name it was given, while the invalid-reference
    // message places it after "Invalid Git".
    EXPECT_EQ(AgentCommandError(AgentCommandError::Kind::required, "branch").message(), "Command field is required: branch.");
    EXPECT_EQ(AgentCommandError(AgentCommandError::Kind::invalidReference, "branch").message(), "Invalid Git branch.");
}

// Unknown keys such as "extra" are ignored, but the body must be present, be a string and be
// strict base64.
TEST(PrivateMessages, RequestBodyNeedsPaddedStandardBase64)
{
    EXPECT_EQ(AgentEncryptedRequestBody::fromJSON(QJsonObject{{"body", "YWJj"}, {"extra", 1}}).body, "abc");
    // One byte takes two characters and two padding signs, so "YQ==" gives "a"; the same text
    // without its padding is among the refused ones.
    EXPECT_EQ(AgentEncryptedRequestBody::fromJSON(QJsonObject{{"body", "YQ=="}}).body, "a");
    // From the top: no body, a body that is not text, missing padding, the URL-safe alphabet with
    // "-" and "_", and characters outside base64.
    const QJsonObject refused[] = {
        {},
        {{"body", 5}},
        {{"body", "YQ"}},
        {{"body", "-_8="}},
        {{"body", "not base64!"}},
    };
    // Qt's default base64 decoding skips characters it does not know and would return some bytes
    // for the last row, so the refusal needs a strict decode that throws.
    for (const QJsonObject& object : refused)
        EXPECT_THROW(AgentEncryptedRequestBody::fromJSON(object), JSONDecodeError) << writeJSON(object).toStdString();
}

} // namespace

/*
 * Sends list, create, update and delete requests for quick replies through the agent's application
 * and checks the HTTP answer together with the list the service holds. Most tests put replies
 * straight into that list, send a request, then read the list again, so routes and assertions
 * share one service object. The size test also hands requests directly to the application, to
 * reach the check made before a body arrives and the one made on a sealed body. The last test
 * builds a second application around a service that cannot save, leaving the fixture's own service
 * alone.
 */
#include "api/catalog/AgentQuickReplyRoutes.h"
#include "api/front/CanonicalPath.h"
#include "core/json/JSONWriter.h"
#include "core/quickreplies/AgentQuickReplyService.h"
#include "security/envelope/EnvelopeCipher.h"

#include "CatalogueRouteFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>

#include <atomic>

namespace {

class QuickReplyRoutes : public CatalogueRouteFixture {
protected:
    // Gives a reference to the service the routes work on, so a reply added here shows up in the
    // next request and a route's change shows up here.
    AgentQuickReplyService& service() { return *agent.services.quickReplyService; }

    // Appends without going through a route: nothing is trimmed, checked or sorted, and the id is
    // the caller's choice. This is how the tests get a built-in reply, since a created one comes
    // back with builtin false.
    void seed(const QString& id, const QString& title, std::optional<QString> locale, qint64 sortOrder,
              bool builtin = false)
    {
        // The title is used twice, as the title and inside the text, so it is copied; the locale
        // is used once and can be moved.
        service().replies().append(AgentQuickReply{id, title, "text of " + title, std::move(locale), builtin, sortOrder});
    }

    // No locale leaves the query item out, while an empty string sends the item with an empty
    // value. The two give different lists, so callers must not swap one for the other.
    QStringList listedIDs(const std::optional<QString>& locale)
    {
        AgentHTTPRequest list = request("GET", "/api/v2/quick-replies");
        if (locale)
            list.query.insert("locale", *locale);
        QStringList ids;
        for (const QJsonValue& reply : dataOf(send(list))["quickReplies"].toArray())
            ids.append(reply["id"].toString());
        return ids;
    }
};

// The expected order for create and update is credential, length, body, then the reply itself. A
// missing credential answers 400 there, even for a valid or an overlong body, whereas list and
// delete answer 401. With a credential, an overlong body gives 413, a bad one 400 even for an
// unknown id, and only a good body gets as far as the 404.
TEST_F(QuickReplyRoutes, GuardsAnswerInTheirOrder)
{
    seed("qr_builtin", "Hi", std::nullopt, 1, true);
    const QString invalid = "Quick reply is invalid.";
    const QByteArray valid = json({{"title", "T"}, {"content", "C"}});
    // Valid but for its length: the bound is told from the length alone.
    const AgentRouteBodyBound bound = AgentQuickReplyRoutes::changeBodyBound();
    // Trailing blanks are legal JSON, so the text still parses; its size is exactly one byte more
    // than the bound, the smallest length that must be refused.
    const QByteArray padded = valid + QByteArray(bound.bytes + 1 - valid.size(), ' ');
    const QList<GuardCase> cases{
        {"list without credential", request("GET", "/api/v2/quick-replies", {}, false), nullptr, 401, "UNAUTHORIZED",
         "Missing or invalid device credential."},
        {"delete without credential", request("DELETE", "/api/v2/quick-replies/qr_builtin", {}, false), nullptr, 401,
         "UNAUTHORIZED", "Missing or invalid device credential."},
        {"create without credential is 400", request("POST", "/api/v2/quick-replies", valid, false), nullptr, 400, "BAD_REQUEST",
         invalid},
        {"update without credential is 400", request("PUT", "/api/v2/quick-replies/qr_builtin", valid, false), nullptr, 400,
         "BAD_REQUEST", invalid},
        {"create past the body's bound", request("POST", "/api/v2/quick-replies", padded), nullptr, 413,
         "PAYLOAD_TOO_LARGE", bound.message},
        {"update past the body's bound", request("PUT", "/api/v2/quick-replies/qr_builtin", padded), nullptr, 413,
         "PAYLOAD_TOO_LARGE", bound.message},
        {"update past the body's bound without credential is 400", request("PUT", "/api/v2/quick-replies/qr_builtin", padded, false),
         nullptr, 400, "BAD_REQUEST", invalid},
        {"create with a blank title", request("POST", "/api/v2/quick-replies", json({{"title", "  "}, {"content", "C"}})), nullptr, 400, "BAD_REQUEST", invalid},
        {"create without content", request("POST", "/api/v2/quick-replies", json({{"title", "T"}})), nullptr, 400, "BAD_REQUEST",
         invalid},
        {"create with a body that is no object", request("POST", "/api/v2/quick-replies", "\"T\""), nullptr, 400, "BAD_REQUEST",
         invalid},
        {"update of an unknown id checks the body first", request("PUT", "/api/v2/quick-replies/qr_none", "{}"), nullptr, 400,
         "BAD_REQUEST", invalid},
        {"update of an unknown id", request("PUT", "/api/v2/quick-replies/qr_none", valid), nullptr, 404, "NOT_FOUND",
         "Quick reply not found."},
        {"update of a built-in reply", request("PUT", "/api/v2/quick-replies/qr_builtin", valid), nullptr, 404, "NOT_FOUND",
         "Built-in quick replies cannot be edited."},
        {"delete of an unknown id", request("DELETE", "/api/v2/quick-replies/qr_none"), nullptr, 404, "NOT_FOUND",
         "Quick reply not found."},
        {"delete of a built-in reply", request("DELETE", "/api/v2/quick-replies/qr_builtin"), nullptr, 404, "NOT_FOUND",
         "Built-in quick replies cannot be edited."},
    };
    expectGuards(cases);
    // None of the requests above may leave a trace: the seeded reply is still alone, and its title
    // is not the "T" the updates carried.
    ASSERT_EQ(service().replies().size(), 1);
    EXPECT_EQ(service().replies()[0].title, "Hi");
}

// A body past the bound is refused from its length: a plain one before anything reads it, an
// envelope of 14 MB (an 8 MB body sealed) before anything opens it, and a client that waits to
// send its body is refused from the length its head declares. Nothing goes to the pool, and the
// envelope's number is not spent.
TEST_F(QuickReplyRoutes, ABodyPastItsBoundIsRefusedFromItsLengthUnreadAndUnopened)
{
    // Atomic because the hook may run on a pool thread while the test reads the count.
    std::atomic<int> started{0};
    agent.application->poolWork().setStartHook([&started](const QString&) { ++started; });
    // The hook holds a reference to the counter, so it must be gone before the counter is.
    // Declared later, this guard runs first, also when an ASSERT leaves the test early.
    const auto unhook = qScopeGuard([this] { agent.application->poolWork().setStartHook(nullptr); });
    const QString path = "/api/v2/quick-replies";
    const QString tooLarge = AgentQuickReplyRoutes::changeBodyBound().message;
    const QByteArray large = json({{"title", "T"}, {"content", QString(8 * 1000 * 1000, 'c')}});

    expectError(send(request("POST", path, large)), 413, "PAYLOAD_TOO_LARGE", tooLarge);

    // This request has no body at all, only a head declaring the length of the large one, so a
    // refusal can come from nothing but the header.
    AgentHTTPRequest head = request("POST", path);
    head.headers.insert("content-length", QString::number(large.size()));
    head.headers.insert("expect", "100-continue");
    const std::optional<AgentHTTPResponse> refused = agent.application->refusalBeforeBody(head);
    // An empty result would mean the body may be sent; the check must stop the test before the
    // value is dereferenced.
    ASSERT_TRUE(refused);
    expectError(*refused, 413, "PAYLOAD_TOO_LARGE", tooLarge);

    // The metadata and the headers must agree: both carry request id "req-1" and number 1, and the
    // metadata also ties the envelope to the device, the method and the canonical path. Each call
    // uses the same number again, which the last part of the test depends on.
    const auto sealed = [&](const QByteArray& body) {
        const EnvelopeMetadata metadata{device.id, "req-1", 1, "POST", canonicalPath(path, {}), "http.request"};
        AgentHTTPRequest enveloped = request("POST", path);
        enveloped.headers.insert("x-ostrel-envelope", "1");
        enveloped.headers.insert("x-ostrel-envelope-sequence", "1");
        enveloped.headers.insert("x-request-id", metadata.requestID);
        // The body is first written as base64 inside a JSON object, which takes 8 MB to about 10.7
        // MB, and that object is then sealed with the device's key. The first toJSON gives the
        // envelope as a JSON value, the second its bytes.
        enveloped.body = EnvelopeCipher::seal(writeJSON(QJsonObject{{"body", QString::fromLatin1(body.toBase64())}}),
                                              metadata, device.key)
                             .toJSON()
                             .toJSON();
        return enveloped;
    };
    const AgentHTTPRequest envelope = sealed(large);
    ASSERT_GT(envelope.body.size(), 14 * 1000 * 1000);
    const AgentHTTPResponse answer = testsupport::await(agent.application->handle(envelope));
    // The refusal comes back plain, without the envelope header that the sealed answer further
    // down carries.
    EXPECT_FALSE(answer.headers.contains("X-Ostrel-Envelope"));
    expectError(answer, 413, "PAYLOAD_TOO_LARGE", tooLarge);
    // Covers the three refusals so far: the plain body, the head alone and the envelope.
    EXPECT_EQ(started.load(), 0);

    // The same number still opens a request within the bound.
    const AgentHTTPResponse created =
        testsupport::await(agent.application->handle(sealed(json({{"title", "T"}, {"content", "C"}}))));
    EXPECT_EQ(created.statusCode, 200) << created.body.toStdString();
    EXPECT_EQ(created.headers.value("X-Ostrel-Envelope"), "1");
    // Only the small sealed request created a reply; the refused ones added nothing.
    EXPECT_EQ(service().replies().size(), 1);
}

// Replies sort by sortOrder first. The filter keeps replies whose locale equals the asked one
// exactly, plus those that have no locale.
TEST_F(QuickReplyRoutes, ListSortsByOrderThenTitleAndFiltersByLocale)
{
    seed("qr_b", "Beta", std::nullopt, 5);
    seed("qr_a", "alpha", QString("en"), 5);
    seed("qr_z", "Zulu", QString("zh-Hans"), 1);
    seed("qr_e", "Echo", QString("en"), 9);
    seed("qr_c", "Charlie", QString("EN"), 2);
    // The orders are 1, 2, 5, 5 and 9. In the tie at 5, "Beta" precedes "alpha", which fits a
    // case-sensitive comparison: "B" is 66 and "a" is 97.
    EXPECT_EQ(listedIDs(std::nullopt), (QStringList{"qr_z", "qr_c", "qr_b", "qr_a", "qr_e"}));
    // "qr_c" is missing because its locale is "EN": case counts.
    EXPECT_EQ(listedIDs(QString("en")), (QStringList{"qr_b", "qr_a", "qr_e"}));
    // An empty locale is still a filter, so it leaves only the reply without a locale instead of
    // the whole list.
    EXPECT_EQ(listedIDs(QString("")), QStringList{"qr_b"});
    // The query value is not trimmed, unlike the locale in a create body, so " en" matches no
    // stored "en".
    EXPECT_EQ(listedIDs(QString(" en")), QStringList{"qr_b"});
}

TEST_F(QuickReplyRoutes, CreateReadsTheBodyAndAppendsTheReply)
{
    struct Case {
        const char* name;
        QJsonObject body;
        qint64 sortOrder;
        std::optional<QString> locale;
    };
    // A sortOrder counts only if it is a whole number that fits in 64 signed bits; otherwise it
    // falls back to 100 and the request still succeeds. 1e19 is whole but above the limit of about
    // 9.22e18. A locale is trimmed, and a blank one counts as none.
    const QList<Case> cases{
        {"title and content only", {{"title", " Thanks "}, {"content", "Thank you\n"}}, 100, std::nullopt},
        {"a whole sortOrder and a locale", {{"title", "T"}, {"content", "C"}, {"sortOrder", -3}, {"locale", " en "}}, -3,
         QString("en")},
        {"a fractional sortOrder", {{"title", "T"}, {"content", "C"}, {"sortOrder", 2.5}}, 100, std::nullopt},
        {"a sortOrder as text", {{"title", "T"}, {"content", "C"}, {"sortOrder", "7"}}, 100, std::nullopt},
        {"a sortOrder beyond 64 bits", {{"title", "T"}, {"content", "C"}, {"sortOrder", 1e19}}, 100, std::nullopt},
        {"a blank locale", {{"title", "T"}, {"content", "C"}, {"locale", " "}}, 100, std::nullopt},
    };
    // The rows share one list that grows by a reply per pass, so last() is the reply just created
    // and first() stays the one from the first row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = send(request("POST", "/api/v2/quick-replies", json(c.body)));
        ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
        const QJsonObject data = dataOf(response);
        EXPECT_TRUE(data["id"].toString().startsWith("qr_"));
        // Three characters of prefix and 36 after it.
        EXPECT_EQ(data["id"].toString().size(), 39);
        // Compared as a JSON value, so a missing key fails too; toBool() would turn it into false.
        EXPECT_EQ(data["builtin"], QJsonValue(false));
        EXPECT_EQ(data["sortOrder"].toInteger(), c.sortOrder);
        // Without a locale the key is left out of the answer, not written as null.
        EXPECT_EQ(data.contains("locale"), c.locale.has_value());
        const AgentQuickReply stored = service().replies().last();
        EXPECT_EQ(stored.id, data["id"].toString());
        EXPECT_EQ(stored.locale, c.locale);
        EXPECT_EQ(stored.title, data["title"].toString());
    }
    EXPECT_EQ(service().replies().first().title, "Thanks");
    EXPECT_EQ(service().replies().first().content, "Thank you");
    // Kept by the store, not only in memory.
    AgentQuickReplyService reloaded{ModelContext(agent.container)};
    // A second service over the same container has to find the six replies again.
    EXPECT_EQ(reloaded.replies().size(), service().replies().size());
}

TEST_F(QuickReplyRoutes, UpdateReplacesEveryFieldAndDeleteWorksOnce)
{
    seed("qr_1", "Old", QString("en"), 4);
    // The id is taken from the last path segment, so the extra "ignored" segment changes nothing.
    const AgentHTTPResponse updated =
        send(request("PUT", "/api/v2/quick-replies/ignored/qr_1", json({{"title", "New"}, {"content", "Body"}})));
    ASSERT_EQ(updated.statusCode, 200) << updated.body.toStdString();
    // Comparing the whole object also shows that no locale key is left. The body named neither
    // locale nor sortOrder, so "en" and 4 are replaced by no locale and 100 instead of being kept.
    EXPECT_EQ(dataOf(updated), (QJsonObject{{"id", "qr_1"}, {"title", "New"}, {"content", "Body"}, {"builtin", false},
                                             {"sortOrder", 100}}));
    EXPECT_EQ(service().replies()[0].locale, std::nullopt);

    const AgentHTTPResponse deleted = send(request("DELETE", "/api/v2/quick-replies/qr_1"));
    EXPECT_EQ(deleted.statusCode, 200);
    EXPECT_EQ(dataOf(deleted), (QJsonObject{{"quickReplyId", "qr_1"}, {"deleted", true}}));
    expectError(send(request("DELETE", "/api/v2/quick-replies/qr_1")), 404, "NOT_FOUND", "Quick reply not found.");
}

// A save that fails must not leave the list showing a change that storage never got.
TEST_F(QuickReplyRoutes, AFailedSaveTakesTheChangeBack)
{
    // An ordinary file takes the name that the store path below needs as a folder, so writing
    // quick-replies.json beneath it fails.
    QFile blocker(agent.folder.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A copy, so that only the second application gets the failing service.
    AgentAPIServices services = agent.services;
    services.quickReplyService =
        std::make_shared<AgentQuickReplyService>(std::nullopt, agent.folder.filePath("not-a-folder/quick-replies.json"));
    const AgentQuickReply kept{"qr_1", "Kept", "Body", QString("en"), false, 4};
    // Added in memory only, which gives the update and the delete a reply to find before their
    // save fails.
    services.quickReplyService->replies().append(kept);
    AgentAPIApplication application(AgentConfiguration::uiTest(), nullptr, services);

    const QString failed = "Agent could not complete the request.";
    expectError(send(request("POST", "/api/v2/quick-replies", json({{"title", "T"}, {"content", "C"}})), &application),
                500, "INTERNAL_ERROR", failed);
    expectError(send(request("PUT", "/api/v2/quick-replies/qr_1", json({{"title", "T"}, {"content", "C"}})), &application),
                500, "INTERNAL_ERROR", failed);
    expectError(send(request("DELETE", "/api/v2/quick-replies/qr_1"), &application), 500, "INTERNAL_ERROR", failed);
    // Equality covers the whole list: the created reply is gone, the update's title, locale and
    // order are undone, and the deleted reply is back.
    EXPECT_EQ(services.quickReplyService->replies(), QList<AgentQuickReply>{kept});
}

} // namespace

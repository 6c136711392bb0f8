// Every text a paired phone has the Agent keep is bounded in bytes, over the real HTTP server and
// a real store file: one byte over its bound is refused with 413 naming the field, nothing of it
// kept, and a text at its bound is kept. Quick replies are bounded in number too, and changing
// one writes that one record whatever the others.
#include "api/replies/StoredTextBounds.h"
#include "core/quickreplies/AgentQuickReplyRecord.h"
#include "core/quickreplies/AgentQuickReplyService.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include "support/APITestAgent.h"
#include "support/LoopbackAPIServer.h"
#include "support/LoopbackCurl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace storedtextboundstest {

struct StoredTextBounds : ::testing::Test {
    APITestAgent agent{true};
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    LoopbackAPIServer server{agent.application};

    LoopbackReply send(const QString& method, const QString& path, const QJsonObject& body)
    {
        return curlExchange(server.port(), method, path,
                            {QStringLiteral("Authorization: Bearer ") + phone.accessToken,
                             QStringLiteral("Content-Type: application/json")},
                            QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
};

TEST_F(StoredTextBounds, EachStoredTextOverItsBoundIsRefusedAndAtItKept)
{
    const auto [project, session] = agent.seedProjectWithSession(agent.folder.path(), QStringLiteral("thread-1"));
    WorkspaceRoot root;
    root.id = QUuid::createUuid();
    root.path = QDir(agent.folder.path()).canonicalPath();
    root.name = QStringLiteral("root");
    root.createdAt = QDateTime::currentDateTimeUtc();
    agent.workspaceRepository->saveWorkspaceRoot(root);
    ASSERT_TRUE(QDir(root.path).mkpath(QStringLiteral("registered")));
    const QString projectID = project.id.toString(QUuid::WithoutBraces);
    const QString rootID = root.id.toString(QUuid::WithoutBraces);
    const QString sessionPath = QStringLiteral("/api/v2/sessions/") + session.id.toString(QUuid::WithoutBraces);

    struct Case {
        const char* name;
        const char* method;
        QString path;
        QJsonObject body; // the bounded field is added to it
        const char* field;
        qsizetype limit;
    };
    const Case cases[] = {
        {"quick reply title", "POST", "/api/v2/quick-replies", {{"content", "c"}}, "title", storedNameByteLimit},
        {"quick reply content", "POST", "/api/v2/quick-replies", {{"title", "t"}}, "content", storedTextByteLimit},
        {"quick reply locale", "POST", "/api/v2/quick-replies", {{"title", "t"}, {"content", "c"}}, "locale",
         storedNameByteLimit},
        {"default session", "PUT", "/api/v2/projects/" + projectID + "/config", {}, "defaultSessionId",
         storedNameByteLimit},
        {"preferred task", "PUT", "/api/v2/projects/" + projectID + "/config", {}, "preferredTaskId",
         storedNameByteLimit},
        {"notes", "PUT", "/api/v2/projects/" + projectID + "/config", {}, "notes", storedTextByteLimit},
        {"project name", "POST", "/api/v2/projects", {{"workspaceId", rootID}, {"path", root.path + "/registered"}}, "name",
         storedNameByteLimit},
        {"session title", "POST", "/api/v2/sessions", {{"projectId", projectID}}, "title", storedNameByteLimit},
        {"session model", "POST", "/api/v2/sessions", {{"projectId", projectID}}, "modelId", storedNameByteLimit},
        {"session model level", "POST", "/api/v2/sessions", {{"projectId", projectID}}, "modelLevelId",
         storedNameByteLimit},
        {"imported session id", "POST", "/api/v2/sessions/import", {{"projectId", projectID}}, "providerSessionId",
         storedNameByteLimit},
        {"model of a session", "POST", sessionPath + "/model", {}, "modelId", storedNameByteLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Characters of two UTF-8 bytes, so the bound is counted in bytes, not characters.
        const QString atBound = QString(c.limit / 2, QChar(0x00e9));
        QJsonObject over = c.body;
        over.insert(QLatin1String(c.field), atBound + QLatin1Char('x'));
        const LoopbackReply refused = send(QLatin1String(c.method), c.path, over);
        EXPECT_EQ(refused.status, 413) << refused.body.left(300).toStdString();
        if (QLatin1String(c.field) != QLatin1String("notes")) { // notes keep their own wording
            EXPECT_EQ(refused.errorMessage(),
                      QStringLiteral("\"%1\" is too long (at most %2 bytes).").arg(QLatin1String(c.field)).arg(c.limit));
        }
        QJsonObject at = c.body;
        at.insert(QLatin1String(c.field), atBound);
        const LoopbackReply kept = send(QLatin1String(c.method), c.path, at);
        EXPECT_EQ(kept.status, 200) << kept.body.left(300).toStdString();
        EXPECT_TRUE(kept.body.contains(atBound.toUtf8()));
    }
    // Nothing refused was kept: only the texts at their bounds are in the store file.
    const QString storeFile = agent.folder.filePath(QStringLiteral("store.sqlite"));
    ModelContext store(makeModelContainerAt(storeFile));
    for (const AgentQuickReplyRecord& record : store.fetch<AgentQuickReplyRecord>()) {
        EXPECT_LE(record.title.toUtf8().size(), storedNameByteLimit);
        EXPECT_LE(record.content.toUtf8().size(), storedTextByteLimit);
    }
    EXPECT_EQ(store.fetchCount<AgentQuickReplyRecord>(), 3);
}

// Quick replies are bounded in number per locale and in all, and one created, changed or
// deleted writes its own record only: with hundreds stored a change costs what it costs with one.
TEST_F(StoredTextBounds, QuickRepliesAreBoundedInNumberAndAChangeWritesOneRecord)
{
    AgentQuickReplyService& service = *agent.services.quickReplyService;
    const auto changeCost = [&] {
        const LoopbackReply created = send(QStringLiteral("POST"), QStringLiteral("/api/v2/quick-replies"),
                                           {{"title", "t"}, {"content", "c"}, {"locale", "fr"}});
        EXPECT_EQ(created.status, 200);
        const QString id = created.data().toObject().value(QStringLiteral("id")).toString();
        const qint64 before = agent.container->rowChanges();
        EXPECT_EQ(send(QStringLiteral("PUT"), QStringLiteral("/api/v2/quick-replies/") + id,
                       {{"title", "t2"}, {"content", "c2"}, {"locale", "fr"}})
                      .status,
                  200);
        const qint64 cost = agent.container->rowChanges() - before;
        EXPECT_EQ(curlExchange(server.port(), QStringLiteral("DELETE"), QStringLiteral("/api/v2/quick-replies/") + id,
                               {QStringLiteral("Authorization: Bearer ") + phone.accessToken})
                      .status,
                  200);
        return cost;
    };
    const qint64 withNone = changeCost();

    // One locale fills up; another still has room.
    for (qsizetype index = 0; index < AgentQuickReplyService::maxRepliesPerLocale; ++index)
        service.replies().append(AgentQuickReply{QStringLiteral("qr_en_%1").arg(index), QStringLiteral("title"),
                                                 QString(1000, QLatin1Char('c')), QStringLiteral("en"), false, index});
    service.persist();
    const qint64 withHundreds = changeCost();
    // The request's own diagnostics record is written beside it; a rewrite of all would be 300.
    EXPECT_LE(withHundreds, withNone + 2);
    EXPECT_LE(withHundreds, 6);

    const LoopbackReply full = send(QStringLiteral("POST"), QStringLiteral("/api/v2/quick-replies"),
                                    {{"title", "t"}, {"content", "c"}, {"locale", "en"}});
    EXPECT_EQ(full.status, 413);
    EXPECT_EQ(full.errorMessage(), QStringLiteral("Too many quick replies (at most 300 for one locale, 1000 in all)."));
    // A reply may not move into a full locale either.
    const LoopbackReply other = send(QStringLiteral("POST"), QStringLiteral("/api/v2/quick-replies"),
                                     {{"title", "t"}, {"content", "c"}, {"locale", "de"}});
    ASSERT_EQ(other.status, 200);
    const QString otherID = other.data().toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(send(QStringLiteral("PUT"), QStringLiteral("/api/v2/quick-replies/") + otherID,
                   {{"title", "t"}, {"content", "c"}, {"locale", "en"}})
                  .status,
              413);
    EXPECT_EQ(send(QStringLiteral("PUT"), QStringLiteral("/api/v2/quick-replies/") + otherID,
                   {{"title", "t3"}, {"content", "c"}, {"locale", "de"}})
                  .status,
              200);

    // What was written is what a restart reads.
    AgentQuickReplyService reread{ModelContext(agent.container)};
    EXPECT_EQ(reread.replies().size(), AgentQuickReplyService::maxRepliesPerLocale + 1);
    ASSERT_TRUE(reread.find(otherID));
    EXPECT_EQ(reread.find(otherID)->title, QStringLiteral("t3"));
}

// Quick replies hold a bounded number of bytes in all, so a listing stays a few MB whatever the
// counts allow: a reply that brings them to the bound is taken, created or changed, and one byte
// more is refused with 413 naming the content, nothing of it kept.
TEST_F(StoredTextBounds, QuickRepliesHoldABoundedNumberOfBytesInAll)
{
    AgentQuickReplyService& service = *agent.services.quickReplyService;
    // 31 replies of 1 + 65,536 bytes; the rest up to the bound is 65,505 bytes.
    for (int index = 0; index < 31; ++index)
        service.replies().append(AgentQuickReply{QStringLiteral("qr_full_%1").arg(index), QStringLiteral("t"),
                                                 QString(storedTextByteLimit, QLatin1Char('c')), std::nullopt, false, index});
    service.persist();
    const qint64 rest = AgentQuickReplyService::maxReplyBytes - 31 * (1 + storedTextByteLimit);
    ASSERT_EQ(rest, 65505);
    struct Case {
        const char* name;
        const char* method;
        QString id;
        QString title;
        qint64 contentBytes;
        int status;
    };
    const QString full0 = QStringLiteral("qr_full_0");
    const Case cases[] = {
        {"a new reply a byte over", "POST", {}, "t", rest, 413},
        {"a new reply at the bound", "POST", {}, "t", rest - 1, 200},
        {"a change a byte larger", "PUT", full0, "tt", storedTextByteLimit, 413},
        {"a change a byte smaller", "PUT", full0, "t", storedTextByteLimit - 1, 200},
        {"a change back to the bound", "PUT", full0, "tt", storedTextByteLimit - 1, 200},
        {"a small new reply", "POST", {}, "t", 1, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/api/v2/quick-replies") + (c.id.isEmpty() ? QString() : QStringLiteral("/") + c.id);
        // Characters of two UTF-8 bytes where they fit, so the bytes are counted, not characters.
        const QString content = QString(c.contentBytes / 2, QChar(0x00e9)) + QString(c.contentBytes % 2, QLatin1Char('c'));
        const LoopbackReply reply = send(QLatin1String(c.method), path, {{"title", c.title}, {"content", content}});
        EXPECT_EQ(reply.status, c.status) << reply.body.left(300).toStdString();
        if (c.status == 413) {
            EXPECT_EQ(reply.errorMessage(),
                      QStringLiteral("\"content\" does not fit (the quick replies hold at most 2097152 bytes in all)."));
        }
    }
    qint64 held = 0;
    for (const AgentQuickReply& reply : service.replies())
        held += reply.title.toUtf8().size() + reply.content.toUtf8().size();
    EXPECT_EQ(held, AgentQuickReplyService::maxReplyBytes);
    AgentQuickReplyService reread{ModelContext(agent.container)};
    EXPECT_EQ(reread.replies().size(), 32);

    // The listing of them all stays a few MB.
    const LoopbackReply listing = curlExchange(server.port(), QStringLiteral("GET"), QStringLiteral("/api/v2/quick-replies"),
                                               {QStringLiteral("Authorization: Bearer ") + phone.accessToken});
    ASSERT_EQ(listing.status, 200);
    EXPECT_EQ(listing.data().toObject().value(QStringLiteral("quickReplies")).toArray().size(), 32);
    EXPECT_LT(listing.body.size(), 3'000'000);
}

} // namespace storedtextboundstest

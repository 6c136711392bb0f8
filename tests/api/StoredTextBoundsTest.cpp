// Every text a paired phone has the Agent keep is bounded in bytes, over the real HTTP server and
// a real store file: one byte over its bound is refused with 413 naming the field, nothing of it
// kept, and a text at its bound is kept. Quick replies and task definitions are bounded in number
// too, and changing one writes that one record whatever the others.
#include "api/replies/StoredTextBounds.h"
#include "api/tasks/AgentTaskRoutes.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/quickreplies/AgentQuickReplyRecord.h"
#include "core/quickreplies/AgentQuickReplyService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include "support/APITestAgent.h"
#include "support/LoopbackAPIServer.h"
#include "support/LoopbackCurl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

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

// A task definition's texts and lists, and a message typed into a session: each over its bound
// by one byte, or by one item, is refused with 413 naming the field and nothing of it is kept;
// at its bound it is kept.
TEST_F(StoredTextBounds, TaskDefinitionsAndSessionMessagesAreBounded)
{
    using namespace AgentTaskRoutes;
    const auto [project, session] = agent.seedProjectWithSession(agent.folder.path(), QStringLiteral("thread-1"));
    const QString tasksPath = QStringLiteral("/api/v2/projects/") + project.id.toString(QUuid::WithoutBraces) + "/tasks";
    const LoopbackReply made = send(QStringLiteral("POST"), tasksPath, {{"name", "n"}, {"command", "c"}});
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const QString taskPath = tasksPath + "/" + made.data()[QStringLiteral("taskId")].toString();
    const QString messagesPath = "/api/v2/sessions/" + session.id.toString(QUuid::WithoutBraces) + "/messages";

    // A text of so many UTF-8 bytes: two-byte characters, so bytes are counted rather than
    // characters, and an "x" for an odd count.
    const auto text = [](qsizetype bytes) { return QString(bytes / 2, QChar(0x00e9)) + QString(bytes % 2, QLatin1Char('x')); };
    const auto textValue = [&](qsizetype bytes) { return QJsonValue(text(bytes)); };
    // A list of so many bytes in all, in items of at most `each`.
    const auto items = [&](qsizetype each) {
        return [&text, each](qsizetype bytes) {
            QJsonArray list;
            for (; bytes > 0; bytes -= std::min(bytes, each))
                list.append(text(std::min(bytes, each)));
            return QJsonValue(list);
        };
    };
    const auto oneItem = [&](qsizetype bytes) { return QJsonValue(QJsonArray{text(bytes)}); };
    const auto emptyItems = [](qsizetype count) { return QJsonValue(QJsonArray::fromStringList(QStringList(count, QString()))); };
    // Env entries of so many bytes in all (name and value), each of at most `each`.
    const auto entryName = [](qsizetype index) { return QStringLiteral("K%1").arg(index, 4, 10, QLatin1Char('0')); };
    const auto entries = [&](qsizetype each) {
        return [&text, &entryName, each](qsizetype bytes) {
            QJsonObject env;
            for (qsizetype index = 0; bytes > 0; ++index) {
                const qsizetype size = std::min(bytes, each);
                env.insert(entryName(index), text(size - entryName(index).size()));
                bytes -= size;
            }
            return QJsonValue(env);
        };
    };
    const auto oneEntry = [&](qsizetype bytes) {
        return QJsonValue(QJsonObject{{entryName(0), text(bytes - entryName(0).size())}});
    };
    const auto emptyEntries = [&](qsizetype count) {
        QJsonObject env;
        for (qsizetype index = 0; index < count; ++index)
            env.insert(entryName(index), QString());
        return QJsonValue(env);
    };
    const QString textMessage = QStringLiteral("\"%1\" is too long (at most %2 bytes).");
    const QString listMessage =
        QStringLiteral("\"%1\" is too long (at most %2 items of at most %3 bytes, %4 bytes in all).");
    const auto listBounds = [&](const char* field, qsizetype itemLimit) {
        return listMessage.arg(QLatin1String(field)).arg(definitionListItemCount).arg(itemLimit).arg(definitionListByteLimit);
    };

    struct Case {
        const char* name;
        const char* method;
        QString path;
        QJsonObject body; // the bounded field is added to it
        const char* field;
        qsizetype bound;
        std::function<QJsonValue(qsizetype)> value; // the field's value at so many bytes or items
        QString refusal;
    };
    const QJsonObject named{{"name", "n"}, {"command", "c"}};
    // Items well inside their bound, so that only the total is over it.
    const qsizetype piece = 4000;
    const Case cases[] = {
        {"task name", "POST", tasksPath, {{"command", "c"}}, "name", storedNameByteLimit, textValue, {}},
        {"task type", "POST", tasksPath, named, "type", storedNameByteLimit, textValue, {}},
        {"task risk level", "POST", tasksPath, named, "riskLevel", storedNameByteLimit, textValue, {}},
        {"task command", "POST", tasksPath, {{"name", "n"}}, "command", storedPathByteLimit, textValue, {}},
        {"task folder", "POST", tasksPath, named, "cwd", storedPathByteLimit, textValue, {}},
        {"one argument", "POST", tasksPath, named, "args", definitionItemByteLimit, oneItem,
         listBounds("args", definitionItemByteLimit)},
        {"all arguments", "POST", tasksPath, named, "args", definitionListByteLimit, items(piece),
         listBounds("args", definitionItemByteLimit)},
        {"number of arguments", "POST", tasksPath, named, "args", definitionListItemCount, emptyItems,
         listBounds("args", definitionItemByteLimit)},
        {"one env entry", "POST", tasksPath, named, "env", definitionItemByteLimit, oneEntry,
         listBounds("env", definitionItemByteLimit)},
        {"all env entries", "POST", tasksPath, named, "env", definitionListByteLimit, entries(piece),
         listBounds("env", definitionItemByteLimit)},
        {"number of env entries", "POST", tasksPath, named, "env", definitionListItemCount, emptyEntries,
         listBounds("env", definitionItemByteLimit)},
        {"one artifact glob", "POST", tasksPath, named, "artifactGlobs", storedPathByteLimit, oneItem,
         listBounds("artifactGlobs", storedPathByteLimit)},
        {"all artifact globs", "POST", tasksPath, named, "artifactGlobs", definitionListByteLimit,
         items(piece), listBounds("artifactGlobs", storedPathByteLimit)},
        {"a changed definition's arguments", "PUT", taskPath, {}, "args", definitionListByteLimit,
         items(piece), listBounds("args", definitionItemByteLimit)},
        {"a changed definition's name", "PUT", taskPath, {}, "name", storedNameByteLimit, textValue, {}},
        {"session message", "POST", messagesPath, {}, "content", storedMessageByteLimit, textValue, {}},
    };
    qsizetype created = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject over = c.body;
        over.insert(QLatin1String(c.field), c.value(c.bound + 1));
        const LoopbackReply refused = send(QLatin1String(c.method), c.path, over);
        EXPECT_EQ(refused.status, 413) << refused.body.left(300).toStdString();
        EXPECT_EQ(refused.errorMessage(),
                  c.refusal.isEmpty() ? textMessage.arg(QLatin1String(c.field)).arg(c.bound) : c.refusal);

        QJsonObject at = c.body;
        at.insert(QLatin1String(c.field), c.value(c.bound));
        const LoopbackReply kept = send(QLatin1String(c.method), c.path, at);
        EXPECT_EQ(kept.status, 200) << kept.body.left(300).toStdString();
        if (c.path == messagesPath) {
            const QList<AgentSessionMessage> messages = agent.services.workspaceService->sessionStore().messages(
                AgentWorkspaceService::sessionKey(session.id));
            ASSERT_FALSE(messages.isEmpty());
            EXPECT_EQ(messages.first().content, at.value(QLatin1String(c.field)).toString());
            // The message refused was not kept: the one kept and the reply to it.
            EXPECT_EQ(messages.size(), 2);
        } else {
            EXPECT_EQ(kept.data()[QLatin1String(c.field)], at.value(QLatin1String(c.field)));
            created += c.path == tasksPath ? 1 : 0;
        }
    }
    // Only the definitions at their bounds were kept.
    EXPECT_EQ(agent.services.taskService->storedTasks(project).size(), created);
}

// A project holds a bounded number of task definitions: the last one that fits is taken and the
// next refused.
TEST_F(StoredTextBounds, AProjectHoldsABoundedNumberOfTaskDefinitions)
{
    const auto [project, session] = agent.seedProjectWithSession(agent.folder.path(), QStringLiteral("thread-1"));
    AgentTaskService& tasks = *agent.services.taskService;
    for (qsizetype index = 1; index < AgentTaskRoutes::maxDefinitionsPerProject; ++index) {
        AgentTaskDefinition definition;
        definition.taskId = QStringLiteral("task_%1").arg(index);
        definition.projectId = project.id.toString(QUuid::WithoutBraces);
        definition.name = QStringLiteral("Task %1").arg(index);
        definition.command = QStringLiteral("true");
        tasks.upsertTask(definition);
    }
    const QString tasksPath = QStringLiteral("/api/v2/projects/") + project.id.toString(QUuid::WithoutBraces) + "/tasks";
    EXPECT_EQ(send(QStringLiteral("POST"), tasksPath, {{"name", "last"}, {"command", "c"}}).status, 200);
    const LoopbackReply refused = send(QStringLiteral("POST"), tasksPath, {{"name", "one more"}, {"command", "c"}});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Too many task definitions (at most 128 for one project)."));
    EXPECT_EQ(tasks.storedTasks(project).size(), AgentTaskRoutes::maxDefinitionsPerProject);
}

// The definitions of all projects are bounded in number and in bytes (413 naming the bound), and
// with thousands stored across projects one created, edited or deleted writes its own record
// and looks at no other.
TEST_F(StoredTextBounds, TheDefinitionsOfAllProjectsAreBoundedAndOneIsSavedAlone)
{
    const auto [project, session] = agent.seedProjectWithSession(agent.folder.path(), QStringLiteral("thread-1"));
    AgentTaskService& tasks = *agent.services.taskService;
    // Ordinary definitions of 200 other projects, all but two of the bound.
    for (qsizetype index = 0; index < AgentTaskService::maxDefinitions - 2; ++index) {
        const QString projectID = QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(index % 200, 12, 10, QLatin1Char('0')))
                                      .toString(QUuid::WithoutBraces);
        tasks.state().tasks.append(AgentTaskDefinition{QStringLiteral("task_%1").arg(index), projectID,
                                                       QStringLiteral("Build %1").arg(index), QStringLiteral("custom"),
                                                       QStringLiteral("make"), {QStringLiteral("all")}, QStringLiteral("."),
                                                       {}, {QStringLiteral("**/*.apk")}, 600, true, false,
                                                       QStringLiteral("low"), true});
    }
    tasks.save();

    QMap<QString, int> writes;
    agent.container->setWriteFaultForTesting([&writes](const QString& type) { ++writes[type]; });
    const QString tasksPath = QStringLiteral("/api/v2/projects/") + project.id.toString(QUuid::WithoutBraces) + "/tasks";
    QString taskPath;
    struct Step {
        const char* name;
        const char* method;
        std::function<QString()> path;
        QJsonObject body;
    };
    const Step steps[] = {
        {"create", "POST", [&] { return tasksPath; }, {{"name", "n"}, {"command", "c"}}},
        {"edit", "PUT", [&] { return taskPath; }, {{"name", "n2"}, {"args", QJsonArray{"a"}}}},
        {"delete", "DELETE", [&] { return taskPath; }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        writes.clear();
        const qint64 examined = tasks.definitionsExamined();
        const LoopbackReply reply = send(QLatin1String(step.method), step.path(), step.body);
        ASSERT_EQ(reply.status, 200) << reply.body.left(300).toStdString();
        if (taskPath.isEmpty())
            taskPath = tasksPath + "/" + reply.data()[QStringLiteral("taskId")].toString();
        EXPECT_EQ(writes.value(QStringLiteral("AgentTaskDefinitionRecord")), 1);
        EXPECT_EQ(tasks.definitionsExamined() - examined, 1);
    }
    agent.container->setWriteFaultForTesting(nullptr);

    // Two more fit; the next is refused.
    const LoopbackReply kept = send(QStringLiteral("POST"), tasksPath, {{"name", "n"}, {"command", "c"}});
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(send(QStringLiteral("POST"), tasksPath, {{"name", "n"}, {"command", "c"}}).status, 200);
    const LoopbackReply tooMany = send(QStringLiteral("POST"), tasksPath, {{"name", "n"}, {"command", "c"}});
    EXPECT_EQ(tooMany.status, 413);
    EXPECT_EQ(tooMany.errorMessage(), QStringLiteral("Too many task definitions (at most 4096 for all projects)."));
    EXPECT_EQ(std::as_const(tasks).state().tasks.size(), AgentTaskService::maxDefinitions);

    // Bytes, under a bound that leaves 50 of them, less than a new definition holds; a change
    // that does not grow still fits.
    const QString keptPath = tasksPath + "/" + kept.data()[QStringLiteral("taskId")].toString();
    ASSERT_EQ(send(QStringLiteral("DELETE"), keptPath, {}).status, 200);
    qint64 held = 0;
    for (const AgentTaskDefinition& definition : std::as_const(tasks).state().tasks)
        held += AgentTaskService::definitionBytes(definition);
    tasks.setDefinitionLimits(AgentTaskService::maxDefinitions, held + 50);
    const QString bytesMessage =
        QStringLiteral("The task definition does not fit (the definitions of all projects hold at most %1 bytes).")
            .arg(held + 50);
    const LoopbackReply tooLarge = send(QStringLiteral("POST"), tasksPath, {{"name", "n"}, {"command", "c"}});
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.errorMessage(), bytesMessage);
    const QString otherPath = tasksPath + "/" + tasks.storedTasks(project).constLast().taskId;
    const LoopbackReply grown = send(QStringLiteral("PUT"), otherPath, {{"args", QJsonArray{QString(60, QLatin1Char('a'))}}});
    EXPECT_EQ(grown.status, 413);
    EXPECT_EQ(grown.errorMessage(), bytesMessage);
    EXPECT_EQ(send(QStringLiteral("PUT"), otherPath, {{"name", "m"}}).status, 200);

    // What was written is what a restart reads.
    EXPECT_EQ(AgentTaskService(agent.container).state().tasks, std::as_const(tasks).state().tasks);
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

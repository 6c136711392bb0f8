// A phone's save of a file (a create, a rename, a new content under its hash) is decoded,
// measured, checked, written, read back and hashed on a pool thread in that phone's own queue,
// and answers when that work ends. Over a real socket, with the test phone client: while one
// phone's save of a large file is held there, the file is untouched and another phone's reads,
// saves and health are answered; every answer of a save is the one it always was, plain and
// sealed; two phones saving one file at once end with one winner and one conflict; a phone's
// saves past its queue's bound are refused at once with 503, and one whose client left is never
// started.

#include "api/front/AgentPoolWorkQueue.h"
#include "core/json/JSONWriter.h"
#include "core/text/Hashing.h"

#include "projectops/ProjectFilesFixture.h"
#include "support/APITestAgent.h"
#include "support/LoopbackAPIServer.h"
#include "support/LoopbackCurl.h"
#include "support/PhoneClient.h"
#include "support/HeldDeviceWork.h"
#include "support/RawHTTPClient.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace file_saves_over_socket_test {

using testsupport::waitUntil;

const QString internalError = QStringLiteral("Agent could not complete the request.");

// A reply as the test phone client gives it: its status and its JSON, opened when it was sealed.
struct Answer {
    int status = 0;
    bool sealed = false;
    QJsonObject json;

    QJsonValue data() const { return json.value(QStringLiteral("data")); }
};

struct FileSavesOverSocket : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device first = agent.seedDevice(QStringLiteral("dev_first"));
    APITestAgent::Device second = agent.seedDevice(QStringLiteral("dev_second"));
    ProjectFilesFixture files;
    QString projectID = files.project.id.toString(QUuid::WithoutBraces);
    std::unique_ptr<LoopbackAPIServer> server;
    std::map<QString, qint64> sequences;
    int threads = QThreadPool::globalInstance()->maxThreadCount();

    void SetUp() override
    {
        // Room on the pool for two phones' held work and a third's beside it.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(threads, 4));
        agent.workspaceRepository->saveProject(files.project);
        server = std::make_unique<LoopbackAPIServer>(agent.application);
    }
    void TearDown() override
    {
        server.reset();
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }

    // Starts the phone's request through the test phone client, sealed or plain; `rest` follows
    // the project id. The request id names the phone and its request's number.
    std::unique_ptr<QProcess> start(const APITestAgent::Device& phone, bool sealed, const QString& method,
                                    const QString& rest, const QByteArray& body = {}, const QJsonObject& query = {})
    {
        const qint64 sequence = ++sequences[phone.id];
        const QString path = QStringLiteral("/api/v2/projects/") + projectID + rest;
        const QJsonObject request =
            phoneRequest(server->port(), phone, method, path, sequence, requestID(phone, sequence), body, query, !sealed);
        return startPhoneClient(QStringLiteral("request"), QJsonDocument(request).toJson(QJsonDocument::Compact));
    }
    static QString requestID(const APITestAgent::Device& phone, qint64 sequence)
    {
        return phone.id + QStringLiteral("-%1").arg(sequence);
    }
    QString lastRequestID(const APITestAgent::Device& phone) { return requestID(phone, sequences[phone.id]); }

    static Answer finish(QProcess& client)
    {
        const QJsonObject reply = parseJSON(finishPhoneClient(client, QStringLiteral("request"))).toObject();
        return {reply["status"].toInt(), reply["sealed"].toBool(),
                parseJSON(reply["body"].toString().toUtf8()).toObject()};
    }
    Answer exchange(const APITestAgent::Device& phone, bool sealed, const QString& method, const QString& rest,
                    const QByteArray& body = {}, const QJsonObject& query = {})
    {
        const std::unique_ptr<QProcess> client = start(phone, sealed, method, rest, body, query);
        return finish(*client);
    }

    // The project folder holding only notes.txt.
    void resetProject()
    {
        ASSERT_TRUE(QDir(files.project.canonicalPath).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(files.project.canonicalPath));
        files.write(files.inProject(QStringLiteral("notes.txt")), "hello\n");
    }
};

QByteArray createBody(const QString& path, const QByteArray& content)
{
    return writeJSON(QJsonObject{{"path", path}, {"type", "file"}, {"content", QString::fromUtf8(content)}});
}

QByteArray updateBody(const QString& path, const QByteArray& content, const QString& baseHash)
{
    return writeJSON(QJsonObject{{"path", path}, {"content", QString::fromUtf8(content)}, {"baseHash", baseHash}});
}

// The content view a save answers for a file now holding `content` whole in its first window.
QJsonObject wholeWindow(const QString& path, const QByteArray& content)
{
    return QJsonObject{{"baseHash", sha256Hex(content)}, {"content", QString::fromUtf8(content)},
                       {"encoding", "utf-8"},        {"limit", content.size()},
                       {"offset", 0},                {"path", path},
                       {"readOnly", false},          {"size", content.size()},
                       {"truncated", false}};
}

// While one phone's save of an 8 MiB file waits where its work starts on the pool, the file is
// untouched and the phone has no answer, and another phone's read, its own save and health are
// answered; let go, the save answers the new file's first window and hash. A create and an
// update, each plain and sealed. The body's own reading (or the envelope's opening) is its
// first piece of work, the save its second.
TEST_F(FileSavesOverSocket, AnotherPhoneIsAnsweredWhileOnePhonesLargeSaveIsHeldOnThePool)
{
    const QByteArray content = testsupport::linesOfText(8 * 1024 * 1024, 'A');
    const QByteArray before = testsupport::linesOfText(1000, 'B');
    for (const bool sealed : {false, true}) {
        for (const bool creating : {true, false}) {
            SCOPED_TRACE(std::string(sealed ? "sealed " : "plain ") + (creating ? "create" : "update"));
            resetProject();
            const QString path = QStringLiteral("big.txt");
            const QString file = files.inProject(path);
            if (!creating)
                files.write(file, before);

            HeldDeviceWork work(agent.application->poolWork(), {first.id}, true);
            const std::unique_ptr<QProcess> saving =
                creating ? start(first, sealed, "POST", "/files", createBody(path, content))
                         : start(first, sealed, "PUT", "/files/content", updateBody(path, content, sha256Hex(before)));
            ASSERT_TRUE(work.reached(first.id, 1)) << "the body is read in the phone's queue";
            work.letGo(first.id);
            ASSERT_TRUE(work.reached(first.id, 2)) << "the save is its own piece of the phone's work";

            // Held: nothing of the save has been done, and the other phone goes on.
            EXPECT_EQ(ProjectFilesFixture::exists(file), !creating);
            EXPECT_EQ(ProjectFilesFixture::read(file), creating ? QByteArray() : before);
            const Answer read = exchange(second, sealed, "GET", "/files/content", {}, {{"path", "notes.txt"}});
            EXPECT_EQ(read.status, 200) << QJsonDocument(read.json).toJson().toStdString();
            EXPECT_EQ(read.data()["content"].toString(), "hello\n");
            const Answer small = exchange(second, !sealed, "POST", "/files", createBody("small.txt", "small\n"));
            EXPECT_EQ(small.status, 200) << QJsonDocument(small.json).toJson().toStdString();
            EXPECT_EQ(ProjectFilesFixture::read(files.inProject("small.txt")), "small\n");
            EXPECT_EQ(curlExchange(server->port(), "GET", "/api/v2/agent/health").status, 200);
            EXPECT_EQ(saving->state(), QProcess::Running) << "the first phone's answer waits for its work";
            EXPECT_EQ(work.started(first.id), 2);

            work.letGo(first.id);
            const Answer saved = finish(*saving);
            ASSERT_EQ(saved.status, 200) << QJsonDocument(saved.json).toJson().toStdString();
            EXPECT_EQ(saved.sealed, sealed);
            EXPECT_EQ(saved.data()["baseHash"].toString(), sha256Hex(content));
            EXPECT_EQ(saved.data()["size"].toInteger(), content.size());
            EXPECT_EQ(saved.data()["limit"].toInteger(), 65536);
            EXPECT_TRUE(saved.data()["truncated"].toBool());
            EXPECT_TRUE(ProjectFilesFixture::read(file) == content);
            EXPECT_EQ(work.started(first.id), 2);
        }
    }
}

// Every answer of a save, as a phone reads it whole (status, data, error and request id), plain
// and sealed, and what it leaves on disk; each row's save is one piece of work in the phone's
// queue, after the piece that reads its body when that is long.
TEST_F(FileSavesOverSocket, EverySaveAnswersAsItAlwaysDidPlainAndSealed)
{
    const QByteArray hello = "hello\n";
    const QString helloHash = sha256Hex(hello);
    const QByteArray pastTheLimit = testsupport::linesOfText(8 * 1024 * 1024 + 1, 'L');
    // Within the limit in characters, past it in UTF-8 bytes.
    const QByteArray twoByteCharacters = QString(4 * 1024 * 1024 + 1, QChar(0xE9)).toUtf8();
    struct Case {
        const char* name;
        const char* method;
        const char* rest;
        QByteArray body;
        int status;
        // The error's code and message; the data for a success.
        const char* code;
        QString message;
        QJsonObject data;
        // The files afterwards, project-relative: each one's content, or absent when none is
        // given; a path ending in "/" names a folder that is there.
        std::map<QString, std::optional<QByteArray>> after;
    };
    const auto refusal = [](const char* name, const char* method, const char* rest, QByteArray body, int status,
                            const char* code, QString message,
                            std::map<QString, std::optional<QByteArray>> after) {
        return Case{name, method, rest, std::move(body), status, code, std::move(message), {}, std::move(after)};
    };
    const QString conflict = QStringLiteral("File changed or already exists.");
    const QString outside = QStringLiteral("Path must stay inside the project.");
    const QString tooLarge = QStringLiteral("File is too large.");
    const std::vector<Case> cases = {
        {"created", "POST", "/files", createBody("made.txt", "made\n"), 200, nullptr, {},
         wholeWindow("made.txt", "made\n"), {{"made.txt", "made\n"}}},
        {"created empty", "POST", "/files", R"({"path":"empty.txt","type":"file"})", 200, nullptr, {},
         wholeWindow("empty.txt", ""), {{"empty.txt", ""}}},
        {"created a folder", "POST", "/files", R"({"path":"/docs/","type":"directory","content":"ignored"})", 200,
         nullptr, {}, QJsonObject{{"path", "/docs/"}, {"type", "directory"}}, {{"docs/", std::nullopt}}},
        {"updated", "PUT", "/files/content", updateBody("notes.txt", "two\n", helloHash), 200, nullptr, {},
         wholeWindow("notes.txt", "two\n"), {{"notes.txt", "two\n"}}},
        {"updated with the same text", "PUT", "/files/content", updateBody("notes.txt", hello, helloHash), 200,
         nullptr, {}, wholeWindow("notes.txt", hello), {{"notes.txt", hello}}},
        refusal("conflict on a stale baseHash", "PUT", "/files/content",
                updateBody("notes.txt", "two\n", sha256Hex("older\n")), 409, "FILE_CONFLICT", conflict,
                {{"notes.txt", hello}}),
        refusal("conflict on an upper-case baseHash", "PUT", "/files/content",
                updateBody("notes.txt", "two\n", helloHash.toUpper()), 409, "FILE_CONFLICT", conflict,
                {{"notes.txt", hello}}),
        refusal("exists", "POST", "/files", createBody("notes.txt", "other\n"), 409, "FILE_CONFLICT", conflict,
                {{"notes.txt", hello}}),
        refusal("rename onto a name that exists", "POST", "/files/rename",
                R"({"path":"notes.txt","newName":"notes.txt"})", 409, "FILE_CONFLICT", conflict,
                {{"notes.txt", hello}}),
        refusal("create outside the workspace", "POST", "/files", createBody("../outside/x.txt", "x\n"), 403,
                "FORBIDDEN", outside, {{"../outside/x.txt", std::nullopt}}),
        refusal("update outside the workspace", "PUT", "/files/content",
                updateBody("../outside/x.txt", "x\n", helloHash), 403, "FORBIDDEN", outside,
                {{"../outside/x.txt", std::nullopt}}),
        refusal("rename outside the workspace", "POST", "/files/rename",
                R"({"path":"../outside/o.txt","newName":"p.txt"})", 403, "FORBIDDEN", outside, {}),
        refusal("update of a missing file", "PUT", "/files/content", updateBody("gone.txt", "x\n", helloHash), 404,
                "NOT_FOUND", "File path not found.", {{"gone.txt", std::nullopt}}),
        refusal("create too large", "POST", "/files", createBody("large.txt", pastTheLimit), 400, "UNSUPPORTED_FILE",
                tooLarge, {{"large.txt", std::nullopt}}),
        refusal("update too large in bytes, not in characters", "PUT", "/files/content",
                updateBody("notes.txt", twoByteCharacters, helloHash), 400, "UNSUPPORTED_FILE", tooLarge,
                {{"notes.txt", hello}}),
        refusal("create of another type", "POST", "/files", R"({"path":"x","type":"File"})", 400, "BAD_REQUEST",
                "File type must be file or directory.", {{"x", std::nullopt}}),
        refusal("rename to an invalid name", "POST", "/files/rename", R"({"path":"notes.txt","newName":"a/b"})", 400,
                "BAD_REQUEST", "File name is invalid.", {{"notes.txt", hello}}),
        refusal("create with a body that is no JSON", "POST", "/files", "not json", 500, "INTERNAL_ERROR",
                internalError, {}),
        refusal("create without a type", "POST", "/files", R"({"path":"x"})", 500, "INTERNAL_ERROR", internalError,
                {{"x", std::nullopt}}),
        refusal("update without a baseHash", "PUT", "/files/content", R"({"path":"notes.txt","content":"x"})", 500,
                "INTERNAL_ERROR", internalError, {{"notes.txt", hello}}),
        refusal("rename without a body", "POST", "/files/rename", {}, 500, "INTERNAL_ERROR", internalError,
                {{"notes.txt", hello}}),
    };
    for (const bool sealed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sealed ? "sealed: " : "plain: ") + c.name);
            resetProject();
            HeldDeviceWork work(agent.application->poolWork(), {first.id}, false);
            const Answer answer = exchange(first, sealed, c.method, c.rest, c.body);
            EXPECT_EQ(answer.sealed, sealed);
            EXPECT_EQ(answer.status, c.status) << QJsonDocument(answer.json).toJson().toStdString();
            QJsonObject expected{{"ok", c.status == 200}, {"requestId", lastRequestID(first)}};
            if (c.status == 200) {
                expected.insert("data", c.data);
                expected.insert("error", QJsonValue::Null);
            } else {
                expected.insert("data", QJsonValue::Null);
                expected.insert("error", QJsonObject{{"code", c.code}, {"message", c.message}});
            }
            EXPECT_EQ(answer.json, expected) << QJsonDocument(answer.json).toJson().toStdString();
            for (const auto& [path, content] : c.after) {
                const QString absolute = files.inProject(path);
                if (!content) {
                    EXPECT_EQ(ProjectFilesFixture::exists(absolute), path.endsWith('/')) << path.toStdString();
                } else {
                    EXPECT_TRUE(ProjectFilesFixture::read(absolute) == *content) << path.toStdString();
                }
            }
            const bool longBody = c.body.size() > 8 * 1024;
            EXPECT_EQ(work.started(first.id), longBody ? 2 : 1) << "the save runs in the phone's queue";
        }
    }

    // A rename answers its entry under the new name, its time as the file system gives it.
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed rename" : "plain rename");
        resetProject();
        const Answer renamed = exchange(first, sealed, "POST", "/files/rename", R"({"path":"notes.txt","newName":"kept.txt"})");
        ASSERT_EQ(renamed.status, 200) << QJsonDocument(renamed.json).toJson().toStdString();
        QJsonObject entry = renamed.data().toObject();
        EXPECT_FALSE(entry.take("modifiedAt").toString().isEmpty());
        EXPECT_EQ(entry, (QJsonObject{{"name", "kept.txt"}, {"path", "kept.txt"}, {"size", hello.size()}, {"type", "file"}}));
        EXPECT_EQ(ProjectFilesFixture::read(files.inProject("kept.txt")), hello);
        EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject("notes.txt")));
    }
}

// Two phones save one file at the same moment: both saves are held on the pool until both have
// started, then let go together. Of two updates under the same hash one writes and the other is
// refused as a conflict; of two creates of one new file one makes it and the other is refused;
// the file holds the winner's text whole, and the winner's answer its hash.
TEST_F(FileSavesOverSocket, TwoPhonesSavingOneFileAtOnceEndWithOneWinnerAndOneConflict)
{
    const QByteArray before = testsupport::linesOfText(4 * 1024 * 1024, 'O');
    const QByteArray firstText = testsupport::linesOfText(8 * 1024 * 1024, 'F');
    const QByteArray secondText = testsupport::linesOfText(8 * 1024 * 1024 - 100, 'S');
    for (const bool creating : {false, true}) {
        SCOPED_TRACE(creating ? "two creates" : "two updates");
        resetProject();
        const QString path = QStringLiteral("shared.txt");
        const QString file = files.inProject(path);
        if (!creating)
            files.write(file, before);
        const auto body = [&](const QByteArray& content) {
            return creating ? createBody(path, content) : updateBody(path, content, sha256Hex(before));
        };

        HeldDeviceWork work(agent.application->poolWork(), {first.id, second.id}, true);
        const char* method = creating ? "POST" : "PUT";
        const char* rest = creating ? "/files" : "/files/content";
        const std::unique_ptr<QProcess> fromFirst = start(first, true, method, rest, body(firstText));
        const std::unique_ptr<QProcess> fromSecond = start(second, false, method, rest, body(secondText));
        for (const APITestAgent::Device* phone : {&first, &second}) {
            ASSERT_TRUE(work.reached(phone->id, 1));
            work.letGo(phone->id);
            ASSERT_TRUE(work.reached(phone->id, 2));
        }
        EXPECT_EQ(ProjectFilesFixture::read(file), creating ? QByteArray() : before);
        work.letGo(first.id);
        work.letGo(second.id);

        const Answer answers[] = {finish(*fromFirst), finish(*fromSecond)};
        const QByteArray texts[] = {firstText, secondText};
        std::vector<int> statuses{answers[0].status, answers[1].status};
        std::sort(statuses.begin(), statuses.end());
        ASSERT_EQ(statuses, (std::vector<int>{200, 409}));
        const int winner = answers[0].status == 200 ? 0 : 1;
        const Answer& lost = answers[1 - winner];
        EXPECT_EQ(lost.json["error"].toObject(),
                  (QJsonObject{{"code", "FILE_CONFLICT"}, {"message", "File changed or already exists."}}));
        EXPECT_TRUE(ProjectFilesFixture::read(file) == texts[winner]) << "the file holds the winner's text whole";
        EXPECT_EQ(answers[winner].data()["baseHash"].toString(), sha256Hex(texts[winner]));
        EXPECT_EQ(answers[winner].data()["size"].toInteger(), texts[winner].size());
    }
}

// One phone's saves wait in its own queue behind its first, which is held where it starts: the
// one past the queue's bound is refused at once with 503 and "Retry-After", one whose client
// reset its connection is never started and its file never made, and the others are answered
// and made once the work goes on.
TEST_F(FileSavesOverSocket, APhonesSavesPastItsBoundAreRefusedAndOneWhoseClientLeftIsNeverStarted)
{
    resetProject();
    const auto save = [&](int index) {
        const QByteArray body = createBody(QStringLiteral("q%1.txt").arg(index), "q\n");
        return "POST /api/v2/projects/" + projectID.toUtf8() + "/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            + "Authorization: Bearer " + first.accessToken.toUtf8() + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    AgentPoolWorkQueue& queue = agent.application->poolWork();
    HeldDeviceWork work(queue, {first.id}, true);
    const int bound = AgentPoolWorkQueue::kPendingPerRequester;
    std::vector<std::unique_ptr<RawHTTPClient>> clients;
    for (int index = 0; index < bound; ++index) {
        clients.push_back(std::make_unique<RawHTTPClient>(server->port()));
        ASSERT_TRUE(clients.back()->send(save(index)));
        if (index == 0) {
            ASSERT_TRUE(work.reached(first.id, 1));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == std::size_t(bound); })) << queue.pendingCount();

    RawHTTPClient past(server->port());
    ASSERT_TRUE(past.send(save(bound)));
    ASSERT_TRUE(waitUntil([&] { return past.readArrived(); }));
    const WireReply refused = WireReply::of(past.received());
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.headLines.contains("Retry-After: 1")) << refused.headLines.join('|').toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(refused.body)["error"]["code"].toString(), "SERVICE_UNAVAILABLE");

    // The second save's client leaves while its work waits; the server lets its connection go
    // once it has seen that, and the refused one's once it is answered.
    const int leaving = 1;
    clients[leaving]->reset();
    ASSERT_TRUE(waitUntil([&] { return server->http().activeConnectionCount() == std::size_t(bound - 1); }))
        << server->http().activeConnectionCount() << " connections held";
    work.letAllGo();
    for (int index = 0; index < bound; ++index) {
        if (index == leaving)
            continue;
        SCOPED_TRACE(index);
        ASSERT_TRUE(waitUntil([&] { return clients[std::size_t(index)]->readArrived(); }));
        EXPECT_EQ(WireReply::of(clients[std::size_t(index)]->received()).status, 200);
        EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("q%1.txt").arg(index))), "q\n");
    }
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }));
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("q%1.txt").arg(leaving))));
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("q%1.txt").arg(bound))));
    EXPECT_EQ(work.started(first.id), bound - 1);
}

} // namespace file_saves_over_socket_test

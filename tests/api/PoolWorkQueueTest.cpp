// The work routes hand to the shared pool is queued per device. Over a real socket: a phone that
// resets its requests while their work waits gets none of it done, its connections are let go
// at once, and another phone's request is answered without waiting for them; a phone with many
// requests under way delays another phone's by at most one piece of its own work; a phone's work
// past its bound is refused at once and holds no more connections; a phone's long bodies, sealed
// and plain, are opened and read in its own queue while another phone is answered. Errors thrown
// inside that work reach the route as themselves, and a trash move or restore refused there gets
// the refusal its checks give.

#include "support/HeldPool.h"
#include "api/front/AgentPoolWorkQueue.h"
#include "api/front/CanonicalPath.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONWriter.h"
#include "security/envelope/EnvelopeCipher.h"
#include "platform/files/FileSystemError.h"
#include "projectops/files/AgentFileService.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/LoopbackCurl.h"
#include "support/RunningServer.h"
#include "support/SealedRequests.h"
#include "support/TestRoutes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace pool_work_queue_test {

using testsupport::waitUntil;

// Its phones' requests go whole, and may then end their sending side or reset the connection.
using ResettingClient = RawHTTPClient;

struct PoolWorkQueueOverSocket : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device resetting = agent.seedDevice("dev_resetting");
    APITestAgent::Device listing = agent.seedDevice("dev_listing");
    QTemporaryDir folder;
    CodexProject project;
    QMutex startsMutex;
    QStringList starts;

    void SetUp() override
    {
        const QString path = QFileInfo(folder.path()).canonicalFilePath() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(path + "/src"));
        QFile notes(path + "/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray("The build passes; the next step waits for review.\n").repeated(2000));
        notes.close();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), path, "pool", true, now, now};
        agent.workspaceRepository->saveProject(project);
        agent.application->poolWork().setStartHook([this](const QString& key) {
            QMutexLocker lock(&startsMutex);
            starts.append(key);
        });
    }
    void TearDown() override { agent.application->poolWork().setStartHook(nullptr); }

    QString projectPath(const QString& rest) const
    {
        return "/api/v2/projects/" + project.id.toString(QUuid::WithoutBraces) + rest;
    }
    QByteArray windowRequest(const APITestAgent::Device& device) const
    {
        return "GET " + projectPath("/files/content?path=notes.txt&limit=100000").toUtf8()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + device.accessToken.toUtf8() + "\r\n\r\n";
    }
    std::unique_ptr<QProcess> startCurl(quint16 port, const APITestAgent::Device& device, const QString& target,
                                        const QString& method = "GET") const
    {
        auto curl = std::make_unique<QProcess>();
        curl->start("curl", {"-sS", "--max-time", "60", "-X", method, "-w", "\n%{http_code}", "-H",
                             "Authorization: Bearer " + device.accessToken,
                             QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)});
        EXPECT_TRUE(curl->waitForStarted(10000));
        return curl;
    }
    // The status a finished curl printed last, with the body before it.
    static std::pair<int, QJsonObject> finished(QProcess& curl)
    {
        if (!waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 60000))
            return {0, {}};
        const QByteArray output = curl.readAllStandardOutput();
        const qsizetype split = output.lastIndexOf('\n');
        return {output.mid(split + 1).toInt(), QJsonDocument::fromJson(output.left(split)).object()};
    }
    QStringList started()
    {
        QMutexLocker lock(&startsMutex);
        return starts;
    }

    // Holds the first phone's work where it starts, until letGo(): its queue waits behind it.
    // What it gives lets go and waits for the pool when it goes.
    QSemaphore released;
    std::atomic<bool> holding{false};
    [[nodiscard]] auto holdResettingPhonesWork()
    {
        holding = true;
        agent.application->poolWork().setStartHook([this](const QString& key) {
            {
                QMutexLocker lock(&startsMutex);
                starts.append(key);
            }
            if (key == QStringLiteral("device:dev_resetting") && holding.load())
                released.acquire();
        });
        return qScopeGuard([this] {
            letGo();
            QThreadPool::globalInstance()->waitForDone();
        });
    }
    void letGo()
    {
        holding = false;
        released.release(64);
    }
};

TEST_F(PoolWorkQueueOverSocket, WorkOfAClientThatResetIsNotDoneAndHoldsNoOneElse)
{
    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();
    AgentPoolWorkQueue& queue = agent.application->poolWork();

    HeldPool pool;
    ASSERT_TRUE(pool.holding());
    // One phone asks for the window again and again, each request's work waiting for the pool.
    const int windows = 8;
    std::vector<std::unique_ptr<ResettingClient>> clients;
    for (int index = 0; index < windows; ++index) {
        clients.push_back(std::make_unique<ResettingClient>(port));
        ASSERT_TRUE(clients.back()->send(windowRequest(resetting)));
    }
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == std::size_t(windows); }));
    ASSERT_EQ(server.activeConnectionCount(), std::size_t(windows));

    // It resets every one of them: the connections are let go as soon as that is seen, while
    // their work still waits.
    for (const auto& client : clients)
        client->reset();
    ASSERT_TRUE(waitUntil([&] { return server.activeConnectionCount() == 0; }))
        << server.activeConnectionCount() << " connections still held";
    EXPECT_EQ(queue.pendingCount(), std::size_t(windows));

    // Another phone's listing comes behind them.
    const std::unique_ptr<QProcess> tree = startCurl(port, listing, projectPath("/files/tree?path="));
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == std::size_t(windows + 1); }));
    pool.release();

    const auto [status, reply] = finished(*tree);
    ASSERT_EQ(status, 200) << QJsonDocument(reply).toJson().toStdString();
    QStringList names;
    for (const QJsonValue& entry : reply["data"]["files"].toArray())
        names.append(entry["name"].toString());
    EXPECT_EQ(names, QStringList({"src", "notes.txt"}));
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }));
    // Not one window was started for the phone that left; the listing was.
    EXPECT_EQ(started(), QStringList({"device:dev_listing"}));
}

TEST_F(PoolWorkQueueOverSocket, APhonesManyRequestsDelayAnotherPhonesByAtMostOnePieceOfWork)
{
    // One pool thread, so that the order in which work starts is the order it is served in.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const auto restore = qScopeGuard([threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();
    AgentPoolWorkQueue& queue = agent.application->poolWork();

    HeldPool pool;
    ASSERT_TRUE(pool.holding());
    const int windows = 6;
    std::vector<std::unique_ptr<QProcess>> many;
    for (int index = 0; index < windows; ++index) {
        many.push_back(startCurl(port, resetting, projectPath("/files/content?path=notes.txt")));
        const std::size_t expected = std::size_t(index + 1);
        ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == expected; }));
    }
    const std::unique_ptr<QProcess> tree = startCurl(port, listing, projectPath("/files/tree?path="));
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == std::size_t(windows + 1); }));
    pool.release();

    EXPECT_EQ(finished(*tree).first, 200);
    for (const auto& window : many)
        EXPECT_EQ(finished(*window).first, 200);
    const QStringList order = started();
    ASSERT_EQ(order.size(), windows + 1);
    EXPECT_LE(order.indexOf("device:dev_listing"), AgentPoolWorkQueue::kInFlight) << order.join(' ').toStdString();
}

// One phone asks for many more windows than its queue takes, ending its sending side after each
// request as a phone app that gave up does, while its work is held where it starts: those past
// the bound are refused at once with 503 and "Retry-After", the connections held for it stay
// within the bound, another phone on the same address and health are answered meanwhile, and
// each half-closed request that was taken gets its window once the work goes on.
TEST_F(PoolWorkQueueOverSocket, APhonesWorkPastItsBoundIsRefusedAtOnceAndHoldsNoOneElse)
{
    // A pool thread for the other phone beside the one held.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(threads, 2));
    const auto restoreThreads = qScopeGuard([threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();
    AgentPoolWorkQueue& queue = agent.application->poolWork();

    // The first phone's work is held as it starts; its queue waits behind it.
    const auto release = holdResettingPhonesWork();

    const int bound = AgentPoolWorkQueue::kPendingPerRequester;
    const int past = 8;
    std::vector<std::unique_ptr<ResettingClient>> clients;
    for (int index = 0; index < bound + past; ++index) {
        clients.push_back(std::make_unique<ResettingClient>(port));
        ASSERT_TRUE(clients.back()->send(windowRequest(resetting)));
        clients.back()->endSending();
    }
    // Those past the bound are answered while the work is held, and their connections end.
    std::vector<bool> ended(clients.size(), false);
    const auto endedCount = [&] {
        for (std::size_t index = 0; index < clients.size(); ++index)
            ended[index] = ended[index] || clients[index]->readArrived();
        return std::count(ended.begin(), ended.end(), true);
    };
    ASSERT_TRUE(waitUntil([&] { return endedCount() == past && queue.pendingCount() == std::size_t(bound); }))
        << endedCount() << " answered, " << queue.pendingCount() << " pieces pending";
    for (std::size_t index = 0; index < clients.size(); ++index) {
        if (!ended[index])
            continue;
        const WireReply reply = WireReply::of(clients[index]->received());
        EXPECT_EQ(reply.status, 503);
        EXPECT_TRUE(reply.headLines.contains("Retry-After: 1")) << reply.headLines.join('|').toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(reply.body)["error"]["code"].toString(), "SERVICE_UNAVAILABLE");
    }
    ASSERT_TRUE(waitUntil([&] { return server.activeConnectionCount() == std::size_t(bound); }))
        << server.activeConnectionCount() << " connections held";

    // Another phone on the same address, and health, are answered while that work is held.
    const std::unique_ptr<QProcess> tree = startCurl(port, listing, projectPath("/files/tree?path="));
    const auto [status, reply] = finished(*tree);
    EXPECT_EQ(status, 200) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply["data"]["files"].toArray().size(), 2);
    EXPECT_EQ(curlExchange(port, "GET", "/api/v2/agent/health").status, 200);
    EXPECT_EQ(queue.pendingCount(), std::size_t(bound));
    // The listing's and health's connections end once the server has seen their close.
    EXPECT_TRUE(waitUntil([&] { return server.activeConnectionCount() == std::size_t(bound); }))
        << server.activeConnectionCount() << " connections held";
    EXPECT_EQ(endedCount(), past);

    // Once the work goes on, every request that was taken gets its window, half-closed as it is.
    letGo();
    ASSERT_TRUE(waitUntil([&] { return endedCount() == bound + past; }));
    for (std::size_t index = 0; index < clients.size(); ++index) {
        const WireReply window = WireReply::of(clients[index]->received());
        if (window.status == 503)
            continue;
        EXPECT_EQ(window.status, 200);
        EXPECT_TRUE(QJsonDocument::fromJson(window.body)["data"]["content"].toString().startsWith("The build passes;"));
    }
    EXPECT_EQ(started().count("device:dev_resetting"), bound);
}

// A restore whose destination is taken, and a delete whose item goes, while their moves wait for
// the pool: the move fails there, and the phone gets the refusal the checks before it give.
TEST_F(PoolWorkQueueOverSocket, ATrashMoveRefusedOnThePoolGetsTheRefusalOfItsChecks)
{
    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();
    AgentFileService& files = *agent.services.fileService;
    const QString root = project.canonicalPath;

    struct Case {
        const char* name;
        int status;
        const char* code;
    };
    const Case cases[] = {{"restore onto a name taken meanwhile", 409, "FILE_CONFLICT"},
                          {"delete of an item gone meanwhile", 404, "NOT_FOUND"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool restoring = c.status == 409;
        QFile(root + "/draft.txt").remove();
        {
            QFile draft(root + "/draft.txt");
            ASSERT_TRUE(draft.open(QIODevice::WriteOnly));
            draft.write("draft\n");
        }
        std::optional<AgentTrashItem> trashed;
        if (restoring)
            trashed = files.moveToTrash(project, "draft.txt");

        std::unique_ptr<QProcess> curl;
        {
            HeldPool pool;
            ASSERT_TRUE(pool.holding());
            curl = restoring
                ? startCurl(port, listing, projectPath("/trash/" + trashed->trashId + "/restore"), "POST")
                : startCurl(port, listing, projectPath("/files?path=draft.txt"), "DELETE");
            ASSERT_TRUE(waitUntil([&] { return agent.application->poolWork().pendingCount() == 1; }));
            // Past the checks: now the place is taken, or the item gone.
            if (restoring) {
                QFile taken(root + "/draft.txt");
                ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
                taken.write("another\n");
            } else {
                ASSERT_TRUE(QFile::remove(root + "/draft.txt"));
            }
        }
        const auto [status, reply] = finished(*curl);
        EXPECT_EQ(status, c.status) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(reply["error"]["code"].toString(), c.code);
        if (restoring) {
            // The entry and its item stay in the trash, the other file where it is.
            ASSERT_EQ(files.trashItems(project.id).size(), 1);
            EXPECT_TRUE(QFileInfo::exists(trashed->trashPath));
            QFile kept(root + "/draft.txt");
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "another\n");
        } else {
            EXPECT_EQ(files.trashItems(project.id).size(), 1) << "no entry for the delete that found nothing";
        }
    }
}

// What work throws reaches the one who awaits it as its own type, whether or not the type can
// copy itself across threads; work whose client has left is never started.
TEST(PoolWorkQueue, ErrorsComeBackAsThemselvesAndWorkOfAClientThatLeftIsNotStarted)
{
    struct NotAnAgentError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    AgentPoolWorkQueue queue;
    int startedCount = 0;
    queue.setStartHook([&](const QString&) { ++startedCount; });
    const AgentPoolWorkQueue::Requester phone{QStringLiteral("device:phone"), nullptr};

    QFuture<int> failing = queue.run(phone, []() -> int { throw FileSystemError("move", "/tmp/x", EEXIST); });
    try {
        failing.result();
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EEXIST);
        EXPECT_EQ(error.path(), "/tmp/x");
    }
    QFuture<void> plain = queue.run(phone, [] { throw NotAnAgentError("plain"); });
    EXPECT_THROW(plain.waitForFinished(), NotAnAgentError);

    auto gone = std::make_shared<AgentHTTPClientPresence>();
    gone->connectionEnded(true);
    const int before = startedCount;
    QFuture<int> abandoned = queue.run({QStringLiteral("device:phone"), gone}, [] { return 1; });
    EXPECT_THROW(abandoned.result(), WorkAbandoned);
    EXPECT_EQ(startedCount, before);
    QThreadPool::globalInstance()->waitForDone();
}

// A requester's queue takes at most its bound: a piece past it fails at once with PoolWorkRefused
// and never starts, other requesters are not touched, and waiting pieces whose clients left make
// room again (they fail with WorkAbandoned, unstarted).
TEST(PoolWorkQueue, WorkPastARequestersBoundIsRefusedAndWorkWhoseClientLeftMakesRoom)
{
    AgentPoolWorkQueue queue;
    QSemaphore released;
    std::atomic<int> startedCount{0};
    queue.setStartHook([&](const QString&) {
        ++startedCount;
        released.acquire();
    });
    const auto letGo = qScopeGuard([&] {
        released.release(1000);
        QThreadPool::globalInstance()->waitForDone();
    });
    const QString phone = QStringLiteral("device:phone");
    const auto piece = [&queue, &phone](int value) {
        auto client = std::make_shared<AgentHTTPClientPresence>();
        return std::make_pair(client, queue.run({phone, client}, [value] { return value; }));
    };

    const int bound = AgentPoolWorkQueue::kPendingPerRequester;
    std::vector<std::pair<std::shared_ptr<AgentHTTPClientPresence>, QFuture<int>>> taken;
    for (int index = 0; index < bound; ++index)
        taken.push_back(piece(index));
    ASSERT_TRUE(waitUntil([&] { return startedCount.load() == 1; }));
    EXPECT_FALSE(queue.hasRoom({phone, nullptr}));
    EXPECT_TRUE(queue.hasRoom({QStringLiteral("device:other"), nullptr}));
    QFuture<int> refused = piece(-1).second;
    ASSERT_TRUE(refused.isFinished());
    EXPECT_THROW(refused.result(), PoolWorkRefused);

    // Three waiting clients leave: three more pieces are taken, the next is refused.
    const int leaving = 3;
    for (int index = 1; index <= leaving; ++index)
        taken[std::size_t(index)].first->connectionEnded(true);
    EXPECT_TRUE(queue.hasRoom({phone, nullptr}));
    for (int index = 0; index < leaving; ++index)
        taken.push_back(piece(bound + index));
    QFuture<int> refusedAgain = piece(-1).second;
    EXPECT_THROW(refusedAgain.result(), PoolWorkRefused);
    EXPECT_EQ(queue.pendingCount(), std::size_t(bound));

    released.release(1000);
    for (std::size_t index = 0; index < taken.size(); ++index) {
        if (index >= 1 && index <= std::size_t(leaving))
            EXPECT_THROW(taken[index].second.result(), WorkAbandoned);
        else
            EXPECT_EQ(taken[index].second.result(), int(index));
    }
    EXPECT_EQ(startedCount.load(), bound);
}

// One phone sends long bodies, sealed and plain, while what its queue starts is held: each is
// opened and read as JSON there, one piece of work after another, and those past its bound are
// refused at once with 503 and "Retry-After", never a reset. Meanwhile another phone's requests
// and health are answered, so none of that work waits on the main thread. Once the work goes on,
// each body reaches its handler on the main thread read already, and the sealed reply opens.
TEST_F(PoolWorkQueueOverSocket, APhonesLongBodiesAreOpenedAndReadInItsOwnQueueWhileAnotherPhoneIsAnswered)
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(threads, 2));
    const auto restoreThreads = qScopeGuard([threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });
    const QString echo = QStringLiteral("/api/v2/test/long-body");
    addTestRoute(agent.application->routes(), "POST", echo,
                 [](AgentHTTPRequest request, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                     const std::optional<QJsonObject> body = jsonObject(request);
                     co_return dataReply(QJsonObject{{"readAhead", bool(request.bodyObject)},
                                                     {"onMainThread", QThread::currentThread() == qApp->thread()},
                                                     {"textLength", body ? body->value("text").toString().size() : -1}},
                                         requestID);
                 });

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();
    AgentPoolWorkQueue& queue = agent.application->poolWork();
    const auto release = holdResettingPhonesWork();

    // A sealed body of 1 MiB, then plain ones, up to the phone's bound and two past it.
    const qsizetype bytes = 1024 * 1024;
    const int bound = AgentPoolWorkQueue::kPendingPerRequester;
    const int past = 2;
    std::vector<std::unique_ptr<ResettingClient>> clients;
    const auto send = [&](const QByteArray& request) {
        clients.push_back(std::make_unique<ResettingClient>(port));
        return clients.back()->send(request);
    };
    ASSERT_TRUE(send(bodyRequest(resetting, echo, bytes, 7)));
    ASSERT_TRUE(waitUntil([&] { return started() == QStringList{"device:dev_resetting"}; }));
    for (int index = 1; index < bound; ++index)
        ASSERT_TRUE(send(bodyRequest(resetting, echo, bytes)));
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == std::size_t(bound); })) << queue.pendingCount();
    for (int index = 0; index < past; ++index)
        ASSERT_TRUE(send(bodyRequest(resetting, echo, bytes)));

    std::vector<bool> ended(clients.size(), false);
    const auto endedCount = [&] {
        for (std::size_t index = 0; index < clients.size(); ++index)
            ended[index] = ended[index] || clients[index]->readArrived();
        return std::count(ended.begin(), ended.end(), true);
    };
    ASSERT_TRUE(waitUntil([&] { return endedCount() == past; })) << endedCount();
    for (std::size_t index = 0; index < clients.size(); ++index) {
        SCOPED_TRACE(index);
        const WireReply reply = WireReply::of(clients[index]->received());
        EXPECT_EQ(ended[index], index >= std::size_t(bound));
        if (!ended[index])
            continue;
        EXPECT_EQ(reply.status, 503);
        EXPECT_TRUE(reply.headLines.contains("Retry-After: 1")) << reply.headLines.join('|').toStdString();
    }

    // The other phone's list and health are answered while all of that waits.
    const std::unique_ptr<QProcess> replies = startCurl(port, listing, "/api/v2/quick-replies");
    const auto [status, listed] = finished(*replies);
    EXPECT_EQ(status, 200) << QJsonDocument(listed).toJson().toStdString();
    EXPECT_EQ(curlExchange(port, "GET", "/api/v2/agent/health").status, 200);
    EXPECT_EQ(endedCount(), past);
    EXPECT_EQ(queue.pendingCount(), std::size_t(bound));

    letGo();
    ASSERT_TRUE(waitUntil([&] { return endedCount() == bound + past; }));
    const QJsonObject expected{{"readAhead", true}, {"onMainThread", true}, {"textLength", bytes}};
    EXPECT_EQ(openedReply(WireReply::of(clients[0]->received()), resetting, echo, 7)["data"].toObject(), expected);
    for (int index = 1; index < bound; ++index) {
        SCOPED_TRACE(index);
        const WireReply reply = WireReply::of(clients[std::size_t(index)]->received());
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(reply.body)["data"].toObject(), expected);
    }
    // The envelope's opening with its body's reading, then each plain body's reading.
    EXPECT_EQ(started().count("device:dev_resetting"), bound);
}

} // namespace pool_work_queue_test

// The work routes hand to the shared pool is queued per device. Over a real socket: a phone that
// resets its requests while their work waits gets none of it done, its connections are let go
// at once, and another phone's request is answered without waiting for them; a phone with many
// requests under way delays another phone's by at most one piece of its own work. Errors thrown
// inside that work reach the route as themselves, and a trash move or restore refused there gets
// the refusal its checks give.

#include "support/HeldPool.h"
#include "api/front/AgentPoolWorkQueue.h"
#include "platform/files/FileSystemError.h"
#include "projectops/files/AgentFileService.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/LoopbackCurl.h"
#include "support/RunningServer.h"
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
#include <QThreadPool>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace pool_work_queue_test {

using testsupport::waitUntil;

// A client on a plain socket that sends its request whole and may then reset the connection.
class ResettingClient {
public:
    explicit ResettingClient(quint16 port)
    {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ResettingClient()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    ResettingClient(const ResettingClient&) = delete;
    ResettingClient& operator=(const ResettingClient&) = delete;

    bool send(const QByteArray& bytes) const
    {
        return m_connected && ::send(m_descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Closes with a reset (RST), as a phone's network stack does when its app gives up.
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_descriptor);
        m_descriptor = -1;
    }

private:
    int m_descriptor = -1;
    bool m_connected = false;
};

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

} // namespace pool_work_queue_test

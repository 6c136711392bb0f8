// A project's own files (its manifests and web-backend configuration) are the person's and may
// be anything: a named pipe nobody writes to, a sparse file of a gigabyte. Over a real socket the
// project list and the task list still answer, health is answered while they are read, each
// such file is skipped as a missing one would be, and the log says why once.

#include "support/HeldPool.h"
#include "platform/files/FileManager.h"
#include "platform/logging/AppLogger.h"
#include "projectops/files/AgentFileService.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"
#include "support/LoopbackCurl.h"
#include "support/OrdinaryFileRights.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace project_files_over_socket_test {

using testsupport::waitUntil;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void makePipe(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

// A file of a gigabyte that takes no room on disk.
void makeSparse(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(qint64(1) << 30));
}

std::optional<quint64> deviceOf(const QString& path)
{
    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(path);
    return status ? std::optional<quint64>(status->device) : std::nullopt;
}

struct ProjectFilesOverSocket : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice("dev_phone");
    QTemporaryDir folder;
    QMutex logMutex;
    QStringList skipped;

    void SetUp() override
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category != QLatin1String("ProjectFiles"))
                return;
            QMutexLocker lock(&logMutex);
            skipped.append(entry.message);
        });
    }
    void TearDown() override { AppLogger::setSink(nullptr); }

    CodexProject addProject(const QString& name)
    {
        const QString path = QFileInfo(folder.path()).canonicalFilePath() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), path, name, true, now, now};
        agent.workspaceRepository->saveProject(project);
        return project;
    }

    QStringList authorized() const { return {QStringLiteral("Authorization: Bearer ") + phone.accessToken}; }

    // A request of the phone's, as the server hands it to the application.
    AgentHTTPRequest phoneRequest(const QString& method, const QString& path, const QMap<QString, QString>& query = {}) const
    {
        AgentHTTPRequest request;
        request.method = method;
        request.path = path;
        request.query = query;
        request.remoteAddress = QStringLiteral("127.0.0.1:50000");
        request.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + phone.accessToken);
        return request;
    }
};

TEST_F(ProjectFilesOverSocket, PipesAndHugeFilesAreSkippedWhileHealthIsAnswered)
{
    // The first configuration name a pipe, the second one good.
    const CodexProject piped = addProject("piped");
    makePipe(piped.canonicalPath + "/.tallowby.json");
    writeFile(piped.canonicalPath + "/tallowby.json",
              R"({"webBackends": [{"name": "API", "url": "http://127.0.0.1:8787"}]})");
    makePipe(piped.canonicalPath + "/package.json");
    // A gigabyte configuration and a pipe for the root manifest: the front-end folder's serves.
    const CodexProject huge = addProject("huge");
    makeSparse(huge.canonicalPath + "/.tallowby.json");
    makeSparse(huge.canonicalPath + "/package.json");
    writeFile(huge.canonicalPath + "/web/package.json", R"({"name": "site", "scripts": {"dev": "vite"}})");
    // A folder in place of the manifest.
    const CodexProject folderManifest = addProject("folder");
    QDir().mkpath(folderManifest.canonicalPath + "/package.json");

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();

    // The listing starts; health is asked for while it is under way.
    QProcess listing;
    listing.start("curl", {"-sS", "--max-time", "20", "-H", authorized().first(),
                           QStringLiteral("http://127.0.0.1:%1/api/v2/projects").arg(port)});
    ASSERT_TRUE(listing.waitForStarted(10000));
    const LoopbackReply health = curlExchange(port, "GET", "/api/v2/agent/health");
    EXPECT_EQ(health.status, 200);
    ASSERT_TRUE(waitUntil([&] { return listing.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(listing.exitCode(), 0) << listing.readAllStandardError().toStdString();
    const QJsonArray projects =
        QJsonDocument::fromJson(listing.readAllStandardOutput()).object().value("data")["projects"].toArray();
    ASSERT_EQ(projects.size(), 3);
    QMap<QString, QJsonArray> backends;
    for (const QJsonValue& project : projects)
        backends.insert(project["name"].toString(), project["webBackends"].toArray());
    ASSERT_EQ(backends["piped"].size(), 1);
    EXPECT_EQ(backends.value("piped").at(0)["url"].toString(), "http://127.0.0.1:8787");
    ASSERT_EQ(backends["huge"].size(), 1);
    EXPECT_EQ(backends.value("huge").at(0)["name"].toString(), "site dev");
    EXPECT_EQ(backends.value("huge").at(0)["url"].toString(), "http://192.168.1.20:5173");
    EXPECT_TRUE(backends["folder"].isEmpty());

    // The task lists answer with no npm defaults from the files that cannot be taken.
    for (const CodexProject& project : {piped, huge, folderManifest}) {
        SCOPED_TRACE(project.name.toStdString());
        const LoopbackReply tasks = curlExchange(
            port, "GET", "/api/v2/projects/" + project.id.toString(QUuid::WithoutBraces) + "/tasks", authorized());
        EXPECT_EQ(tasks.status, 200) << tasks.body.toStdString();
        EXPECT_EQ(tasks.data()["tasks"].toArray(), QJsonArray());
    }
    EXPECT_EQ(curlExchange(port, "GET", "/api/v2/projects", authorized()).status, 200);

    // Each file that could not be taken is told once, with its path and why, however often
    // it is met.
    QMutexLocker lock(&logMutex);
    const auto linesAbout = [&](const QString& path) {
        return std::count_if(skipped.cbegin(), skipped.cend(),
                             [&](const QString& line) { return line.contains("path=" + path + " "); });
    };
    EXPECT_EQ(linesAbout(piped.canonicalPath + "/.tallowby.json"), 1) << skipped.join('\n').toStdString();
    EXPECT_EQ(linesAbout(piped.canonicalPath + "/package.json"), 1);
    EXPECT_EQ(linesAbout(huge.canonicalPath + "/.tallowby.json"), 1);
    EXPECT_EQ(linesAbout(huge.canonicalPath + "/package.json"), 1);
    EXPECT_EQ(linesAbout(folderManifest.canonicalPath + "/package.json"), 1);
    EXPECT_EQ(skipped.size(), 5) << skipped.join('\n').toStdString();
    for (const QString& line : std::as_const(skipped))
        EXPECT_TRUE(line.startsWith("project-file.skipped path=")) << line.toStdString();
}

// A link in the project folder is followed while it ends inside that folder, and refused (and
// logged) when it leads out of it; a link to nothing is no file at all.
TEST_F(ProjectFilesOverSocket, ManifestLinksAreFollowedOnlyInsideTheProject)
{
    const CodexProject linked = addProject("linked");
    writeFile(linked.canonicalPath + "/shared/package.json", R"({"scripts": {"dev": "next dev"}})");
    ASSERT_TRUE(QDir().mkpath(linked.canonicalPath + "/web"));
    ASSERT_TRUE(QFile::link(linked.canonicalPath + "/shared/package.json", linked.canonicalPath + "/web/package.json"));
    const CodexProject leaking = addProject("leaking");
    writeFile(folder.path() + "/outside/package.json", R"({"scripts": {"dev": "next dev", "build": "next build"}})");
    ASSERT_TRUE(QFile::link(folder.path() + "/outside/package.json", leaking.canonicalPath + "/package.json"));
    const CodexProject dangling = addProject("dangling");
    ASSERT_TRUE(QFile::link(dangling.canonicalPath + "/gone.json", dangling.canonicalPath + "/package.json"));

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const LoopbackReply listing = curlExchange(server.boundPort(), "GET", "/api/v2/projects", authorized());
    ASSERT_EQ(listing.status, 200);
    QMap<QString, QJsonArray> backends;
    for (const QJsonValue& project : listing.data()["projects"].toArray())
        backends.insert(project["name"].toString(), project["webBackends"].toArray());
    ASSERT_EQ(backends["linked"].size(), 1);
    EXPECT_EQ(backends.value("linked").at(0)["cwd"].toString(), "web");
    EXPECT_TRUE(backends["leaking"].isEmpty());
    EXPECT_TRUE(backends["dangling"].isEmpty());
    const LoopbackReply tasks = curlExchange(
        server.boundPort(), "GET", "/api/v2/projects/" + leaking.id.toString(QUuid::WithoutBraces) + "/tasks", authorized());
    EXPECT_EQ(tasks.data()["tasks"].toArray(), QJsonArray());

    QMutexLocker lock(&logMutex);
    ASSERT_EQ(skipped.size(), 1) << skipped.join('\n').toStdString();
    EXPECT_EQ(skipped[0], "project-file.skipped path=" + leaking.canonicalPath
                              + "/package.json error=The link leads outside the project folder.");
}

// Moving a folder into a trash on another file system copies it, at a cost that grows with it;
// health is answered while the copy is under way, and the delete answers once it is done.
TEST_F(ProjectFilesOverSocket, HealthIsAnsweredWhileAFolderIsCopiedIntoTheTrash)
{
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable() || deviceOf("/dev/shm") == deviceOf(agent.folder.path()))
        GTEST_SKIP() << "no writable /dev/shm on a file system other than the data folder's";
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ostrel-trash-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    const QString projectPath = QFileInfo(elsewhere.path()).canonicalFilePath();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), projectPath, "shm", true, now, now};
    agent.workspaceRepository->saveProject(project);
    // Enough small files that copying them takes far longer than one health request.
    const int folders = 200;
    const int filesPerFolder = 150;
    for (int f = 0; f < folders; ++f) {
        const QString sub = QStringLiteral("%1/big/d%2").arg(projectPath).arg(f);
        ASSERT_TRUE(QDir().mkpath(sub));
        for (int i = 0; i < filesPerFolder; ++i) {
            QFile file(QStringLiteral("%1/f%2").arg(sub).arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }
    const QString trashFolder = agent.folder.filePath("data/trash");

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();
    QProcess deleting;
    deleting.start("curl", {"-sS", "--max-time", "120", "-X", "DELETE", "-H", authorized().first(),
                            QStringLiteral("http://127.0.0.1:%1/api/v2/projects/%2/files?path=big")
                                .arg(port)
                                .arg(project.id.toString(QUuid::WithoutBraces))});
    ASSERT_TRUE(deleting.waitForStarted(10000));
    // The copy has begun once the entry's folder holds the item's folder.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList entries = QDir(trashFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !entries.isEmpty() && QFileInfo::exists(trashFolder + "/" + entries.first() + "/big");
    }, 30000));
    EXPECT_EQ(curlExchange(port, "GET", "/api/v2/agent/health").status, 200);
    // Still copying when health was answered: the original is removed only after the copy.
    EXPECT_TRUE(QFileInfo::exists(projectPath + "/big"));
    EXPECT_EQ(deleting.state(), QProcess::Running);

    ASSERT_TRUE(waitUntil([&] { return deleting.state() == QProcess::NotRunning; }, 120000));
    const QJsonObject reply = QJsonDocument::fromJson(deleting.readAllStandardOutput()).object();
    EXPECT_EQ(reply["data"]["deleted"], true) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_FALSE(QFileInfo::exists(projectPath + "/big"));
    const QString trashId = reply["data"]["trashId"].toString();
    EXPECT_EQ(QDir(trashFolder + "/" + trashId + "/big").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), folders);
    ASSERT_EQ(agent.services.fileService->trashItems(project.id).size(), 1);
    EXPECT_EQ(agent.services.fileService->trashItems(project.id).first().originalPath, "big");
}

// A window of a file of megabytes is read, decoded and written out on a pool thread: with every
// pool thread held, health is answered and the window waits; released, it arrives whole.
TEST_F(ProjectFilesOverSocket, AFileWindowIsReadOffTheMainThread)
{
    const CodexProject project = addProject("window");
    const QByteArray line = "The build passes; the next step waits for review.\n";
    const QByteArray text = line.repeated(32000); // 1.6 MB
    const qint64 window = 1500000;
    writeFile(project.canonicalPath + "/notes.txt", text);
    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));

    HeldPool pool;
    ASSERT_TRUE(pool.holding());
    const AgentHTTPRequest request =
        phoneRequest("GET", "/api/v2/projects/" + project.id.toString(QUuid::WithoutBraces) + "/files/content",
                     {{"path", "notes.txt"}, {"limit", QString::number(window)}});
    std::optional<AgentHTTPResponse> answered;
    // The closure outlives its coroutine, so what it captures stays valid while it waits.
    const auto reading = [&]() -> QCoro::Task<void> { answered = co_await agent.application->route(request); };
    auto pending = reading();

    EXPECT_EQ(curlExchange(server.boundPort(), "GET", "/api/v2/agent/health").status, 200);
    EXPECT_FALSE(answered) << "the window waits for a pool thread, not for the main thread";
    pool.release();
    ASSERT_TRUE(waitUntil([&] { return answered.has_value(); }));
    ASSERT_EQ(answered->statusCode, 200) << answered->body.left(300).toStdString();
    const QJsonObject data = QJsonDocument::fromJson(answered->body).object()["data"].toObject();
    EXPECT_EQ(data["size"].toInteger(), text.size());
    EXPECT_EQ(data["limit"].toInteger(), window);
    EXPECT_TRUE(data["truncated"].toBool());
    EXPECT_TRUE(data["content"].toString().toUtf8() == text.left(window));
}

// Restoring a trashed folder moves it back on a pool thread: with every pool thread held, health
// is answered, the item is still in the trash and a second restore of it is refused; released,
// the folder is back whole and the entry's emptied folder is gone. Across file systems the move
// is a copy (the project on /dev/shm, the trash on the data folder's disk), and on one it is a
// rename.
TEST_F(ProjectFilesOverSocket, ARestoreMovesTheItemBackOffTheMainThreadAndRemovesItsEntryFolder)
{
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ostrel-restore-XXXXXX"));
    const bool crossDevice = elsewhere.isValid() && deviceOf(elsewhere.path()) != deviceOf(agent.folder.path());
    struct Case {
        const char* name;
        QString folder; // where the project lies; empty: the case cannot run here
    };
    const Case cases[] = {
        {"another file system", crossDevice ? QFileInfo(elsewhere.path()).canonicalFilePath() : QString()},
        {"the trash's file system", QFileInfo(folder.path()).canonicalFilePath()},
    };
    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const QString trashFolder = agent.folder.filePath("data/trash");
    AgentFileService& files = *agent.services.fileService;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder.isEmpty())
            continue;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), c.folder + "/restored", "restored",
                                   true, now, now};
        agent.workspaceRepository->saveProject(project);
        ASSERT_TRUE(QDir().mkpath(project.canonicalPath));
        const int folders = 20;
        const int filesPerFolder = 10;
        for (int f = 0; f < folders; ++f) {
            for (int i = 0; i < filesPerFolder; ++i)
                writeFile(QStringLiteral("%1/big/d%2/f%3").arg(project.canonicalPath).arg(f).arg(i), "x");
        }
        const AgentTrashItem trashed = files.moveToTrash(project, "big");
        ASSERT_FALSE(QFileInfo::exists(project.canonicalPath + "/big"));
        if (QLatin1String(c.name) == QLatin1String("another file system"))
            ASSERT_NE(deviceOf(trashed.trashPath), deviceOf(project.canonicalPath));

        HeldPool pool;
        ASSERT_TRUE(pool.holding());
        const QString restorePath = "/api/v2/projects/" + project.id.toString(QUuid::WithoutBraces) + "/trash/"
            + trashed.trashId + "/restore";
        const AgentHTTPRequest request = phoneRequest("POST", restorePath);
        std::optional<AgentHTTPResponse> answered;
        const auto restoring = [&]() -> QCoro::Task<void> { answered = co_await agent.application->route(request); };
        auto pending = restoring();

        EXPECT_EQ(curlExchange(server.boundPort(), "GET", "/api/v2/agent/health").status, 200);
        EXPECT_FALSE(answered) << "the restore waits for a pool thread, not for the main thread";
        EXPECT_TRUE(QFileInfo::exists(trashed.trashPath));
        // The entry is on its way back: another restore of it is refused at once.
        const LoopbackReply again = curlExchange(server.boundPort(), "POST", restorePath, authorized());
        EXPECT_EQ(again.status, 409) << again.body.toStdString();
        pool.release();
        ASSERT_TRUE(waitUntil([&] { return answered.has_value(); }));
        ASSERT_EQ(answered->statusCode, 200) << answered->body.left(300).toStdString();
        const QJsonObject restored = QJsonDocument::fromJson(answered->body).object()["data"].toObject();
        EXPECT_EQ(restored["trashId"].toString(), trashed.trashId);

        EXPECT_EQ(QDir(project.canonicalPath + "/big").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), folders);
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral("%1/big/d%2/f%3")
                                          .arg(project.canonicalPath)
                                          .arg(folders - 1)
                                          .arg(filesPerFolder - 1)));
        EXPECT_FALSE(QFileInfo::exists(trashFolder + "/" + trashed.trashId)) << "the emptied entry folder is removed";
        EXPECT_TRUE(files.trashItems(project.id).isEmpty());
    }
    if (!crossDevice)
        GTEST_SKIP() << "no writable /dev/shm on a file system other than the data folder's: only the restore on "
                        "one file system ran";
}

// An item holding a read-only folder, in a trash on another file system than its project's,
// comes back over the route for an Agent without the rights that pass over modes: the trash's
// copy keeps the folder's mode, and the Agent makes its own folders writable to remove it. The
// restore answers the entry, and the entry and its copy are gone.
TEST_F(ProjectFilesOverSocket, AnItemHoldingAReadOnlyFolderIsRestoredAcrossFileSystems)
{
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable() || deviceOf("/dev/shm") == deviceOf(agent.folder.path()))
        GTEST_SKIP() << "no writable /dev/shm on a file system other than the data folder's";
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ostrel-read-only-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), QFileInfo(elsewhere.path()).canonicalFilePath(),
                               "shm", true, now, now};
    agent.workspaceRepository->saveProject(project);
    const QString readOnly = project.canonicalPath + "/tools/ro";
    writeFile(readOnly + "/kept.txt", "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    AgentFileService& files = *agent.services.fileService;
    const AgentTrashItem trashed = files.moveToTrash(project, "tools");
    ASSERT_NE(deviceOf(trashed.trashPath), deviceOf(project.canonicalPath));

    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    LoopbackReply reply;
    {
        const PoolWithOrdinaryFileRights pool;
        if (!pool.lowered())
            GTEST_SKIP() << "the pool's threads cannot drop the rights that pass over modes";
        reply = curlExchange(server.boundPort(), "POST",
                             "/api/v2/projects/" + project.id.toString(QUuid::WithoutBraces) + "/trash/" + trashed.trashId
                                 + "/restore",
                             authorized());
    }
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.data()["trashId"].toString(), trashed.trashId);
    QFile kept(readOnly + "/kept.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
    EXPECT_EQ(QFileInfo(readOnly).permissions() & QFileDevice::WriteOwner, 0);
    EXPECT_TRUE(files.trashItems(project.id).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FileManager::parentPath(trashed.trashPath)));
}

} // namespace project_files_over_socket_test

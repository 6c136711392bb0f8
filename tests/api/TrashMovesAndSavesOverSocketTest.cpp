// A move into the trash and a restore hold their places as a phone's save does, from their checks
// to their entry's change. Over a real socket with two phones, the first phone's work stopped
// inside its places while the second's waits for them, then let go: a save of a file against
// its delete, a create inside a folder against the folder's delete, and a restore against a
// create of the same path, each way round, with the project beside the Agent's data folder (a
// move is a rename) and on another file system (a move is a copy, then a removal). Each ends as
// the same two steps one after the other end: the answers, the project on disk, and what the
// trash lists and restores, byte for byte. A save elsewhere meanwhile never waits.

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/text/Hashing.h"
#include "platform/files/FileManager.h"
#include "projectops/files/AgentFileService.h"

#include "projectops/ProjectFilesFixture.h"
#include "support/APITestAgent.h"
#include "support/HeldEditPlaces.h"
#include "support/LoopbackAPIServer.h"
#include "support/OtherFileSystem.h"
#include "support/PhoneClient.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace trash_moves_and_saves_over_socket_test {

// A reply as the test phone client gives it: its status and its JSON, opened when it was sealed.
struct Answer {
    int status = 0;
    QJsonObject json;

    QJsonValue data() const { return json.value(QStringLiteral("data")); }
    QString errorCode() const { return json.value(QStringLiteral("error"))[QStringLiteral("code")].toString(); }
    std::string text() const { return QJsonDocument(json).toJson().toStdString(); }
};

// One phone's request: its method, what follows the project id, its body and its query.
struct Request {
    QString method;
    QString rest;
    QByteArray body;
    QJsonObject query;
};

Request deleting(const QString& path)
{
    return {QStringLiteral("DELETE"), QStringLiteral("/files"), {}, QJsonObject{{"path", path}}};
}

Request creating(const QString& path, const QByteArray& content)
{
    return {QStringLiteral("POST"), QStringLiteral("/files"),
            writeJSON(QJsonObject{{"path", path}, {"type", "file"}, {"content", QString::fromUtf8(content)}}),
            {}};
}

Request updating(const QString& path, const QByteArray& content, const QByteArray& base)
{
    return {QStringLiteral("PUT"), QStringLiteral("/files/content"),
            writeJSON(QJsonObject{{"path", path}, {"content", QString::fromUtf8(content)}, {"baseHash", sha256Hex(base)}}),
            {}};
}

Request restoring(const QString& trashID)
{
    return {QStringLiteral("POST"), QStringLiteral("/trash/") + trashID + QStringLiteral("/restore"), {}, {}};
}

// Text of exactly `bytes` bytes, in lines, told apart by its first character.
QByteArray text(qsizetype bytes, char tag)
{
    QByteArray line = "Saved from a phone; the build passes and the next step waits for review. ";
    line[0] = tag;
    QByteArray text = line.repeated(bytes / line.size() + 1);
    text.truncate(bytes);
    text[bytes - 1] = '\n';
    return text;
}

std::optional<quint64> deviceOf(const QString& path)
{
    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(path);
    return status ? std::optional<quint64>(status->device) : std::nullopt;
}

// Which phone's work goes first.
enum class Order { trashFirst, saveFirst };

const char* nameOf(Order order)
{
    return order == Order::trashFirst ? "the trash's move first" : "the save first";
}

struct TrashMovesAndSavesOverSocket : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device first = agent.seedDevice(QStringLiteral("dev_first"));
    APITestAgent::Device second = agent.seedDevice(QStringLiteral("dev_second"));
    // Beside the data folder: the temporary folder the agent's own folder lies in.
    QTemporaryDir beside;
    std::unique_ptr<QTemporaryDir> elsewhere;
    std::unique_ptr<LoopbackAPIServer> server;
    std::map<QString, qint64> sequences;
    int threads = QThreadPool::globalInstance()->maxThreadCount();
    CodexProject project;
    int projects = 0;

    void SetUp() override
    {
        // Room on the pool for one phone's held work, the other's waiting one and a third beside.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(threads, 4));
        ASSERT_TRUE(beside.isValid());
        const QString other = testsupport::otherFileSystemThan(agent.folder.path());
        if (!other.isEmpty()) {
            elsewhere = std::make_unique<QTemporaryDir>(other + QStringLiteral("/ostrel-trash-races-XXXXXX"));
            ASSERT_TRUE(elsewhere->isValid());
        }
        server = std::make_unique<LoopbackAPIServer>(agent.application);
    }
    void TearDown() override
    {
        server.reset();
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }

    // The folders a project lies in, each named: beside the data folder and, where the machine
    // has one, on another file system.
    std::vector<std::pair<const char*, QString>> placesToRun()
    {
        std::vector<std::pair<const char*, QString>> places;
        const QString here = QFileInfo(beside.path()).canonicalFilePath();
        EXPECT_EQ(deviceOf(here), deviceOf(agent.folder.path())) << "the temporary folder is one file system";
        places.emplace_back("one file system", here);
        if (elsewhere)
            places.emplace_back("across two file systems", QFileInfo(elsewhere->path()).canonicalFilePath());
        return places;
    }
    // Said last, once the cases that could run here have run.
    void skipAcrossFileSystemsWhereThereIsNone()
    {
        if (!elsewhere)
            GTEST_SKIP() << "no writable folder on another file system than the data folder's (/dev/shm and the "
                            "like): only the cases on one file system ran; see the README to run the others";
    }

    // A new, empty project in `folder`, the one the requests go to.
    void useNewProjectIn(const QString& folder)
    {
        const QString path = folder + QStringLiteral("/project%1").arg(++projects);
        ASSERT_TRUE(QDir().mkpath(path));
        project = ProjectFilesFixture::makeProject(path);
        agent.workspaceRepository->saveProject(project);
        ASSERT_TRUE(project.canonicalPath == QFileInfo(path).canonicalFilePath());
    }
    QString inProject(const QString& relative) const { return project.canonicalPath + QLatin1Char('/') + relative; }

    std::unique_ptr<QProcess> start(const APITestAgent::Device& phone, const Request& request)
    {
        const qint64 sequence = ++sequences[phone.id];
        const QString path = QStringLiteral("/api/v2/projects/") + project.id.toString(QUuid::WithoutBraces) + request.rest;
        // The first phone seals its requests, the second sends them plain.
        const QJsonObject sent = phoneRequest(server->port(), phone, request.method, path, sequence,
                                              phone.id + QStringLiteral("-%1").arg(sequence), request.body,
                                              request.query, &phone == &second);
        return startPhoneClient(QStringLiteral("request"), QJsonDocument(sent).toJson(QJsonDocument::Compact));
    }
    static Answer finish(QProcess& client)
    {
        const QJsonObject reply = parseJSON(finishPhoneClient(client, QStringLiteral("request"))).toObject();
        return {reply["status"].toInt(), parseJSON(reply["body"].toString().toUtf8()).toObject()};
    }
    Answer exchange(const APITestAgent::Device& phone, const Request& request)
    {
        const std::unique_ptr<QProcess> client = start(phone, request);
        return finish(*client);
    }

    // The first phone's request, stopped inside its places (which must be `holds`, absolute);
    // meanwhile the second phone's save of another file is answered at once, and then its
    // `following` request waits for the first's places; `whileHeld` looks at the disk then.
    // Let go, both are answered: the first phone's answer first.
    std::pair<Answer, Answer> race(const Request& leading, const QStringList& holds, const Request& following,
                                   const std::function<void()>& whileHeld)
    {
        HeldEditPlaces held(agent.services.fileService->editLocks());
        const std::unique_ptr<QProcess> fromFirst = start(first, leading);
        const QStringList stopped = held.stopped();
        EXPECT_EQ(stopped, holds) << "the first phone's work holds its places";
        if (stopped.isEmpty()) {
            held.letGo();
            return {finish(*fromFirst), exchange(second, following)};
        }

        const Answer aside = exchange(second, creating(QStringLiteral("aside.txt"), "aside\n"));
        EXPECT_EQ(aside.status, 200) << aside.text();
        EXPECT_TRUE(held.waitedSoFar().isEmpty()) << "a save elsewhere never waits";

        const std::unique_ptr<QProcess> fromSecond = start(second, following);
        const QList<QStringList> waited = held.waited(1);
        EXPECT_EQ(waited.size(), 1) << "the second phone's work waits for the first's places";
        EXPECT_EQ(fromFirst->state(), QProcess::Running);
        EXPECT_EQ(fromSecond->state(), QProcess::Running);
        whileHeld();
        held.letGo();
        const Answer firstAnswer = finish(*fromFirst);
        return {firstAnswer, finish(*fromSecond)};
    }

    // The project's trash as the phone lists it: each entry by its original path.
    std::map<QString, QJsonObject> trashListed()
    {
        const Answer listed = exchange(first, {QStringLiteral("GET"), QStringLiteral("/trash"), {}, {}});
        EXPECT_EQ(listed.status, 200) << listed.text();
        std::map<QString, QJsonObject> entries;
        for (const QJsonValue& item : listed.data()["items"].toArray())
            entries[item["originalPath"].toString()] = item.toObject();
        return entries;
    }

    // The trash lists one entry for `path`, whose copy holds `files` (relative to the item, each
    // with its bytes; "" for the item itself) and nothing else; the phone restores it, and then
    // the project holds those bytes at their places and the entry is gone.
    void expectTrashRestores(const QString& path, const std::map<QString, QByteArray>& files)
    {
        const std::map<QString, QJsonObject> listed = trashListed();
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_TRUE(listed.count(path)) << listed.begin()->first.toStdString();
        const QJsonObject entry = listed.at(path);
        const QString copy = entry["trashPath"].toString();
        const auto within = [](const QString& item, const QString& relative) {
            return relative.isEmpty() ? item : item + QLatin1Char('/') + relative;
        };
        for (const auto& [relative, bytes] : files) {
            EXPECT_TRUE(ProjectFilesFixture::read(within(copy, relative)) == bytes)
                << "the trash holds " << relative.toStdString() << " as it was told";
        }
        if (!files.count(QString())) {
            EXPECT_EQ(QDir(copy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                      qsizetype(files.size()));
        }

        const Answer restored = exchange(second, restoring(entry["trashId"].toString()));
        ASSERT_EQ(restored.status, 200) << restored.text();
        for (const auto& [relative, bytes] : files) {
            EXPECT_TRUE(ProjectFilesFixture::read(within(inProject(path), relative)) == bytes)
                << "restored byte for byte: " << relative.toStdString();
        }
        if (!files.count(QString())) {
            EXPECT_EQ(QDir(inProject(path)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                      qsizetype(files.size()));
        }
        EXPECT_TRUE(trashListed().empty());
        EXPECT_FALSE(ProjectFilesFixture::exists(copy));
    }
};

// A phone saves new content over an 8 MiB file under its hash while another deletes it. The
// delete first: the file goes whole into the trash and the save finds it gone (404); the save
// first: its content is written, and it is that content the trash takes and restores.
TEST_F(TrashMovesAndSavesOverSocket, ASaveAgainstTheFilesDeleteEndsAsOneAfterTheOther)
{
    const QByteArray before = text(8 * 1024 * 1024, 'B');
    const QByteArray saved = text(2 * 1024 * 1024 - 100, 'S');
    for (const auto& [placeName, folder] : placesToRun()) {
        for (const Order order : {Order::trashFirst, Order::saveFirst}) {
            SCOPED_TRACE(std::string(placeName) + ", " + nameOf(order));
            useNewProjectIn(folder);
            const QString file = inProject(QStringLiteral("x.txt"));
            ProjectFilesFixture::write(file, before);
            const Request save = updating(QStringLiteral("x.txt"), saved, before);
            const Request trash = deleting(QStringLiteral("x.txt"));
            const bool trashFirst = order == Order::trashFirst;

            const auto [leading, following] = race(trashFirst ? trash : save, {file}, trashFirst ? save : trash, [&] {
                EXPECT_TRUE(ProjectFilesFixture::read(file) == before) << "nothing of either is done yet";
            });
            const Answer& deleted = trashFirst ? leading : following;
            const Answer& updated = trashFirst ? following : leading;
            EXPECT_EQ(deleted.status, 200) << deleted.text();
            EXPECT_EQ(deleted.data()["deleted"], true);
            if (trashFirst) {
                EXPECT_EQ(updated.status, 404) << updated.text();
                EXPECT_EQ(updated.errorCode(), "NOT_FOUND");
            } else {
                EXPECT_EQ(updated.status, 200) << updated.text();
                EXPECT_EQ(updated.data()["baseHash"].toString(), sha256Hex(saved));
            }
            EXPECT_FALSE(ProjectFilesFixture::exists(file));
            expectTrashRestores(QStringLiteral("x.txt"), {{QString(), trashFirst ? before : saved}});
        }
    }
    skipAcrossFileSystemsWhereThereIsNone();
}

// A phone creates a file inside a folder while another deletes the folder. The delete first:
// the create finds no folder (404, never a failure of the Agent); the create first: the new
// file goes into the trash with its folder, and comes back with it.
TEST_F(TrashMovesAndSavesOverSocket, ACreateInsideAFolderAgainstTheFoldersDeleteEndsAsOneAfterTheOther)
{
    const QByteArray old = "old\n";
    const QByteArray made = text(256 * 1024, 'N');
    for (const auto& [placeName, folder] : placesToRun()) {
        for (const Order order : {Order::trashFirst, Order::saveFirst}) {
            SCOPED_TRACE(std::string(placeName) + ", " + nameOf(order));
            useNewProjectIn(folder);
            ProjectFilesFixture::write(inProject(QStringLiteral("d/old.txt")), old);
            const Request create = creating(QStringLiteral("d/new.txt"), made);
            const Request trash = deleting(QStringLiteral("d"));
            const bool trashFirst = order == Order::trashFirst;

            const QString heldPlace = inProject(trashFirst ? QStringLiteral("d") : QStringLiteral("d/new.txt"));
            const auto [leading, following] = race(trashFirst ? trash : create, {heldPlace}, trashFirst ? create : trash, [&] {
                EXPECT_TRUE(ProjectFilesFixture::read(inProject(QStringLiteral("d/old.txt"))) == old);
                EXPECT_FALSE(ProjectFilesFixture::exists(inProject(QStringLiteral("d/new.txt"))));
            });
            const Answer& deleted = trashFirst ? leading : following;
            const Answer& created = trashFirst ? following : leading;
            EXPECT_EQ(deleted.status, 200) << deleted.text();
            if (trashFirst) {
                EXPECT_EQ(created.status, 404) << created.text();
                EXPECT_EQ(created.errorCode(), "NOT_FOUND");
            } else {
                EXPECT_EQ(created.status, 200) << created.text();
                EXPECT_EQ(created.data()["baseHash"].toString(), sha256Hex(made));
            }
            EXPECT_FALSE(ProjectFilesFixture::exists(inProject(QStringLiteral("d"))));
            std::map<QString, QByteArray> trashed{{QStringLiteral("old.txt"), old}};
            if (!trashFirst)
                trashed[QStringLiteral("new.txt")] = made;
            expectTrashRestores(QStringLiteral("d"), trashed);
        }
    }
    skipAcrossFileSystemsWhereThereIsNone();
}

// A phone restores a trashed file while another creates a file at its path. The restore first:
// the file is back and the create is a conflict; the create first: the new file stays, the
// restore is a conflict, and the entry keeps the trashed file whole, so that it still restores
// once the place is free.
TEST_F(TrashMovesAndSavesOverSocket, ARestoreAgainstACreateOfTheSamePathEndsAsOneAfterTheOther)
{
    const QByteArray trashedText = text(8 * 1024 * 1024, 'T');
    const QByteArray made = text(1000, 'C');
    for (const auto& [placeName, folder] : placesToRun()) {
        for (const Order order : {Order::trashFirst, Order::saveFirst}) {
            SCOPED_TRACE(std::string(placeName) + ", " + nameOf(order));
            useNewProjectIn(folder);
            const QString file = inProject(QStringLiteral("x.txt"));
            ProjectFilesFixture::write(file, trashedText);
            const Answer trashed = exchange(first, deleting(QStringLiteral("x.txt")));
            ASSERT_EQ(trashed.status, 200) << trashed.text();
            const QString trashID = trashed.data()["trashId"].toString();
            const QString copy = trashListed()[QStringLiteral("x.txt")]["trashPath"].toString();
            ASSERT_TRUE(ProjectFilesFixture::read(copy) == trashedText);
            if (QLatin1String(placeName) == QLatin1String("across two file systems")) {
                ASSERT_NE(deviceOf(copy), deviceOf(project.canonicalPath));
            }
            const Request create = creating(QStringLiteral("x.txt"), made);
            const Request restore = restoring(trashID);
            const bool restoreFirst = order == Order::trashFirst;

            const QStringList holds = restoreFirst ? QStringList{copy, file} : QStringList{file};
            const auto [leading, following] = race(restoreFirst ? restore : create, holds, restoreFirst ? create : restore, [&] {
                EXPECT_FALSE(ProjectFilesFixture::exists(file));
                EXPECT_TRUE(ProjectFilesFixture::read(copy) == trashedText);
            });
            const Answer& restored = restoreFirst ? leading : following;
            const Answer& created = restoreFirst ? following : leading;
            if (restoreFirst) {
                EXPECT_EQ(restored.status, 200) << restored.text();
                EXPECT_EQ(restored.data()["trashId"].toString(), trashID);
                EXPECT_EQ(created.status, 409) << created.text();
                EXPECT_EQ(created.errorCode(), "FILE_CONFLICT");
                EXPECT_TRUE(ProjectFilesFixture::read(file) == trashedText) << "the restored file is kept whole";
                EXPECT_TRUE(trashListed().empty());
                EXPECT_FALSE(ProjectFilesFixture::exists(copy));
                continue;
            }
            EXPECT_EQ(created.status, 200) << created.text();
            EXPECT_EQ(restored.status, 409) << restored.text();
            EXPECT_EQ(restored.errorCode(), "FILE_CONFLICT");
            EXPECT_TRUE(ProjectFilesFixture::read(file) == made) << "the created file is kept whole";
            // The trashed file is still the entry's; with the place free it comes back whole.
            ASSERT_TRUE(QFile::remove(file));
            expectTrashRestores(QStringLiteral("x.txt"), {{QString(), trashedText}});
        }
    }
    skipAcrossFileSystemsWhereThereIsNone();
}

} // namespace trash_moves_and_saves_over_socket_test

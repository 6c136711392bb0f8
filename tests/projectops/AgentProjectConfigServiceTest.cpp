#include "core/json/JSONObjectReader.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/AgentProjectConfigRecord.h"
#include "projectops/AgentProjectConfigService.h"

#include "projectops/ProjectTreeFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QUuid project = ProjectTreeFixture::projectID;
const QString key = ProjectTreeFixture::projectIDText;
const AgentProjectConfig full{QStringLiteral("s1"), QStringLiteral("t1"), QStringLiteral("notes")};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(AgentProjectConfig, EncodesOnlyWhatIsSetAndDecodesStringsOrNothing)
{
    EXPECT_EQ(AgentProjectConfig{}.toJSON(), QJsonObject());
    EXPECT_EQ(full.toJSON(), (QJsonObject{{"defaultSessionId", "s1"}, {"preferredTaskId", "t1"}, {"notes", "notes"}}));
    EXPECT_EQ(AgentProjectConfig::fromJSON(parseJSON(R"({"notes":"n","defaultSessionId":null,"other":1})")),
              (AgentProjectConfig{std::nullopt, std::nullopt, QStringLiteral("n")}));
    EXPECT_THROW(AgentProjectConfig::fromJSON(parseJSON(R"({"notes":5})")), JSONDecodeError);
    EXPECT_THROW(AgentProjectConfig::fromJSON(parseJSON(R"("notes")")), JSONDecodeError);
}

// The store keeps one record per project under its lower-case id; an update replaces it whole,
// and clearing every field keeps the record.
TEST(AgentProjectConfigService, StoreModeKeepsOneRecordPerProject)
{
    const auto container = makeModelContainer(true);
    AgentProjectConfigService service(container);
    EXPECT_TRUE(service.isStoreBacked());
    EXPECT_FALSE(service.fileURL());
    EXPECT_EQ(service.config(project), AgentProjectConfig{});

    ASSERT_TRUE(service.update(full, project));
    EXPECT_EQ(AgentProjectConfigService(container).config(project), full);
    ASSERT_TRUE(service.update(AgentProjectConfig{}, project));
    EXPECT_EQ(service.config(project), AgentProjectConfig{});

    ModelContext context(container);
    const std::vector<AgentProjectConfigRecord> records = context.fetch<AgentProjectConfigRecord>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].projectID, key);
    EXPECT_FALSE(records[0].notes);
}

TEST(AgentProjectConfigService, AFailedStoreSaveIsReportedAndChangesNothing)
{
    const auto container = makeModelContainer(true);
    AgentProjectConfigService service(container);
    ASSERT_TRUE(service.update(full, project));
    container->setWriteFaultForTesting(
        [](const QString&) { throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full")); });
    EXPECT_FALSE(service.update(AgentProjectConfig{}, project));
    container->setWriteFaultForTesting(nullptr);
    EXPECT_EQ(service.config(project), full);

    // An unreadable store is a failure, never the settings of a project that has none.
    container->setReadFaultForTesting(
        [](const QString&) { throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("io")); });
    EXPECT_THROW(service.config(project), ModelStoreError);
}

// The file holds every project's settings under its lower-case id; it is made with its folder on
// the first update and read back by the next service.
TEST(AgentProjectConfigService, FileModeWritesTheWholeMapAndReadsItBack)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("OstrelAgent/project-config.json"));
    AgentProjectConfigService service(path);
    EXPECT_FALSE(service.isStoreBacked());
    EXPECT_EQ(service.fileURL(), path);
    const QUuid other = QUuid::createUuid();

    ASSERT_TRUE(service.update(full, project));
    ASSERT_TRUE(service.update(AgentProjectConfig{}, other));
    EXPECT_EQ(parseJSON(readFile(path)).toObject(),
              (QJsonObject{{key, full.toJSON()}, {other.toString(QUuid::WithoutBraces), QJsonObject()}}));

    AgentProjectConfigService reloaded(path);
    EXPECT_EQ(reloaded.config(project), full);
    EXPECT_EQ(reloaded.config(other), AgentProjectConfig{});

    // Without a data folder the settings live in memory only.
    AgentProjectConfigService memoryOnly(std::nullopt);
    ASSERT_TRUE(memoryOnly.update(full, project));
    EXPECT_EQ(memoryOnly.config(project), full);
}

// A file that does not decode as a whole loads nothing, and is kept aside rather than overwritten
// with only the next entry.
TEST(AgentProjectConfigService, AnUndecodableFileIsMovedAsideBeforeTheFirstWrite)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"NotJSON", "{not json"},
        {"AnArray", "[]"},
        {"AnEntryThatIsNoObject", R"({"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b":"notes"})"},
        {"ANumberForNotes", R"({"a":{"notes":"kept"},"b":{"notes":5}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("project-config.json"));
        writeFile(path, c.content);
        AgentProjectConfigService service(path);
        EXPECT_EQ(service.config(project), AgentProjectConfig{});

        const AgentProjectConfig notes{std::nullopt, std::nullopt, QStringLiteral("new")};
        ASSERT_TRUE(service.update(notes, project));
        EXPECT_EQ(readFile(path + QStringLiteral(".bad")), c.content);
        EXPECT_EQ(parseJSON(readFile(path)).toObject(), (QJsonObject{{key, notes.toJSON()}}));
        // Once aside, later writes simply replace the new file.
        ASSERT_TRUE(service.update(full, project));
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad.1")));
    }

    // An unknown key inside an entry is ignored, and the file is sound.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("project-config.json"));
    writeFile(path, "{\"" + key.toUtf8() + R"(":{"notes":"n","colour":"red"}})");
    AgentProjectConfigService service(path);
    EXPECT_EQ(service.config(project).notes, QStringLiteral("n"));
    ASSERT_TRUE(service.update(full, project));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad")));
}

TEST(AgentProjectConfigService, AFailedFileWriteIsReportedAndChangesNothing)
{
    QTemporaryDir folder;
    writeFile(folder.filePath(QStringLiteral("blocker")), "a file where the folder should be");
    AgentProjectConfigService service(folder.filePath(QStringLiteral("blocker/project-config.json")));
    EXPECT_FALSE(service.update(full, project));
    EXPECT_EQ(service.config(project), AgentProjectConfig{});

    const QString path = folder.filePath(QStringLiteral("project-config.json"));
    AgentProjectConfigService writable(path);
    ASSERT_TRUE(writable.update(full, project));
    // The file's place is taken by a folder the write cannot replace.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    EXPECT_FALSE(writable.update(AgentProjectConfig{}, project));
    EXPECT_EQ(writable.config(project), full);
}

} // namespace

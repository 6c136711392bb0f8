// Which files a successful run leaves as artifacts, and how the routes find them again: the
// pattern language, the walk over a real temporary project folder, the content checksum and
// the three artifact queries.

#include "core/text/Hashing.h"
#include "projectops/tasks/AgentTaskService.h"

#include "TaskStateKeys.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Written in lower case on purpose: the queries test looks runs up by the upper-case spelling of
// this id.
const QString projectID = QStringLiteral("0f3c2a9e-5b1d-4c8e-9a7f-2d6b1e4c8a30");

// Fills in the few fields these tests give a task. The folder to walk is not taken from here:
// collect() hands it to the service as a separate argument.
AgentTaskDefinition taskWithGlobs(const QStringList& globs)
{
    AgentTaskDefinition task;
    task.taskId = QStringLiteral("task_build");
    task.projectId = projectID;
    task.cwd = QStringLiteral(".");
    task.artifactGlobs = globs;
    return task;
}

// Keeps the order in which the files were collected. A test that compares whole lists sorts the
// result first, so that it does not depend on the order of the walk.
QStringList names(const QList<AgentArtifact>& artifacts)
{
    QStringList result;
    for (const AgentArtifact& artifact : artifacts)
        result.append(artifact.name);
    return result;
}

// A project folder in a temporary directory, and a file-backed service without a data folder.
class ArtifactFolder : public ::testing::Test {
protected:
    QString root() const { return m_dir.path(); }

    // Returns the full path, in the form an artifact is expected to report it. The file is closed
    // when the function returns, so a later collect() reads the whole content from disk.
    QString write(const QString& relative, const QByteArray& content = QByteArrayLiteral("x"))
    {
        const QString path = root() + QLatin1Char('/') + relative;
        // Opening a file for writing does not create its parent folders, so a nested name such as
        // "app/build/app-release.apk" would fail to open without this.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(content);
        return path;
    }

    // An empty folder stands for the project folder itself; tests pass another one to start the
    // walk at a subfolder, through a link or at a missing path.
    QList<AgentArtifact> collect(const QStringList& globs, const QString& folder = QString())
    {
        return service.collectArtifacts(taskWithGlobs(globs), projectID, QStringLiteral("run_1"),
                                        folder.isEmpty() ? root() : folder);
    }

    // Declared before the service, so it is destroyed after it, and the folder still exists for as
    // long as the service does.
    QTemporaryDir m_dir;
    AgentTaskService service{std::optional<QString>()};
};

TEST(ArtifactGlob, SelectsPathsByTheStarOnlyLanguage)
{
    struct Case {
        const char* name;
        QString pattern;
        QString path;
        bool selected;
    };
    const QString apk = QStringLiteral("build/app/outputs/flutter-apk/*.apk");
    const QString debugApk = QStringLiteral("**/build/outputs/apk/debug/*.apk");
    const Case cases[] = {
        {"any-depth prefix, top file", QStringLiteral("**/*.log"), QStringLiteral("build.log"), true},
        {"any-depth prefix, deep file", QStringLiteral("**/*.log"), QStringLiteral("logs/2024/run.log"), true},
        {"star spans folders", QStringLiteral("*.log"), QStringLiteral("logs/2024/run.log"), true},
        {"star alone, top file", QStringLiteral("*.log"), QStringLiteral("build.log"), true},
        {"anchored at the project folder", apk, QStringLiteral("build/app/outputs/flutter-apk/app-debug.apk"), true},
        {"not below a subfolder", apk, QStringLiteral("mobile/build/app/outputs/flutter-apk/app-debug.apk"), false},
        {"prefix with slashes, whole path", debugApk, QStringLiteral("build/outputs/apk/debug/app-debug.apk"), true},
        {"prefix with slashes, no component match", debugApk,
         QStringLiteral("app/build/outputs/apk/debug/app-debug.apk"), false},
        {"component match", QStringLiteral("**/*qrcode*.png"), QStringLiteral("dist/preview-qrcode.png"), true},
        {"whole path match", QStringLiteral("**/*qr*.png"), QStringLiteral("miniprogram/qr.png"), true},
        {"one component only", QStringLiteral("**/app.apk"), QStringLiteral("out/app.apk"), true},
        {"component must match whole", QStringLiteral("**/app"), QStringLiteral("out/app.apk"), false},
        {"letter case counts", apk, QStringLiteral("BUILD/app/outputs/flutter-apk/app.apk"), false},
        {"question mark is literal, matched", QStringLiteral("out/a?.txt"), QStringLiteral("out/a?.txt"), true},
        {"question mark is literal, not a wildcard", QStringLiteral("out/a?.txt"), QStringLiteral("out/ab.txt"), false},
        {"bracket is literal, matched", QStringLiteral("out/[ab].txt"), QStringLiteral("out/[ab].txt"), true},
        {"bracket is no class", QStringLiteral("out/[ab].txt"), QStringLiteral("out/a.txt"), false},
        {"dot is literal", QStringLiteral("*.apk"), QStringLiteral("appXapk"), false},
        {"regex syntax is literal", QStringLiteral("a(b)+c|d$^.txt"), QStringLiteral("a(b)+c|d$^.txt"), true},
        {"backslashes count as slashes", QStringLiteral("build\\outputs\\*.apk"), QStringLiteral("build/outputs/app.apk"), true},
        {"backslash prefix", QStringLiteral("**\\*.apk"), QStringLiteral("x/y/app.apk"), true},
        {"double star later is two stars", QStringLiteral("out/**/a.txt"), QStringLiteral("out/x/y/a.txt"), true},
        {"double star later still needs its slashes", QStringLiteral("out/**/a.txt"), QStringLiteral("out/a.txt"), false},
        {"empty pattern", QString(), QStringLiteral("a.txt"), false},
        {"prefix alone", QStringLiteral("**/"), QStringLiteral("a/b.txt"), false},
        {"star alone", QStringLiteral("*"), QStringLiteral("deep/down/a.txt"), true},
        {"star stops at a line feed", QStringLiteral("*"), QStringLiteral("a\nb.txt"), false},
        {"star stops at a carriage return", QStringLiteral("*.txt"), QStringLiteral("a\rb.txt"), false},
        {"star stops at a line separator", QStringLiteral("*.txt"), QStringLiteral("a\u2028b.txt"), false},
        {"a literal line feed matches itself", QStringLiteral("a\n*.txt"), QStringLiteral("a\nb.txt"), true},
        {"no match before a final line feed", QStringLiteral("*.txt"), QStringLiteral("a.txt\n"), false},
        {"non-Latin names", QStringLiteral("**/构建*.apk"), QStringLiteral("输出/构建-调试.apk"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentTaskService::matchesArtifactGlob(c.path, c.pattern), c.selected) << c.name;
}

// The first rule that applies wins: the apk ending, then the log ending, then "qr" anywhere in the
// name, else "file". Letter case does not count.
TEST_F(ArtifactFolder, TypesComeFromTheFileNameInApkLogQrFileOrder)
{
    struct Case {
        const char* name;
        QString type;
    };
    // The names that fit two rules pin the order: "qrcode.apk" is an apk and "qr-scan.log" a log.
    // "app.apks" shows that the ending must be exact, and "sqrt.txt" that "qr" counts even inside
    // a word.
    const Case cases[] = {
        {"app-debug.apk", QStringLiteral("apk")}, {"notes.LOG", QStringLiteral("log")},
        {"QR-Code.PNG", QStringLiteral("qr")},    {"qrcode.apk", QStringLiteral("apk")},
        {"qr-scan.log", QStringLiteral("log")},   {"app.apks", QStringLiteral("file")},
        {"sqrt.txt", QStringLiteral("qr")},    {"README", QStringLiteral("file")},
        {"archive.", QStringLiteral("file")},
    };
    for (const Case& c : cases)
        write(QStringLiteral("out/") + QLatin1String(c.name));
    const QList<AgentArtifact> collected = collect({QStringLiteral("out/*")});
    // With the count equal to the table's, finding each name below also proves that no file was
    // collected twice or added from elsewhere.
    ASSERT_EQ(collected.size(), qsizetype(std::size(cases)));
    for (const Case& c : cases) {
        // Looked up by name, since the order in which the walk meets the files is not part of what
        // is tested.
        const auto found = std::find_if(collected.cbegin(), collected.cend(),
                                        [&](const AgentArtifact& a) { return a.name == QLatin1String(c.name); });
        ASSERT_NE(found, collected.cend()) << c.name;
        EXPECT_EQ(found->type, c.type) << c.name;
    }
}

TEST_F(ArtifactFolder, AnArtifactDescribesItsFile)
{
    // 3 MiB and 17 bytes, 3145745 in all: an odd size, so reading it in blocks of any even size
    // ends with a partial block, which the checksum must include too. The array starts
    // uninitialised, and the loop below has to set every byte.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 % 251);
    const QString path = write(QStringLiteral("app/build/app-release.apk"), large);

    // Read before the collection starts, which makes it a lower bound for createdAt.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // The first pattern selects nothing here; one matching pattern out of several is enough, and
    // the file is still listed once.
    const QList<AgentArtifact> collected = collect({QStringLiteral("*.txt"), QStringLiteral("**/*.apk")});
    ASSERT_EQ(collected.size(), 1);
    const AgentArtifact& artifact = collected.first();
    EXPECT_TRUE(artifact.artifactId.startsWith(QStringLiteral("art_")));
    EXPECT_EQ(artifact.artifactId, artifact.artifactId.toLower());
    EXPECT_EQ(artifact.projectId, projectID);
    EXPECT_EQ(artifact.taskRunId, QStringLiteral("run_1"));
    EXPECT_EQ(artifact.type, QStringLiteral("apk"));
    EXPECT_EQ(artifact.name, QStringLiteral("app-release.apk"));
    EXPECT_EQ(artifact.path, path);
    EXPECT_EQ(artifact.size, large.size());
    EXPECT_EQ(artifact.checksum, sha256Hex(large));
    EXPECT_GE(artifact.createdAt, before);
    ASSERT_TRUE(artifact.expiresAt);
    // 604800 seconds are 7 days of 86400. The bound is a minimum, so an expiry reckoned from a
    // slightly later clock reading passes too.
    EXPECT_GE(*artifact.expiresAt, artifact.createdAt.addSecs(604800));
}

TEST_F(ArtifactFolder, TheWalkEntersHiddenFoldersButNoLinks)
{
    write(QStringLiteral(".git/hooks/pre-commit.log"));
    write(QStringLiteral(".hidden.log"));
    write(QStringLiteral("empty.log"), QByteArray());
    // Lies outside the project folder, so "linked-folder.log" can turn up only if the walk follows
    // the folder link.
    QTemporaryDir elsewhere;
    QDir().mkpath(elsewhere.path() + QStringLiteral("/deep"));
    QFile linked(elsewhere.path() + QStringLiteral("/deep/linked-folder.log"));
    ASSERT_TRUE(linked.open(QIODevice::WriteOnly));
    linked.close();
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/deep"), root() + QStringLiteral("/folder-link")));
    // Each link, and the folder made below, has a name ending in ".log", so it is the kind of
    // entry that keeps it out, not the pattern.
    ASSERT_TRUE(QFile::link(root() + QStringLiteral("/empty.log"), root() + QStringLiteral("/file-link.log")));
    ASSERT_TRUE(QFile::link(root() + QStringLiteral("/gone.log"), root() + QStringLiteral("/dangling.log")));
    QDir().mkpath(root() + QStringLiteral("/folder.log"));

    const QList<AgentArtifact> collected = collect({QStringLiteral("**/*.log")});
    QStringList found = names(collected);
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral(".hidden.log"), QStringLiteral("empty.log"),
                                  QStringLiteral("pre-commit.log")}));
    for (const AgentArtifact& artifact : collected) {
        if (artifact.name == QStringLiteral("empty.log")) {
            EXPECT_EQ(artifact.size, 0);
            // A file without content is hashed like any other and gets a full digest, not an empty
            // checksum.
            EXPECT_EQ(artifact.checksum, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        }
    }
}

TEST_F(ArtifactFolder, AtMostTheFirstHundredMatchingFilesAreCollected)
{
    QStringList everyPath;
    for (int folder = 0; folder < 3; ++folder) {
        // 3 folders of 50 files give 150 matches, 50 more than the limit lets through.
        for (int i = 0; i < 50; ++i)
            write(QStringLiteral("out%1/file%2.bin").arg(folder).arg(i));
    }
    const QList<AgentArtifact> collected = collect({QStringLiteral("*.bin")});
    ASSERT_EQ(collected.size(), 100);
    const QStringList collectedIDs = artifactIDs(collected);
    // A set drops duplicates, so 100 entries mean that the artifacts of one run all have different
    // ids.
    EXPECT_EQ(QSet<QString>(collectedIDs.cbegin(), collectedIDs.cend()).size(), 100);
    // The walk takes a folder whole before the next, so the first 100 fill two folders.
    QSet<QString> folders;
    for (const AgentArtifact& artifact : collected)
        folders.insert(QFileInfo(artifact.path).dir().dirName());
    EXPECT_EQ(folders.size(), 2);
}

TEST_F(ArtifactFolder, PathsAreMatchedBelowTheStandardisedFolderWithoutResolvingLinks)
{
    write(QStringLiteral("real/build/app.apk"));
    ASSERT_TRUE(QFile::link(root() + QStringLiteral("/real"), root() + QStringLiteral("/via-link")));
    // Has no star and no prefix, so it matches only when exactly the starting folder has been cut
    // off the path. Cutting by the length of an unstandardised folder, such as one with
    // "/./real/../real", would leave a different remainder and select nothing.
    const QString pattern = QStringLiteral("build/app.apk");

    struct Case {
        const char* name;
        QString folder;
        QString path;
    };
    // The last row starts at a link: the walk enters it because it is the given folder, though it
    // skips links found below one. The reported path keeps the link's name.
    const Case cases[] = {
        {"trailing slash", root() + QStringLiteral("/real/"), root() + QStringLiteral("/real/build/app.apk")},
        {"dot and dot-dot", root() + QStringLiteral("/./real/../real"), root() + QStringLiteral("/real/build/app.apk")},
        {"through a link", root() + QStringLiteral("/via-link"), root() + QStringLiteral("/via-link/build/app.apk")},
    };
    for (const Case& c : cases) {
        const QList<AgentArtifact> collected = collect({pattern}, c.folder);
        ASSERT_EQ(collected.size(), 1) << c.name;
        EXPECT_EQ(collected.first().path, c.path) << c.name;
    }
}

TEST_F(ArtifactFolder, NothingIsCollectedWithoutPatternsOrFolder)
{
    write(QStringLiteral("a.apk"));
    // A file is there to be found, so the empty result comes from the missing patterns alone.
    EXPECT_TRUE(collect({}).isEmpty());
    EXPECT_TRUE(collect({QStringLiteral("*")}, root() + QStringLiteral("/missing")).isEmpty());
    EXPECT_FALSE(AgentTaskService::sizeAndChecksum(root() + QStringLiteral("/missing")));
    // A folder exists but has no content to hash, so it gives no result, just like a missing path.
    EXPECT_FALSE(AgentTaskService::sizeAndChecksum(root()));
}

// The project and time are set because the queries choose and order by them; the other fields keep
// their defaults.
AgentArtifact storedArtifact(const QString& id, const QDateTime& createdAt)
{
    AgentArtifact artifact;
    artifact.artifactId = id;
    artifact.projectId = projectID;
    artifact.createdAt = createdAt;
    return artifact;
}

AgentTaskRun storedRun(const QString& id, const QString& project, const QList<AgentArtifact>& artifacts)
{
    AgentTaskRun run;
    run.taskRunId = id;
    run.projectId = project;
    run.status = QStringLiteral("succeeded");
    run.artifacts = artifacts;
    return run;
}

// The query for one project keeps the stored order of runs and of artifacts within a run. The
// query over all projects sorts by time, newest first, with ties left in stored order. The lookup
// by id wants the exact id.
TEST(ArtifactQueries, FindArtifactsInRunOrderByTimeOrById)
{
    const QDateTime t = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    const QString other = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001");
    AgentTaskService service{std::optional<QString>()};
    // Newest run first, as the run engine keeps them.
    service.state().runs = {
        storedRun(QStringLiteral("run_new"), projectID,
                  {storedArtifact(QStringLiteral("art_n1"), t.addSecs(60)),
                   storedArtifact(QStringLiteral("art_n2"), t.addSecs(60))}),
        storedRun(QStringLiteral("run_other"), other, {storedArtifact(QStringLiteral("art_o1"), t.addSecs(30))}),
        storedRun(QStringLiteral("run_old"), projectID,
                  {storedArtifact(QStringLiteral("art_late"), t.addSecs(90)),
                   storedArtifact(QStringLiteral("art_old"), t)}),
    };

    // The upper-case id still finds the runs stored in lower case, as a QUuid holds the value and
    // not the spelling. "art_late", at 90 seconds, stays behind the two at 60 because its run
    // comes later: nothing is sorted here.
    EXPECT_EQ(artifactIDs(service.artifacts(QUuid(projectID.toUpper()))),
              (QStringList{QStringLiteral("art_n1"), QStringLiteral("art_n2"), QStringLiteral("art_late"),
                           QStringLiteral("art_old")}));
    EXPECT_EQ(artifactIDs(service.artifacts(QUuid(other))), QStringList{QStringLiteral("art_o1")});
    EXPECT_TRUE(service.artifacts(QUuid::createUuid()).isEmpty());

    // By seconds after t the order is 90, 60, 60, 30, 0, across both projects; "art_n1" and
    // "art_n2" tie and keep their places.
    EXPECT_EQ(artifactIDs(service.allArtifacts()),
              (QStringList{QStringLiteral("art_late"), QStringLiteral("art_n1"), QStringLiteral("art_n2"),
                           QStringLiteral("art_o1"), QStringLiteral("art_old")}));

    // Stops the test when nothing is found, since the next line dereferences the result.
    ASSERT_TRUE(service.artifact(QStringLiteral("art_o1")));
    EXPECT_EQ(service.artifact(QStringLiteral("art_o1"))->createdAt, t.addSecs(30));
    // Unlike project ids, artifact ids are compared with their letter case, and a mere prefix of
    // one finds nothing.
    EXPECT_FALSE(service.artifact(QStringLiteral("ART_O1")));
    EXPECT_FALSE(service.artifact(QStringLiteral("art_")));
}

} // namespace

/*
 * Tests how AgentWorkspaceService registers projects under a workspace root and how it opens and
 * closes access to root folders. The fixture makes a real folder tree, saves one root in an
 * in-memory repository and captures the service's log lines, so a test can check the returned
 * value, the stored record and the log against each other. Two table-driven tests build on it: one
 * registers paths that lie inside or outside the root, the other alters the root or its folder and
 * then restores access. Table rows only name a situation; the links and folder changes behind them
 * are made in the test bodies.
 */
#include "codex/service/AgentWorkspaceService.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace agent_workspace_service_catalogue_test {

// The service over an in-memory catalogue whose one root is the folder "ws" of a temporary
// folder; no Codex is ever started here.
class WorkspaceCatalogueTest : public testing::Test {
protected:
    WorkspaceCatalogueTest()
    {
        // The sink captures this and keeps only one category, so the counts checked later aren't
        // disturbed by lines logged under other categories.
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QLatin1StringView("WorkspaceService"))
                logs.append(entry.message);
        });
        QDir(folder.path()).mkpath(QStringLiteral("ws/app"));
        root = makeRoot(QStringLiteral("ws"));
        repository->saveWorkspaceRoot(root);
        auto store = std::make_shared<AgentSessionStore>(ModelContext(makeModelContainer(true)), std::nullopt,
                                                         AppLogger(QStringLiteral("SessionStore")));
        CodexRuntimeOptions options;
        options.codexLocator = [] { return ExecutableLocator{}; };
        service = std::make_unique<AgentWorkspaceService>(
            repository, std::make_shared<CodexSessionScanner>(std::nullopt), std::move(store),
            std::make_shared<CodexAppServerRuntime>(AppLogger(QStringLiteral("CodexRuntime")), options));
    }
    ~WorkspaceCatalogueTest() override
    {
        // Stopping first lets the shutdown still log into the fixture. The sink must be gone
        // before the members are destroyed, because logs is declared last and so is destroyed
        // first, ahead of the service.
        service->stop();
        AppLogger::setSink(nullptr);
    }

    QString path(const QString& relative) const { return QDir(folder.path()).filePath(relative); }
    // Resolves links and dots, which matters even for plain paths because the temporary folder may
    // itself be reached through a link. Yields an empty string when nothing exists at the path.
    QString canonical(const QString& relative) const { return QFileInfo(path(relative)).canonicalFilePath(); }

    WorkspaceRoot makeRoot(const QString& relative, bool enabled = true) const
    {
        // The folder must exist before the next statement, or its canonical path would be empty.
        QDir(folder.path()).mkpath(relative);
        return WorkspaceRoot{QUuid::createUuid(), canonical(relative), relative, enabled,
                             SecurityScopedBookmark::create(path(relative)),
                             QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC), std::nullopt};
    }

    // Declared first and so destroyed last: the folder is deleted from disk only after the service
    // has gone.
    QTemporaryDir folder;
    std::shared_ptr<InMemoryWorkspaceRepository> repository = std::make_shared<InMemoryWorkspaceRepository>();
    WorkspaceRoot root;
    std::unique_ptr<AgentWorkspaceService> service;
    QStringList logs;
};

struct RegisterCase {
    // Also becomes the test's name suffix, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    // Relative to the temporary folder.
    QString path;
    // When empty, the project is named after the last component of the resolved path: "to-app"
    // gives "app".
    QString givenName;
    // Absent: the path is refused.
    std::optional<QString> canonicalPath;
    // Not read for refused paths.
    QString storedName;
};

// GoogleTest finds this by argument type and prints the row's name instead of the struct's raw
// bytes.
void PrintTo(const RegisterCase& row, std::ostream* out)
{
    *out << row.name;
}

class RegisterProject : public WorkspaceCatalogueTest, public testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterProject, KeepsProjectsInsideTheRootByWholeComponentsAfterLinks)
{
    const RegisterCase& row = GetParam();
    // Shares the prefix "ws" with the root, so comparing paths as plain strings would wrongly
    // accept it.
    QDir(folder.path()).mkpath(QStringLiteral("ws-sibling"));
    QDir(folder.path()).mkpath(QStringLiteral("outside"));
    // "ws/out" looks inside the root but resolves outside it, while "to-app" below is the reverse.
    // Only a check made after links are resolved gets both right.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("ws/out"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("ws/app")), path(QStringLiteral("to-app"))));

    if (!row.canonicalPath) {
        try {
            service->registerProject(root.id, path(row.path), row.givenName);
            FAIL() << "registered";
        } catch (const AgentWorkspaceServiceError& error) {
            EXPECT_EQ(error.kind(), AgentWorkspaceServiceError::Kind::invalidProjectPath);
            EXPECT_EQ(error.message(), QStringLiteral("Project path is outside the workspace or does not exist."));
        }
        // A refusal must leave no project behind.
        EXPECT_TRUE(repository->fetchProjects().isEmpty());
        return;
    }
    const CodexProject project = service->registerProject(root.id, path(row.path), row.givenName);
    EXPECT_EQ(project.canonicalPath, canonical(*row.canonicalPath));
    EXPECT_EQ(project.name, row.storedName);
    EXPECT_EQ(project.workspaceRootID, root.id);
    EXPECT_TRUE(project.isActive);
    // Compares the whole list, so the returned project must equal the stored one and be the only
    // one.
    EXPECT_EQ(repository->fetchProjects(), QList<CodexProject>{project});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RegisterProject,
    testing::Values(RegisterCase{"theRootItself", "ws", "", "ws", "ws"},
                    RegisterCase{"aFolderInside", "ws/app", "My App", "ws/app", "My App"},
                    RegisterCase{"dotsThatStayInside", "ws/app/../app/.", "", "ws/app", "app"},
                    RegisterCase{"aLinkLeadingIn", "to-app", "", "ws/app", "app"},
                    RegisterCase{"aSiblingWhosePathStartsWithTheRoots", "ws-sibling", "", std::nullopt, ""},
                    RegisterCase{"dotsLeadingOut", "ws/app/../../outside", "", std::nullopt, ""},
                    RegisterCase{"aLinkLeadingOut", "ws/out", "", std::nullopt, ""},
                    RegisterCase{"aMissingFolder", "ws/missing", "", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceCatalogueTest, RegisteringUnderAnUnknownRootAndLookingUpUnknownSessionsFindNothing)
{
    try {
        // The folder is valid, so only the unknown root id can cause the refusal.
        service->registerProject(QUuid::createUuid(), path(QStringLiteral("ws/app")), QString());
        FAIL() << "registered";
    } catch (const AgentWorkspaceServiceError& error) {
        EXPECT_EQ(error.kind(), AgentWorkspaceServiceError::Kind::workspaceNotFound);
        EXPECT_EQ(error.message(), QStringLiteral("Workspace not found."));
    }
    EXPECT_TRUE(service->sessions(QUuid::createUuid()).isEmpty());
    EXPECT_EQ(service->session(QUuid::createUuid()), std::nullopt);
    try {
        service->syncHistory(QUuid::createUuid());
        FAIL() << "synchronised";
    } catch (const AgentWorkspaceServiceError& error) {
        EXPECT_EQ(error.kind(), AgentWorkspaceServiceError::Kind::sessionNotFound);
    }
}

// The disable and dropBookmark changes edit the saved record; replaceFolder and removeFolder touch
// only the disk and leave the record as it was.
enum class Change { none, disable, dropBookmark, replaceFolder, removeFolder };

struct RestoreCase {
    const char* name;
    Change change;
    // Expected after two restores: 1 rather than 2 shows that the first access was ended before
    // the second began.
    int accessCount;
    // Text up to "id=", to which the test adds the root's id. Empty means no such line is checked.
    QString logLine;
    bool renewed;
};

void PrintTo(const RestoreCase& row, std::ostream* out)
{
    *out << row.name;
}

class RestoreAccess : public WorkspaceCatalogueTest, public testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreAccess, StartsFromNothingAndRenewsAStaleBookmark)
{
    const RestoreCase& row = GetParam();
    const QString rootPath = root.path;
    WorkspaceRoot changed = root;
    switch (row.change) {
    case Change::none:
        break;
    case Change::disable:
        changed.isEnabled = false;
        break;
    case Change::dropBookmark:
        changed.bookmarkData.reset();
        break;
    case Change::replaceFolder:
        // The old folder lives on elsewhere, so the new one cannot reuse its identity.
        ASSERT_TRUE(QDir().rename(rootPath, rootPath + QStringLiteral("-old")));
        ASSERT_TRUE(QDir().mkpath(rootPath));
        break;
    case Change::removeFolder:
        ASSERT_TRUE(QDir(rootPath).removeRecursively());
        break;
    }
    // Saved before restoring, since the service works from the repository's record and not from
    // this local copy.
    repository->saveWorkspaceRoot(changed);

    // Twice: the second restore ends what the first started before starting again.
    service->restoreWorkspaceAccess();
    service->restoreWorkspaceAccess();
    EXPECT_EQ(SecurityScopedBookmark::accessCount(rootPath), row.accessCount);
    const QString id = root.id.toString(QUuid::WithoutBraces).toUpper();
    if (!row.logLine.isEmpty()) {
        EXPECT_EQ(logs.filter(row.logLine + id).size(), 2) << logs.join('\n').toStdString();
    }
    // One stale line for two restores: the first finds the old bookmark stale and stores a new
    // one, which the second finds fresh.
    EXPECT_EQ(logs.filter(QStringLiteral(" stale=true")).size(), row.renewed ? 1 : 0) << logs.join('\n').toStdString();

    const WorkspaceRoot stored = *repository->workspaceRoot(root.id);
    if (row.renewed) {
        // Renewal replaces the bookmark but must keep the root's path and creation time.
        EXPECT_NE(stored.bookmarkData, root.bookmarkData);
        EXPECT_EQ(stored.path, rootPath);
        EXPECT_EQ(stored.createdAt, root.createdAt);
        ASSERT_TRUE(SecurityScopedBookmark::resolve(*stored.bookmarkData));
        EXPECT_FALSE(SecurityScopedBookmark::resolve(*stored.bookmarkData)->isStale);
    } else {
        EXPECT_EQ(stored, changed);
    }

    // Also runs for rows where no access was started, where the count must simply stay at 0.
    service->stopAllWorkspaceAccess();
    EXPECT_EQ(SecurityScopedBookmark::accessCount(rootPath), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, RestoreAccess,
    testing::Values(RestoreCase{"anEnabledRoot", Change::none, 1, "workspace.access.started id=", false},
                    RestoreCase{"aDisabledRoot", Change::disable, 0, "", false},
                    RestoreCase{"aRootWithoutBookmark", Change::dropBookmark, 0, "workspace.access.missing-bookmark id=", false},
                    RestoreCase{"aFolderReplacedAtTheSamePath", Change::replaceFolder, 1, "workspace.access.started id=", true},
                    RestoreCase{"aFolderThatIsGone", Change::removeFolder, 0, "workspace.access.failed id=", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace agent_workspace_service_catalogue_test

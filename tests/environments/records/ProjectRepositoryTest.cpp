/*
 * Runs the same save, rename, delete and list checks against three kinds of project repository,
 * each in a store-backed and an in-memory form. One struct per kind hides the differing scan types
 * behind equal static functions, and a variant pairs that struct with a storage flag, from which
 * the fixture builds its repository. The main test replays tables of steps, moves the fixture's
 * clock by hand and compares the fetched list with expected rows. The repository gets the time
 * through a callback into the fixture, so the clock has to outlive it. A further fixture covers
 * bookmarks, which only the Mac kind's save accepts.
 */
#include "support/TestSupport.h"

#include "core/store/ModelContainerFactory.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/android/SqlAndroidProjectRepository.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/web/SqlWebProjectRepository.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "environments/xcode/SqlMacProjectRepository.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One kind of project as the table below drives it: a save carries a path, a Codex project
// name and a content tag that ends up somewhere in the scanned content.
struct AndroidRepositoryKind {
    using Repository = AndroidProjectRepository;
    using Project = AndroidProject;
    // Returns the interface type, as inMemory does, so the fixture can pick either one in a single
    // conditional expression and the tests see nothing but the interface. Both take the clock as a
    // callback, which lets a test decide what time a save records.
    static std::unique_ptr<Repository> storeBacked(ModelContext context, ProjectClock now)
    {
        return std::make_unique<SqlAndroidProjectRepository>(std::move(context), std::move(now));
    }
    static std::unique_ptr<Repository> inMemory(ProjectClock now)
    {
        return std::make_unique<InMemoryAndroidProjectRepository>(std::move(now));
    }
    // The tag becomes the name of a single module behind a colon: "x" is saved as ":x", and
    // content() cuts off the first character to get "x" back.
    static void save(Repository& repository, const QString& path, const QString& name, const QString& content)
    {
        repository.save(ScannedAndroidProject{path, {AndroidBuildModule{u':' + content, {QStringLiteral("assembleDebug")}}}},
                        name);
    }
    // value(0) gives a default module when the list is empty, so a project without modules yields
    // an empty string instead of an out-of-range access.
    static QString content(const Project& project) { return project.modules.value(0).name.mid(1); }
    static QString listedName(const Project& project) { return project.projectFolderName; }
};

struct MacRepositoryKind {
    using Repository = MacProjectRepository;
    using Project = MacProject;
    static std::unique_ptr<Repository> storeBacked(ModelContext context, ProjectClock now)
    {
        return std::make_unique<SqlMacProjectRepository>(std::move(context), std::move(now));
    }
    static std::unique_ptr<Repository> inMemory(ProjectClock now)
    {
        return std::make_unique<InMemoryMacProjectRepository>(std::move(now));
    }
    // The tag travels as the name of one scheme without destinations. No bookmark is passed
    // because the shared table has no column for it; MacBookmarkTest covers that argument.
    static void save(Repository& repository, const QString& path, const QString& name, const QString& content)
    {
        repository.save(ScannedXcodeProject{path, {XcodeScheme{content, {}}}}, name, std::nullopt);
    }
    static QString content(const Project& project) { return project.schemes.value(0).name; }
    // An Xcode project is listed by a file name where the other two kinds use a folder name; the
    // shared test expects the last path component in either case.
    static QString listedName(const Project& project) { return project.projectFileName; }
};

struct WebRepositoryKind {
    using Repository = WebProjectRepository;
    using Project = WebProject;
    static std::unique_ptr<Repository> storeBacked(ModelContext context, ProjectClock now)
    {
        return std::make_unique<SqlWebProjectRepository>(std::move(context), std::move(now));
    }
    static std::unique_ptr<Repository> inMemory(ProjectClock now)
    {
        return std::make_unique<InMemoryWebProjectRepository>(std::move(now));
    }
    // Only the script name carries the tag. The package manager and the command are fixed fillers
    // that the shared table never compares.
    static void save(Repository& repository, const QString& path, const QString& name, const QString& content)
    {
        repository.save(ScannedWebProject{path, WebPackageManager::pnpm, {WebProjectScript{content, QStringLiteral("vite")}}},
                        name);
    }
    static QString content(const Project& project) { return project.scripts.value(0).name; }
    static QString listedName(const Project& project) { return project.projectFolderName; }
};

// A typed test receives one type per run, so the project kind and the storage choice have to be
// folded into a single type.
template <class Kind, bool IsStoreBacked>
struct RepositoryVariant {
    using K = Kind;
    static constexpr bool storeBacked = IsStoreBacked;
};

// A clock the test moves by hand, in whole seconds so the store keeps it exactly.
struct ProjectTestClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    // The callback holds a pointer to this clock and reads the time on every call, so a later
    // change to now reaches a repository that already exists. The clock must therefore neither
    // move nor die while a repository still uses the callback.
    ProjectClock clock()
    {
        return [this] { return now; };
    }
};

template <class Variant>
class ProjectRepositoryTest : public ::testing::Test {
protected:
    using Kind = typename Variant::K;

    // GoogleTest calls this once before the test body, and the table test calls it again for each
    // case to start with an empty repository. It leaves the clock alone, so time runs on from one
    // case to the next.
    void SetUp() override
    {
        container = makeModelContainer(true);
        // Both branches are compiled for every variant, so each kind needs both factories even
        // though a given variant runs only one of them.
        repository = Variant::storeBacked ? Kind::storeBacked(ModelContext(container), time.clock())
                                          : Kind::inMemory(time.clock());
    }

    // Members are destroyed in reverse order, so the repository goes first, while the clock it
    // calls and the container behind its context still exist. Keep the repository declared last.
    std::shared_ptr<ModelContainer> container;
    ProjectTestClock time;
    std::unique_ptr<typename Kind::Repository> repository;
};

using RepositoryVariants =
    ::testing::Types<RepositoryVariant<AndroidRepositoryKind, true>, RepositoryVariant<AndroidRepositoryKind, false>,
                     RepositoryVariant<MacRepositoryKind, true>, RepositoryVariant<MacRepositoryKind, false>,
                     RepositoryVariant<WebRepositoryKind, true>, RepositoryVariant<WebRepositoryKind, false>>;
TYPED_TEST_SUITE(ProjectRepositoryTest, RepositoryVariants);

// One step of a case. Paths may hold "%d", the case's temporary folder.
struct RepositoryStep {
    // A save reads path, name and content, a rename reads path and name, and a remove reads just
    // the path. The other three read none of them: the unknown variants make up a fresh id, and
    // tick moves the clock one second.
    enum class Op { save, rename, remove, renameUnknown, removeUnknown, tick } op;
    QString path;
    QString name;
    QString content;
};

// One listed project: its path, Codex project name, content tag and the clock second of its
// last save.
struct ListedProject {
    QString path;
    QString name;
    QString content;
    // Counted from the clock's value at the start of the case, so the first save is at 0 and a
    // save after two ticks is at 2.
    int savedAt;
    // Compares all four fields. Comparing two lists of these also checks their order, which is how
    // the sorting gets tested.
    friend bool operator==(const ListedProject&, const ListedProject&) = default;
    // GoogleTest uses this operator to print rows when a comparison fails; otherwise it would show
    // raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const ListedProject& p)
    {
        return out << p.path.toStdString() << "|" << p.name.toStdString() << "|" << p.content.toStdString() << "|"
                   << p.savedAt;
    }
};

RepositoryStep saveStep(const char* path, const char* name, const char* content)
{
    return {RepositoryStep::Op::save, QString::fromUtf8(path), QString::fromUtf8(name), QString::fromUtf8(content)};
}
RepositoryStep renameStep(const char* path, const char* name)
{
    return {RepositoryStep::Op::rename, QString::fromUtf8(path), QString::fromUtf8(name), {}};
}
RepositoryStep removeStep(const char* path)
{
    return {RepositoryStep::Op::remove, QString::fromUtf8(path), {}, {}};
}
const RepositoryStep tickStep{RepositoryStep::Op::tick, {}, {}, {}};
const RepositoryStep renameUnknownStep{RepositoryStep::Op::renameUnknown, {}, {}, {}};
const RepositoryStep removeUnknownStep{RepositoryStep::Op::removeUnknown, {}, {}, {}};

// Paths are compared as plain strings, so a link or another spelling of one folder makes a new
// entry. A save of a known path updates that entry and its addedAt, while a rename touches the
// name alone.
TYPED_TEST(ProjectRepositoryTest, SavesUpsertByExactPathAndListNewestFirst)
{
    using Kind = typename TestFixture::Kind;
    struct Case {
        const char* name;
        QList<RepositoryStep> steps;
        QList<ListedProject> expected;
        // Where the in-memory list differs from the store.
        std::optional<QList<ListedProject>> expectedInMemory;
    };
    // When saves share a second, the two storages break the tie differently. After saving a then
    // b, the store lists a, b and memory lists b, a. If a is then saved again, the store keeps a
    // in its first place and memory moves it to the front, so both list a, b and that case needs
    // no separate expectation.
    const Case cases[] = {
        {"empty", {}, {}, std::nullopt},
        {"a second save keeps the id, replaces content and name, moves addedAt and comes first",
         {saveStep("%d/a", "one", "x"), tickStep, saveStep("%d/b", "two", "y"), tickStep, saveStep("%d/a", "three", "z")},
         {{"%d/a", "three", "z", 2}, {"%d/b", "two", "y", 1}},
         std::nullopt},
        {"a path through a symbolic link is a second entry",
         {saveStep("%d/a", "one", "x"), tickStep, saveStep("%d/link", "one", "x")},
         {{"%d/link", "one", "x", 1}, {"%d/a", "one", "x", 0}},
         std::nullopt},
        {"another spelling of the same folder is a second entry",
         {saveStep("%d/a", "one", "x"), tickStep, saveStep("%d/./a/", "one", "x")},
         {{"%d/./a/", "one", "x", 1}, {"%d/a", "one", "x", 0}},
         std::nullopt},
        {"renaming keeps the position and addedAt",
         {saveStep("%d/a", "one", "x"), tickStep, saveStep("%d/b", "two", "y"), tickStep, renameStep("%d/a", "renamed")},
         {{"%d/b", "two", "y", 1}, {"%d/a", "renamed", "x", 0}},
         std::nullopt},
        {"unknown ids change nothing",
         {saveStep("%d/a", "one", "x"), renameUnknownStep, removeUnknownStep},
         {{"%d/a", "one", "x", 0}},
         std::nullopt},
        {"deleting removes the project",
         {saveStep("%d/a", "one", "x"), tickStep, saveStep("%d/b", "two", "y"), removeStep("%d/a")},
         {{"%d/b", "two", "y", 1}},
         std::nullopt},
        {"equal addedAt: the store keeps insertion order, memory puts the last save first",
         {saveStep("%d/a", "one", "x"), saveStep("%d/b", "two", "y")},
         {{"%d/a", "one", "x", 0}, {"%d/b", "two", "y", 0}},
         QList<ListedProject>{{"%d/b", "two", "y", 0}, {"%d/a", "one", "x", 0}}},
        {"equal addedAt: an update in place keeps its place in the store",
         {saveStep("%d/a", "one", "x"), saveStep("%d/b", "two", "y"), saveStep("%d/a", "three", "z")},
         {{"%d/a", "three", "z", 0}, {"%d/b", "two", "y", 0}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh repository, projects of the previous case would still be listed.
        this->SetUp();
        QTemporaryDir dir;
        // The folder and the link really exist on disk, so a repository that resolved links or
        // cleaned paths would merge the entries and fail the case. Folder b is not created, which
        // means a save must not depend on the path existing.
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a")));
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("link"))));
        // Takes the path by value because replace() changes the string in place.
        const auto inDir = [&](QString path) { return path.replace(QStringLiteral("%d"), dir.path()); };
        // Taken anew for each case since the clock is not reset; otherwise the ticks of earlier
        // cases would be added to savedAt.
        const QDateTime start = this->time.now;
        QHash<QString, QUuid> ids;
        // Ids are assigned by the repository, so a step names its project by path and the id is
        // looked up at the moment the step runs.
        const auto idOf = [&](const QString& path) {
            for (const auto& project : this->repository->fetchProjects()) {
                if (project.projectPath == path)
                    return project.id;
            }
            // A null id means that the path is not listed. The tables rename and delete only paths
            // saved earlier in the same case, so a new case must do so too, or its step acts on an
            // unknown id.
            return QUuid();
        };

        for (const RepositoryStep& step : c.steps) {
            switch (step.op) {
            case RepositoryStep::Op::save:
                Kind::save(*this->repository, inDir(step.path), step.name, step.content);
                break;
            case RepositoryStep::Op::rename:
                this->repository->updateCodexProjectName(idOf(inDir(step.path)), step.name);
                break;
            case RepositoryStep::Op::remove:
                this->repository->deleteProject(idOf(inDir(step.path)));
                break;
            case RepositoryStep::Op::renameUnknown:
                // Not throwing is half of the check; the list compared at the end of the case
                // shows that nothing changed either.
                EXPECT_NO_THROW(this->repository->updateCodexProjectName(QUuid::createUuid(), QStringLiteral("x")));
                break;
            case RepositoryStep::Op::removeUnknown:
                EXPECT_NO_THROW(this->repository->deleteProject(QUuid::createUuid()));
                break;
            case RepositoryStep::Op::tick:
                this->time.now = this->time.now.addSecs(1);
                break;
            }
            // A path keeps the id it was first given.
            for (const auto& project : this->repository->fetchProjects()) {
                EXPECT_FALSE(project.id.isNull());
                // On first sight the lookup falls back to the project's own id and so passes; from
                // then on it returns the remembered one. Entries stay in the map after a delete,
                // so a case that deletes a path and saves it again would be held to the old id.
                EXPECT_EQ(ids.value(project.projectPath, project.id), project.id) << project.projectPath.toStdString();
                ids.insert(project.projectPath, project.id);
            }
        }

        QList<ListedProject> listed;
        for (const auto& project : this->repository->fetchProjects()) {
            listed.append({project.projectPath, project.codexProjectName, Kind::content(project),
                           int(start.secsTo(project.addedAt))});
            // QFileInfo gives an empty file name for a path ending in a slash, so one trailing
            // slash is cut first: "/t/./a/" becomes "/t/./a", whose name is "a".
            EXPECT_EQ(Kind::listedName(project), QFileInfo(QString(project.projectPath).chopped(
                                                     project.projectPath.endsWith(u'/') ? 1 : 0)).fileName());
        }
        // Works on a copy, because the placeholders are replaced in it below. The separate
        // in-memory list applies only to in-memory variants and only where a case provides one.
        QList<ListedProject> expected = !TypeParam::storeBacked && c.expectedInMemory ? *c.expectedInMemory : c.expected;
        for (ListedProject& project : expected)
            project.path = inDir(project.path);
        EXPECT_EQ(listed, expected);
    }
}

// A scan that found nothing must still produce a listed project, not a dropped entry.
TYPED_TEST(ProjectRepositoryTest, AnEmptyListIsStoredAndReadAsEmpty)
{
    using Kind = typename TestFixture::Kind;
    // The branch has to be chosen at compile time, since each repository's save accepts only its
    // own scan type and the other two calls would not compile.
    if constexpr (std::is_same_v<Kind, AndroidRepositoryKind>)
        this->repository->save(ScannedAndroidProject{QStringLiteral("/p/a"), {}}, QStringLiteral("n"));
    else if constexpr (std::is_same_v<Kind, MacRepositoryKind>)
        this->repository->save(ScannedXcodeProject{QStringLiteral("/p/A.xcodeproj"), {}}, QStringLiteral("n"), std::nullopt);
    else
        this->repository->save(ScannedWebProject{QStringLiteral("/p/a"), WebPackageManager::unknown, {}}, QStringLiteral("n"));
    const auto projects = this->repository->fetchProjects();
    // Stops the test here if the count is wrong, as the next line indexes the first element.
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(Kind::content(projects[0]), QString());
}

// Reuses the fixture unchanged. The separate suite exists so that its tests run just for the Mac
// variants, the only ones with a bookmark.
template <class Variant>
class MacBookmarkTest : public ProjectRepositoryTest<Variant> {};
using MacVariants = ::testing::Types<RepositoryVariant<MacRepositoryKind, true>, RepositoryVariant<MacRepositoryKind, false>>;
TYPED_TEST_SUITE(MacBookmarkTest, MacVariants);

// The rows are consecutive saves of one path in one repository, so each expectation depends on the
// rows before it and their order matters.
TYPED_TEST(MacBookmarkTest, ASaveWithoutABookmarkKeepsTheStoredOne)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> saved;
        std::optional<QByteArray> expected;
    };
    // The length is passed explicitly because the data starts with a zero byte, where a length
    // found by scanning for the terminator would end at 0. This also checks that bookmarks are
    // kept as binary data, not as text.
    const QByteArray first("\x00\x01bookmark\xff", 11);
    const QByteArray second("second");
    const Case cases[] = {
        {"first save without one", std::nullopt, std::nullopt},
        {"a bookmark is stored as it is", first, first},
        {"a save without one keeps it", std::nullopt, first},
        {"a save with one replaces it", second, second},
        {"and that one is kept in turn", std::nullopt, second},
    };
    const QString path = QStringLiteral("/work/App.xcodeproj");
    for (const Case& c : cases) {
        this->time.now = this->time.now.addSecs(1);
        this->repository->save(ScannedXcodeProject{path, {XcodeScheme{QStringLiteral("App"), {}}}}, QStringLiteral("App"),
                               c.saved);
        const QList<MacProject> projects = this->repository->fetchProjects();
        // One entry after every save shows that the path was updated in place, so the bookmark
        // seen below belongs to the same project.
        ASSERT_EQ(projects.size(), 1) << c.name;
        EXPECT_EQ(projects[0].bookmarkData, c.expected) << c.name;
        EXPECT_EQ(projects[0].projectFileName, QStringLiteral("App.xcodeproj"));
    }
}

} // namespace

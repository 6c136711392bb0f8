/*
 * Tests the git operations offered for a project: listing remotes and branches, counting unpushed
 * commits, restoring a file, reporting failures and time-outs, and turning short status text and
 * records into values. Most of the tests drive a service through a runner and a locator that knows
 * a single git path. That git is either a script with canned output or a wrapper that logs its
 * arguments and hands over to the real git. Tests therefore check both the returned view and the
 * exact commands run. The fixture must isolate the process before the service is used, and a
 * test's own set-up commands bypass the log.
 */
#include "core/tools/DeveloperToolRunnerError.h"
#include "projectops/git/AgentGitService.h"
#include "projectops/git/GitPorcelainStatus.h"
#include "platform/process/ProcessGroup.h"
#include "support/AwaitTask.h"
#include "support/FakeExecutable.h"
#include "support/TemporaryGitRepository.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <gtest/gtest.h>

using testsupport::await;
using testsupport::TemporaryGitRepository;
using testsupport::writeFakeExecutable;

namespace {

const QUuid projectUUID = QUuid::fromString(QStringLiteral("{6F1C2A0B-8D3E-4C55-9A77-1B2C3D4E5F60}"));
// The same id in lower case without braces, which is the form expected in the project field of the
// results, whatever the spelling the id was parsed from.
const QString projectText = QStringLiteral("6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60");

CodexProject projectAt(const QString& folder)
{
    CodexProject project;
    project.id = projectUUID;
    project.canonicalPath = folder;
    project.name = QStringLiteral("repo");
    return project;
}

// Gives each service a runner of its own, with the login shell fixed to /bin/sh so that the
// outcome does not hang on the shell of the account running the tests.
std::unique_ptr<DeveloperToolRunner> quickRunner()
{
    DeveloperToolRunner::Options options;
    options.loginShell = QStringLiteral("/bin/sh");
    return std::make_unique<DeveloperToolRunner>(options);
}

// Fills just the first list of the locator and leaves the other two empty, so no installed git can
// step in for the given one. MissingGitIsTheRunnersOwnError relies on this: its path does not
// exist and the lookup has to fail.
ExecutableLocator onlyAt(const QString& path)
{
    return {{path}, {}, {}};
}

// A repository, an isolated environment, and a git that records each call (its prompt
// setting and arguments, one line each) before running the real one.
struct GitServiceFixture : ::testing::Test {
    // The bare origin gives the push tests a real remote named "origin" to push to without a
    // network.
    TemporaryGitRepository repository{TemporaryGitRepository::Options{.bareOrigin = true}};
    QTemporaryDir tools;
    QString callLog;
    std::unique_ptr<AgentGitService> service;

    // The order matters: the repository has to be valid before the process is isolated around it,
    // and the log path must be known before it is written into the wrapper script.
    void SetUp() override
    {
        ASSERT_TRUE(repository.isValid()) << repository.error().toStdString();
        ASSERT_TRUE(tools.isValid());
        repository.isolateProcess();
        callLog = tools.filePath(QStringLiteral("calls.log"));
        // Each call appends one line such as "0 remote -v", where the leading 0 is the value of
        // GIT_TERMINAL_PROMPT, so each expected line also proves that git may not ask on a
        // terminal. "$*" joins the arguments with blanks, so the log does not show where one
        // argument ends. "exec" replaces the shell, which lets git's output and exit status
        // through untouched.
        const QString git = writeFakeExecutable(
            tools.path(), QStringLiteral("git"),
            "echo \"$GIT_TERMINAL_PROMPT $*\" >> '" + callLog.toUtf8() + "'\nexec /usr/bin/git \"$@\"");
        service = std::make_unique<AgentGitService>(onlyAt(git), quickRunner());
    }

    CodexProject project() const { return projectAt(repository.path()); }

    // The log file comes into being with the first recorded call, so a file that can't be opened
    // counts as no calls at all. Tests of refused input depend on that empty list.
    QStringList calls() const
    {
        QFile file(callLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

// Runs the task to its end and returns the service's own error, or nothing if the task succeeded.
// An exception of another type passes through and fails the test, so a runner error can't be
// mistaken for a service error.
template <typename T>
std::optional<AgentGitServiceError> gitErrorOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const AgentGitServiceError& error) {
        return error;
    }
    return std::nullopt;
}

// --- Remotes ---------------------------------------------------------------------------------

struct RemoteListingCase {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores
    // only, as GoogleTest demands.
    const char* name;
    QByteArray listing;
    // Each entry is the name, the fetch URL and the push URL; a URL is absent if no line of that
    // kind could be read.
    QList<AgentGitRemote> expected;
};

class RemoteListing : public ::testing::TestWithParam<RemoteListingCase> {};

// Feeds a listing to the service through a fake git that ignores its arguments and prints a file.
TEST_P(RemoteListing, ParsesGitsListingIntoRemotesSortedByName)
{
    QTemporaryDir folder;
    // The listing goes through a file rather than into the script, so tabs, carriage returns and
    // an empty text arrive byte for byte, with no shell quoting in between.
    const QString listing = folder.filePath(QStringLiteral("listing"));
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().listing);
    // Closing flushes the bytes to disk before the fake git reads them.
    file.close();
    const QString git = writeFakeExecutable(folder.path(), QStringLiteral("git"), "cat '" + listing.toUtf8() + "'");
    AgentGitService service(onlyAt(git), quickRunner());

    EXPECT_EQ(await(service.remotes(projectAt(folder.path()))), GetParam().expected);
}

// The rows pin a split at white space with the kind taken from the third field. "mine\t/tmp/my
// repo (fetch)" has "repo" as its third field, which is no kind, so the remote is listed without
// URLs. "origin two" has two fields and is skipped, while "origin\tthree (fetch) extra" still
// counts and replaces "one". The sort is by character code: "Upstream" comes before "backup"
// because capitals precede small letters.
INSTANTIATE_TEST_SUITE_P(
    Listings, RemoteListing,
    ::testing::Values(
        RemoteListingCase{"TabAndBlankSeparators",
                          "origin\tgit@host:a.git (fetch)\norigin\tgit@host:a.git (push)\n",
                          {{"origin", "git@host:a.git", "git@host:a.git"}}},
        RemoteListingCase{"OnlyAFetchLine", "origin\thttps://h/a (fetch)\n", {{"origin", "https://h/a", std::nullopt}}},
        RemoteListingCase{"UrlHoldingABlankListsBothAbsent",
                          "mine\t/tmp/my repo (fetch)\nmine\t/tmp/my repo (push)\n",
                          {{"mine", std::nullopt, std::nullopt}}},
        RemoteListingCase{"UpperCaseSortsFirstWhateverGitsOrder",
                          "origin\tb (fetch)\nbackup\tc (push)\nUpstream\ta (fetch)\n",
                          {{"Upstream", "a", std::nullopt}, {"backup", std::nullopt, "c"}, {"origin", "b", std::nullopt}}},
        RemoteListingCase{"LaterLineOfAKindWinsShortLinesSkipped",
                          "origin\tone (fetch)\norigin two\norigin\tthree (fetch) extra\n\r\n",
                          {{"origin", "three", std::nullopt}}},
        RemoteListingCase{"NoRemotes", "", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(GitServiceFixture, RemotesOfARealRepositoryComeSortedWithTheirUrls)
{
    // Added after origin yet expected before it, so the check would fail if git's or the creation
    // order were merely passed on by accident of case-blind sorting.
    repository.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("Upstream"), QStringLiteral("https://example.test/u.git")});
    const QList<AgentGitRemote> remotes = await(service->remotes(project()));
    const QList<AgentGitRemote> expected{{"Upstream", "https://example.test/u.git", "https://example.test/u.git"},
                                         {"origin", repository.originPath(), repository.originPath()}};
    EXPECT_EQ(remotes, expected);
    // One command has to be enough for both URLs of each remote.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("0 remote -v")});
}

// --- Branches --------------------------------------------------------------------------------

TEST_F(GitServiceFixture, BranchesInGitsOrderWithTheCheckedOutOneMarked)
{
    // The slash, dash, dot and digits in the name check that it comes back from git unaltered.
    repository.git({QStringLiteral("branch"), QStringLiteral("feature/x-1.2")});
    const AgentGitBranchesView view = await(service->branches(project()));
    // Git lists branches by name, so the new branch stands before "main" although it was made
    // later; the mark follows the checked-out branch and not the position.
    const AgentGitBranchesView expected{projectText, QStringLiteral("main"), {{"feature/x-1.2", false}, {"main", true}}};
    EXPECT_EQ(view, expected);
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("0 branch --show-current"),
                                    QStringLiteral("0 branch --format=%(refname:short)")}));
}

TEST_F(GitServiceFixture, DetachedHeadHasNoCurrentBranch)
{
    // Detaching leaves HEAD at the same commit but on no branch, so the query for the current
    // branch prints nothing.
    repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    const AgentGitBranchesView view = await(service->branches(project()));
    // QString compares a null and an empty string as equal, so this accepts either form of "no
    // branch".
    EXPECT_EQ(view.currentBranch, QString());
    // Git lists the detached HEAD itself among the branches; it is never the current one.
    EXPECT_TRUE(view.branches.contains(AgentGitBranch{"main", false}));
    for (const AgentGitBranch& branch : view.branches)
        EXPECT_FALSE(branch.current) << branch.name.toStdString();
}

// --- Push status -----------------------------------------------------------------------------

TEST_F(GitServiceFixture, PushStatusCountsAgainstTheUpstream)
{
    // With -u the push both creates origin/main and records it as the upstream of main. The two
    // commits that follow stay local, hence the expected count of 2.
    repository.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"), QStringLiteral("origin"), QStringLiteral("main")});
    repository.writeFile(QStringLiteral("a.txt"), "a\n");
    repository.commitAll(QStringLiteral("Second"));
    repository.writeFile(QStringLiteral("b.txt"), "b\n");
    repository.commitAll(QStringLiteral("Third"));

    const AgentGitPushStatusView view = await(service->pushStatus(project(), QStringLiteral("origin"), std::nullopt));
    EXPECT_EQ(view, (AgentGitPushStatusView{projectText, "origin", "main", QStringLiteral("origin/main"), 2, true}));
    // The order is a chain: the first answer names the branch to ask about, the second names the
    // upstream, and the third counts what main has beyond it.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("0 branch --show-current"),
                                    QStringLiteral("0 rev-parse --abbrev-ref main@{upstream}"),
                                    QStringLiteral("0 rev-list --count origin/main..main")}));
}

TEST_F(GitServiceFixture, PushStatusWithoutUpstreamCountsAgainstTheRemoteTrackingBranch)
{
    // Without -u the push leaves a remote-tracking origin/main but no upstream setting, so the
    // count has to fall back on the remote's name joined with the branch. One commit is made
    // afterwards, which gives 1.
    repository.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    repository.writeFile(QStringLiteral("a.txt"), "a\n");
    repository.commitAll(QStringLiteral("Second"));

    // An empty branch name is treated like an absent one: the current branch, main, is used.
    const AgentGitPushStatusView view = await(service->pushStatus(project(), QStringLiteral("origin"), QString()));
    EXPECT_EQ(view, (AgentGitPushStatusView{projectText, "origin", "main", std::nullopt, 1, true}));
}

TEST_F(GitServiceFixture, PushStatusWithNothingToCompareWithIsZeroWithoutError)
{
    // Nothing has been pushed here, so neither an upstream nor origin/main exists. The git queries
    // that fail for this reason must not surface as an error; the view carries a count of 0 and
    // its last flag is false, which tells this case from a real count of zero.
    const AgentGitPushStatusView view = await(service->pushStatus(project(), QStringLiteral("origin"), std::nullopt));
    EXPECT_EQ(view, (AgentGitPushStatusView{projectText, "origin", "main", std::nullopt, 0, false}));
    // The same number of calls as with an upstream: a failed lookup of the upstream does not cut
    // the sequence short.
    EXPECT_EQ(calls().size(), 3);
}

TEST_F(GitServiceFixture, PushStatusOfANamedBranch)
{
    repository.git({QStringLiteral("branch"), QStringLiteral("feature/x-1.2")});
    // Only main is pushed, so origin/feature/x-1.2 does not exist and the count ends as 0.
    repository.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    const AgentGitPushStatusView view =
        await(service->pushStatus(project(), QStringLiteral("origin"), QStringLiteral("feature/x-1.2")));
    EXPECT_EQ(view.branch, QStringLiteral("feature/x-1.2"));
    // Both ends of the range must use the requested branch, not the checked-out main.
    EXPECT_EQ(calls().last(), QStringLiteral("0 rev-list --count origin/feature/x-1.2..feature/x-1.2"));
    EXPECT_EQ(view.ahead, 0);
}

struct RefusedNameCase {
    const char* name;
    QString remote;
    // Absent and empty both mean the current branch, which is itself empty when HEAD is detached.
    std::optional<QString> branch;
    bool detach;
    QString message;
    // Git runs before the refusal: none for a remote, the current-branch query for a branch.
    QStringList callsBefore;
};

class RefusedNames : public GitServiceFixture, public ::testing::WithParamInterface<RefusedNameCase> {};

TEST_P(RefusedNames, AreRefusedBeforeGitSeesThem)
{
    // Detaching must come before the service call, since that call asks git for the current
    // branch.
    if (GetParam().detach)
        repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    const auto error = gitErrorOf(service->pushStatus(project(), GetParam().remote, GetParam().branch));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AgentGitServiceError::Kind::InvalidReference);
    EXPECT_EQ(error->message(), GetParam().message);
    // Comparing the whole log shows that the refused name never became part of a git command line.
    EXPECT_EQ(calls(), GetParam().callsBefore);
}

const QStringList noCalls;
const QStringList currentBranchQuery{QStringLiteral("0 branch --show-current")};

// The remote is checked before anything runs, so its rows expect an empty log. The branch is
// checked after the current-branch query, and that query runs even if a branch was named, so those
// rows expect exactly one call. The rows with a detached HEAD pass no usable name, and the empty
// answer of the query is refused just like a bad name.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNames,
    ::testing::Values(
        RefusedNameCase{"RemoteWithABlank", "my remote", std::nullopt, false, "Invalid Git remote.", noCalls},
        RefusedNameCase{"EmptyRemote", "", std::nullopt, false, "Invalid Git remote.", noCalls},
        RefusedNameCase{"RemoteLookingLikeAnOption", "-x", std::nullopt, false, "Invalid Git remote.", noCalls},
        RefusedNameCase{"RemoteWithAnAt", "origin@{1}", std::nullopt, false, "Invalid Git remote.", noCalls},
        RefusedNameCase{"BranchWithABlank", "origin", QStringLiteral("feature x"), false, "Invalid Git branch.",
                        currentBranchQuery},
        RefusedNameCase{"RemoteWithAColon", "origin:main", std::nullopt, false, "Invalid Git remote.", noCalls},
        RefusedNameCase{"BranchDeletingOnAPush", "origin", QStringLiteral(":feature"), false, "Invalid Git branch.",
                        currentBranchQuery},
        RefusedNameCase{"BranchWithATilde", "origin", QStringLiteral("main~1"), false, "Invalid Git branch.",
                        currentBranchQuery},
        RefusedNameCase{"BranchLookingLikeAnOption", "origin", QStringLiteral("-x"), false, "Invalid Git branch.",
                        currentBranchQuery},
        RefusedNameCase{"DetachedHeadWithoutABranch", "origin", std::nullopt, true, "Invalid Git branch.",
                        currentBranchQuery},
        RefusedNameCase{"DetachedHeadWithAnEmptyBranch", "origin", QString(), true, "Invalid Git branch.",
                        currentBranchQuery}),
    [](const auto& info) { return info.param.name; });

TEST(GitReferenceNames, LettersAndNumbersOfAnyScriptAndFivePunctuationMarksPass)
{
    // A name that passes is returned unchanged. "½" and "Ⅻ" are numbers in Unicode without being
    // decimal digits, so a check for digits alone would refuse the third name. "a-" shows that a
    // dash is refused at the start of a name but not at its end.
    for (const QString& name : {QStringLiteral("feature/x-1.2"), QStringLiteral("héllo_ünïcode"),
                                QStringLiteral("ветка½Ⅻ"), QStringLiteral("a-")})
        EXPECT_EQ(AgentGitService::validateReference(name, QStringLiteral("branch")), name);
    for (const QString& name : {QStringLiteral("a b"), QStringLiteral("a\tb"), QStringLiteral("a*"), QStringLiteral("a'b"),
                                QStringLiteral("a^"), QStringLiteral("a\nb"), QStringLiteral("-"), QStringLiteral("--force"),
                                // Names git itself refuses; ":x" would delete x on a push.
                                QStringLiteral(":feature"), QStringLiteral("a:b"), QStringLiteral(".hidden"),
                                QStringLiteral("a.lock"), QStringLiteral("a."), QStringLiteral("a//b"), QStringLiteral("/a"),
                                QStringLiteral("HEAD")})
        EXPECT_THROW(AgentGitService::validateReference(name, QStringLiteral("branch")), AgentGitServiceError)
            << name.toStdString();
}

// --- Restore ---------------------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    // The path as a caller sends it; the restored field holds the cleaned form, relative to the
    // project, that the result must report.
    QString path;
    // Absent: refused as outside the project, with no git run.
    std::optional<QString> restored;
};

class RestorePaths : public GitServiceFixture, public ::testing::WithParamInterface<RestoreCase> {};

// Each row runs against the same tree, with committed files and links that lead out of it, and
// either expects a refusal or follows one file back to its committed text.
TEST_P(RestorePaths, RestoreInsideTheProjectOnly)
{
    // Gives the row "/etc/hosts" a file inside the project to land on, since a leading slash is
    // read as the project folder and not as the root of the file system.
    repository.writeFile(QStringLiteral("etc/hosts"), "committed\n");
    repository.writeFile(QStringLiteral("src/main.c"), "committed\n");
    repository.commitAll(QStringLiteral("Files"));
    const QDir work(repository.path());
    // The links are made after the commit, so git does not track them and the status check further
    // down, which leaves out untracked files, stays empty.
    ASSERT_TRUE(QFile::link(repository.outsidePath(), work.filePath(QStringLiteral("out"))));
    // Points at a file that does not exist, so the check can't depend on the target being there to
    // notice that the link leads out.
    ASSERT_TRUE(QFile::link(QDir(repository.outsidePath()).filePath(QStringLiteral("none")),
                            work.filePath(QStringLiteral("gone"))));
    // A link to itself can never be resolved; the path must be refused rather than followed
    // without end or taken as harmless.
    ASSERT_TRUE(QFile::link(work.filePath(QStringLiteral("loop")), work.filePath(QStringLiteral("loop"))));
    // Makes "out/file" reach a file that exists, while "out/missing" goes through the same link to
    // one that does not. Both have to be refused.
    QFile outside(QDir(repository.outsidePath()).filePath(QStringLiteral("file")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();

    const RestoreCase& row = GetParam();
    if (!row.restored) {
        const auto error = gitErrorOf(service->restore(project(), row.path));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), AgentGitServiceError::Kind::InvalidPath);
        EXPECT_EQ(error->message(), QStringLiteral("Git path must stay inside the project."));
        // The refusal has to come from the service's own path check, before git is started.
        EXPECT_EQ(calls(), QStringList());
        return;
    }

    // Changed both in the index and in the working copy: both go back.
    const QString committed = repository.git({QStringLiteral("show"), QStringLiteral("HEAD:") + *row.restored});
    // Staging one text and then writing another leaves three versions: "committed" in HEAD,
    // "staged" in the index and "edited" on disk. Restoring only the index or only the working
    // copy would leave a difference behind.
    repository.writeFile(*row.restored, "staged\n");
    repository.git({QStringLiteral("add"), *row.restored});
    repository.writeFile(*row.restored, "edited\n");

    const AgentGitOperationResult result = await(service->restore(project(), row.path));
    // The reported path is the cleaned one: "src/../README.md" comes back as "README.md".
    EXPECT_EQ(result, (AgentGitOperationResult{projectText, *row.restored, QStringLiteral("restored"), std::nullopt}));
    EXPECT_EQ(QString::fromUtf8(repository.readFile(*row.restored)), committed);
    // An empty status means that HEAD, index and working copy agree for the tracked files.
    EXPECT_EQ(repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=no")}),
              QString());
    // The "--" keeps a path that starts with a dash from being read as an option.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("0 restore --source=HEAD --staged --worktree -- ") + *row.restored});
}

// In the last row a C string would end at the NUL and name only README.md, while the full text
// climbs out of the project with its two parent segments. The whole text is refused, so what is
// checked and what git would receive can't differ.
INSTANTIATE_TEST_SUITE_P(
    Paths, RestorePaths,
    ::testing::Values(RestoreCase{"ParentSegmentStayingInside", "src/../README.md", QStringLiteral("README.md")},
                      RestoreCase{"LeadingSlashStaysInside", "/etc/hosts", QStringLiteral("etc/hosts")},
                      RestoreCase{"FileInAFolder", "src/main.c", QStringLiteral("src/main.c")},
                      RestoreCase{"ParentFolder", "../other/file", std::nullopt},
                      RestoreCase{"LinkLeadingOut", "out/file", std::nullopt},
                      RestoreCase{"LinkLeadingOutToAMissingFile", "out/missing", std::nullopt},
                      RestoreCase{"DanglingLinkLeadingOut", "gone", std::nullopt},
                      RestoreCase{"LinkLoop", "loop/x", std::nullopt},
                      RestoreCase{"NulEndingThePathEarly", QStringLiteral("README.md") + QChar(u'\0') + QStringLiteral("/../../x"),
                                  std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(GitServiceFixture, RestoringADeletedFileBringsItBack)
{
    // The file is gone from disk but still in the index and in HEAD, so the path check must accept
    // a path that does not exist at the moment.
    QFile::remove(QDir(repository.path()).filePath(QStringLiteral("README.md")));
    const AgentGitOperationResult result = await(service->restore(project(), QStringLiteral("README.md")));
    EXPECT_EQ(result.path, QStringLiteral("README.md"));
    EXPECT_EQ(repository.readFile(QStringLiteral("README.md")), QByteArray("hello\n"));
}

// A path a phone names is one file, never a pattern or a pathspec with magic: every file is
// changed in the index and the working copy, and a restore changes back the named file only. A
// path that names no file is git's own "did not match" complaint, with nothing restored.
struct LiteralRestoreCase {
    const char* name;
    // The project folder inside the repository ("" for the work tree itself).
    QString projectFolder;
    // Relative to the project folder, whereas the restored field is relative to the repository:
    // "x" in project folder "app" is "app/x".
    QString path;
    // Repository-relative; absent when git finds no such file.
    std::optional<QString> restored;
};

class LiteralRestorePaths : public GitServiceFixture, public ::testing::WithParamInterface<LiteralRestoreCase> {};

TEST_P(LiteralRestorePaths, RestoreOnlyTheFileNamed)
{
    // The names are chosen so that each pattern would hit something if it were expanded: "?" fits
    // "x", "[ab].txt" fits a.txt and b.txt, and "x[1].txt" read as a pattern fits x1.txt. The
    // copies under app do the same for a project that is a subfolder.
    const QStringList files{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("x"), QStringLiteral("x1.txt"),
                            QStringLiteral("x[1].txt"), QStringLiteral("app/x"), QStringLiteral("app/a.txt"),
                            QStringLiteral("app/x1.txt"), QStringLiteral("app/x[1].txt")};
    for (const QString& file : files)
        repository.writeFile(file, "committed\n");
    repository.commitAll(QStringLiteral("Files"));
    for (const QString& file : files) {
        repository.writeFile(file, "staged\n");
        // Literal here too: as a pattern "x[1].txt" would stage x1.txt's edit as well.
        repository.git({QStringLiteral("--literal-pathspecs"), QStringLiteral("add"), QStringLiteral("--"), file});
        repository.writeFile(file, "edited\n");
    }

    const LiteralRestoreCase& row = GetParam();
    CodexProject inFolder = project();
    // Makes the project a subfolder of the work tree, so paths have to be resolved from there and
    // not from the top of the repository.
    if (!row.projectFolder.isEmpty())
        inFolder.canonicalPath = QDir(repository.path()).filePath(row.projectFolder);
    if (row.restored) {
        const AgentGitOperationResult result = await(service->restore(inFolder, row.path));
        EXPECT_EQ(result.action, QStringLiteral("restored"));
    } else {
        const auto error = gitErrorOf(service->restore(inFolder, row.path));
        ASSERT_TRUE(error);
        // These paths do lie inside the project, so the refusal is git's and arrives as a failed
        // command, unlike the InvalidPath of RestorePaths.
        EXPECT_EQ(error->kind(), AgentGitServiceError::Kind::CommandFailed);
        EXPECT_TRUE(error->message().contains(QStringLiteral("did not match"))) << error->message().toStdString();
    }
    // Looks at all files and not just the named one, since the harm of an expanded pattern shows
    // in the others.
    for (const QString& file : files) {
        // An absent optional equals no file name, so in the rows that fail every file must still
        // hold its edits.
        const bool named = row.restored == file;
        EXPECT_EQ(repository.readFile(file), named ? QByteArray("committed\n") : QByteArray("edited\n")) << file.toStdString();
        // A colon before the path asks git for the version in the index, so the index is checked
        // apart from the working copy.
        const QString staged =
            repository.git({QStringLiteral("--literal-pathspecs"), QStringLiteral("show"), QStringLiteral(":") + file});
        EXPECT_EQ(staged, named ? QStringLiteral("committed\n") : QStringLiteral("staged\n")) << file.toStdString();
    }
}

// With magic at work, ":(exclude)a.txt" would restore everything but a.txt, and ":(top)x" from
// project "app" would reach the x at the top of the repository, outside the project folder. Taken
// literally, none of these names a file, so nothing is restored.
INSTANTIATE_TEST_SUITE_P(
    Pathspecs, LiteralRestorePaths,
    ::testing::Values(LiteralRestoreCase{"Star", "", "*", std::nullopt},
                      LiteralRestoreCase{"QuestionMark", "", "?", std::nullopt},
                      LiteralRestoreCase{"CharacterClass", "", "[ab].txt", std::nullopt},
                      LiteralRestoreCase{"ExcludeMagic", "", ":(exclude)a.txt", std::nullopt},
                      LiteralRestoreCase{"ShortExcludeMagic", "", ":!a.txt", std::nullopt},
                      LiteralRestoreCase{"BracketsInAName", "", "x[1].txt", QStringLiteral("x[1].txt")},
                      LiteralRestoreCase{"PlainName", "", "x1.txt", QStringLiteral("x1.txt")},
                      LiteralRestoreCase{"SubfolderStar", "app", "*", std::nullopt},
                      LiteralRestoreCase{"SubfolderTopMagic", "app", ":(top)x", std::nullopt},
                      LiteralRestoreCase{"SubfolderExcludeMagic", "app", ":(exclude)a.txt", std::nullopt},
                      LiteralRestoreCase{"SubfolderBracketsInAName", "app", "x[1].txt", QStringLiteral("app/x[1].txt")},
                      LiteralRestoreCase{"SubfolderPlainName", "app", "x", QStringLiteral("app/x")}),
    [](const auto& info) { return info.param.name; });

TEST(GitRelativePath, ProjectFolderReachedThroughALinkResolvesLikeTheFolder)
{
    TemporaryGitRepository repository;
    ASSERT_TRUE(repository.isValid());
    // The link lies outside the repository, so the project's path and its resolved folder have no
    // common beginning; both sides have to be resolved before they are compared.
    const QString link = QDir(repository.outsidePath()).filePath(QStringLiteral("link-to-repo"));
    ASSERT_TRUE(QFile::link(repository.path(), link));
    // Dot segments, doubled slashes and a trailing slash all drop out of the result.
    EXPECT_EQ(AgentGitService::relativePath(QStringLiteral("./a//b/"), projectAt(link)), QStringLiteral("a/b"));
    // The project folder itself gives an empty path and not an error.
    EXPECT_EQ(AgentGitService::relativePath(QStringLiteral("."), projectAt(link)), QString());
    // The path leaves the folder and enters it again by its name, so only the place where it ends
    // decides.
    EXPECT_EQ(AgentGitService::relativePath(QStringLiteral("../repo/x"), projectAt(repository.path())),
              QStringLiteral("x"));
    // "repository" begins with "repo", the folder's name, so a bare comparison of leading text
    // would let this path through. The match has to end at a path separator.
    EXPECT_THROW(AgentGitService::relativePath(QStringLiteral("../repository/x"), projectAt(repository.path())),
                 AgentGitServiceError);
}

// --- Failures --------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // The body of the fake git, which settles the output and the exit status without a real
    // repository.
    QByteArray script;
    QString message;
};

class GitFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GitFailures, CarryGitsOutputUnchanged)
{
    QTemporaryDir folder;
    const QString git = writeFakeExecutable(folder.path(), QStringLiteral("git"), GetParam().script);
    AgentGitService service(onlyAt(git), quickRunner());
    // Calls run directly, so the error is seen without an operation such as pushStatus handling
    // the failure on the way.
    const auto error = gitErrorOf(service.run({QStringLiteral("status")}, projectAt(folder.path())));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AgentGitServiceError::Kind::CommandFailed);
    EXPECT_EQ(error->message(), GetParam().message);
}

// The message is git's output with its line feeds kept, and both streams go into it. Only when git
// prints nothing does the fixed sentence take its place, so a message is never empty.
INSTANTIATE_TEST_SUITE_P(
    Outputs, GitFailures,
    ::testing::Values(FailureCase{"TrailingLineFeedKept", "echo 'fatal: broken' >&2; exit 128", "fatal: broken\n"},
                      FailureCase{"BothStreamsTogether", "echo out; echo err >&2; exit 1", "out\nerr\n"},
                      FailureCase{"NoOutput", "exit 1", "Git command failed."}),
    [](const auto& info) { return info.param.name; });

TEST(GitFailures, FolderWithoutARepositoryReportsGitsOwnComplaint)
{
    TemporaryGitRepository repository;
    ASSERT_TRUE(repository.isValid());
    repository.isolateProcess();
    // Uses the real git from the default locator, because the complaint under test is git's own
    // text.
    AgentGitService service(AgentGitService::defaultGitLocator(), quickRunner());
    const QStringList arguments{QStringLiteral("status"), QStringLiteral("--porcelain=v1")};
    const auto error = gitErrorOf(service.run(arguments, projectAt(repository.outsidePath())));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("fatal: not a git repository"))) << error->what();
    EXPECT_TRUE(error->message().endsWith(QLatin1Char('\n')));
}

// gitErrorOf can't serve here: it catches the service's error type, while a git that can't be
// found must come through as the runner's exception.
TEST(GitFailures, MissingGitIsTheRunnersOwnError)
{
    AgentGitService service(onlyAt(QStringLiteral("/nonexistent/bin/git")), quickRunner());
    try {
        await(service.remotes(projectAt(QDir::tempPath())));
        // Reached only if the call returns normally, which would mean that another git had been
        // found.
        FAIL() << "no error";
    } catch (const DeveloperToolRunnerError& error) {
        EXPECT_EQ(error.kind(), DeveloperToolRunnerError::Kind::ExecutableUnavailable);
    }
}

// --- Short status ----------------------------------------------------------------------------

struct PorcelainCase {
    const char* name;
    QString text;
    // Each entry is the path followed by the status letters.
    QList<AgentGitFileChange> expected;
};

class Porcelain : public ::testing::TestWithParam<PorcelainCase> {};

TEST_P(Porcelain, LinesBecomeChanges)
{
    EXPECT_EQ(parseGitPorcelainStatus(GetParam().text), GetParam().expected);
}

// A line is two status characters, a blank and then the path. The blank in a status is dropped, so
// " M" gives "M" and "R " gives "R", and the side of the change is lost. The path begins at the
// fourth character and is otherwise kept: " D  lead" yields " lead". "M" and " M" have no path and
// are skipped, and the carriage return before a line feed is removed.
INSTANTIATE_TEST_SUITE_P(
    Lines, Porcelain,
    ::testing::Values(PorcelainCase{"ModifiedInWorkTree", " M a.txt\n", {{"a.txt", "M"}}},
                      PorcelainCase{"Untracked", "?? notes.txt\n", {{"notes.txt", "??"}}},
                      PorcelainCase{"RenameKeepsBothNames", "R  a -> b\n", {{"a -> b", "R"}}},
                      PorcelainCase{"TooShortSkipped", "M\n M\nMM x\n", {{"x", "MM"}}},
                      PorcelainCase{"QuotedNameKeepsQuotes", "A  \"sp ace.txt\"\r\n", {{"\"sp ace.txt\"", "A"}}},
                      PorcelainCase{"PathKeepsItsBlanks", " D  lead\n", {{" lead", "D"}}},
                      PorcelainCase{"OrderKept", "?? z\n M a\n", {{"z", "??"}, {"a", "M"}}},
                      PorcelainCase{"Empty", "", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(GitServiceFixture, ShortStatusOfARealWorkTree)
{
    repository.writeFile(QStringLiteral("README.md"), "changed\n");
    // The file sits in a new folder; without --untracked-files=all git would list "new/" and not
    // the file in it.
    repository.writeFile(QStringLiteral("new/notes.txt"), "n\n");
    const QStringList arguments{QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                QStringLiteral("--untracked-files=all")};
    const QString status = await(service->run(arguments, project()));
    EXPECT_EQ(parseGitPorcelainStatus(status),
              (QList<AgentGitFileChange>{{"README.md", "M"}, {"new/notes.txt", "??"}}));
}

// --- Records ---------------------------------------------------------------------------------

TEST(GitRecords, OptionalFieldsAreLeftOutAndReadBack)
{
    const AgentGitPushStatusView status{projectText, "origin", "main", std::nullopt, 3, true};
    // An absent value leaves its key out altogether rather than writing a null.
    EXPECT_FALSE(status.toJSON().contains(QStringLiteral("upstream")));
    EXPECT_EQ(AgentGitPushStatusView::fromJSON(status.toJSON()), status);
    const AgentGitOperationResult restored{projectText, QStringLiteral("a"), QStringLiteral("restored"), std::nullopt};
    // QJsonObject returns its keys sorted, so this list is complete and in a fixed order; the
    // fourth field, being absent, has no key.
    EXPECT_EQ(restored.toJSON().keys(), (QStringList{"action", "path", "projectId"}));
    EXPECT_EQ(AgentGitOperationResult::fromJSON(restored.toJSON()), restored);
    const AgentGitDiffView diff{projectText, {{"a", "M"}}, "d"};
    EXPECT_EQ(AgentGitDiffView::fromJSON(diff.toJSON()), diff);
    // A remote with only a push URL must not come back with the URL in the fetch field.
    const AgentGitRemotesView remotes{projectText, {{"o", std::nullopt, "p"}}};
    EXPECT_EQ(AgentGitRemotesView::fromJSON(remotes.toJSON()), remotes);
    // The empty current branch of a detached HEAD has to survive the round trip as well.
    const AgentGitBranchesView branches{projectText, "", {{"main", false}}};
    EXPECT_EQ(AgentGitBranchesView::fromJSON(branches.toJSON()), branches);
    // A branch without its current flag is rejected and not read as false.
    EXPECT_ANY_THROW(AgentGitBranch::fromJSON(QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}}));
}

} // namespace

namespace {

// Answers every request with "401, Basic", so a git that fetches over HTTP asks its credential
// helpers. Prints its port first.
const char* const credentialAskingServer = R"(
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(401)
        self.send_header('WWW-Authenticate', 'Basic realm="repo"')
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *arguments):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

} // namespace

// A git held by a credential helper that never answers, deaf to the termination signal and with a
// sleeping child, is ended with its whole process group at its time-out, and the operation says
// that git did not finish in time.
TEST(GitTimeOut, AGitHungOnACredentialHelperEndsAtItsTimeOutWithItsGroup)
{
    TemporaryGitRepository repository;
    ASSERT_TRUE(repository.isValid()) << repository.error().toStdString();
    repository.isolateProcess();
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString groupFile = tools.filePath(QStringLiteral("helper.group"));
    // Written after the sleeping child has started, and after the group file, so once it exists
    // both facts are on disk. The loop below uses it as its sign that the helper was reached.
    const QString sleepFile = tools.filePath(QStringLiteral("helper-sleep.pid"));
    // An ignored signal stays ignored in the programs a shell starts, so the sleep is deaf to TERM
    // as well. The fifth field of /proc/PID/stat is the process group. The final wait keeps the
    // helper alive, so git goes on waiting for an answer that never comes.
    const QString helper = writeFakeExecutable(
        tools.path(), QStringLiteral("credential-helper"),
        "trap '' TERM\nawk '{print $5}' /proc/$$/stat > '" + groupFile.toUtf8() + "'\nsleep 300 &\necho $! > '"
            + sleepFile.toUtf8() + "'\nwait\n");
    // The leading "!" makes git run the value as a shell command, and the quotes hold the path
    // together if it contains blanks.
    repository.git({QStringLiteral("config"), QStringLiteral("credential.helper"), QStringLiteral("!'") + helper + QLatin1Char('\'')});

    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(credentialAskingServer)});
    // The server binds to port 0, so the system picks a free one. Its number is the first line
    // printed, and reading it also shows that the server is already bound.
    ASSERT_TRUE(server.waitForReadyRead(30000));
    const int port = server.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);

    DeveloperToolRunner::Options options;
    options.loginShell = QStringLiteral("/bin/sh");
    // The helper ignores the termination signal, so a longer grace would only make each attempt
    // slower.
    options.terminationGrace = std::chrono::milliseconds(200);
    const QStringList arguments{QStringLiteral("ls-remote"), QStringLiteral("http://127.0.0.1:%1/repo.git").arg(port)};
    // The time-out must fall after git has reached the helper and the helper has started its child,
    // which a loaded machine may take longer than the first time-out to do: a git stopped before
    // then is run again with a time-out twice as long. Every attempt must time out.
    for (std::chrono::milliseconds lookup(1500); lookup <= std::chrono::minutes(1) && !QFile::exists(sleepFile); lookup *= 2) {
        // The time-outs run 1.5, 3, 6, 12, 24 and 48 seconds; the next, 96, is above the limit of
        // one minute, so there are at most six attempts. The time-outs are handed over on
        // construction, hence a new service for each attempt.
        AgentGitService::Timeouts timeouts;
        timeouts.lookup = lookup;
        AgentGitService service(AgentGitService::defaultGitLocator(), std::make_unique<DeveloperToolRunner>(options), timeouts);
        // Use::lookup picks the time-out set above; another use would run under a limit this test
        // does not control.
        const auto error = gitErrorOf(service.run(arguments, projectAt(repository.path()), AgentGitService::Use::lookup));
        ASSERT_TRUE(error) << lookup.count();
        EXPECT_EQ(error->kind(), AgentGitServiceError::Kind::TimedOut);
        EXPECT_EQ(error->message(), QStringLiteral("Git did not finish in time and was stopped."));
    }
    server.kill();
    server.waitForFinished();

    // The helper was reached, in git's own group, and nothing of that group is left.
    QFile group(groupFile);
    ASSERT_TRUE(group.open(QIODevice::ReadOnly)) << "git never asked the credential helper";
    // Each attempt that reaches the helper overwrites this file, so the number belongs to the last
    // such group.
    const qint64 groupID = group.readAll().trimmed().toLongLong();
    ASSERT_GT(groupID, 0);
    // Had git shared the test's own group, ending the whole group would have ended the test too.
    EXPECT_NE(groupID, qint64(::getpgrp()));
    // The helper's sleeping child among them.
    EXPECT_FALSE(ProcessGroup::hasLiveMembers(groupID));
    // Proves that the child really existed; otherwise an empty group would say nothing about
    // whether children are stopped.
    EXPECT_TRUE(QFile::exists(sleepFile));
}

/*
 * Drives the view model of web projects over manifests written to a temporary directory and reads
 * the outcome from its flags, candidates, projects and log lines. An import runs in a fixed order:
 * addProject or discoverProjects fills the batch candidates, the test ties them to a Codex project
 * and hands the list back through setBatchCandidates, and importBatchCandidates stores them.
 * loadProjects then reads the repository and may start a refresh that goes on after the call
 * returns, so the tests wait for its log line or an idle activity. What was stored outlives the
 * view model, which lets a second one stand for a new start.
 */
#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "environments/scanners/ScannerTestSupport.h"

#include "core/store/ModelContainerFactory.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/web/SqlWebProjectRepository.h"
#include "environments/web/WebProjectScanner.h"
#include "environments/web/WebProjectsViewModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The Web tab over the real scanner: manifests read from disk, nothing run.
namespace web_projects_view_model_test {

using pvmtest::codexProjectNamed;
using pvmtest::runToEnd;
using scannertest::writeTreeFile;

// A folder with no manifest and a folder whose manifest does not parse must end alike: error
// shown, no batch selection, one log line. The third folder, with a good manifest, shows that the
// same calls do accept a project.
TEST(WebProjectsViewModel, AFolderWithoutAReadableManifestIsNoProject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString none = dir.filePath(QStringLiteral("none"));
    const QString broken = dir.filePath(QStringLiteral("broken"));
    const QString site = dir.filePath(QStringLiteral("site"));
    // The folder exists and holds a file, so its refusal comes from the absent "package.json" and
    // not from an absent folder.
    writeTreeFile(none + QStringLiteral("/index.html"));
    writeTreeFile(broken + QStringLiteral("/package.json"), "{ not json");
    writeTreeFile(site + QStringLiteral("/package.json"), R"({"scripts": {"build": "vite build"}})");

    auto repository = std::make_shared<InMemoryWebProjectRepository>();
    scannertest::ScannerLogCapture log;
    WebProjectsViewModel viewModel(repository, std::make_shared<WebProjectScanner>(),
                                   AppLogger(QStringLiteral("WebProjectsViewModelTest")));
    for (const QString& folder : {none, broken}) {
        // Cleared before each folder: otherwise the error left by the first would satisfy the
        // expectation for the second.
        viewModel.setShowingImportError(false);
        runToEnd(viewModel.addProject(folder));
        EXPECT_TRUE(viewModel.isShowingImportError()) << folder.toStdString();
        EXPECT_FALSE(viewModel.isPresentingBatchSelection()) << folder.toStdString();
    }
    // The capture spans both passes, so the list holds one line for each folder in the order
    // tried. Comparing the whole list also catches a line logged twice.
    EXPECT_EQ(log.startingWith(QStringLiteral("web.import.invalid-root")),
              (QStringList{QStringLiteral("web.import.invalid-root path=") + none,
                           QStringLiteral("web.import.invalid-root path=") + broken}));

    runToEnd(viewModel.addProject(site));
    EXPECT_TRUE(viewModel.isPresentingBatchSelection());
    // An assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_EQ(viewModel.batchCandidates().size(), 1);
    EXPECT_EQ(viewModel.batchCandidates().front().projectURL, site);
}

// A manifest that is a symbolic link is the person's own when it stays inside the folder they
// chose: it is read through the link. One that leads out of the folder is refused, and the log
// says why.
TEST(WebProjectsViewModel, AManifestLinkIsFollowedInsideTheFolderAndRefusedOutsideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString linked = dir.filePath(QStringLiteral("linked"));
    const QString escaping = dir.filePath(QStringLiteral("escaping"));
    writeTreeFile(linked + QStringLiteral("/config/package.real.json"), R"({"scripts": {"build": "vite build"}})");
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // "linked/config/package.real.json", still inside the chosen folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("config/package.real.json"), linked + QStringLiteral("/package.json")));
    // A valid manifest with a script: when the link to it is refused, the reason can only be where
    // it lies, not what it holds.
    writeTreeFile(dir.filePath(QStringLiteral("outside.json")), R"({"scripts": {"build": "vite build"}})");
    // The folder has to be made first, because creating a link does not create the folder around
    // it.
    ASSERT_TRUE(QDir().mkpath(escaping));
    // From "escaping" the target goes one level up, to "outside.json" in the temporary directory.
    // That is outside when "escaping" is chosen, and inside when the temporary directory itself is
    // searched further down.
    ASSERT_TRUE(QFile::link(QStringLiteral("../outside.json"), escaping + QStringLiteral("/package.json")));

    auto repository = std::make_shared<InMemoryWebProjectRepository>();
    scannertest::ScannerLogCapture log;
    WebProjectsViewModel viewModel(repository, std::make_shared<WebProjectScanner>(),
                                   AppLogger(QStringLiteral("WebProjectsViewModelTest")));

    runToEnd(viewModel.addProject(escaping));
    EXPECT_TRUE(viewModel.isShowingImportError());
    EXPECT_FALSE(viewModel.isPresentingBatchSelection());
    EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid")),
              QStringList{QStringLiteral("web.manifest.invalid path=") + escaping
                          + QStringLiteral("/package.json error=The link leads outside the chosen folder.")});

    // Resets the error of the refused folder, so that the check after the next call speaks of
    // "linked" alone.
    viewModel.setShowingImportError(false);
    runToEnd(viewModel.addProject(linked));
    EXPECT_FALSE(viewModel.isShowingImportError());
    ASSERT_TRUE(viewModel.isPresentingBatchSelection());
    // This is a copy: the id set on it below reaches the view model through setBatchCandidates,
    // which therefore has to come before the import.
    QList<BatchWebProjectCandidate> candidates = viewModel.batchCandidates();
    ASSERT_EQ(candidates.size(), 1);
    const CodexProject codex = codexProjectNamed(QStringLiteral("site"));
    candidates.front().codexProjectID = codex.id;
    viewModel.setBatchCandidates(candidates);
    runToEnd(viewModel.importBatchCandidates({codex}));
    EXPECT_FALSE(viewModel.isShowingImportError());
    ASSERT_EQ(viewModel.projects().size(), 1);
    EXPECT_EQ(viewModel.projects().front().projectPath, linked);
    // The script stands in "package.real.json", so finding it here proves that the import read
    // through the link.
    EXPECT_EQ(viewModel.projects().front().scripts,
              (QList<WebProjectScript>{{QStringLiteral("build"), QStringLiteral("vite build")}}));

    // The search of the folder above finds both: there the other link ends inside the folder
    // chosen.
    runToEnd(viewModel.discoverProjects(dir.path()));
    candidates = viewModel.batchCandidates();
    // Neither "outside.json" nor "package.real.json" counts as a project of its own, which keeps
    // the number at 2. The two come in path order, "escaping" before "linked".
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates.front().projectURL, escaping);
    EXPECT_EQ(candidates.back().projectURL, linked);
}

// One repository and one scanner serve two view models in turn. The first discovers, imports and
// loads; the second imports nothing and has to work from what the first stored.
TEST(WebProjectsViewModel, DiscoversImportsAndRefreshesProjectsReadFromDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString api = dir.filePath(QStringLiteral("api"));
    const QString site = dir.filePath(QStringLiteral("site"));
    // A manifest without scripts still makes a project. Its empty script list is what makes the
    // later loads start a refresh.
    writeTreeFile(api + QStringLiteral("/package.json"), R"({"name": "api"})");
    writeTreeFile(site + QStringLiteral("/package.json"), R"({"scripts": {"build": "vite build", "dev": "vite"}})");
    // The lock file decides the package manager: the load line below shows pnpm for "site" and
    // unknown for "api", which has none.
    writeTreeFile(site + QStringLiteral("/pnpm-lock.yaml"));

    auto repository = std::make_shared<InMemoryWebProjectRepository>();
    auto scanner = std::make_shared<WebProjectScanner>();
    scannertest::ScannerLogCapture log;
    {
        WebProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("WebProjectsViewModelTest")));
        runToEnd(viewModel.discoverProjects(dir.path()));
        auto candidates = viewModel.batchCandidates();
        ASSERT_EQ(candidates.size(), 2);
        EXPECT_EQ(candidates[0].projectURL, api);
        EXPECT_EQ(candidates[1].projectURL, site);
        const CodexProject codex = codexProjectNamed(QStringLiteral("shop"));
        for (auto& candidate : candidates)
            candidate.codexProjectID = codex.id;
        viewModel.setBatchCandidates(candidates);
        runToEnd(viewModel.importBatchCandidates({codex}));
        ASSERT_EQ(viewModel.projects().size(), 2);
        viewModel.loadProjects();
        // Each entry reads as folder name, package manager and number of scripts, so "site:pnpm:2"
        // stands for build and dev. "site" is listed first here, although the candidates came as
        // "api", then "site".
        EXPECT_EQ(log.startingWith(QStringLiteral("web.database.load")),
                  QStringList{QStringLiteral("web.database.load count=2 projects=site:pnpm:2 | api:unknown:0")});
        // The project without scripts starts the refresh, which reads it again.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !log.startingWith(QStringLiteral("web.database.refresh-saved")).isEmpty(); }));
        // The refresh has to finish before the scope ends the view model, and before the manifest
        // is rewritten below. Otherwise the first refresh might already read the new script.
        ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel.activity().isIdle(); }));
    }

    // A script added since: a new window's refresh picks it up, keeping the association.
    writeTreeFile(api + QStringLiteral("/package.json"), R"({"scripts": {"start": "node ."}})");
    WebProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("WebProjectsViewModelTest")));
    viewModel.loadProjects();
    // An idle activity alone does not prove that "api" was read again; its script count going from
    // the stored 0 to 1 does. The refreshed project is also expected at the front now.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return viewModel.activity().isIdle() && viewModel.projects().front().projectPath == api
               && viewModel.projects().front().scripts.size() == 1;
    }));
    EXPECT_EQ(viewModel.projects().front().codexProjectName, QStringLiteral("shop"));
    // The log still holds the refresh line of the first view model, so the last one is compared.
    EXPECT_EQ(log.startingWith(QStringLiteral("web.database.refresh-saved")).last(),
              QStringLiteral("web.database.refresh-saved project=api scripts=1"));
}

// A monorepo's package whose "package.json" links to a file elsewhere in the monorepo: the search
// of the monorepo offers it, and it imports and refreshes as the search read it, within the
// folder searched, which the stored project keeps. A link that leaves that folder is still
// refused.
TEST(WebProjectsViewModel, AMonorepoPackageLinkingInsideTheSearchedFolderImportsAndRefreshes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString monorepo = dir.filePath(QStringLiteral("mono"));
    const QString app = monorepo + QStringLiteral("/packages/app");
    const QString leak = monorepo + QStringLiteral("/packages/leak");
    // No scripts yet, so that the stored project is picked for a refresh when it is loaded again.
    writeTreeFile(monorepo + QStringLiteral("/manifests/app.json"), R"({"name": "app"})");
    ASSERT_TRUE(QDir().mkpath(app));
    // From "mono/packages/app" the target goes up two levels to "mono", then into "manifests":
    // outside the package, but inside the folder searched.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../manifests/app.json"), app + QStringLiteral("/package.json")));
    writeTreeFile(dir.filePath(QStringLiteral("outside.json")), R"({"scripts": {"build": "vite build"}})");
    ASSERT_TRUE(QDir().mkpath(leak));
    // One level more than the link above: from "mono/packages/leak" it ends in the temporary
    // directory, outside "mono".
    ASSERT_TRUE(QFile::link(QStringLiteral("../../../outside.json"), leak + QStringLiteral("/package.json")));

    // A store on disk, because the second half opens it again through a new repository.
    const QString storePath = dir.filePath(QStringLiteral("store.sqlite"));
    auto repository = std::make_shared<SqlWebProjectRepository>(ModelContext(makeModelContainerAt(storePath)));
    auto scanner = std::make_shared<WebProjectScanner>();
    scannertest::ScannerLogCapture log;
    {
        WebProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("WebProjectsViewModelTest")));
        runToEnd(viewModel.discoverProjects(monorepo));
        QList<BatchWebProjectCandidate> candidates = viewModel.batchCandidates();
        // Just the package "app" is offered: "leak" is refused, and "manifests/app.json" is no
        // project of its own.
        ASSERT_EQ(candidates.size(), 1);
        EXPECT_EQ(candidates.front().projectURL, app);
        const CodexProject codex = codexProjectNamed(QStringLiteral("mono"));
        candidates.front().codexProjectID = codex.id;
        viewModel.setBatchCandidates(candidates);
        runToEnd(viewModel.importBatchCandidates({codex}));
        EXPECT_FALSE(viewModel.isShowingImportError());
        ASSERT_EQ(viewModel.projects().size(), 1);
        EXPECT_EQ(viewModel.projects().front().projectPath, app);
        // The folder searched is stored beside the package's own path, because a refresh has to
        // judge the link against it. Measured against "packages/app" alone,
        // "../../manifests/app.json" would lead outside and be refused.
        EXPECT_EQ(viewModel.projects().front().chosenFolderPath, monorepo);
    }
    EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid")),
              QStringList{QStringLiteral("web.manifest.invalid path=") + leak
                          + QStringLiteral("/package.json error=The link leads outside the chosen folder.")});

    // Scripts added to the shared manifest since: the refresh of a new start, over the store
    // reopened, reads the package within the monorepo again.
    writeTreeFile(monorepo + QStringLiteral("/manifests/app.json"), R"({"scripts": {"dev": "vite"}})");
    // The view model that shared the first repository ended with its scope, so the new pair knows
    // the project and its chosen folder from the file alone.
    repository = std::make_shared<SqlWebProjectRepository>(ModelContext(makeModelContainerAt(storePath)));
    WebProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("WebProjectsViewModelTest")));
    viewModel.loadProjects();
    // True as soon as loadProjects returns: it tells that the refresh was started, not that it is
    // done, hence the wait that follows.
    ASSERT_TRUE(viewModel.hasRefreshedExistingProjects());
    // The saved line shows that the project was written, the idle activity that the run is over;
    // the projects are read after both.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return viewModel.activity().isIdle()
               && !log.startingWith(QStringLiteral("web.database.refresh-saved")).isEmpty();
    }));
    ASSERT_EQ(viewModel.projects().size(), 1);
    EXPECT_EQ(viewModel.projects().front().scripts,
              (QList<WebProjectScript>{{QStringLiteral("dev"), QStringLiteral("vite")}}));
    EXPECT_EQ(viewModel.projects().front().chosenFolderPath, monorepo);
    EXPECT_EQ(log.startingWith(QStringLiteral("Web project refresh failed")), QStringList());
}

} // namespace web_projects_view_model_test

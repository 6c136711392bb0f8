/*
 * Lets one test template run for the three kinds of project tab. KindSetup ties a kind to its
 * repository, its scanner, its default flows and a sample project, and TabFixture builds the view
 * model from these and makes tabs on it. Fetches, updates and deletes are counted or recorded
 * before they are passed on, so a test can compare what was asked of the repository with what the
 * tab shows; saves are passed on without a record.
 */
#pragma once

#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "platform/AgentError.h"
#include "platform/logging/AppLogger.h"
#include "ui/environment/list/ProjectTabFor.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <memory>

// Real project view models over in-memory repositories that count their fetches, can be told to
// fail them, and record the association updates; scripted scanners stand in for the tools.
namespace projecttabtest {

// Carries the calls that have the same form for each kind. save() takes different arguments per
// kind, so the derived classes implement it, and they reach the protected inner repository for
// that.
template <class Interface, class InMemory, class Project>
class ProbedRepository : public Interface {
public:
    int fetches = 0;
    bool failFetches = false;
    QList<QPair<QUuid, QString>> updates;
    QList<QUuid> deletes;

    QList<Project> fetchProjects() override
    {
        // Counted before the failure check, so a fetch that throws counts as well.
        ++fetches;
        // Read at each fetch: a test may set it at any time, and fetches go on failing until it is
        // cleared.
        if (failFetches)
            throw AgentError(QStringLiteral("scripted fetch failure"));
        return inner.fetchProjects();
    }
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override
    {
        // Recorded first, so the attempt stays on record even if the inner repository throws.
        updates.append({id, codexProjectName});
        inner.updateCodexProjectName(id, codexProjectName);
    }
    void deleteProject(const QUuid& id) override
    {
        // Appended in the order of the calls, which lets a test check the sequence of deletes too.
        deletes.append(id);
        inner.deleteProject(id);
    }

protected:
    InMemory inner;
};

class MacRepository final
    : public ProbedRepository<MacProjectRepository, InMemoryMacProjectRepository, MacProject> {
public:
    // The Xcode save is the one with bookmark data as a third argument; seed() passes none.
    void save(const ScannedXcodeProject& project, const QString& codexProjectName,
              const std::optional<QByteArray>& bookmarkData) override
    {
        inner.save(project, codexProjectName, bookmarkData);
    }
};

class AndroidRepository final
    : public ProbedRepository<AndroidProjectRepository, InMemoryAndroidProjectRepository, AndroidProject> {
public:
    void save(const ScannedAndroidProject& project, const QString& codexProjectName) override
    {
        inner.save(project, codexProjectName);
    }
};

class WebRepository final : public ProbedRepository<WebProjectRepository, InMemoryWebProjectRepository, WebProject> {
public:
    void save(const ScannedWebProject& project, const QString& codexProjectName) override
    {
        inner.save(project, codexProjectName);
    }
};

// One kind's view model with its probed repository and scripted scanner.
template <class Kind>
struct KindSetup;

template <>
struct KindSetup<MacProjectTabKind> {
    using Repository = MacRepository;
    using Scanner = pvmtest::ScriptedXcodeScanner;
    // Returns a new object on each call, so a test can replace single functions without affecting
    // other tabs.
    static ProjectTabFlows<MacProjectTabKind> flows() { return macProjectTabFlows(nullptr); }
    // A bundle at `path` whose one scheme runs on an iPhone; saved under `codexName`.
    static void seed(Repository& repository, const QString& path, const QString& codexName)
    {
        XcodeScheme scheme{QStringLiteral("App"),
                           {XcodeDestination{QStringLiteral("family-iphone"), QStringLiteral("iOS"),
                                             QStringLiteral("iPhone"), std::nullopt}}};
        repository.save(ScannedXcodeProject{path, {scheme}}, codexName, std::nullopt);
    }
};

template <>
struct KindSetup<AndroidProjectTabKind> {
    using Repository = AndroidRepository;
    using Scanner = pvmtest::ScriptedAndroidScanner;
    static ProjectTabFlows<AndroidProjectTabKind> flows() { return androidProjectTabFlows(nullptr); }
    // One module is enough for the row to show a module name instead of the text for a project
    // without modules.
    static void seed(Repository& repository, const QString& path, const QString& codexName)
    {
        repository.save(ScannedAndroidProject{path, {AndroidBuildModule{QStringLiteral(":app"), {}}}}, codexName);
    }
};

template <>
struct KindSetup<WebProjectTabKind> {
    using Repository = WebRepository;
    using Scanner = pvmtest::ScriptedWebScanner;
    static ProjectTabFlows<WebProjectTabKind> flows() { return webProjectTabFlows(nullptr); }
    // One script whose name and command differ, so the row's last cell reads "build: vite build".
    static void seed(Repository& repository, const QString& path, const QString& codexName)
    {
        repository.save(ScannedWebProject{path, WebPackageManager::pnpm,
                                          {WebProjectScript{QStringLiteral("build"), QStringLiteral("vite build")}}},
                        codexName);
    }
};

template <class Kind>
struct TabFixture {
    using Setup = KindSetup<Kind>;
    // Repository and scanner are declared before the view model, which is built from them; members
    // are initialised in that order. The test keeps its own pointers, so it can script failures
    // and read records while the view model is at work.
    std::shared_ptr<typename Setup::Repository> repository = std::make_shared<typename Setup::Repository>();
    std::shared_ptr<typename Setup::Scanner> scanner = std::make_shared<typename Setup::Scanner>();
    typename Kind::ViewModel viewModel{repository, scanner, AppLogger(QStringLiteral("ProjectTabTest"))};

    // Stores the project without telling the view model, which sees it at its next load.
    void seed(const QString& path, const QString& codexName = QStringLiteral("Codex")) { Setup::seed(*repository, path, codexName); }

    // The tab works on this fixture's view model itself, not on a copy, so the fixture must
    // outlive each tab it makes. The tab is returned unshown and belongs to the caller.
    std::unique_ptr<ProjectTabFor<Kind>> makeTab(QList<CodexProject> codexProjects = {},
                                                 ProjectTabFlows<Kind> flows = Setup::flows())
    {
        auto tab = std::make_unique<ProjectTabFor<Kind>>(viewModel, std::move(codexProjects), std::move(flows));
        tab->resize(760, 420);
        return tab;
    }
};

} // namespace projecttabtest

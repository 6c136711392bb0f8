/*
 * Binds the shared project view-model core to Web projects: most properties and operations forward
 * to m_core, which Traits configures at compile time. Adding a folder has its own step here,
 * reading the manifest before the core is offered the folder. The one piece of state kept beside
 * the core is m_searchedFolder. Callbacks given to the core set it for a discovery and clear it
 * for a single add, and the import passes it on as the limit for following manifest links.
 */
#include "environments/web/WebProjectsViewModel.h"

#include "environments/projects/ProjectsViewModelCore.h"
#include "environments/web/WebPackageManager.h"
#include "platform/files/FileManager.h"

#include <QPointer>

struct WebProjectsViewModel::Traits {
    using ViewModel = WebProjectsViewModel;
    using Project = WebProject;
    using ScannedProject = ScannedWebProject;
    using Repository = WebProjectRepository;
    using Scanner = WebProjectScanning;
    static constexpr bool keepsBookmarks = false;
    // Web scans take a second folder, `chosenFolder`, besides the project's root.
    static constexpr bool scansWithinChosenFolder = true;

    static constexpr AppLogText loadLine = "web.database.load";
    static constexpr AppLogText loadFailed = "Web project database load failed";
    static constexpr AppLogText reloadFailed = "Web project database reload failed";
    static constexpr AppLogText refreshNeeded = "web.database.refresh-needed";
    static constexpr AppLogText refreshSaved = "web.database.refresh-saved";
    static constexpr AppLogText refreshFailed = "Web project refresh failed";
    static constexpr AppLogText importFailed = "Web project batch import failed";
    static constexpr AppLogText deleted = "Web project deleted";
    static constexpr AppLogText deletionFailed = "Web project deletion failed";
    static constexpr AppLogText associationUpdated = "Web project Codex association updated";
    static constexpr AppLogText associationUpdateFailed = "Web project Codex association update failed";

    // "/a/./b", "/a/c/../b" and "/a/b/" are one folder.
    static QString comparablePath(const QString& path) { return FileManager::standardizedPath(path); }
    static QString listedName(const WebProject& project) { return project.projectFolderName; }
    // "site:pnpm:4": the folder, its package manager and its number of scripts.
    static QString loadEntry(const WebProject& project)
    {
        return project.projectFolderName + u':' + rawValue(project.packageManager) + u':'
               + QString::number(project.scripts.size());
    }
    // An empty list looks the same whether the scripts were never read or the manifest declares
    // none, so a project without scripts matches on every check.
    static bool needsRefresh(const WebProject& project) { return project.scripts.isEmpty(); }
    static AppLogField refreshSavedField(const ScannedWebProject& scanned)
    {
        return {"scripts", scanned.scripts.size()};
    }
};

WebProjectsViewModel::WebProjectsViewModel(std::shared_ptr<WebProjectRepository> repository,
                                           std::shared_ptr<WebProjectScanning> scanner, AppLogger logger,
                                           QObject* parent)
    : QObject(parent),
      m_core(std::make_unique<ProjectsViewModelCore<Traits>>(this, std::move(repository), std::move(scanner),
                                                             std::move(logger)))
{
}

// Defaulted here, not in the header, because the unique_ptr needs the complete core type to
// destroy it and the header only declares that template.
WebProjectsViewModel::~WebProjectsViewModel() = default;

const QList<WebProject>& WebProjectsViewModel::projects() const
{
    return m_core->projects();
}

const WebProjectActivity& WebProjectsViewModel::activity() const
{
    return m_core->activity();
}

const QList<BatchWebProjectCandidate>& WebProjectsViewModel::batchCandidates() const
{
    return m_core->batchCandidates();
}

void WebProjectsViewModel::setBatchCandidates(const QList<BatchWebProjectCandidate>& candidates)
{
    m_core->setBatchCandidates(candidates);
}

bool WebProjectsViewModel::isPresentingBatchSelection() const
{
    return m_core->isPresentingBatchSelection();
}

void WebProjectsViewModel::setPresentingBatchSelection(bool presenting)
{
    m_core->setPresentingBatchSelection(presenting);
}

bool WebProjectsViewModel::isShowingImportError() const
{
    return m_core->isShowingImportError();
}

void WebProjectsViewModel::setShowingImportError(bool showing)
{
    m_core->setShowingImportError(showing);
}

bool WebProjectsViewModel::isShowingDuplicateProjectAlert() const
{
    return m_core->isShowingDuplicateProjectAlert();
}

void WebProjectsViewModel::setShowingDuplicateProjectAlert(bool showing)
{
    m_core->setShowingDuplicateProjectAlert(showing);
}

bool WebProjectsViewModel::hasRefreshedExistingProjects() const
{
    return m_core->hasRefreshedExistingProjects();
}

void WebProjectsViewModel::loadProjects()
{
    m_core->loadProjects();
}

QCoro::Task<> WebProjectsViewModel::addProject(QString folder)
{
    // Turns null when the view model is destroyed, which can happen while the coroutine is
    // suspended below.
    const QPointer<WebProjectsViewModel> alive(this);
    // A shared copy held by the coroutine keeps the scanner alive through the await even if the
    // view model, and m_core with it, goes away meanwhile.
    const std::shared_ptr<WebProjectScanning> scanner = m_core->scanner();
    // A folder without "package.json" and one whose manifest does not read are both no project;
    // the scanner has logged why it could not read one.
    bool hasManifest = false;
    // A failed read and a missing manifest both end as false, so one branch below reports either.
    // Nothing thrown by the scanner reaches the caller.
    try {
        QCoro::Task<std::optional<WebPackageManifest>> reading = scanner->readManifest(folder);
        hasManifest = (co_await std::move(reading)).has_value();
    } catch (...) {
        hasManifest = false;
    }
    // Must come before any use of m_core or another member, since `this` may be gone after the
    // await. The local `folder` stays valid, as the coroutine holds its own copy.
    if (!alive)
        co_return;
    if (!hasManifest) {
        m_core->setShowingImportError(true);
        m_core->logger().error("web.import.invalid-root", {{"path", folder}});
        co_return;
    }
    // A folder picked on its own has no search behind it. If "/work" from an earlier discovery
    // stayed in m_searchedFolder, importing "/other/site" would follow links within the wrong
    // folder.
    m_core->offerSingleCandidate(folder, [this](const QString&) { m_searchedFolder.clear(); });
}

QCoro::Task<> WebProjectsViewModel::discoverProjects(QString folder)
{
    // Not a coroutine itself: it returns the core's task directly. The folder is recorded from
    // what the core passes to the callback, because the argument has already been moved away.
    return m_core->discoverProjects(std::move(folder), [this](const QString& searched) { m_searchedFolder = searched; });
}

QCoro::Task<> WebProjectsViewModel::importBatchCandidates(QList<CodexProject> codexProjects)
{
    // The folder must belong to the same add or discovery that produced the current candidates;
    // the two callbacks above keep them in step.
    return m_core->importBatchCandidates(std::move(codexProjects), m_searchedFolder);
}

void WebProjectsViewModel::deleteProject(const QUuid& id)
{
    m_core->deleteProject(id);
}

void WebProjectsViewModel::updateCodexProject(const QUuid& id, const CodexProject& codexProject)
{
    m_core->updateCodexProject(id, codexProject);
}

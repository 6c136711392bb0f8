/*
 * Gives the Android tab its state and operations by binding the shared ProjectsViewModelCore to
 * the Android types through Traits. The accessors and operations forward to the core, except
 * addProject, which first asks the scanner whether the folder is a root and only then hands it to
 * the core. The core is given this object at construction and is owned by it, so the two end
 * together. That matters in addProject, where the view model may be gone when the wait on the
 * scanner ends.
 */
#include "environments/android/AndroidProjectsViewModel.h"

#include "environments/projects/ProjectsViewModelCore.h"
#include "platform/files/FileManager.h"

#include <QPointer>

// Compile-time parameters of the core: the types it works with, two switches, its log texts and
// small static functions for what differs by kind of project. The functions keep no state and work
// from their arguments alone.
struct AndroidProjectsViewModel::Traits {
    using ViewModel = AndroidProjectsViewModel;
    using Project = AndroidProject;
    using ScannedProject = ScannedAndroidProject;
    using Repository = AndroidProjectRepository;
    using Scanner = AndroidProjectScanning;
    static constexpr bool keepsBookmarks = false;
    static constexpr bool scansWithinChosenFolder = false;

    static constexpr AppLogText loadLine = "android.database.load";
    static constexpr AppLogText loadFailed = "Android project database load failed";
    static constexpr AppLogText reloadFailed = "Android project database reload failed";
    static constexpr AppLogText refreshNeeded = "android.database.refresh-needed";
    static constexpr AppLogText refreshSaved = "android.database.refresh-saved";
    static constexpr AppLogText refreshFailed = "Android project refresh failed";
    static constexpr AppLogText importFailed = "Android project batch import failed";
    static constexpr AppLogText deleted = "Android project deleted";
    static constexpr AppLogText deletionFailed = "Android project deletion failed";
    static constexpr AppLogText associationUpdated = "Android project Codex association updated";
    static constexpr AppLogText associationUpdateFailed = "Android project Codex association update failed";

    // "/a/./b", "/a/c/../b" and "/a/b/" are one folder.
    static QString comparablePath(const QString& path) { return FileManager::standardizedPath(path); }
    static QString listedName(const AndroidProject& project) { return project.projectFolderName; }
    // "App:2": the folder and its number of modules.
    static QString loadEntry(const AndroidProject& project)
    {
        return project.projectFolderName + u':' + QString::number(project.modules.size());
    }
    // An empty list also results when stored module data cannot be decoded, since
    // AndroidProjectRecord::value falls back to one, so such a project counts as needing a refresh
    // too.
    static bool needsRefresh(const AndroidProject& project) { return project.modules.isEmpty(); }
    static AppLogField refreshSavedField(const ScannedAndroidProject& scanned)
    {
        return {"modules", scanned.modules.size()};
    }
};

AndroidProjectsViewModel::AndroidProjectsViewModel(std::shared_ptr<AndroidProjectRepository> repository,
                                                   std::shared_ptr<AndroidProjectScanning> scanner, AppLogger logger,
                                                   QObject* parent)
    : QObject(parent),
      m_core(std::make_unique<ProjectsViewModelCore<Traits>>(this, std::move(repository), std::move(scanner),
                                                             std::move(logger)))
{
}

// Defined here, where ProjectsViewModelCore is a complete type: the header only declares it, and
// unique_ptr cannot delete an incomplete type.
AndroidProjectsViewModel::~AndroidProjectsViewModel() = default;

const QList<AndroidProject>& AndroidProjectsViewModel::projects() const
{
    return m_core->projects();
}

const AndroidProjectActivity& AndroidProjectsViewModel::activity() const
{
    return m_core->activity();
}

const QList<BatchAndroidProjectCandidate>& AndroidProjectsViewModel::batchCandidates() const
{
    return m_core->batchCandidates();
}

void AndroidProjectsViewModel::setBatchCandidates(const QList<BatchAndroidProjectCandidate>& candidates)
{
    m_core->setBatchCandidates(candidates);
}

bool AndroidProjectsViewModel::isPresentingBatchSelection() const
{
    return m_core->isPresentingBatchSelection();
}

void AndroidProjectsViewModel::setPresentingBatchSelection(bool presenting)
{
    m_core->setPresentingBatchSelection(presenting);
}

bool AndroidProjectsViewModel::isShowingImportError() const
{
    return m_core->isShowingImportError();
}

void AndroidProjectsViewModel::setShowingImportError(bool showing)
{
    m_core->setShowingImportError(showing);
}

bool AndroidProjectsViewModel::isShowingDuplicateProjectAlert() const
{
    return m_core->isShowingDuplicateProjectAlert();
}

void AndroidProjectsViewModel::setShowingDuplicateProjectAlert(bool showing)
{
    m_core->setShowingDuplicateProjectAlert(showing);
}

bool AndroidProjectsViewModel::hasRefreshedExistingProjects() const
{
    return m_core->hasRefreshedExistingProjects();
}

void AndroidProjectsViewModel::loadProjects()
{
    m_core->loadProjects();
}

QCoro::Task<> AndroidProjectsViewModel::addProject(QString folder)
{
    // Both are taken before the wait: the guard turns null if the view model is destroyed
    // meanwhile, and the shared pointer keeps the scanner alive until the answer comes.
    const QPointer<AndroidProjectsViewModel> alive(this);
    const std::shared_ptr<AndroidProjectScanning> scanner = m_core->scanner();
    bool isRoot = false;
    try {
        QCoro::Task<bool> asking = scanner->isProjectRoot(folder);
        isRoot = co_await std::move(asking);
    } catch (...) {
        // A question that fails counts as a no, so it ends in the import-error flag and the log
        // line below instead of reaching the caller.
        isRoot = false;
    }
    // Must stay ahead of the first use of m_core after the wait, since the core goes with the view
    // model.
    if (!alive)
        co_return;
    if (!isRoot) {
        m_core->setShowingImportError(true);
        m_core->logger().error("android.import.invalid-root", {{"path", folder}});
        co_return;
    }
    m_core->offerSingleCandidate(folder, [](const QString&) {});
}

QCoro::Task<> AndroidProjectsViewModel::discoverProjects(QString folder)
{
    // Not a coroutine itself: it hands back the core's own task, and the callback passed along
    // does nothing.
    return m_core->discoverProjects(std::move(folder), [](const QString&) {});
}

QCoro::Task<> AndroidProjectsViewModel::importBatchCandidates(QList<CodexProject> codexProjects)
{
    return m_core->importBatchCandidates(std::move(codexProjects));
}

void AndroidProjectsViewModel::deleteProject(const QUuid& id)
{
    m_core->deleteProject(id);
}

void AndroidProjectsViewModel::updateCodexProject(const QUuid& id, const CodexProject& codexProject)
{
    m_core->updateCodexProject(id, codexProject);
}

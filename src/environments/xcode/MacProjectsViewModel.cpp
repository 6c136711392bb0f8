/*
 * Ties the generic project-list core to Xcode projects. Traits gives the core its types, its log
 * texts and the decisions that depend on the kind of project, while the view model's operations
 * and most of its state are plain forwards to the one core object built from it. The batch source
 * path is the exception: it is held here, and the core hands each new value back through the
 * callback that the add and discovery calls pass along. A change in behaviour therefore belongs
 * either in Traits or in the core, seldom in the forwarding methods.
 */
#include "environments/xcode/MacProjectsViewModel.h"

#include "environments/projects/ProjectsViewModelCore.h"
#include "environments/xcode/XcodeDestination.h"
#include "environments/xcode/XcodeScheme.h"

#include <QStringList>

// Only type aliases, constants and static functions, so the core needs the type and no instance.
// It is private and defined here, which keeps these details out of the header.
struct MacProjectsViewModel::Traits {
    using ViewModel = MacProjectsViewModel;
    using Project = MacProject;
    using ScannedProject = ScannedXcodeProject;
    using Repository = MacProjectRepository;
    using Scanner = XcodeProjectScanning;
    static constexpr bool keepsBookmarks = true;
    static constexpr bool scansWithinChosenFolder = false;

    // These texts are compile-time constants; whatever varies, such as scheme names, goes into a
    // field beside them, as refreshSavedField shows.
    static constexpr AppLogText loadLine = "database.load";
    static constexpr AppLogText loadFailed = "Mac project database load failed";
    static constexpr AppLogText refreshNeeded = "database.refresh-needed";
    static constexpr AppLogText refreshStart = "database.refresh-start";
    static constexpr AppLogText refreshSaved = "database.refresh-saved";
    static constexpr AppLogText refreshComplete = "database.refresh-complete";
    static constexpr AppLogText refreshFailed = "Mac project destination refresh failed";
    static constexpr AppLogText importFailed = "Mac project batch import failed";
    static constexpr AppLogText deleted = "Mac project deleted";
    static constexpr AppLogText deletionFailed = "Mac project deletion failed";
    static constexpr AppLogText associationUpdated = "Mac project Codex association updated";
    static constexpr AppLogText associationUpdateFailed = "Mac project Codex association update failed";

    // Exactly as written: the same bundle reached another way (through a link) is another path.
    static QString comparablePath(const QString& path) { return path; }
    static QString listedName(const MacProject& project) { return project.projectFileName; }
    // "App=3,AppTests=1": each scheme with its number of destinations.
    static QString schemeSummary(const QList<XcodeScheme>& schemes)
    {
        // Entries follow the order of the scheme list. A scheme without destinations shows as
        // "App=0", and an empty list gives an empty text.
        QStringList entries;
        for (const XcodeScheme& scheme : schemes)
            entries.append(scheme.name + u'=' + QString::number(scheme.destinations.size()));
        return entries.join(u',');
    }
    // "App.xcodeproj:App=3,AppTests=1"; a project without schemes is its name and the colon.
    static QString loadEntry(const MacProject& project)
    {
        return project.projectFileName + u':' + schemeSummary(project.schemes);
    }
    // A scheme without destinations, or with one that is a single device or simulator rather
    // than a family, has not been summarised yet. Without schemes there is nothing to summarise.
    static bool needsRefresh(const MacProject& project)
    {
        for (const XcodeScheme& scheme : project.schemes) {
            // A scan that recognises no family leaves this list empty too, so such a project still
            // answers true afterwards.
            if (scheme.destinations.isEmpty())
                return true;
            for (const XcodeDestination& destination : scheme.destinations) {
                // Names must match whole and in the same case: "iPhone" is a family, "iPhone 15"
                // is not. One such destination in one scheme is enough for the whole project.
                if (!XcodeDestination::familyNames().contains(destination.name))
                    return true;
            }
        }
        return false;
    }
    static AppLogField refreshSavedField(const ScannedXcodeProject& scanned)
    {
        return {"schemes", schemeSummary(scanned.schemes)};
    }
};

// m_core is declared before m_batchSourceURL, so it is built first and destroyed last. The core
// must therefore not run the source path callback from its own constructor or destructor.
MacProjectsViewModel::MacProjectsViewModel(std::shared_ptr<MacProjectRepository> repository,
                                           std::shared_ptr<XcodeProjectScanning> scanner, AppLogger logger,
                                           QObject* parent)
    : QObject(parent),
      m_core(std::make_unique<ProjectsViewModelCore<Traits>>(this, std::move(repository), std::move(scanner),
                                                             std::move(logger)))
{
}

// Defined here because destroying the unique_ptr needs the complete core type, which the header
// only declares.
MacProjectsViewModel::~MacProjectsViewModel() = default;

const QList<MacProject>& MacProjectsViewModel::projects() const
{
    return m_core->projects();
}

const MacProjectActivity& MacProjectsViewModel::activity() const
{
    return m_core->activity();
}

const QList<BatchMacProjectCandidate>& MacProjectsViewModel::batchCandidates() const
{
    return m_core->batchCandidates();
}

void MacProjectsViewModel::setBatchCandidates(const QList<BatchMacProjectCandidate>& candidates)
{
    m_core->setBatchCandidates(candidates);
}

const std::optional<QString>& MacProjectsViewModel::batchSourceURL() const
{
    return m_batchSourceURL;
}

// Runs only from the callbacks given to the core below. The property has no WRITE, so a screen can
// read the path but not set it.
void MacProjectsViewModel::setBatchSourceURL(const std::optional<QString>& url)
{
    // Adding the same bundle twice in a row notifies once. No path and an empty path count as
    // different values.
    if (m_batchSourceURL == url)
        return;
    // Stored before the signal, so a slot that reads the property sees the new path.
    m_batchSourceURL = url;
    emit batchSourceURLChanged();
}

bool MacProjectsViewModel::isPresentingBatchSelection() const
{
    return m_core->isPresentingBatchSelection();
}

void MacProjectsViewModel::setPresentingBatchSelection(bool presenting)
{
    m_core->setPresentingBatchSelection(presenting);
}

bool MacProjectsViewModel::isShowingImportError() const
{
    return m_core->isShowingImportError();
}

void MacProjectsViewModel::setShowingImportError(bool showing)
{
    m_core->setShowingImportError(showing);
}

bool MacProjectsViewModel::isShowingDuplicateProjectAlert() const
{
    return m_core->isShowingDuplicateProjectAlert();
}

void MacProjectsViewModel::setShowingDuplicateProjectAlert(bool showing)
{
    m_core->setShowingDuplicateProjectAlert(showing);
}

bool MacProjectsViewModel::hasRefreshedExistingProjects() const
{
    return m_core->hasRefreshedExistingProjects();
}

void MacProjectsViewModel::loadProjects()
{
    m_core->loadProjects();
}

void MacProjectsViewModel::addProject(const QString& bundle)
{
    m_core->offerSingleCandidate(bundle, [this](const QString& path) { setBatchSourceURL(path); });
}

// Not a coroutine itself: it returns the core's task as it is. The callback holds `this` without
// keeping it alive, so it must not run once the view model is gone.
QCoro::Task<> MacProjectsViewModel::discoverProjects(QString folder)
{
    return m_core->discoverProjects(std::move(folder),
                                    [this](const QString& searched) { setBatchSourceURL(searched); });
}

// The core takes these two arguments in the opposite order.
QCoro::Task<> MacProjectsViewModel::importBatchCandidates(QString sourceURL, QList<CodexProject> codexProjects)
{
    return m_core->importBatchCandidates(std::move(codexProjects), std::move(sourceURL));
}

void MacProjectsViewModel::deleteProject(const QUuid& id)
{
    m_core->deleteProject(id);
}

void MacProjectsViewModel::updateCodexProject(const QUuid& id, const CodexProject& codexProject)
{
    m_core->updateCodexProject(id, codexProject);
}

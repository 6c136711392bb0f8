#pragma once

#include "environments/xcode/BatchMacProjectCandidate.h"
#include "environments/xcode/MacProject.h"
#include "environments/xcode/MacProjectActivity.h"
#include "environments/xcode/MacProjectRepository.h"
#include "environments/xcode/XcodeProjectScanning.h"
#include "platform/logging/AppLogger.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

template <class Traits>
class ProjectsViewModelCore;

// The Xcode tab's state and operations: the registered Xcode projects, adding one ".xcodeproj"
// bundle or every bundle found under a folder, associating each with a Codex project before it
// is imported, changing that association, deleting registrations, and once in its life
// re-scanning stored projects whose schemes have no destinations or destinations not yet
// summarised into device families. It keeps nothing itself: the repository stores, the scanner
// reads bundles through xcodebuild (so without xcodebuild every import and refresh of a bundle
// fails and says so). Each imported project keeps a bookmark, through which the refresh opens it
// again; folder access is held per operation and always given back. The main window builds one
// for its lifetime and hands it to the screens, which observe the properties and call the
// operations.
//
// Every property has a change signal that fires only on a real change, except batchCandidates,
// which fires on every write. No operation reports an error to its caller: each failure ends in
// a log line and, where it concerns the person, the import-error flag. Bundles are compared by
// their path as exact text, against the loaded list.
//
// Main thread only. Operations are not serialised against one another; they interleave at the
// scanner calls. One destroyed while an operation or the refresh waits on the scanner ends that
// operation without touching it.
class MacProjectsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<MacProject> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(MacProjectActivity activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(QList<BatchMacProjectCandidate> batchCandidates READ batchCandidates WRITE setBatchCandidates
                   NOTIFY batchCandidatesChanged)
    Q_PROPERTY(std::optional<QString> batchSourceURL READ batchSourceURL NOTIFY batchSourceURLChanged)
    Q_PROPERTY(bool isPresentingBatchSelection READ isPresentingBatchSelection WRITE setPresentingBatchSelection
                   NOTIFY isPresentingBatchSelectionChanged)
    Q_PROPERTY(bool isShowingImportError READ isShowingImportError WRITE setShowingImportError
                   NOTIFY isShowingImportErrorChanged)
    Q_PROPERTY(bool isShowingDuplicateProjectAlert READ isShowingDuplicateProjectAlert
                   WRITE setShowingDuplicateProjectAlert NOTIFY isShowingDuplicateProjectAlertChanged)
    Q_PROPERTY(bool hasRefreshedExistingProjects READ hasRefreshedExistingProjects
                   NOTIFY hasRefreshedExistingProjectsChanged)

public:
    MacProjectsViewModel(std::shared_ptr<MacProjectRepository> repository,
                         std::shared_ptr<XcodeProjectScanning> scanner, AppLogger logger,
                         QObject* parent = nullptr);
    ~MacProjectsViewModel() override;

    // The repository's list, newest first.
    const QList<MacProject>& projects() const;
    // What the busy overlay shows.
    const MacProjectActivity& activity() const;
    // The last add's or discovery's candidates; the association sheet writes them back with the
    // chosen Codex projects.
    const QList<BatchMacProjectCandidate>& batchCandidates() const;
    void setBatchCandidates(const QList<BatchMacProjectCandidate>& candidates);
    // The absolute path of the bundle last added or the folder last searched; the screen hands
    // it back to the import. None until then.
    const std::optional<QString>& batchSourceURL() const;
    // The association sheet and the two alerts; the screens set them back to false on dismissal.
    bool isPresentingBatchSelection() const;
    void setPresentingBatchSelection(bool presenting);
    bool isShowingImportError() const;
    void setShowingImportError(bool showing);
    bool isShowingDuplicateProjectAlert() const;
    void setShowingDuplicateProjectAlert(bool showing);
    // True once the one-time refresh has started; never false again.
    bool hasRefreshedExistingProjects() const;

    // Reads the stored projects; starts the one-time refresh when a scheme has no destinations
    // or one that is no device family (a project without schemes never does).
    void loadProjects();
    // Offers the bundle for association unless its path is registered. Asks the scanner nothing.
    void addProject(const QString& bundle);
    // Offers every bundle below the folder, registered ones marked.
    QCoro::Task<> discoverProjects(QString folder);
    // Scans and saves, in order, the candidates not yet registered that have a Codex project
    // chosen among `codexProjects`, associated by that project's name, each with a bookmark;
    // access to `sourceURL` (batchSourceURL as the screen read it) is held throughout.
    QCoro::Task<> importBatchCandidates(QString sourceURL, QList<CodexProject> codexProjects);
    void deleteProject(const QUuid& id);
    void updateCodexProject(const QUuid& id, const CodexProject& codexProject);

signals:
    void projectsChanged();
    void activityChanged();
    void batchCandidatesChanged();
    void batchSourceURLChanged();
    void isPresentingBatchSelectionChanged();
    void isShowingImportErrorChanged();
    void isShowingDuplicateProjectAlertChanged();
    void hasRefreshedExistingProjectsChanged();

private:
    struct Traits;

    void setBatchSourceURL(const std::optional<QString>& url);

    std::unique_ptr<ProjectsViewModelCore<Traits>> m_core;
    std::optional<QString> m_batchSourceURL;
};

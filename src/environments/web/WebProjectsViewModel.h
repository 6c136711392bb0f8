#pragma once

#include "environments/web/BatchWebProjectCandidate.h"
#include "environments/web/WebProject.h"
#include "environments/web/WebProjectActivity.h"
#include "environments/web/WebProjectRepository.h"
#include "environments/web/WebProjectScanning.h"
#include "platform/logging/AppLogger.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

template <class Traits>
class ProjectsViewModelCore;

// The Web tab's state and operations: the registered Web projects, adding one project folder
// (a folder holding "package.json") or every one found under a folder, associating each with a
// Codex project before it is imported, changing that association, deleting registrations, and
// once in its life re-scanning stored projects whose script list is empty. It keeps nothing
// itself: the repository stores, the scanner reads folders and runs nothing. The main window
// builds one for its lifetime and hands it to the screens, which observe the properties and
// call the operations.
//
// Every property has a change signal that fires only on a real change, except batchCandidates,
// which fires on every write. No operation reports an error to its caller: each failure ends in
// a log line and, where it concerns the person, the import-error flag. Folders are compared
// after lexical standardising ("." and ".." folded), against the loaded list.
//
// Main thread only. Operations are not serialised against one another; they interleave at the
// scanner calls. One destroyed while an operation or the refresh waits on the scanner ends that
// operation without touching it.
class WebProjectsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<WebProject> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(WebProjectActivity activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(QList<BatchWebProjectCandidate> batchCandidates READ batchCandidates WRITE setBatchCandidates
                   NOTIFY batchCandidatesChanged)
    Q_PROPERTY(bool isPresentingBatchSelection READ isPresentingBatchSelection WRITE setPresentingBatchSelection
                   NOTIFY isPresentingBatchSelectionChanged)
    Q_PROPERTY(bool isShowingImportError READ isShowingImportError WRITE setShowingImportError
                   NOTIFY isShowingImportErrorChanged)
    Q_PROPERTY(bool isShowingDuplicateProjectAlert READ isShowingDuplicateProjectAlert
                   WRITE setShowingDuplicateProjectAlert NOTIFY isShowingDuplicateProjectAlertChanged)
    Q_PROPERTY(bool hasRefreshedExistingProjects READ hasRefreshedExistingProjects
                   NOTIFY hasRefreshedExistingProjectsChanged)

public:
    WebProjectsViewModel(std::shared_ptr<WebProjectRepository> repository,
                             std::shared_ptr<WebProjectScanning> scanner, AppLogger logger,
                             QObject* parent = nullptr);
    ~WebProjectsViewModel() override;

    // The repository's list, newest first.
    const QList<WebProject>& projects() const;
    // What the busy overlay shows.
    const WebProjectActivity& activity() const;
    // The last add's or discovery's candidates; the association sheet writes them back with the
    // chosen Codex projects.
    const QList<BatchWebProjectCandidate>& batchCandidates() const;
    void setBatchCandidates(const QList<BatchWebProjectCandidate>& candidates);
    // The association sheet and the two alerts; the screens set them back to false on dismissal.
    bool isPresentingBatchSelection() const;
    void setPresentingBatchSelection(bool presenting);
    bool isShowingImportError() const;
    void setShowingImportError(bool showing);
    bool isShowingDuplicateProjectAlert() const;
    void setShowingDuplicateProjectAlert(bool showing);
    // True once the one-time refresh has started; never false again.
    bool hasRefreshedExistingProjects() const;

    // Reads the stored projects; starts the one-time refresh when one has no scripts.
    void loadProjects();
    // Offers the folder for association when its "package.json" reads and it is not yet
    // registered.
    QCoro::Task<> addProject(QString folder);
    // Offers every project folder at or below the folder, registered ones marked.
    QCoro::Task<> discoverProjects(QString folder);
    // Scans and saves, in order, the candidates not yet registered that have a Codex project
    // chosen among `codexProjects`, associated by that project's name. Candidates a search found
    // are read within the folder it was given, which the project keeps for its refresh.
    QCoro::Task<> importBatchCandidates(QList<CodexProject> codexProjects);
    void deleteProject(const QUuid& id);
    void updateCodexProject(const QUuid& id, const CodexProject& codexProject);

signals:
    void projectsChanged();
    void activityChanged();
    void batchCandidatesChanged();
    void isPresentingBatchSelectionChanged();
    void isShowingImportErrorChanged();
    void isShowingDuplicateProjectAlertChanged();
    void hasRefreshedExistingProjectsChanged();

private:
    struct Traits;

    std::unique_ptr<ProjectsViewModelCore<Traits>> m_core;
    // The folder the search behind the candidates was given; empty for a folder picked on its
    // own. Links in the candidates' manifests are followed within it, as the search followed them.
    QString m_searchedFolder;
};

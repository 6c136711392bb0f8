#pragma once

#include "environments/android/AndroidProject.h"
#include "environments/android/AndroidProjectActivity.h"
#include "environments/android/AndroidProjectRepository.h"
#include "environments/android/AndroidProjectScanning.h"
#include "environments/android/BatchAndroidProjectCandidate.h"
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

// The Android tab's state and operations: the registered Android projects, adding one Gradle
// root or every root found under a folder, associating each with a Codex project before it is
// imported, changing that association, deleting registrations, and once in its life re-scanning
// stored projects whose module list is empty. It keeps nothing itself: the repository stores,
// the scanner reads folders. The main window builds one for its lifetime and hands it to the
// screens, which observe the properties and call the operations.
//
// Every property has a change signal that fires only on a real change, except batchCandidates,
// which fires on every write. No operation reports an error to its caller: each failure ends in
// a log line and, where it concerns the person, the import-error flag. Folders are compared
// after lexical standardising ("." and ".." folded), against the loaded list.
//
// Main thread only. Operations are not serialised against one another; they interleave at the
// scanner calls. One destroyed while an operation or the refresh waits on the scanner ends that
// operation without touching it.
class AndroidProjectsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AndroidProject> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(AndroidProjectActivity activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(QList<BatchAndroidProjectCandidate> batchCandidates READ batchCandidates WRITE setBatchCandidates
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
    AndroidProjectsViewModel(std::shared_ptr<AndroidProjectRepository> repository,
                             std::shared_ptr<AndroidProjectScanning> scanner, AppLogger logger,
                             QObject* parent = nullptr);
    ~AndroidProjectsViewModel() override;

    // The repository's list, newest first.
    const QList<AndroidProject>& projects() const;
    // What the busy overlay shows.
    const AndroidProjectActivity& activity() const;
    // The last add's or discovery's candidates; the association sheet writes them back with the
    // chosen Codex projects.
    const QList<BatchAndroidProjectCandidate>& batchCandidates() const;
    void setBatchCandidates(const QList<BatchAndroidProjectCandidate>& candidates);
    // The association sheet and the two alerts; the screens set them back to false on dismissal.
    bool isPresentingBatchSelection() const;
    void setPresentingBatchSelection(bool presenting);
    bool isShowingImportError() const;
    void setShowingImportError(bool showing);
    bool isShowingDuplicateProjectAlert() const;
    void setShowingDuplicateProjectAlert(bool showing);
    // True once the one-time refresh has started; never false again.
    bool hasRefreshedExistingProjects() const;

    // Reads the stored projects; starts the one-time refresh when one has no modules.
    void loadProjects();
    // Offers the folder for association when it is a Gradle root not yet registered.
    QCoro::Task<> addProject(QString folder);
    // Offers every Gradle root at or below the folder, registered ones marked.
    QCoro::Task<> discoverProjects(QString folder);
    // Scans and saves, in order, the candidates not yet registered that have a Codex project
    // chosen among `codexProjects`, associated by that project's name.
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
};

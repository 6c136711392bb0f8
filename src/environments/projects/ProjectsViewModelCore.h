#pragma once

#include "environments/projects/BatchProjectCandidate.h"
#include "environments/projects/ProjectActivity.h"
#include "platform/ErrorDescription.h"
#include "platform/files/SecurityScopedAccess.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/logging/AppLogger.h"
#include "workspace/catalogue/CodexProject.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What the Android, Xcode and Web tabs' view models share: the observed state and the flows of
// loading, discovering, importing, deleting, re-associating and the one-time refresh. The view
// model owns one, forwards its properties and operations to it, and declares the signals this
// emits. The tabs differ only where `Traits` says:
//
//   ViewModel, Project, ScannedProject, Repository, Scanner    the tab's types
//   keepsBookmarks       true for Xcode: access to the folders worked on is held per operation,
//                        each import makes a bookmark and re-reads through loadProjects(), and
//                        the refresh opens projects through their bookmarks
//   scansWithinChosenFolder
//                        true for Web: a scan is told the folder the search was given (the
//                        batch's source, or the project's kept `chosenFolderPath` on refresh),
//                        so a package the search offered imports and refreshes as it was found
//   comparablePath(p)    how a path is compared for the already-added test
//   listedName(p)        the project's folder or file name in log lines
//   loadEntry(p)         one project in the load line
//   needsRefresh(p)      the one-time refresh's selection
//   refreshSavedField(s) what the refresh logs of a saved scan
//   the AppLogText texts of the log lines
//
// Main thread only. Every flow that waits on the scanner checks after the wait that the view
// model still exists and otherwise ends there, touching nothing of it; the scanner and the
// repository are held by the flow, so they outlive the wait.
template <class Traits>
class ProjectsViewModelCore {
public:
    using ViewModel = typename Traits::ViewModel;
    using Project = typename Traits::Project;
    using ScannedProject = typename Traits::ScannedProject;
    using Repository = typename Traits::Repository;
    using Scanner = typename Traits::Scanner;
    using Activity = ProjectActivity<Project>;
    using Candidate = BatchProjectCandidate<Project>;

    ProjectsViewModelCore(ViewModel* owner, std::shared_ptr<Repository> repository, std::shared_ptr<Scanner> scanner,
                          AppLogger logger)
        : m_owner(owner),
          m_repository(std::move(repository)),
          m_scanner(std::move(scanner)),
          m_logger(std::move(logger))
    {
    }

    // The scanner may outlive the view model in a flow that still awaits it: the tools it runs
    // for this view model end now rather than whenever they finish.
    ~ProjectsViewModelCore()
    {
        if constexpr (requires(Scanner& scanner) { scanner.stopTools(); }) {
            if (m_scanner)
                m_scanner->stopTools();
        }
    }
    ProjectsViewModelCore(const ProjectsViewModelCore&) = delete;
    ProjectsViewModelCore& operator=(const ProjectsViewModelCore&) = delete;

    const QList<Project>& projects() const { return m_projects; }
    const Activity& activity() const { return m_activity; }
    const QList<Candidate>& batchCandidates() const { return m_batchCandidates; }
    bool isPresentingBatchSelection() const { return m_isPresentingBatchSelection; }
    bool isShowingImportError() const { return m_isShowingImportError; }
    bool isShowingDuplicateProjectAlert() const { return m_isShowingDuplicateProjectAlert; }
    bool hasRefreshedExistingProjects() const { return m_hasRefreshedExistingProjects; }
    const std::shared_ptr<Scanner>& scanner() const { return m_scanner; }
    const AppLogger& logger() const { return m_logger; }

    void setBatchCandidates(const QList<Candidate>& candidates)
    {
        // No equality: the sheet hears of every write.
        m_batchCandidates = candidates;
        emit m_owner->batchCandidatesChanged();
    }
    void setPresentingBatchSelection(bool presenting)
    {
        assign(m_isPresentingBatchSelection, presenting, &ViewModel::isPresentingBatchSelectionChanged);
    }
    void setShowingImportError(bool showing)
    {
        assign(m_isShowingImportError, showing, &ViewModel::isShowingImportErrorChanged);
    }
    void setShowingDuplicateProjectAlert(bool showing)
    {
        assign(m_isShowingDuplicateProjectAlert, showing, &ViewModel::isShowingDuplicateProjectAlertChanged);
    }

    void loadProjects()
    {
        QList<Project> fetched;
        try {
            fetched = m_repository->fetchProjects();
        } catch (...) {
            setShowingImportError(true);
            m_logger.error(Traits::loadFailed, {{"error", errorDescription(std::current_exception())}});
            return;
        }
        setProjects(fetched);
        QStringList entries;
        for (const Project& project : std::as_const(m_projects))
            entries.append(Traits::loadEntry(project));
        m_logger.debug(Traits::loadLine,
                       {{"count", m_projects.size()}, {"projects", entries.join(QStringLiteral(" | "))}});
        refreshExistingProjectsIfNeeded();
    }

    // Whether a registered project has the path, compared the tab's way, against the loaded list.
    bool isProjectAlreadyAdded(const QString& path) const
    {
        const QString wanted = Traits::comparablePath(path);
        for (const Project& project : m_projects) {
            if (Traits::comparablePath(project.projectPath) == wanted)
                return true;
        }
        return false;
    }

    // A single picked folder or bundle: the duplicate alert when it is registered, else
    // `offering(path)`, then the sheet with it as the one candidate.
    void offerSingleCandidate(const QString& path, const std::function<void(const QString&)>& offering)
    {
        if (isProjectAlreadyAdded(path)) {
            setShowingDuplicateProjectAlert(true);
            return;
        }
        offering(path);
        setBatchCandidates({Candidate{QUuid::createUuid(), path, std::nullopt, false}});
        setPresentingBatchSelection(true);
    }

    // `found(folder)` runs once the search has answered, before the candidates are set.
    QCoro::Task<> discoverProjects(QString folder, std::function<void(const QString&)> found)
    {
        setActivity(Activity::discovering());
        std::optional<SecurityScopedAccess> access;
        if constexpr (Traits::keepsBookmarks)
            access.emplace(folder);
        const QPointer<ViewModel> alive(m_owner);
        const std::shared_ptr<Scanner> scanner = m_scanner;
        QStringList paths;
        try {
            QCoro::Task<QStringList> searching = scanner->discoverProjects(folder);
            paths = co_await std::move(searching);
        } catch (...) {
            // A search that cannot read the folder finds nothing; it is not the person's error.
            paths.clear();
        }
        if (!alive)
            co_return;
        found(folder);
        // One pass over the registered projects, however many folders the search found.
        QSet<QString> registered;
        for (const Project& project : std::as_const(m_projects))
            registered.insert(Traits::comparablePath(project.projectPath));
        QList<Candidate> candidates;
        candidates.reserve(paths.size());
        for (const QString& path : std::as_const(paths)) {
            const bool isAlreadyAdded = registered.contains(Traits::comparablePath(path));
            candidates.append(Candidate{QUuid::createUuid(), path, std::nullopt, isAlreadyAdded});
        }
        setBatchCandidates(candidates);
        setActivity(Activity::idle());
        if (!candidates.isEmpty())
            setPresentingBatchSelection(true);
        else
            setShowingImportError(true);
    }

    // `source` is the folder or bundle whose access the whole batch holds (bookmark keepers), or
    // the folder the search that found the candidates was given (empty: none).
    QCoro::Task<> importBatchCandidates(QList<CodexProject> codexProjects, QString source = {})
    {
        QList<Candidate> selected;
        for (const Candidate& candidate : std::as_const(m_batchCandidates)) {
            if (!candidate.isAlreadyAdded && candidate.codexProjectID)
                selected.append(candidate);
        }
        const int total = int(selected.size());
        setPresentingBatchSelection(false);
        if (total == 0)
            co_return;

        std::optional<SecurityScopedAccess> sourceAccess;
        if constexpr (Traits::keepsBookmarks)
            sourceAccess.emplace(source);
        const QPointer<ViewModel> alive(m_owner);
        bool failed = false;
        for (int position = 1; position <= total; ++position) {
            const Candidate& candidate = selected.at(position - 1);
            const CodexProject* codexProject = nullptr;
            for (const CodexProject& offered : std::as_const(codexProjects)) {
                if (offered.id == *candidate.codexProjectID) {
                    codexProject = &offered;
                    break;
                }
            }
            // A Codex project no longer offered uses up its number and is passed over quietly.
            if (!codexProject)
                continue;
            setActivity(Activity::adding(position, total));
            std::exception_ptr failure;
            try {
                QCoro::Task<> importing = importProject(alive, candidate.projectURL, source, codexProject->name);
                co_await std::move(importing);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!alive)
                co_return;
            if (failure) {
                m_logger.error(Traits::importFailed,
                               {{"project", candidate.projectURL}, {"error", errorDescription(failure)}});
                failed = true;
            }
        }
        if constexpr (Traits::keepsBookmarks)
            loadProjects();
        else
            reloadProjects();
        setActivity(Activity::idle());
        if (failed)
            setShowingImportError(true);
    }

    void deleteProject(const QUuid& id)
    {
        try {
            m_repository->deleteProject(id);
        } catch (...) {
            setShowingImportError(true);
            m_logger.error(Traits::deletionFailed, {{"error", errorDescription(std::current_exception())}});
            return;
        }
        loadProjects();
        m_logger.info(Traits::deleted);
    }

    void updateCodexProject(const QUuid& id, const CodexProject& codexProject)
    {
        try {
            m_repository->updateCodexProjectName(id, codexProject.name);
        } catch (...) {
            setShowingImportError(true);
            m_logger.error(Traits::associationUpdateFailed, {{"error", errorDescription(std::current_exception())}});
            return;
        }
        loadProjects();
        m_logger.info(Traits::associationUpdated);
    }

private:
    template <class T>
    void assign(T& field, const T& value, void (ViewModel::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(m_owner->*changed)();
    }
    void setProjects(const QList<Project>& projects) { assign(m_projects, projects, &ViewModel::projectsChanged); }
    void setActivity(const Activity& activity) { assign(m_activity, activity, &ViewModel::activityChanged); }
    void setHasRefreshedExistingProjects(bool refreshed)
    {
        assign(m_hasRefreshedExistingProjects, refreshed, &ViewModel::hasRefreshedExistingProjectsChanged);
    }

    // The re-read after an import or the refresh: no load line, no refresh test.
    void reloadProjects()
    {
        try {
            setProjects(m_repository->fetchProjects());
        } catch (...) {
            m_logger.error(Traits::reloadFailed, {{"error", errorDescription(std::current_exception())}});
        }
    }

    void refreshExistingProjectsIfNeeded()
    {
        if (m_hasRefreshedExistingProjects)
            return;
        QList<Project> needed;
        for (const Project& project : std::as_const(m_projects)) {
            if (Traits::needsRefresh(project))
                needed.append(project);
        }
        // Nothing to refresh leaves the flag down, so a later load looks again.
        if (needed.isEmpty())
            return;
        setHasRefreshedExistingProjects(true);
        m_logger.debug(Traits::refreshNeeded, {{"count", needed.size()}});
        // Started from the event loop, not from inside the load: whatever called the load (an
        // import that is about to go idle) finishes first, and the refresh's activity follows.
        // Nothing keeps or cancels it; it ends early only when the view model is gone.
        QTimer::singleShot(0, m_owner, [this, needed] { refreshExistingProjects(needed); });
    }

    QCoro::Task<> refreshExistingProjects(QList<Project> projects)
    {
        const QPointer<ViewModel> alive(m_owner);
        const std::shared_ptr<Scanner> scanner = m_scanner;
        const std::shared_ptr<Repository> repository = m_repository;
        const int total = int(projects.size());
        for (int position = 1; position <= total; ++position) {
            const Project& project = projects.at(position - 1);
            setActivity(Activity::refreshing(position, total));

            QString path = project.projectPath;
            std::optional<SecurityScopedAccess> access;
            if constexpr (Traits::keepsBookmarks) {
                if (project.bookmarkData) {
                    const std::optional<SecurityScopedBookmark::Resolved> resolved =
                        SecurityScopedBookmark::resolve(*project.bookmarkData);
                    // A bundle that is gone is left as it is, without a word.
                    if (!resolved)
                        continue;
                    path = resolved->path;
                }
                access.emplace(path);
                m_logger.debug(Traits::refreshStart, {{"project", Traits::listedName(project)},
                                                      {"path", path},
                                                      {"bookmark", project.bookmarkData.has_value()},
                                                      {"access", access->granted()}});
            }

            QString chosenFolder;
            if constexpr (Traits::scansWithinChosenFolder)
                chosenFolder = project.chosenFolderPath.value_or(QString());
            std::optional<ScannedProject> scanned;
            std::exception_ptr failure;
            try {
                QCoro::Task<ScannedProject> scanning = scan(*scanner, path, chosenFolder);
                scanned = co_await std::move(scanning);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!alive)
                co_return;
            if (!failure) {
                try {
                    // The association (and the bookmark) as they were when the refresh began.
                    if constexpr (Traits::keepsBookmarks)
                        repository->save(*scanned, project.codexProjectName, project.bookmarkData);
                    else
                        repository->save(*scanned, project.codexProjectName);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (failure) {
                m_logger.error(Traits::refreshFailed,
                               {{"project", Traits::listedName(project)}, {"error", errorDescription(failure)}});
                continue;
            }
            m_logger.debug(Traits::refreshSaved,
                           {{"project", Traits::listedName(project)}, Traits::refreshSavedField(*scanned)});
        }
        if constexpr (Traits::keepsBookmarks) {
            // A failed re-read keeps the list as it was; the refresh has nothing to tell anyone.
            try {
                setProjects(repository->fetchProjects());
                m_logger.debug(Traits::refreshComplete, {{"count", m_projects.size()}});
            } catch (...) {
            }
        } else {
            reloadProjects();
        }
        setActivity(Activity::idle());
    }

    // The scanner's scan of `path`; `chosenFolder` (empty: the path itself) only where the tab's
    // scanner reads within the folder the search was given.
    static QCoro::Task<ScannedProject> scan(Scanner& scanner, const QString& path, const QString& chosenFolder)
    {
        if constexpr (Traits::scansWithinChosenFolder)
            return scanner.scan(path, chosenFolder.isEmpty() ? path : chosenFolder);
        else
            return scanner.scan(path);
    }

    // Scans one candidate (found by a search of `source`, when not empty) and saves it under the
    // Codex project's name. Throws the scanner's or the repository's error; saves nothing when
    // the view model went while the scan ran.
    QCoro::Task<> importProject(QPointer<ViewModel> alive, QString path, QString source, QString codexProjectName)
    {
        const std::shared_ptr<Scanner> scanner = m_scanner;
        const std::shared_ptr<Repository> repository = m_repository;
        std::optional<SecurityScopedAccess> access;
        if constexpr (Traits::keepsBookmarks)
            access.emplace(path);
        QCoro::Task<ScannedProject> scanning = scan(*scanner, path, source);
        const ScannedProject scanned = co_await std::move(scanning);
        if (!alive)
            co_return;
        if constexpr (Traits::keepsBookmarks) {
            // Without a bookmark the project is still registered; the store keeps one it holds.
            std::optional<QByteArray> bookmark;
            try {
                bookmark = SecurityScopedBookmark::create(path);
            } catch (const SecurityScopedBookmarkError&) {
                bookmark.reset();
            }
            repository->save(scanned, codexProjectName, bookmark);
        } else {
            repository->save(scanned, codexProjectName);
        }
    }

    ViewModel* m_owner;
    std::shared_ptr<Repository> m_repository;
    std::shared_ptr<Scanner> m_scanner;
    AppLogger m_logger;
    QList<Project> m_projects;
    Activity m_activity;
    QList<Candidate> m_batchCandidates;
    bool m_isPresentingBatchSelection = false;
    bool m_isShowingImportError = false;
    bool m_isShowingDuplicateProjectAlert = false;
    bool m_hasRefreshedExistingProjects = false;
};

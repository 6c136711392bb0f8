#pragma once

#include "platform/logging/AppLogger.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/scanner/CodexSessionScanner.h"
#include "workspace/scanner/DiscoveredCodexProject.h"
#include "workspace/scanner/DiscoveredCodexSession.h"
#include "workspace/view/WorkspaceLoadState.h"
#include "workspace/store/WorkspaceRepository.h"
#include "workspace/catalogue/WorkspaceRoot.h"
#include "workspace/view/WorkspaceViewError.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The desktop's view of the workspace catalogue and the one place where the user changes it:
// adding a directory as a workspace root, deleting roots, and scanning the Codex data folder
// into projects and sessions. The main window builds one and shares it with its screens.
//
// Nothing is thrown to the screens: every operation ends in `state`, `error` and `hasLoaded`
// and in at most one log line. Each observed field has its change signal, emitted only when a
// write really changes the value (lists compared element by element). The only suspension is
// the scanner's read of the data folder; other operations may run meanwhile, and the last write
// wins. Main thread only; an operation still awaiting the scanner when the view model is
// destroyed ends without touching it.
class WorkspaceViewModel : public QObject {
    Q_OBJECT
public:
    WorkspaceViewModel(std::shared_ptr<WorkspaceRepository> repository,
                       std::shared_ptr<CodexSessionScanner> sessionScanner, AppLogger logger,
                       QObject* parent = nullptr);

    WorkspaceRepository& repository() const { return *m_repository; }
    const std::shared_ptr<CodexSessionScanner>& sessionScanner() const { return m_sessionScanner; }
    const AppLogger& logger() const { return m_logger; }

    // True once a load or a scan has reached `loaded`; never false again.
    bool hasLoaded() const { return m_hasLoaded; }
    // As the repository lists them: roots oldest first, projects and sessions newest first.
    const QList<WorkspaceRoot>& workspaceRoots() const { return m_workspaceRoots; }
    const QList<CodexProject>& codexProjects() const { return m_codexProjects; }
    const QList<CodexSession>& codexSessions() const { return m_codexSessions; }
    WorkspaceLoadState state() const { return m_state; }
    const std::optional<WorkspaceViewError>& error() const { return m_error; }
    // The screens dismiss the alert by setting none.
    void setError(const std::optional<WorkspaceViewError>& error);

    // Reloads the three lists.
    QCoro::Task<> load();
    // Adds the directory at `path` as an enabled root (or re-saves the root it already is), then
    // scans. False when the path is no directory or the root could not be saved; true once the
    // scan has run, whatever its outcome. The path is taken by value: it must outlive the scan.
    QCoro::Task<bool> addWorkspaceRoot(QString path);
    // Reads the Codex data folder and merges what it holds into the catalogue.
    QCoro::Task<> scanCodexWorkspace();
    // Deletes the roots at these positions of workspaceRoots(), with their projects and
    // sessions; positions outside the list are ignored.
    QCoro::Task<> deleteWorkspaceRoots(QSet<qsizetype> positions);
    // The loaded sessions of one project, in list order.
    QList<CodexSession> sessions(const QUuid& projectID) const;

    // Groups scanned sessions into projects under the deepest enabled root that holds their
    // folder (equally deep roots: the earlier one in `roots`); sessions under no enabled root
    // are dropped. Projects newest first, each with its sessions newest first.
    static QList<DiscoveredCodexProject> buildDiscoveredProjects(const QList<DiscoveredCodexSession>& sessions,
                                                                 const QList<WorkspaceRoot>& roots);
    static DiscoveredCodexProject makeDiscoveredProject(const QString& path, const QUuid& workspaceRootID,
                                                        const QList<DiscoveredCodexSession>& sessions);

signals:
    void hasLoadedChanged();
    void workspaceRootsChanged();
    void codexProjectsChanged();
    void codexSessionsChanged();
    void stateChanged();
    void errorChanged();

private:
    // Fetches the three lists in turn, each assigned right after its fetch; the first failing
    // fetch stops it and throws.
    void reload();
    template<typename T>
    void assign(T& field, const T& value, void (WorkspaceViewModel::*changed)());
    void setHasLoaded(bool hasLoaded);
    void setWorkspaceRoots(const QList<WorkspaceRoot>& roots);
    void setCodexProjects(const QList<CodexProject>& projects);
    void setCodexSessions(const QList<CodexSession>& sessions);
    void setState(WorkspaceLoadState state);

    std::shared_ptr<WorkspaceRepository> m_repository;
    std::shared_ptr<CodexSessionScanner> m_sessionScanner;
    AppLogger m_logger;
    bool m_hasLoaded = false;
    QList<WorkspaceRoot> m_workspaceRoots;
    QList<CodexProject> m_codexProjects;
    QList<CodexSession> m_codexSessions;
    WorkspaceLoadState m_state = WorkspaceLoadState::idle;
    std::optional<WorkspaceViewError> m_error;
};

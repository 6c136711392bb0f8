/*
 * Keeps an in-memory copy of the workspace catalogue for the screens and carries out the user's
 * changes to it. Changes go to the repository first, and the lists are then fetched back with
 * reload(), so what is shown comes from the store and not from local edits. A scan takes sessions
 * from the scanner, groups them under the enabled roots and hands the projects to the repository.
 * Writes to the observed fields go through assign(), which decides whether a signal is due. Work
 * after the scanner's read must first check that the view model still exists.
 */
#include "workspace/view/WorkspaceViewModel.h"

#include "platform/ErrorDescription.h"
#include "platform/files/SecurityScopedAccess.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "workspace/catalogue/CatalogueText.h"
#include "workspace/scanner/CodexSessionScannerError.h"

#include <QDir>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace {

// The last component of a file path; a trailing "/" does not count, and "/" names itself.
QString lastPathComponent(const QString& path)
{
    // For "/u/w/app//" the loop leaves "/u/w/app", whose last slash is at index 4, so the result
    // is "app". The size check stops "/" from being trimmed to nothing. A text without a slash
    // gives index -1, and mid(0) returns it whole.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QStringLiteral("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// A root holds its own folder and everything below it, but not a sibling that merely starts
// with the same letters (/u/w holds /u/w/app, not /u/work). Both texts are normalised.
bool holds(const QString& rootPath, const QString& path)
{
    if (path == rootPath)
        return true;
    // The root "/" already ends in a slash; adding another would give "//", which a path such as
    // "/u" does not start with.
    const QString folder = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
    return path.startsWith(folder);
}

} // namespace

// Starts no work: the state stays idle and the lists stay empty until an operation is called. Both
// pointers are later dereferenced without a check, so neither may be null.
WorkspaceViewModel::WorkspaceViewModel(std::shared_ptr<WorkspaceRepository> repository,
                                       std::shared_ptr<CodexSessionScanner> sessionScanner, AppLogger logger,
                                       QObject* parent)
    : QObject(parent),
      m_repository(std::move(repository)),
      m_sessionScanner(std::move(sessionScanner)),
      m_logger(std::move(logger))
{
}

template<typename T>
void WorkspaceViewModel::assign(T& field, const T& value, void (WorkspaceViewModel::*changed)())
{
    // Stored either way; observers hear only of a real change.
    const bool differs = field != value;
    field = value;
    // The new value is in place before the signal goes out, so a slot that reads the field back
    // sees it. The comparison has to come before the store, or it would find the two equal.
    if (differs)
        emit(this->*changed)();
}

void WorkspaceViewModel::setError(const std::optional<WorkspaceViewError>& error)
{
    assign(m_error, error, &WorkspaceViewModel::errorChanged);
}

void WorkspaceViewModel::setHasLoaded(bool hasLoaded)
{
    assign(m_hasLoaded, hasLoaded, &WorkspaceViewModel::hasLoadedChanged);
}

void WorkspaceViewModel::setWorkspaceRoots(const QList<WorkspaceRoot>& roots)
{
    assign(m_workspaceRoots, roots, &WorkspaceViewModel::workspaceRootsChanged);
}

void WorkspaceViewModel::setCodexProjects(const QList<CodexProject>& projects)
{
    assign(m_codexProjects, projects, &WorkspaceViewModel::codexProjectsChanged);
}

void WorkspaceViewModel::setCodexSessions(const QList<CodexSession>& sessions)
{
    assign(m_codexSessions, sessions, &WorkspaceViewModel::codexSessionsChanged);
}

void WorkspaceViewModel::setState(WorkspaceLoadState state)
{
    assign(m_state, state, &WorkspaceViewModel::stateChanged);
}

void WorkspaceViewModel::reload()
{
    // If the second fetch throws, the new roots are already shown beside the old projects and
    // sessions, and their signal has gone out.
    setWorkspaceRoots(m_repository->fetchWorkspaceRoots());
    setCodexProjects(m_repository->fetchProjects());
    setCodexSessions(m_repository->fetchSessions());
}

QCoro::Task<> WorkspaceViewModel::load()
{
    setState(WorkspaceLoadState::loading);
    setError(std::nullopt);
    try {
        reload();
    } catch (...) {
        // The state is written before the error, so a slot on stateChanged still finds the error
        // cleared at the start of the load.
        setState(WorkspaceLoadState::failed);
        setError(WorkspaceViewError::loadFailed());
        m_logger.error("Workspace load failed", {{"error", errorDescription(std::current_exception())}});
        co_return;
    }
    setState(WorkspaceLoadState::loaded);
    setHasLoaded(true);
    m_logger.info("Workspace loaded");
}

QCoro::Task<bool> WorkspaceViewModel::addWorkspaceRoot(QString path)
{
    // Opened before the path is resolved, so that resolving it and creating the bookmark both
    // happen while the access is held.
    const SecurityScopedAccess access(path);

    // A chosen directory always comes as an absolute path; an empty or relative one would
    // silently name the Agent's own working directory.
    const std::optional<QString> canonicalPath = QDir::isAbsolutePath(path)
        ? CodexSessionScanner::canonicalDirectoryPath(path)
        : std::nullopt;
    if (!canonicalPath) {
        setError(WorkspaceViewError::invalidDirectory());
        co_return false;
    }

    // Re-adding a directory that already is a root keeps that root exactly as it is (a disabled
    // root stays disabled) rather than making a second one.
    const auto existing = std::find_if(m_workspaceRoots.cbegin(), m_workspaceRoots.cend(), [&](const WorkspaceRoot& root) {
        // The canonical path is compared, so two spellings that resolve to the same directory find
        // the same root. The search covers the loaded list, not the repository.
        return sameCatalogueText(root.path, *canonicalPath);
    });
    WorkspaceRoot root;
    if (existing != m_workspaceRoots.cend()) {
        // A copy is taken because reload() may replace the list that the iterator points into.
        root = *existing;
    } else {
        root.id = QUuid::createUuid();
        root.path = *canonicalPath;
        root.name = lastPathComponent(*canonicalPath);
        root.isEnabled = true;
        // The bookmark is of what the user chose, so it reopens that next launch; without one
        // the root is still usable for this session.
        try {
            root.bookmarkData = SecurityScopedBookmark::create(path);
        } catch (const SecurityScopedBookmarkError&) {
            root.bookmarkData = std::nullopt;
        }
        root.createdAt = QDateTime::currentDateTimeUtc();
        root.lastScannedAt = std::nullopt;
    }

    setState(WorkspaceLoadState::loading);
    setError(std::nullopt);
    try {
        m_repository->saveWorkspaceRoot(root);
        reload();
    } catch (...) {
        setState(WorkspaceLoadState::loaded);
        setError(WorkspaceViewError::saveFailed());
        m_logger.error("Workspace root save failed", {{"error", errorDescription(std::current_exception())}});
        co_return false;
    }

    // The access stays open through the scan: the new root's folders are read during it.
    QCoro::Task<> scanning = scanCodexWorkspace();
    // No member is used after this await, since the view model may have been destroyed during the
    // scan.
    co_await std::move(scanning);
    co_return true;
}

QCoro::Task<> WorkspaceViewModel::scanCodexWorkspace()
{
    setState(WorkspaceLoadState::loading);
    setError(std::nullopt);

    // QPointer turns null when the object is destroyed. It is tested right after the await, and up
    // to that test only locals are used.
    const QPointer<WorkspaceViewModel> alive(this);
    // The scanner must outlive the read it is running, even if the view model goes first.
    const std::shared_ptr<CodexSessionScanner> scanner = m_sessionScanner;
    QList<DiscoveredCodexSession> scanned;
    bool storeUnavailable = false;
    // A failed read and a failed merge both end up here, so they share one failure path with one
    // log line.
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<DiscoveredCodexSession>> scanning = scanner->scanSessions();
        scanned = co_await std::move(scanning);
    } catch (const CodexSessionScannerError& error) {
        // Only this kind counts as a missing store; other scanner errors take the ordinary failure
        // path.
        if (error.kind() == CodexSessionScannerError::Kind::SessionStoreUnavailable)
            storeUnavailable = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    if (storeUnavailable) {
        // No data folder is no scan failure: the catalogue is reconciled as if it had been
        // found empty, and the screen explains why nothing shows.
        try {
            m_repository->applyDiscoveredProjects({}, m_workspaceRoots);
            reload();
        } catch (...) {
            setState(WorkspaceLoadState::failed);
            setError(WorkspaceViewError::saveFailed());
            co_return;
        }
        setState(WorkspaceLoadState::loaded);
        setHasLoaded(true);
        // Here an error stands together with the state `loaded`, so a screen must not take an
        // error as proof of failure.
        setError(WorkspaceViewError::codexSessionStoreUnavailable());
        co_return;
    }

    if (!failure) {
        try {
            // Read after the await, so a root added or removed during the scan is taken into
            // account. One copy serves both the grouping and the repository call, which keeps the
            // root ids in the projects in step with the roots passed along.
            const QList<WorkspaceRoot> roots = m_workspaceRoots;
            m_repository->applyDiscoveredProjects(buildDiscoveredProjects(scanned, roots), roots);
            reload();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        setState(WorkspaceLoadState::failed);
        setError(WorkspaceViewError::loadFailed());
        m_logger.error("Codex workspace scan failed", {{"error", errorDescription(failure)}});
        co_return;
    }

    setState(WorkspaceLoadState::loaded);
    setHasLoaded(true);
    // The counts are those of the reloaded lists, not of what this scan found.
    m_logger.info("Codex workspace scan completed",
                  {{"projects", m_codexProjects.size()}, {"sessions", m_codexSessions.size()}});
}

// Leaves `state` alone: a failed deletion shows only through the error.
QCoro::Task<> WorkspaceViewModel::deleteWorkspaceRoots(QSet<qsizetype> positions)
{
    QList<qsizetype> ascending(positions.cbegin(), positions.cend());
    // A set has no order of its own; sorting makes the roots go in list order, which also settles
    // which ones are gone after a failure part-way.
    std::sort(ascending.begin(), ascending.end());
    QList<WorkspaceRoot> doomed;
    for (const qsizetype position : ascending) {
        // With three roots, the positions {-1, 1, 5} leave only the root at 1.
        if (position >= 0 && position < m_workspaceRoots.size())
            doomed.append(m_workspaceRoots.at(position));
    }
    if (doomed.isEmpty())
        co_return;

    // A failure part-way keeps what was already deleted; the lists then stay as they were.
    try {
        for (const WorkspaceRoot& root : std::as_const(doomed))
            m_repository->deleteWorkspaceRoot(root.id);
        reload();
    } catch (...) {
        setError(WorkspaceViewError::saveFailed());
        m_logger.error("Workspace root deletion failed", {{"error", errorDescription(std::current_exception())}});
        co_return;
    }
    m_logger.info("Workspace roots deleted", {{"count", doomed.size()}});
}

QList<CodexSession> WorkspaceViewModel::sessions(const QUuid& projectID) const
{
    QList<CodexSession> found;
    for (const CodexSession& session : m_codexSessions) {
        // An unknown id matches nothing and gives an empty list.
        if (session.projectID == projectID)
            found.append(session);
    }
    return found;
}

// With the enabled roots /u/w and /u/w/app, a session in /u/w/app/x belongs to the second and one
// in /u/w/lib to the first, while one in /u/work is dropped. Each distinct folder becomes one
// project, so sessions in /u/w/app and /u/w/app/x make two.
QList<DiscoveredCodexProject> WorkspaceViewModel::buildDiscoveredProjects(const QList<DiscoveredCodexSession>& sessions,
                                                                         const QList<WorkspaceRoot>& roots)
{
    struct EnabledRoot {
        QString path;
        QUuid id;
    };
    QList<EnabledRoot> enabled;
    for (const WorkspaceRoot& root : roots) {
        if (root.isEnabled)
            enabled.append({catalogueText(root.path), root.id});
    }

    struct Group {
        QString path;
        QUuid workspaceRootID;
        QList<DiscoveredCodexSession> sessions;
    };
    QList<Group> groups;
    // Maps a normalised path to an index in `groups`. An index stays valid when appending moves
    // the list's elements, which a pointer would not.
    QHash<QString, qsizetype> groupOfPath;
    for (const DiscoveredCodexSession& session : sessions) {
        const QString path = catalogueText(session.projectPath);
        // The deepest root wins; of equally deep ones, the first in the list.
        const EnabledRoot* claimant = nullptr;
        for (const EnabledRoot& root : std::as_const(enabled)) {
            // Roots that hold the same path are prefixes of one another, so the longer text is the
            // deeper folder. The strict comparison keeps the earlier root on a tie.
            if (holds(root.path, path) && (!claimant || root.path.size() > claimant->path.size()))
                claimant = &root;
        }
        if (!claimant)
            continue;
        auto group = groupOfPath.constFind(path);
        if (group == groupOfPath.cend()) {
            group = groupOfPath.insert(path, groups.size());
            // Grouping goes by the normalised text, but the project keeps the path as its first
            // session spelled it.
            groups.append({session.projectPath, claimant->id, {}});
        }
        groups[*group].sessions.append(session);
    }

    QList<DiscoveredCodexProject> projects;
    projects.reserve(groups.size());
    for (const Group& group : std::as_const(groups))
        projects.append(makeDiscoveredProject(group.path, group.workspaceRootID, group.sessions));
    // Projects with equal activity times stay in the order in which the scan first met their
    // folders.
    std::stable_sort(projects.begin(), projects.end(), [](const DiscoveredCodexProject& a, const DiscoveredCodexProject& b) {
        return a.lastActivityAt > b.lastActivityAt;
    });
    return projects;
}

DiscoveredCodexProject WorkspaceViewModel::makeDiscoveredProject(const QString& path, const QUuid& workspaceRootID,
                                                                 const QList<DiscoveredCodexSession>& sessions)
{
    DiscoveredCodexProject project;
    project.workspaceRootID = workspaceRootID;
    project.canonicalPath = path;
    project.name = lastPathComponent(path);
    project.sessions = sessions;
    std::stable_sort(project.sessions.begin(), project.sessions.end(),
                     [](const DiscoveredCodexSession& a, const DiscoveredCodexSession& b) {
                         return a.lastActivityAt > b.lastActivityAt;
                     });
    // After the sort the front session is the latest. With no sessions the time keeps its default;
    // the groups built above hold at least one.
    if (!project.sessions.isEmpty())
        project.lastActivityAt = project.sessions.front().lastActivityAt;
    return project;
}

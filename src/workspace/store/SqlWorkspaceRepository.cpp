/*
 * Turns catalogue values into store records and back, filtering and sorting by predicate on the
 * way out and writing whole records on the way in. A fetched record is a plain copy, so each edit
 * here is handed back through insert, inside the lambda given to m_context.perform. Projects and
 * sessions are retired by flags that the listings filter on; only the deletion of their root
 * removes them. A scan merge works on full copies of both tables, first retiring, then reviving or
 * adding what was found, and finally writing the entries flagged as changed.
 */
#include "workspace/store/SqlWorkspaceRepository.h"

#include "workspace/catalogue/CatalogueText.h"
#include "workspace/store/CodexProjectRecord.h"
#include "workspace/store/CodexSessionRecord.h"
#include "workspace/store/WorkspaceRootRecord.h"

#include <QSet>

SqlWorkspaceRepository::SqlWorkspaceRepository(ModelContext context, Clock now)
    : m_context(std::move(context)), m_now(std::move(now))
{
}

QList<WorkspaceRoot> SqlWorkspaceRepository::fetchWorkspaceRoots()
{
    // Unsaved changes of the context (the scan reconciliation's) are read with the store.
    const bool pending = m_context.hasChanges();
    // Taken before the fetch, so the cached list is never paired with a count newer than the data
    // it holds. A save that raises the count, say from 4 to 5, makes the next call read again.
    const quint64 writes = m_context.container()->tableWriteCount(WorkspaceRootRecord::recordType().table());
    if (!pending && m_roots && writes == m_rootsWrites)
        return *m_roots;
    QList<WorkspaceRoot> roots;
    for (const WorkspaceRootRecord& record : m_context.fetch(FetchDescriptor<WorkspaceRootRecord>(
             StorePredicate(), {StoreSort::forward(QStringLiteral("createdAt"))})))
        roots.append(record.value());
    // A list that includes unsaved changes is not cached: those changes could still be dropped
    // without the write count moving, and the cache would go on serving them.
    if (pending) {
        m_roots.reset();
    } else {
        m_roots = roots;
        m_rootsWrites = writes;
    }
    return roots;
}

std::optional<WorkspaceRoot> SqlWorkspaceRepository::workspaceRoot(const QUuid& id)
{
    const std::optional<WorkspaceRootRecord> record = m_context.find<WorkspaceRootRecord>(id);
    if (!record)
        return std::nullopt;
    return record->value();
}

// Updates the root already kept under the same path, or adds a new one. If id A is stored for a
// path and the caller passes id B with that path, A is returned and B is never stored.
WorkspaceRoot SqlWorkspaceRepository::saveWorkspaceRoot(const WorkspaceRoot& root)
{
    return m_context.perform([&] {
        // Paths are matched here rather than in SQL so that equivalent spellings of one path
        // (composed or decomposed accents) find the same root.
        for (WorkspaceRootRecord record : m_context.fetch<WorkspaceRootRecord>()) {
            if (sameCatalogueText(record.canonicalPath, root.path)) {
                // apply leaves id, createdAt and the stored spelling of the path alone, so
                // projects that refer to this root by id stay attached.
                record.apply(root);
                m_context.insert(record);
                return record.value();
            }
        }
        const WorkspaceRootRecord record(root);
        m_context.insert(record);
        return record.value();
    });
}

void SqlWorkspaceRepository::deleteWorkspaceRoot(const QUuid& id)
{
    // Sessions carry only a projectID, not a root id, so the project ids have to be collected
    // before the projects are removed. Otherwise nothing would lead from the root to its sessions.
    m_context.perform([&] {
        const StorePredicate ofRoot = StorePredicate::equal(QStringLiteral("workspaceRootID"), id);
        QList<QUuid> projectIDs;
        for (const CodexProjectRecord& project : m_context.fetch(FetchDescriptor<CodexProjectRecord>(ofRoot)))
            projectIDs.append(project.id);
        m_context.removeWhere<CodexSessionRecord>(StorePredicate::isIn(QStringLiteral("projectID"), projectIDs));
        m_context.removeWhere<CodexProjectRecord>(ofRoot);
        m_context.removeWhere<WorkspaceRootRecord>(StorePredicate::equal(QStringLiteral("id"), id));
    });
}

QList<CodexProject> SqlWorkspaceRepository::fetchProjects()
{
    QList<CodexProject> projects;
    for (const CodexProjectRecord& record : m_context.fetch(FetchDescriptor<CodexProjectRecord>(
             StorePredicate::equal(QStringLiteral("isActive"), true),
             {StoreSort::reverse(QStringLiteral("lastActivityAt"))})))
        projects.append(record.value());
    return projects;
}

// Reads without the isActive filter that fetchProjects applies, so retired projects are included.
QList<QUuid> SqlWorkspaceRepository::fetchProjectIDs()
{
    QList<QUuid> ids;
    for (const CodexProjectRecord& record : m_context.fetch<CodexProjectRecord>())
        ids.append(record.id);
    return ids;
}

// Stored by id, with no search by path as saveWorkspaceRoot does: a project with a new id is a new
// record even when its path is already kept.
void SqlWorkspaceRepository::saveProject(const CodexProject& project)
{
    m_context.perform([&] { m_context.insert(CodexProjectRecord(project)); });
}

void SqlWorkspaceRepository::deactivateProject(const QUuid& id)
{
    // Looked up before the transaction, so an unknown id returns without starting one.
    std::optional<CodexProjectRecord> project = m_context.find<CodexProjectRecord>(id);
    if (!project)
        return;
    m_context.perform([&] {
        // The project keeps its lastActivityAt: retiring is not activity.
        project->isActive = false;
        m_context.insert(*project);
        for (CodexSessionRecord session : m_context.fetch(FetchDescriptor<CodexSessionRecord>(
                 StorePredicate::equal(QStringLiteral("projectID"), id)))) {
            // Both fields are set because they serve different readers: listings filter on
            // isAvailable, while a later scan looks at the state to decide whether a found session
            // becomes restorable again.
            session.isAvailable = false;
            session.stateRawValue = rawValue(CodexSessionState::Unavailable);
            m_context.insert(session);
        }
    });
}

QList<CodexSession> SqlWorkspaceRepository::fetchSessions()
{
    QList<CodexSession> sessions;
    for (const CodexSessionRecord& record : m_context.fetch(FetchDescriptor<CodexSessionRecord>(
             StorePredicate::equal(QStringLiteral("isAvailable"), true),
             {StoreSort::reverse(QStringLiteral("lastActivityAt"))})))
        sessions.append(record.value());
    return sessions;
}

// Filters on the session's own flag only; whether the project itself is active is not checked.
QList<CodexSession> SqlWorkspaceRepository::fetchSessionsOfProject(const QUuid& projectID)
{
    QList<CodexSession> sessions;
    for (const CodexSessionRecord& record : m_context.fetch(FetchDescriptor<CodexSessionRecord>(
             StorePredicate::equal(QStringLiteral("projectID"), projectID)
                 && StorePredicate::equal(QStringLiteral("isAvailable"), true),
             {StoreSort::reverse(QStringLiteral("lastActivityAt"))})))
        sessions.append(record.value());
    return sessions;
}

// The key lookup also finds retired records, so isActive is tested here to agree with what
// fetchProjects lists.
std::optional<CodexProject> SqlWorkspaceRepository::fetchProject(const QUuid& id)
{
    const std::optional<CodexProjectRecord> record = m_context.find<CodexProjectRecord>(id);
    if (!record || !record->isActive)
        return std::nullopt;
    return record->value();
}

std::optional<CodexSession> SqlWorkspaceRepository::fetchSession(const QUuid& id)
{
    const std::optional<CodexSessionRecord> record = m_context.find<CodexSessionRecord>(id);
    if (!record || !record->isAvailable)
        return std::nullopt;
    return record->value();
}

void SqlWorkspaceRepository::saveSession(const CodexSession& session)
{
    m_context.perform([&] { m_context.insert(CodexSessionRecord(session)); });
}

// Edits a copy of the record and writes it once at the end. An absent argument keeps its field,
// except for the takeover pair.
void SqlWorkspaceRepository::updateSession(const QUuid& id, const std::optional<QString>& providerSessionID,
                                           std::optional<CodexSessionState> state,
                                           const std::optional<QString>& modelID,
                                           const std::optional<QString>& modelLevelID,
                                           const std::optional<QString>& takeoverByDeviceID,
                                           const std::optional<QDateTime>& takeoverExpiresAt)
{
    std::optional<CodexSessionRecord> session = m_context.find<CodexSessionRecord>(id);
    if (!session)
        return;
    if (providerSessionID)
        session->providerSessionID = *providerSessionID;
    // Only the state changes, not isAvailable, so a session set to unavailable this way is still
    // listed by the store.
    if (state)
        session->stateRawValue = rawValue(*state);
    // The optional is assigned whole but only when it holds a value, so this call can replace a
    // model choice and never clear it.
    if (modelID)
        session->modelID = modelID;
    if (modelLevelID)
        session->modelLevelID = modelLevelID;
    // Written even when absent, which is how a takeover ends. A caller that changes only the state
    // must pass the current takeover values again to keep them.
    session->takeoverByDeviceID = takeoverByDeviceID;
    session->takeoverExpiresAt = takeoverExpiresAt;
    session->lastActivityAt = m_now();
    m_context.perform([&] { m_context.insert(*session); });
}

void SqlWorkspaceRepository::updateSessionSourceFile(const QUuid& id, const QString& sourceFilePath)
{
    std::optional<CodexSessionRecord> session = m_context.find<CodexSessionRecord>(id);
    // An unchanged path costs no write. lastActivityAt is left alone too, so a new path does not
    // move the session in the listings.
    if (!session || session->sourceFilePath == sourceFilePath)
        return;
    session->sourceFilePath = sourceFilePath;
    m_context.perform([&] { m_context.insert(*session); });
}

void SqlWorkspaceRepository::applyDiscoveredProjects(const QList<DiscoveredCodexProject>& discovered,
                                                     const QList<WorkspaceRoot>& givenRoots)
{
    // A disabled root and one missing from the given list count the same: neither id gets in. With
    // no enabled root at all, every stored project and session is retired before the found ones
    // are merged.
    QSet<QUuid> enabledRoots;
    for (const WorkspaceRoot& root : givenRoots) {
        if (root.isEnabled)
            enabledRoots.insert(root.id);
    }

    m_context.perform([&] {
        // One unfiltered read of each kind and hash lookups, so a scan of thousands of sessions
        // costs no query per session. Where several records share a key, the first in store
        // order is the one matched; the others are only retired.
        std::vector<CodexProjectRecord> projects = m_context.fetch<CodexProjectRecord>();
        std::vector<CodexSessionRecord> sessions = m_context.fetch<CodexSessionRecord>();
        // These flags run parallel to the record vectors. Whatever appends a record below must
        // append a flag as well, or the write loops at the end would index past them.
        std::vector<bool> projectChanged(projects.size(), false);
        std::vector<bool> sessionChanged(sessions.size(), false);

        // Leads from a session to its root through the project. Filled before the merge changes
        // any workspaceRootID, so sessions are judged by the same earlier roots as their projects.
        QHash<QUuid, QUuid> rootOfProject;
        for (const CodexProjectRecord& project : projects)
            rootOfProject.insert(project.id, project.workspaceRootID);
        // QHash::insert replaces, so the indexes are built backwards to let the first record
        // of a key win.
        QHash<QString, size_t> projectByPath;
        // The unsigned index is tested before it is decremented: two records are visited as 1,
        // then 0, and an empty vector is not entered.
        for (size_t i = projects.size(); i-- > 0;)
            projectByPath.insert(catalogueText(projects[i].canonicalPath), i);
        QHash<QString, size_t> sessionByCodexID;
        for (size_t i = sessions.size(); i-- > 0;)
            sessionByCodexID.insert(catalogueText(sessions[i].providerSessionID), i);

        // Retirement goes by the roots the records had before this scan, not by what the scan
        // missed: a project under an enabled root that was not found stays as it is.
        for (size_t i = 0; i < projects.size(); ++i) {
            // Already retired records are not written again, so a scan costs writes only for
            // what it changes.
            if (!enabledRoots.contains(projects[i].workspaceRootID) && projects[i].isActive) {
                projects[i].isActive = false;
                projectChanged[i] = true;
            }
        }
        for (size_t i = 0; i < sessions.size(); ++i) {
            const auto root = rootOfProject.constFind(sessions[i].projectID);
            // Both marks must be set to count as already retired; a session with only one of them
            // is written again so that the two agree.
            const bool retired = !sessions[i].isAvailable
                && sessions[i].stateRawValue == rawValue(CodexSessionState::Unavailable);
            // The end check comes first because *root may not be read at the end. A session whose
            // project record is gone belongs to no enabled root and is retired.
            if ((root == rootOfProject.cend() || !enabledRoots.contains(*root)) && !retired) {
                sessions[i].isAvailable = false;
                sessions[i].stateRawValue = rawValue(CodexSessionState::Unavailable);
                sessionChanged[i] = true;
            }
        }

        for (const DiscoveredCodexProject& found : discovered) {
            const QString pathKey = catalogueText(found.canonicalPath);
            size_t projectIndex;
            // Matched by path whatever the root, so a project stored under a disabled root, and
            // retired just above, comes back under the found root with its id and createdAt
            // intact.
            if (const auto known = projectByPath.constFind(pathKey); known != projectByPath.cend()) {
                projectIndex = *known;
                CodexProjectRecord& project = projects[projectIndex];
                project.workspaceRootID = found.workspaceRootID;
                project.name = found.name;
                project.isActive = true;
                project.lastActivityAt = found.lastActivityAt;
                projectChanged[projectIndex] = true;
            } else {
                // The index is taken before the append: with three projects held, the new one
                // lands at index 3.
                projectIndex = projects.size();
                projects.emplace_back(QUuid::createUuid(), found.workspaceRootID, found.canonicalPath, found.name,
                                      true, found.lastActivityAt, m_now());
                projectChanged.push_back(true);
                // Registered at once, so a second entry with the same path in this scan updates
                // the new project instead of creating another.
                projectByPath.insert(pathKey, projectIndex);
            }
            const QUuid projectID = projects[projectIndex].id;

            for (const DiscoveredCodexSession& foundSession : found.sessions) {
                const QString sessionKey = catalogueText(foundSession.providerSessionID);
                if (const auto known = sessionByCodexID.constFind(sessionKey); known != sessionByCodexID.cend()) {
                    CodexSessionRecord& session = sessions[*known];
                    // A known session moves to the project it was found under. Its model choice
                    // and takeover fields are not touched by the merge.
                    session.projectID = projectID;
                    session.title = foundSession.title;
                    // Only a retired session comes back as restorable; a live, imported or
                    // read-only one keeps what it is.
                    if (session.stateRawValue == rawValue(CodexSessionState::Unavailable))
                        session.stateRawValue = rawValue(CodexSessionState::Restorable);
                    session.sourceFilePath = foundSession.sourceFilePath;
                    session.isAvailable = true;
                    session.lastActivityAt = foundSession.lastActivityAt;
                    sessionChanged[*known] = true;
                } else {
                    // The size before the append is the new session's index, so the map entry has
                    // to be made before emplace_back.
                    sessionByCodexID.insert(sessionKey, sessions.size());
                    sessions.emplace_back(QUuid::createUuid(), projectID, foundSession.providerSessionID,
                                          foundSession.title, rawValue(CodexSessionState::Restorable),
                                          foundSession.sourceFilePath, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, true, foundSession.lastActivityAt, m_now());
                    sessionChanged.push_back(true);
                }
            }
        }

        const QDateTime scannedAt = m_now();
        // Roots are read afresh instead of being written from givenRoots. A name the caller holds
        // out of date cannot overwrite the stored one, and a root deleted meanwhile is not created
        // again.
        for (WorkspaceRootRecord root : m_context.fetch<WorkspaceRootRecord>()) {
            if (enabledRoots.contains(root.id)) {
                root.lastScannedAt = scannedAt;
                m_context.insert(root);
            }
        }
        // Written only after all merging, so a record that was retired and then found again is
        // stored once, in its final state.
        for (size_t i = 0; i < projects.size(); ++i) {
            if (projectChanged[i])
                m_context.insert(projects[i]);
        }
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (sessionChanged[i])
                m_context.insert(sessions[i]);
        }
    });
}

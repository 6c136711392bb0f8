/*
 * Stores and reads the catalogue's roots, projects and sessions through a ModelContext, turning
 * records into plain values on the way out and values into records on the way in. Reads go
 * straight to the context, while every insert and removal runs inside m_context.perform. The three
 * kinds hang together by id: a project names its root in workspaceRootID and a session its project
 * in projectID, and a root's deletion or a project's retirement is carried down those links here.
 * Deletion removes rows; deactivation only sets flags, which the project and session lists filter
 * on.
 */
#include "workspace/SqlWorkspaceRepository.h"

#include "workspace/CatalogueText.h"
#include "workspace/CodexProjectRecord.h"
#include "workspace/CodexSessionRecord.h"
#include "workspace/WorkspaceRootRecord.h"

#include <QSet>

SqlWorkspaceRepository::SqlWorkspaceRepository(ModelContext context, Clock now)
    : m_context(std::move(context)), m_now(std::move(now))
{
}

// Oldest root first. The empty predicate filters nothing, so disabled roots are returned too.
QList<WorkspaceRoot> SqlWorkspaceRepository::fetchWorkspaceRoots()
{
    QList<WorkspaceRoot> roots;
    for (const WorkspaceRootRecord& record : m_context.fetch(FetchDescriptor<WorkspaceRootRecord>(
             StorePredicate(), {StoreSort::forward(QStringLiteral("createdAt"))})))
        roots.append(record.value());
    return roots;
}

std::optional<WorkspaceRoot> SqlWorkspaceRepository::workspaceRoot(const QUuid& id)
{
    const std::optional<WorkspaceRootRecord> record = m_context.find<WorkspaceRootRecord>(id);
    if (!record)
        return std::nullopt;
    return record->value();
}

// Keeps one root per path: a root whose path matches a stored one updates that record, and only an
// unmatched path adds a new one. The returned value is built from the record written, so callers
// should go on with it rather than with their argument.
WorkspaceRoot SqlWorkspaceRepository::saveWorkspaceRoot(const WorkspaceRoot& root)
{
    return m_context.perform([&] {
        // Paths are matched here rather than in SQL so that equivalent spellings of one path
        // (composed or decomposed accents) find the same root.
        for (WorkspaceRootRecord record : m_context.fetch<WorkspaceRootRecord>()) {
            if (sameCatalogueText(record.canonicalPath, root.path)) {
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
    m_context.perform([&] {
        const StorePredicate ofRoot = StorePredicate::equal(QStringLiteral("workspaceRootID"), id);
        QList<QUuid> projectIDs;
        for (const CodexProjectRecord& project : m_context.fetch(FetchDescriptor<CodexProjectRecord>(ofRoot)))
            projectIDs.append(project.id);
        // Sessions are found through their project ids, so those must be collected and used before
        // the projects go; with the projects removed first, nothing would lead from the root to
        // its sessions.
        m_context.removeWhere<CodexSessionRecord>(StorePredicate::isIn(QStringLiteral("projectID"), projectIDs));
        m_context.removeWhere<CodexProjectRecord>(ofRoot);
        m_context.removeWhere<WorkspaceRootRecord>(StorePredicate::equal(QStringLiteral("id"), id));
    });
}

// Lists active projects only, latest activity first; a retired project stays stored but drops out
// here.
QList<CodexProject> SqlWorkspaceRepository::fetchProjects()
{
    QList<CodexProject> projects;
    for (const CodexProjectRecord& record : m_context.fetch(FetchDescriptor<CodexProjectRecord>(
             StorePredicate::equal(QStringLiteral("isActive"), true),
             {StoreSort::reverse(QStringLiteral("lastActivityAt"))})))
        projects.append(record.value());
    return projects;
}

void SqlWorkspaceRepository::saveProject(const CodexProject& project)
{
    m_context.perform([&] { m_context.insert(CodexProjectRecord(project)); });
}

// Retires a project together with its sessions and keeps all the rows. An unknown id is ignored.
void SqlWorkspaceRepository::deactivateProject(const QUuid& id)
{
    std::optional<CodexProjectRecord> project = m_context.find<CodexProjectRecord>(id);
    if (!project)
        return;
    m_context.perform([&] {
        // The project keeps its lastActivityAt: retiring is not activity.
        project->isActive = false;
        m_context.insert(*project);
        for (CodexSessionRecord session : m_context.fetch(FetchDescriptor<CodexSessionRecord>(
                 StorePredicate::equal(QStringLiteral("projectID"), id)))) {
            // Clearing isAvailable takes the session out of fetchSessions; the stored state
            // changes with it so that the two fields agree.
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

void SqlWorkspaceRepository::saveSession(const CodexSession& session)
{
    m_context.perform([&] { m_context.insert(CodexSessionRecord(session)); });
}

// An absent value among the first four optionals leaves its field as it is, but the two takeover
// fields are written as given, so absent values clear them. A call that passes only the state Live
// therefore also ends a recorded takeover and moves lastActivityAt to now. An unknown id changes
// nothing.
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
    if (state)
        session->stateRawValue = rawValue(*state);
    if (modelID)
        session->modelID = modelID;
    if (modelLevelID)
        session->modelLevelID = modelLevelID;
    session->takeoverByDeviceID = takeoverByDeviceID;
    session->takeoverExpiresAt = takeoverExpiresAt;
    session->lastActivityAt = m_now();
    m_context.perform([&] { m_context.insert(*session); });
}

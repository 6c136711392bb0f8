// The API's route table.
//
// Plugging a handler into its row: every row below is already in its place, named by its
// AgentRouteRow. A handler that lands later is given to its row at the end of
// makeAgentRouteTable, beside the others: entry() for a handler that answers at once, e.g.
//
//     entry(Row::listDevices,
//           [&application](const AgentRouteCall& call) { return application.listDevices(call.request, call.requestID); });
//
// or table.plug(row, handler) for one that suspends (a coroutine taking the AgentRouteCall by value).
//
// The call carries the request, the request id and what the row's path test cut out: `id`,
// `secondID` and `pathWord` as each row's comment says. Nothing else changes: the order, the path
// tests and the router's gates stay as they are. A handler answers every outcome with a reply.
//
// Path tests, on the request path without its query, case-sensitive, no tolerance for a
// trailing slash:
// - equal(L): exactly L;
// - rest after prefix P; between(P, S): that rest without as many characters at its end as S
//   has (empty when the rest is shorter than S);
// - segments(P, {...}): the rest split at "/", empty pieces dropped, one per position, each
//   one of its position's words ("*" for any segment).

#include "api/front/AgentRouteTable.h"

#include "api/artifacts/AgentArtifactRoutes.h"
#include "api/catalog/AgentDiagnosticsRoutes.h"
#include "api/catalog/AgentProjectConfigRoutes.h"
#include "api/catalog/AgentProjectFileRoutes.h"
#include "api/catalog/AgentProjectRoutes.h"
#include "api/catalog/AgentProviderRoutes.h"
#include "api/catalog/AgentQuickReplyRoutes.h"
#include "api/catalog/AgentSessionRoutes.h"
#include "api/catalog/AgentWorkspaceRoutes.h"
#include "api/commands/AgentCommandRoute.h"
#include "api/front/AgentAPIApplication.h"
#include "api/git/AgentApplicationGitRouteContext.h"
#include "api/git/AgentGitRoutes.h"
#include "api/routes/AgentInlineRoutes.h"
#include "api/routes/AgentRoutePrefixes.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "api/sessions/AgentApprovalRoutes.h"
#include "api/sessions/AgentSessionCaller.h"
#include "api/sessions/AgentSessionControlRoutes.h"
#include "api/sessions/AgentSessionMessageRoutes.h"
#include "api/tasks/AgentTaskRoutes.h"
#include "security/pairing/AgentPairingStatus.h"

#include <QStringList>

#include <initializer_list>

namespace {

using Kind = AgentRouteMethod::Kind;
using Match = std::optional<AgentRoutePathMatch>;

const AgentRouteMethod get{Kind::Exactly, QStringLiteral("GET")};
const AgentRouteMethod post{Kind::Exactly, QStringLiteral("POST")};
const AgentRouteMethod put{Kind::Exactly, QStringLiteral("PUT")};
const AgentRouteMethod del{Kind::Exactly, QStringLiteral("DELETE")};
const AgentRouteMethod any{Kind::Any, {}};
const AgentRouteMethod notGet{Kind::AnyBut, QStringLiteral("GET")};

AgentRoutePathMatch withID(QString id)
{
    AgentRoutePathMatch match;
    match.id = std::move(id);
    return match;
}

AgentRoutePathTest equal(QString literal)
{
    return [literal = std::move(literal)](const QString& path) -> Match {
        if (path != literal)
            return std::nullopt;
        return AgentRoutePathMatch{};
    };
}

// The whole rest after the prefix is the id.
AgentRoutePathTest rest(QString prefix)
{
    return [prefix = std::move(prefix)](const QString& path) -> Match {
        if (!path.startsWith(prefix))
            return std::nullopt;
        return withID(path.mid(prefix.size()));
    };
}

// The prefix, and the rest holds no "/"; the id is the rest.
AgentRoutePathTest restWithoutSlash(QString prefix)
{
    return [prefix = std::move(prefix)](const QString& path) -> Match {
        if (!path.startsWith(prefix) || path.indexOf(u'/', prefix.size()) >= 0)
            return std::nullopt;
        return withID(path.mid(prefix.size()));
    };
}

// Prefix and suffix; the id is what lies between them.
AgentRoutePathTest between(QString prefix, QString suffix)
{
    return [prefix = std::move(prefix), suffix = std::move(suffix)](const QString& path) -> Match {
        if (!path.startsWith(prefix) || !path.endsWith(suffix))
            return std::nullopt;
        const QString remainder = path.mid(prefix.size());
        return withID(remainder.size() < suffix.size() ? QString() : remainder.chopped(suffix.size()));
    };
}

// Prefix, and the path contains the text anywhere.
AgentRoutePathTest containing(QString prefix, QString text)
{
    return [prefix = std::move(prefix), text = std::move(text)](const QString& path) -> Match {
        if (!path.startsWith(prefix) || !path.contains(text))
            return std::nullopt;
        return AgentRoutePathMatch{};
    };
}

// The segmented row's pattern (AgentRouteSegments). The id is the first segment; `fill` may
// take more.
AgentRoutePathTest segments(QString prefix, QList<QStringList> positions,
                            std::function<void(const QStringList&, AgentRoutePathMatch&)> fill = {})
{
    return [pattern = AgentRouteSegments{std::move(prefix), std::move(positions)},
            fill = std::move(fill)](const QString& path) -> Match {
        const std::optional<QStringList> parts = pattern.match(path);
        if (!parts)
            return std::nullopt;
        AgentRoutePathMatch match = withID(parts->first());
        if (fill)
            fill(*parts, match);
        return match;
    };
}

// Any first segment, then the one word.
AgentRoutePathTest twoSegments(QString prefix, QString second)
{
    return segments(std::move(prefix), {{QStringLiteral("*")}, {std::move(second)}});
}

// Every path under the prefix, whatever its shape.
AgentRoutePathTest anyUnder(QString prefix)
{
    return [prefix = std::move(prefix)](const QString& path) -> Match {
        if (!path.startsWith(prefix))
            return std::nullopt;
        return AgentRoutePathMatch{};
    };
}

AgentRoutePathTest nothingMore(AgentRoutePathTest test)
{
    return [test = std::move(test)](const QString& path) -> Match {
        if (!test(path))
            return std::nullopt;
        return AgentRoutePathMatch{};
    };
}


// What a row refuses from its head alone (AgentRouteHeadCheck), given the application.
using HeadCheck = std::optional<AgentHTTPResponse> (*)(AgentAPIApplication& application, const AgentRouteCall& call);

std::optional<AgentHTTPResponse> unauthorizedRefusal(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);
}

// The rows whose first refusal is the 401 of a request without a device credential.
std::optional<AgentHTTPResponse> withoutDevice(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return unauthorizedRefusal(call.requestID);
    return std::nullopt;
}

// The same 401 for no workspace service as well, checked first.
std::optional<AgentHTTPResponse> withoutWorkspaceOrDevice(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.services().workspaceService || !application.authenticate(call.request))
        return unauthorizedRefusal(call.requestID);
    return std::nullopt;
}

// The session rows whose guard (service, device, session id) answers 401.
std::optional<AgentHTTPResponse> withoutSessionCaller(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!AgentSessionCaller::of(application, call))
        return unauthorizedRefusal(call.requestID);
    return std::nullopt;
}

// The git routes with the view of the application they answer through, kept by their row.
struct GitRoutes {
    explicit GitRoutes(AgentAPIApplication& application) : context(application) {}
    AgentApplicationGitRouteContext context;
    AgentGitRoutes routes{context};
};

} // namespace

AgentRouteTable makeAgentRouteTable(AgentAPIApplication& application)
{
    using Row = AgentRouteRow;
    using namespace AgentRoutePrefix;
    AgentRouteTable table;
    const auto row = [&table](Row name, AgentRouteMethod method, AgentRoutePathTest path) {
        table.add(AgentRoute{name, std::move(method), std::move(path), {}, {}, {}});
    };

    row(Row::createPairingRequest, post, equal(QStringLiteral("/api/v2/pairing/requests")));
    // id: the pairing request.
    row(Row::cancelPairingRequest, post, twoSegments(pairingRequests, QStringLiteral("cancel")));
    row(Row::discoveryPayload, get, equal(QStringLiteral("/api/v2/discovery/connection")));
    // id: the pairing request, the whole rest (slashes included).
    row(Row::pairingRequestStatus, get, rest(pairingRequests));
    // id: the pairing request; pathWord: "approve" or "reject".
    row(Row::decidePairingRequest, post,
        segments(QStringLiteral("/api/v2/admin/pairing/"), {{QStringLiteral("*")}, {QStringLiteral("approve"), QStringLiteral("reject")}},
                 [](const QStringList& parts, AgentRoutePathMatch& match) {
                     match.pathWord = parts.at(1);
                 }));
    row(Row::completePairing, post, equal(QStringLiteral("/api/v2/pairing/complete")));
    row(Row::refreshAccessToken, post, equal(QStringLiteral("/api/v2/auth/refresh")));
    row(Row::listQuickReplies, get, equal(QStringLiteral("/api/v2/quick-replies")));
    row(Row::createQuickReply, post, equal(QStringLiteral("/api/v2/quick-replies")));
    row(Row::updateQuickReply, put, anyUnder(QStringLiteral("/api/v2/quick-replies/")));
    row(Row::deleteQuickReply, del, anyUnder(QStringLiteral("/api/v2/quick-replies/")));
    row(Row::settingsRead, get, equal(QStringLiteral("/api/v2/settings")));
    row(Row::settingsChange, put, equal(QStringLiteral("/api/v2/settings")));
    row(Row::retentionStatus, get, equal(QStringLiteral("/api/v2/maintenance/retention")));
    row(Row::retentionCleanup, post, equal(QStringLiteral("/api/v2/maintenance/retention")));
    row(Row::listDevices, get, equal(QStringLiteral("/api/v2/devices")));
    // id: the device, between prefix and suffix. The device itself or the desktop revokes here.
    row(Row::revokeDevice, post, between(QStringLiteral("/api/v2/devices/"), QStringLiteral("/revoke")));
    row(Row::listProviders, get, equal(QStringLiteral("/api/v2/providers")));
    row(Row::codexProviderStatus, get, equal(QStringLiteral("/api/v2/providers/codex/status")));
    row(Row::scanCodexProvider, post, equal(QStringLiteral("/api/v2/providers/codex/scan")));
    row(Row::adbStatus, get, equal(QStringLiteral("/api/v2/diagnostics/android-adb")));
    row(Row::adbMethodNotAllowed, notGet, equal(QStringLiteral("/api/v2/diagnostics/android-adb")));
    row(Row::handleDiagnosticsRoute, any, anyUnder(QStringLiteral("/api/v2/diagnostics/")));
    row(Row::listWorkspaces, get, equal(QStringLiteral("/api/v2/workspaces")));
    row(Row::listWorkspaceRoots, get, equal(QStringLiteral("/api/v2/workspace-roots")));
    row(Row::addWorkspaceRoot, post, equal(QStringLiteral("/api/v2/workspace-roots")));
    // id: the root, the whole rest.
    row(Row::updateWorkspaceRoot, put, rest(QStringLiteral("/api/v2/workspace-roots/")));
    row(Row::removeWorkspaceRoot, del, rest(QStringLiteral("/api/v2/workspace-roots/")));
    row(Row::listProjects, get, equal(QStringLiteral("/api/v2/projects")));
    row(Row::createProject, post, equal(QStringLiteral("/api/v2/projects")));
    // id: the project, the rest, which holds no "/".
    row(Row::deleteProject, del, restWithoutSlash(projects));
    row(Row::listSessions, get, equal(QStringLiteral("/api/v2/sessions")));
    row(Row::createSession, post, equal(QStringLiteral("/api/v2/sessions")));
    row(Row::importSession, post, equal(QStringLiteral("/api/v2/sessions/import")));
    // Every path under the projects prefix ends in one of the next eight rows; the handlers
    // take the project id from the path.
    row(Row::handleProjectGitRoute, any, containing(projects, QStringLiteral("/git/")));
    row(Row::handleProjectConfigRoute, any, nothingMore(between(projects, QStringLiteral("/config"))));
    row(Row::deviceLog, get, nothingMore(between(projects, QStringLiteral("/android/logcat"))));
    row(Row::listProjectArtifacts, get, nothingMore(between(projects, QStringLiteral("/artifacts"))));
    row(Row::listProjectTasks, get, nothingMore(between(projects, QStringLiteral("/tasks"))));
    row(Row::createProjectTask, post, nothingMore(between(projects, QStringLiteral("/tasks"))));
    // id: the project (first segment); secondID: the task (third segment).
    row(Row::editProjectTask, any,
        segments(projects, {{QStringLiteral("*")}, {QStringLiteral("tasks")}, {QStringLiteral("*")}},
                 [](const QStringList& parts, AgentRoutePathMatch& match) { match.secondID = parts.at(2); }));
    row(Row::handleProjectFileRoute, any, anyUnder(projects));
    // id: the task, between prefix and suffix (empty where they overlap).
    row(Row::startTaskRun, post, between(QStringLiteral("/api/v2/tasks/"), QStringLiteral("/runs")));
    row(Row::taskRunList, get, equal(QStringLiteral("/api/v2/task-runs")));
    row(Row::runCommand, post, equal(QStringLiteral("/api/v2/commands")));
    // id: the run (first segment) in the next five rows.
    row(Row::taskRunStatus, get, segments(taskRuns, {{QStringLiteral("*")}}));
    row(Row::taskRunLogs, get, twoSegments(taskRuns, QStringLiteral("logs")));
    row(Row::taskRunErrorSummary, get, twoSegments(taskRuns, QStringLiteral("error-summary")));
    row(Row::sendTaskRunErrorSummary, post, twoSegments(taskRuns, QStringLiteral("send-error-summary")));
    row(Row::cancelTaskRun, post, twoSegments(taskRuns, QStringLiteral("cancel")));
    // The artifact handlers take the artifact id from the path.
    row(Row::downloadArtifact, get, nothingMore(between(artifacts, QStringLiteral("/download"))));
    row(Row::createArtifactDownloadTicket, post, nothingMore(between(artifacts, QStringLiteral("/download-ticket"))));
    row(Row::encryptedArtifactDownload, get, nothingMore(between(artifacts, QStringLiteral("/encrypted-download"))));
    row(Row::ticketArtifactChunk, get, nothingMore(between(artifacts, QStringLiteral("/ticket-download-chunk"))));
    row(Row::encryptedArtifactChunk, get, nothingMore(between(artifacts, QStringLiteral("/encrypted-download-chunk"))));
    row(Row::ticketArtifactDownload, get, nothingMore(between(artifacts, QStringLiteral("/ticket-download"))));
    // id: the session (first segment) in the next six rows; secondID: the approval.
    row(Row::respondToApproval, post,
        segments(sessions,
                 {{QStringLiteral("*")}, {QStringLiteral("approvals")}, {QStringLiteral("*")}, {QStringLiteral("respond")}},
                 [](const QStringList& parts, AgentRoutePathMatch& match) { match.secondID = parts.at(2); }));
    row(Row::postSessionMessage, post, twoSegments(sessions, QStringLiteral("messages")));
    row(Row::listSessionMessages, get, twoSegments(sessions, QStringLiteral("messages")));
    // pathWord: "resume", "takeover" or "release".
    row(Row::changeSessionControl, post,
        segments(sessions, {{QStringLiteral("*")}, {QStringLiteral("resume"), QStringLiteral("takeover"), QStringLiteral("release")}},
                 [](const QStringList& parts, AgentRoutePathMatch& match) { match.pathWord = parts.at(1); }));
    row(Row::stopSession, post, twoSegments(sessions, QStringLiteral("stop")));
    row(Row::setSessionModel, post, twoSegments(sessions, QStringLiteral("model")));
    // id: the device, the whole rest (slashes included).
    row(Row::adminRevokeDevice, post, rest(QStringLiteral("/api/v2/admin/devices/")));
    row(Row::health, get, equal(QStringLiteral("/api/v2/agent/health")));
    row(Row::handshake, get, equal(QStringLiteral("/api/v2/agent/handshake")));
    row(Row::root, get, equal(QStringLiteral("/")));

    // The rows the router answers itself.
    const auto inlineRoute = [&table, &application](Row name, AgentInlineRoute route) {
        table.plug(name, [&application, route](AgentRouteCall call) { return route(application, std::move(call)); });
    };
    inlineRoute(Row::discoveryPayload, AgentInlineRoutes::discoveryPayload);
    inlineRoute(Row::settingsRead, AgentInlineRoutes::settingsRead);
    inlineRoute(Row::settingsChange, AgentInlineRoutes::settingsChange);
    inlineRoute(Row::retentionStatus, AgentInlineRoutes::retentionStatus);
    inlineRoute(Row::retentionCleanup, AgentInlineRoutes::retentionCleanup);
    inlineRoute(Row::adbStatus, AgentInlineRoutes::adbStatus);
    inlineRoute(Row::adbMethodNotAllowed, AgentInlineRoutes::adbMethodNotAllowed);
    inlineRoute(Row::deviceLog, AgentInlineRoutes::deviceLog);
    inlineRoute(Row::taskRunList, AgentInlineRoutes::taskRunList);
    inlineRoute(Row::health, AgentInlineRoutes::health);
    inlineRoute(Row::handshake, AgentInlineRoutes::handshake);
    inlineRoute(Row::root, AgentInlineRoutes::root);

    // Handler entries.
    const auto entry = [&table](Row name, std::function<AgentHTTPResponse(const AgentRouteCall&)> handler) {
        table.plug(name, [handler = std::move(handler)](AgentRouteCall call) -> QCoro::Task<AgentHTTPResponse> {
            co_return handler(call);
        });
    };
    entry(Row::createPairingRequest,
          [&application](const AgentRouteCall& call) { return application.createPairingRequest(call.request, call.requestID); });
    entry(Row::cancelPairingRequest, [&application](const AgentRouteCall& call) {
        return application.cancelPairingRequest(call.id, call.request, call.requestID);
    });
    entry(Row::pairingRequestStatus,
          [&application](const AgentRouteCall& call) { return application.pairingRequestStatus(call.id, call.requestID); });
    entry(Row::decidePairingRequest, [&application](const AgentRouteCall& call) {
        const AgentPairingStatus decision =
            call.pathWord == QStringLiteral("approve") ? AgentPairingStatus::approved : AgentPairingStatus::rejected;
        return application.decidePairingRequest(call.id, decision, call.request, call.requestID);
    });
    table.plug(Row::completePairing, [&application](AgentRouteCall call) {
        return application.completePairing(std::move(call.request), std::move(call.requestID));
    });
    entry(Row::refreshAccessToken,
          [&application](const AgentRouteCall& call) { return application.refreshCredentials(call.request, call.requestID); });
    entry(Row::listDevices,
          [&application](const AgentRouteCall& call) { return application.listDevices(call.request, call.requestID); });
    for (const Row revocation : {Row::revokeDevice, Row::adminRevokeDevice}) {
        table.plug(revocation, [&application](AgentRouteCall call) {
            return application.revokeDevice(std::move(call.request), std::move(call.id), std::move(call.requestID));
        });
    }
    table.plug(Row::runCommand, [&application](AgentRouteCall call) { return runCommand(application, std::move(call)); });

    // Without a git service the git row keeps the router's 404.
    if (application.services().gitService) {
        auto git = std::make_shared<GitRoutes>(application);
        table.plug(Row::handleProjectGitRoute,
                   [git](AgentRouteCall call) { return git->routes.handle(std::move(call.request), std::move(call.requestID)); });
    }
    entry(Row::handleProjectConfigRoute, [&application](const AgentRouteCall& call) {
        return AgentProjectConfigRoutes::handleConfig(application, call.request, call.requestID);
    });
    entry(Row::listProjectArtifacts, [&application](const AgentRouteCall& call) {
        return AgentProjectConfigRoutes::listArtifacts(application, call.request, call.requestID);
    });
    table.plug(Row::handleProjectFileRoute, [&application](AgentRouteCall call) {
        return AgentProjectFileRoutes::handle(application, std::move(call.request), std::move(call.requestID));
    });
    // Handlers of the form (application, call), by row.
    const auto handler = [&entry, &application](Row name, AgentHTTPResponse (*function)(AgentAPIApplication&, const AgentRouteCall&)) {
        entry(name, [&application, function](const AgentRouteCall& call) { return function(application, call); });
    };
    // Task runs (id: the task or the run) and a project's task definitions (id: the project;
    // secondID: the task).
    handler(Row::startTaskRun, AgentTaskRoutes::startTaskRun);
    handler(Row::taskRunStatus, AgentTaskRoutes::taskRunStatus);
    table.plug(Row::taskRunLogs,
               [&application](AgentRouteCall call) { return AgentTaskRoutes::taskRunLogs(application, std::move(call)); });
    table.plug(Row::taskRunErrorSummary, [&application](AgentRouteCall call) {
        return AgentTaskRoutes::taskRunErrorSummary(application, std::move(call));
    });
    table.plug(Row::sendTaskRunErrorSummary, [&application](AgentRouteCall call) {
        return AgentTaskRoutes::sendTaskRunErrorSummary(application, std::move(call));
    });
    handler(Row::cancelTaskRun, AgentTaskRoutes::cancelTaskRun);
    table.plug(Row::listProjectTasks, [&application](AgentRouteCall call) {
        return AgentTaskRoutes::listProjectTasks(application, std::move(call));
    });
    table.plug(Row::createProjectTask, [&application](AgentRouteCall call) {
        return AgentTaskRoutes::createProjectTask(application, std::move(call));
    });
    handler(Row::editProjectTask, AgentTaskRoutes::editProjectTask);
    // The catalogue.
    table.plug(Row::listQuickReplies, [&application](AgentRouteCall call) {
        return AgentQuickReplyRoutes::listQuickReplies(application, std::move(call));
    });
    handler(Row::createQuickReply, AgentQuickReplyRoutes::createQuickReply);
    handler(Row::updateQuickReply, AgentQuickReplyRoutes::updateQuickReply);
    handler(Row::deleteQuickReply, AgentQuickReplyRoutes::deleteQuickReply);
    handler(Row::listProviders, AgentProviderRoutes::listProviders);
    handler(Row::codexProviderStatus, AgentProviderRoutes::codexProviderStatus);
    table.plug(Row::scanCodexProvider,
               [&application](AgentRouteCall call) { return AgentProviderRoutes::scanCodexSessions(application, std::move(call)); });
    table.plug(Row::handleDiagnosticsRoute, [&application](AgentRouteCall call) {
        return AgentDiagnosticsRoutes::handleDiagnosticsRoute(application, std::move(call));
    });
    handler(Row::listWorkspaces, AgentWorkspaceRoutes::listWorkspaces);
    handler(Row::listWorkspaceRoots, AgentWorkspaceRoutes::listWorkspaceRoots);
    handler(Row::addWorkspaceRoot, AgentWorkspaceRoutes::addWorkspaceRoot);
    handler(Row::updateWorkspaceRoot, AgentWorkspaceRoutes::updateWorkspaceRoot);
    handler(Row::removeWorkspaceRoot, AgentWorkspaceRoutes::removeWorkspaceRoot);
    table.plug(Row::listProjects, [&application](AgentRouteCall call) {
        return AgentProjectRoutes::listProjects(application, std::move(call));
    });
    handler(Row::createProject, AgentProjectRoutes::createProject);
    handler(Row::deleteProject, AgentProjectRoutes::deleteProject);
    table.plug(Row::listSessions, [&application](AgentRouteCall call) {
        return AgentSessionRoutes::listSessions(application, std::move(call));
    });
    handler(Row::createSession, AgentSessionRoutes::createSession);
    handler(Row::importSession, AgentSessionRoutes::importSession);

    // The artifact downloads share one ticket table, kept by their rows.
    const auto artifactRoutes = std::make_shared<AgentArtifactRoutes>(application);
    entry(Row::downloadArtifact, [artifactRoutes](const AgentRouteCall& call) {
        return artifactRoutes->downloadArtifact(call.request, call.requestID, call.headOnly);
    });
    entry(Row::createArtifactDownloadTicket, [artifactRoutes](const AgentRouteCall& call) {
        return artifactRoutes->createArtifactDownloadTicket(call.request, call.requestID);
    });
    table.plug(Row::encryptedArtifactDownload, [artifactRoutes](AgentRouteCall call) {
        return artifactRoutes->encryptedArtifactDownload(call.request, call.requestID, call.headOnly);
    });
    entry(Row::ticketArtifactChunk, [artifactRoutes](const AgentRouteCall& call) {
        return artifactRoutes->ticketArtifactChunk(call.request, call.requestID, call.headOnly);
    });
    entry(Row::encryptedArtifactChunk, [artifactRoutes](const AgentRouteCall& call) {
        return artifactRoutes->encryptedArtifactChunk(call.request, call.requestID, call.headOnly);
    });
    table.plug(Row::ticketArtifactDownload, [artifactRoutes](AgentRouteCall call) {
        return artifactRoutes->ticketArtifactDownload(call.request, call.requestID, call.headOnly);
    });
    // A session's messages, control and approvals.
    table.plug(Row::respondToApproval, [&application](AgentRouteCall call) {
        return AgentApprovalRoutes::respondToApproval(application, std::move(call));
    });
    table.plug(Row::postSessionMessage, [&application](AgentRouteCall call) {
        return AgentSessionMessageRoutes::postSessionMessage(application, std::move(call));
    });
    table.plug(Row::listSessionMessages, [&application](AgentRouteCall call) {
        return AgentSessionMessageRoutes::listSessionMessages(application, std::move(call));
    });
    handler(Row::changeSessionControl, AgentSessionControlRoutes::changeSessionControl);
    handler(Row::stopSession, AgentSessionControlRoutes::stopSession);
    handler(Row::setSessionModel, AgentSessionControlRoutes::setSessionModel);

    // What rows refuse from the head alone, each the same reply its handler gives: the router
    // asks it before the handler, and a client waiting to send its body is told at once.
    const auto guard = [&table, &application](std::initializer_list<Row> rows, HeadCheck check) {
        for (const Row name : rows)
            table.guard(name, [&application, check](const AgentRouteCall& call) { return check(application, call); });
    };
    guard({Row::settingsRead, Row::retentionStatus, Row::listQuickReplies, Row::deleteQuickReply, Row::listProviders,
           Row::codexProviderStatus, Row::adbStatus, Row::deviceLog, Row::handleDiagnosticsRoute,
           Row::listWorkspaceRoots, Row::handleProjectConfigRoute, Row::listProjectArtifacts, Row::listProjectTasks,
           Row::createProjectTask, Row::editProjectTask, Row::taskRunList, Row::taskRunStatus, Row::taskRunLogs,
           Row::taskRunErrorSummary, Row::cancelTaskRun, Row::downloadArtifact},
          withoutDevice);
    guard({Row::scanCodexProvider, Row::handleProjectGitRoute, Row::deleteProject, Row::handleProjectFileRoute},
          withoutWorkspaceOrDevice);
    guard({Row::listSessionMessages, Row::changeSessionControl, Row::stopSession, Row::setSessionModel},
          withoutSessionCaller);
    guard({Row::createPairingRequest}, [](AgentAPIApplication& application, const AgentRouteCall& call) {
        return application.pairingRequestRefusalBeforeBody(call.request, call.requestID);
    });
    guard({Row::settingsChange}, AgentInlineRoutes::settingsChangeRefusalBeforeBody);
    guard({Row::retentionCleanup}, AgentInlineRoutes::retentionCleanupRefusalBeforeBody);
    guard({Row::createQuickReply, Row::updateQuickReply}, AgentQuickReplyRoutes::changeRefusalBeforeBody);
    // What rows refuse from the body's length alone, after their head checks. A row not named
    // here takes no body or a small one (AgentRouteBodyBound::small()).
    for (const Row name : {Row::createQuickReply, Row::updateQuickReply})
        table.bound(name, AgentQuickReplyRoutes::changeBodyBound());
    table.bound(Row::createPairingRequest, AgentAPIApplication::pairingRequestBodyBound());
    // Bodies that may be long: a file's content, a git operation's paths and message, a project's
    // notes, a task definition's lists, a command's text.
    for (const Row name : {Row::handleProjectFileRoute, Row::handleProjectGitRoute, Row::handleProjectConfigRoute,
                           Row::createProjectTask, Row::editProjectTask, Row::runCommand})
        table.bound(name, AgentRouteBodyBound::serverLimit());
    // A message's text, the one that may be long, is checked where its body is read.
    table.bound(Row::postSessionMessage, AgentRouteBodyBound{0, {}, {{QStringLiteral("content"), storedMessageByteLimit}}});
    guard({Row::addWorkspaceRoot}, AgentWorkspaceRoutes::addRefusalBeforeBody);
    guard({Row::updateWorkspaceRoot, Row::removeWorkspaceRoot}, AgentWorkspaceRoutes::changeRefusalBeforeBody);
    guard({Row::createProject}, AgentProjectRoutes::createRefusalBeforeBody);
    guard({Row::createSession}, AgentSessionRoutes::createRefusalBeforeBody);
    guard({Row::importSession}, AgentSessionRoutes::importRefusalBeforeBody);
    guard({Row::runCommand}, runCommandRefusalBeforeBody);
    guard({Row::startTaskRun}, AgentTaskRoutes::startRefusalBeforeBody);
    guard({Row::sendTaskRunErrorSummary}, AgentTaskRoutes::sendRefusalBeforeBody);
    guard({Row::respondToApproval}, AgentApprovalRoutes::refusalBeforeBody);
    guard({Row::postSessionMessage}, AgentSessionMessageRoutes::postRefusalBeforeBody);
    return table;
}

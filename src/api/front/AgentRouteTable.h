#pragma once

#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One routed request as a handler receives it: the request as the front hands it over (an
// enveloped one already opened), the request id every reply carries, and what the row cut from
// the path. Which of `id`, `secondID` and `pathWord` a row fills is said at its row in
// AgentRoutes.cpp; the others stay empty. `pathWord` is the path segment as sent, one of the few
// words its row accepts there. A HEAD request comes as the GET it stands for, with `headOnly`
// set: only the reply's head goes out, so a handler that would read a file or spend something
// for the body may answer with the head alone (AgentHTTPResponse::OmittedBody).
struct AgentRouteCall {
    AgentHTTPRequest request;
    QString requestID;
    QString id;
    QString secondID;
    QString pathWord;
    bool headOnly = false;
};

// A row's handler. It answers every outcome it knows with a reply; what it lets escape is answered
// by the router's one rule (AgentRouteExceptionPolicy.h).
using AgentRouteHandler = std::function<QCoro::Task<AgentHTTPResponse>(AgentRouteCall call)>;

// What a row refuses from the request's head alone, before its body is read: the reply its
// handler gives to every request with that head, whatever the body (a missing or bad
// credential, a body longer than the row takes); absent when the head passes. The router asks
// it before the handler, and a client that waits to send its body ("Expect: 100-continue") is
// given that reply instead of being asked for the body. Runs without suspending; `call` may
// have no body yet.
using AgentRouteHeadCheck = std::function<std::optional<AgentHTTPResponse>(const AgentRouteCall& call)>;

// What a row's path test gives when it passes: the call's id, second id and path word.
struct AgentRoutePathMatch {
    QString id;
    QString secondID;
    QString pathWord;
};
using AgentRoutePathTest = std::function<std::optional<AgentRoutePathMatch>(const QString& path)>;

// A segmented row's path, position by position: after the prefix, the rest split at "/" with
// empty pieces dropped must have exactly one segment per position, and each segment must be one
// of its position's words, where the word "*" takes any segment. So every fixed word of a row
// is checked, not only the one a row happens to look at. Pure.
struct AgentRouteSegments {
    QString prefix;
    QList<QStringList> positions;

    // The segments when the path fits; absent otherwise.
    std::optional<QStringList> match(const QString& path) const;
};

// The rows of the API, in match order. Each names its handler entry.
enum class AgentRouteRow {
    createPairingRequest = 1,
    cancelPairingRequest,
    discoveryPayload,
    pairingRequestStatus,
    decidePairingRequest,
    completePairing,
    refreshAccessToken,
    listQuickReplies,
    createQuickReply,
    updateQuickReply,
    deleteQuickReply,
    settingsRead,
    settingsChange,
    retentionStatus,
    retentionCleanup,
    listDevices,
    revokeDevice,
    listProviders,
    codexProviderStatus,
    scanCodexProvider,
    adbStatus,
    adbMethodNotAllowed,
    handleDiagnosticsRoute,
    listWorkspaces,
    listWorkspaceRoots,
    addWorkspaceRoot,
    updateWorkspaceRoot,
    removeWorkspaceRoot,
    listProjects,
    createProject,
    deleteProject,
    listSessions,
    createSession,
    importSession,
    handleProjectGitRoute,
    handleProjectConfigRoute,
    deviceLog,
    listProjectArtifacts,
    listProjectTasks,
    createProjectTask,
    editProjectTask,
    handleProjectFileRoute,
    startTaskRun,
    taskRunList,
    runCommand,
    taskRunStatus,
    taskRunLogs,
    taskRunErrorSummary,
    sendTaskRunErrorSummary,
    cancelTaskRun,
    downloadArtifact,
    createArtifactDownloadTicket,
    encryptedArtifactDownload,
    ticketArtifactChunk,
    encryptedArtifactChunk,
    ticketArtifactDownload,
    respondToApproval,
    postSessionMessage,
    listSessionMessages,
    changeSessionControl,
    stopSession,
    setSessionModel,
    adminRevokeDevice,
    health,
    handshake,
    root,
    // Rows added after the table's own (the tests' own routes).
    extra,
};

// A row's method test.
struct AgentRouteMethod {
    enum class Kind { Exactly, Any, AnyBut };
    Kind kind = Kind::Exactly;
    QString method;

    bool accepts(const QString& candidate) const
    {
        switch (kind) {
        case Kind::Any: return true;
        case Kind::AnyBut: return candidate != method;
        case Kind::Exactly: break;
        }
        return candidate == method;
    }
};

// The most bytes a row's body may have: far more than any body it would take needs, so that a
// longer one is refused from its length alone, 413 "PAYLOAD_TOO_LARGE" with `message`, before
// anything reads it (none when `bytes` is 0: the server's own limit alone). An enveloped request
// is held to what such a body takes sealed. `texts`: members of the body's object whose UTF-8
// bytes are bounded, checked in order where a long body is read, off the main thread, so that the
// handler never turns a text past its bound into a QString there; the first past its bound is
// refused with 413 naming it, as the handler's own check would (oversizedTextReply).
struct AgentRouteBodyBound {
    struct Text {
        QString key;
        qsizetype bytes = 0;
    };
    qsizetype bytes = 0;
    QString message;
    QList<Text> texts;

    // Of a row that takes no body, or one of short texts only (ids, names, paths, a few flags),
    // and of a path no row serves.
    static constexpr qsizetype smallBodyBytes = 64 * 1024;
    static AgentRouteBodyBound small()
    {
        return {smallBodyBytes, QStringLiteral("Request body is too large (at most %1 bytes).").arg(smallBodyBytes), {}};
    }
    // Of a row whose bodies may be long: the server's own limit, and the row's own checks.
    static AgentRouteBodyBound serverLimit() { return {}; }
};

struct AgentRoute {
    AgentRouteRow row = AgentRouteRow::extra;
    AgentRouteMethod method;
    AgentRoutePathTest path;
    // Empty until the row's handler is plugged in; the router then answers its 404.
    AgentRouteHandler handler;
    // Empty for a row that needs the body for every refusal.
    AgentRouteHeadCheck headCheck;
    // None for a row that takes no body or a small one: AgentRouteBodyBound::small().
    std::optional<AgentRouteBodyBound> bodyBound;

    AgentRouteBodyBound bodyBoundOrSmall() const { return bodyBound.value_or(AgentRouteBodyBound::small()); }
};

// The API's routes in match order: the first row whose method and path tests pass serves the
// request, also when it has no handler yet (then the request gets the router's 404 and goes no
// further down). Main thread.
class AgentRouteTable {
public:
    // A row after all others.
    void add(AgentRoute route) { m_routes.append(std::move(route)); }

    // Gives the row its handler, replacing any earlier one.
    void plug(AgentRouteRow row, AgentRouteHandler handler)
    {
        for (AgentRoute& route : m_routes) {
            if (route.row == row)
                route.handler = std::move(handler);
        }
    }

    // Gives the row the check of its head, replacing any earlier one.
    void guard(AgentRouteRow row, AgentRouteHeadCheck check)
    {
        for (AgentRoute& route : m_routes) {
            if (route.row == row)
                route.headCheck = check;
        }
    }

    // Gives the row the bound of its body, replacing any earlier one.
    void bound(AgentRouteRow row, AgentRouteBodyBound bound)
    {
        for (AgentRoute& route : m_routes) {
            if (route.row == row)
                route.bodyBound = bound;
        }
    }

    struct Match {
        const AgentRoute* route = nullptr;
        AgentRoutePathMatch values;
    };
    std::optional<Match> match(const QString& method, const QString& path) const
    {
        for (const AgentRoute& route : m_routes) {
            if (!route.method.accepts(method))
                continue;
            if (std::optional<AgentRoutePathMatch> values = route.path(path))
                return Match{&route, std::move(*values)};
        }
        return std::nullopt;
    }

    qsizetype size() const { return m_routes.size(); }

private:
    QList<AgentRoute> m_routes;
};

class AgentAPIApplication;

// The API's route table: every row in match order, the inline routes plugged into theirs.
// Rows whose handler is not plugged in answer the router's 404. The handlers refer to the
// application, which owns the table. Declared beside the table so that the application builds
// it without knowing a route; the route folder (api/routes/AgentRoutes.cpp) defines it.
AgentRouteTable makeAgentRouteTable(AgentAPIApplication& application);

/*
 * Lists, creates and imports the catalogue's Codex sessions and writes the view that clients see.
 * Create and import share one path: a guard reads the body and its project id, the texts are
 * measured, a common session is built, each handler fills in its own provider id and title, and
 * one helper checks the project and saves. The listing reads the sessions first and hands them to
 * a pool thread for writing. The file also decides whether a device may control a session that
 * another one has taken over.
 */
#include "api/catalog/AgentSessionRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/UUIDText.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString creationInvalid = QStringLiteral("Session creation request is invalid.");
const QString importInvalid = QStringLiteral("Session import request is invalid.");

// Keeps the key in the view with a null value, so clients find the same keys in every session.
QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// What create and import share: the checked body and the project it names.
struct SessionRequest {
    QJsonObject body;
    QUuid projectID;
};

// The one guard of create and import: a workspace service, a device, a JSON object body whose
// "projectId" is a UUID.
std::optional<SessionRequest> sessionRequest(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.services().workspaceService || !application.authenticate(call.request))
        return std::nullopt;
    const std::optional<QJsonObject> body = jsonObject(call.request);
    if (!body)
        return std::nullopt;
    // Surrounding blanks are trimmed before the UUID is parsed; a missing, blank or malformed id
    // ends in the same refusal.
    const std::optional<QString> projectText = trimmedNonEmptyString(body->value(QStringLiteral("projectId")));
    const std::optional<QUuid> projectID = projectText ? uuidFromText(*projectText) : std::nullopt;
    if (!projectID)
        return std::nullopt;
    return SessionRequest{*body, *projectID};
}

// Blank and absent texts both come back as nothing, so callers can put their default in with
// value_or.
std::optional<QString> bodyString(const QJsonObject& body, const char* key)
{
    return trimmedNonEmptyString(body.value(QLatin1String(key)));
}

// Saves a session for a listed project and answers with its view.
AgentHTTPResponse saveForProject(AgentAPIApplication& application, CodexSession session, const QString& requestID)
{
    // Dereferenced without a check: callers reach this only after sessionRequest has found a
    // workspace service.
    WorkspaceRepository& repository = application.services().workspaceService->workspaceRepository();
    try {
        // Looked up before the save, so no session is stored for a project the repository does not
        // return. The lookup shares the try with the save, and a failure of either is a 500.
        if (!repository.fetchProject(session.projectID))
            return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), requestID);
        repository.saveSession(session);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    return dataReply(AgentSessionRoutes::sessionJSON(session), requestID);
}

// The texts a session keeps from the body, each bounded.
std::optional<AgentHTTPResponse> oversizedSessionText(const QJsonObject& body, const QString& requestID)
{
    // Reads the body and not the finished session, so it measures what the client sent, before
    // defaults are filled in. One list serves both requests; on a create the last two texts are
    // measured as well, though that session does not keep them.
    return oversizedTextReply({{"title", bodyString(body, "title"), storedNameByteLimit},
                               {"modelId", bodyString(body, "modelId"), storedNameByteLimit},
                               {"modelLevelId", bodyString(body, "modelLevelId"), storedNameByteLimit},
                               {"providerSessionId", bodyString(body, "providerSessionId"), storedNameByteLimit},
                               {"sourceFilePath", bodyString(body, "sourceFilePath"), storedPathByteLimit}},
                              requestID);
}

// Fills what create and import have in common. The provider session id and the title are left for
// the caller, which must set them before saving; import adds the source file.
CodexSession newSession(AgentAPIApplication& application, const SessionRequest& request)
{
    CodexSession session;
    session.id = QUuid::createUuid();
    session.projectID = request.projectID;
    session.state = CodexSessionState::Restorable;
    session.modelID = bodyString(request.body, "modelId");
    session.modelLevelID = bodyString(request.body, "modelLevelId");
    session.lastActivityAt = application.now();
    // Copied from the line above instead of asking the clock again, so a new session has exactly
    // equal creation and activity times.
    session.createdAt = session.lastActivityAt;
    return session;
}

} // namespace

namespace AgentSessionRoutes {

// The two optional arguments stand in for the session's own model and level in the view without
// changing the session. Each falls back by itself: with a model given and no level, the view shows
// the given model beside the stored level.
QJsonObject sessionJSON(const CodexSession& session, const std::optional<QString>& modelID,
                        const std::optional<QString>& modelLevelID)
{
    return QJsonObject{
        {QStringLiteral("sessionId"), uuidText(session.id)},
        {QStringLiteral("projectId"), uuidText(session.projectID)},
        {QStringLiteral("providerSessionId"), session.providerSessionID},
        {QStringLiteral("title"), session.title},
        {QStringLiteral("state"), rawValue(session.state)},
        {QStringLiteral("modelId"), textOrNull(modelID ? modelID : session.modelID)},
        {QStringLiteral("modelLevelId"), textOrNull(modelLevelID ? modelLevelID : session.modelLevelID)},
        {QStringLiteral("takeoverByDeviceId"), textOrNull(session.takeoverByDeviceID)},
        {QStringLiteral("takeoverExpiresAt"),
         session.takeoverExpiresAt ? QJsonValue(apiDateString(*session.takeoverExpiresAt)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("lastActivityAt"), apiDateString(session.lastActivityAt)},
        {QStringLiteral("createdAt"), apiDateString(session.createdAt)},
    };
}

// A one-argument form to hand over as a function pointer: default arguments are not part of a
// function's type, so sessionJSON itself could not be called with the session alone through one.
QJsonObject sessionSummaryJSON(const CodexSession& session)
{
    return sessionJSON(session);
}

// True for a known device when nobody has taken the session over, when the device itself has, or
// when another's takeover no longer holds. For example, device B is refused at 12:00 while A's
// takeover runs to 12:05, and let in from just after 12:05.
bool canControlSession(AgentAPIApplication& application, const CodexSession& session, const AgentHTTPRequest& request)
{
    const std::optional<QString> device = application.authenticate(request);
    if (!device)
        return false;
    // The holder passes whatever the expiry says, so its own takeover running out does not shut it
    // out.
    if (!session.takeoverByDeviceID || *session.takeoverByDeviceID == *device)
        return true;
    // The comparison is strict: at the very moment of expiry the other device still holds the
    // session. A takeover without an expiry does not block anyone.
    return !session.takeoverExpiresAt || *session.takeoverExpiresAt < application.now();
}

QCoro::Task<AgentHTTPResponse> listSessions(AgentAPIApplication& application, AgentRouteCall call)
{
    // A reference is enough because the service is last used before the coroutine's only
    // suspension; use it after the co_await and it would need a copy of the pointer.
    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    if (!workspace)
        co_return errorReply(AgentAPIErrorCode::serviceUnavailable(), AgentAPIErrorCode::sessionUnavailableMessage,
                             call.requestID);
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    std::optional<QUuid> projectID;
    // A "projectId" that is not a UUID leaves the filter empty, just as if the parameter had not
    // been sent.
    if (const auto text = call.request.query.constFind(QStringLiteral("projectId")); text != call.request.query.constEnd())
        projectID = uuidFromText(*text);
    QList<CodexSession> sessions;
    // The catalogue is read here, before the pool work starts, so a failed read is answered with a
    // 500 and the other thread receives a finished list.
    try {
        sessions = workspace->sessions(projectID);
    } catch (const std::exception&) {
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    // The catalogue grows with every session made: the reply is written on a pool thread.
    // Named, not a temporary of the co_await (see listReplyOffMainThread).
    QFuture<AgentHTTPResponse> writing =
        listReplyOffMainThread(application.poolWork(), application.poolRequester(call.request),
                               QStringLiteral("sessions"), sessions, &sessionSummaryJSON, call.requestID);
    co_return co_await writing;
}

AgentHTTPResponse createSession(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::optional<SessionRequest> request = sessionRequest(application, call);
    if (!request)
        return errorReply(AgentAPIErrorCode::badRequest(), creationInvalid, call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversizedSessionText(request->body, call.requestID))
        return std::move(*refusal);
    CodexSession session = newSession(application, *request);
    // No Codex thread yet: the first turn of a "local_" session starts one.
    session.providerSessionID = QStringLiteral("local_") + uuidText(QUuid::createUuid());
    // The default applies to a blank title as well as to a missing one.
    session.title = bodyString(request->body, "title").value_or(QStringLiteral("New Codex Session"));
    return saveForProject(application, std::move(session), call.requestID);
}

AgentHTTPResponse importSession(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::optional<SessionRequest> request = sessionRequest(application, call);
    // The request is tested before its body is read, as the guard may have returned nothing. From
    // here on, having a provider session id implies having a request, so the code below
    // dereferences it without asking again.
    const std::optional<QString> providerSessionID =
        request ? bodyString(request->body, "providerSessionId") : std::nullopt;
    if (!providerSessionID)
        return errorReply(AgentAPIErrorCode::badRequest(), importInvalid, call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversizedSessionText(request->body, call.requestID))
        return std::move(*refusal);
    // The history import reads this file later: only a Codex session file may be named, never
    // any file the user can read.
    const QString sourceFilePath = bodyString(request->body, "sourceFilePath").value_or(QString());
    // The path is optional: without one the session is saved with an empty source file. A path
    // that is given must pass the service's check before anything is built or stored.
    if (!sourceFilePath.isEmpty() && !application.services().workspaceService->isCodexSessionFile(sourceFilePath))
        return errorReply(AgentAPIErrorCode::badRequest(), importInvalid, call.requestID);
    CodexSession session = newSession(application, *request);
    session.providerSessionID = *providerSessionID;
    // The provider's own id serves as the title when none is sent, so an imported session is never
    // without one.
    session.title = bodyString(request->body, "title").value_or(*providerSessionID);
    session.sourceFilePath = sourceFilePath;
    return saveForProject(application, std::move(session), call.requestID);
}

// Repeats the part of sessionRequest that needs no body, with the same status and text. Keep the
// two in step, or a request would be answered differently depending on when it was refused.
std::optional<AgentHTTPResponse> createRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.services().workspaceService || !application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::badRequest(), creationInvalid, call.requestID);
    return std::nullopt;
}

// The same early check for an import; only the text differs, to match what importSession answers.
std::optional<AgentHTTPResponse> importRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.services().workspaceService || !application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::badRequest(), importInvalid, call.requestID);
    return std::nullopt;
}

} // namespace AgentSessionRoutes

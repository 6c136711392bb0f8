/*
 * Answers the git requests made under a project's path: reading its diff, remotes, branches and
 * push status, reverting one file, and sending the diff to a session. handle() wraps answer() and
 * turns exceptions into error replies, so the code beneath can simply let them escape. answer()
 * checks the caller first, then finds the project, and only then picks the operation by method and
 * name. sendDiff() and the diff route share worktreeDiff(), so a session receives the diff built
 * the same way as the one the route returns.
 */
#include "api/git/AgentGitRoutes.h"

#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "api/routes/AgentRoutePrefixes.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/UUIDText.h"
#include "projectops/git/AgentGitService.h"

#include <QJsonObject>

namespace {

const QString get = QStringLiteral("GET");
const QString post = QStringLiteral("POST");
const QString gitSessionNotFound = QStringLiteral("Session not found for project.");

// Gives nullopt both when the body yields no object and when the key holds no usable text, so
// callers cannot tell the two apart.
std::optional<QString> bodyString(const AgentHTTPRequest& request, const QString& key)
{
    const std::optional<QJsonObject> object = jsonObject(request);
    return object ? trimmedNonEmptyString(object->value(key)) : std::nullopt;
}

// The status first: a failed status means the diff is not taken.
QCoro::Task<AgentGitDiffView> worktreeDiff(AgentGitService& git, CodexProject project)
{
    // Comparing with HEAD covers staged and unstaged changes alike, but git leaves untracked files
    // out of such a diff. The closing "--" makes git read HEAD as a revision even if a file has
    // that name.
    const QStringList diffArguments{QStringLiteral("diff"), QStringLiteral("HEAD"), QStringLiteral("--")};
    QList<AgentGitFileChange> files = co_await git.worktreeStatus(project);
    const QString diff = co_await git.run(diffArguments, project);
    co_return AgentGitDiffView{project.id.toString(QUuid::WithoutBraces), std::move(files), diff};
}

} // namespace

// A malformed id gives nullopt just as an unknown one does, so both are answered as a project not
// found.
std::optional<CodexProject> AgentGitRoutes::project(const QString& idText)
{
    const std::optional<QUuid> id = uuidFromText(idText);
    if (!id)
        return std::nullopt;
    // A catalogue that cannot be read throws on, to be answered as the Agent's failure.
    return m_context.fetchProject(*id);
}

QCoro::Task<AgentHTTPResponse> AgentGitRoutes::handle(AgentHTTPRequest request, QString requestID)
{
    try {
        // The co_await has to stay inside the try, since that is where an exception from answer()
        // resurfaces. requestID is copied, not moved, because the handlers below still need it.
        co_return co_await answer(std::move(request), requestID);
    } catch (const AgentGitServiceError& error) {
        // A git error's own message reaches the client; any other exception is answered with a
        // fixed text that carries no detail.
        co_return errorReply(AgentAPIErrorCode::gitError(), error.message(), requestID);
    } catch (const std::exception&) {
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
}

QCoro::Task<AgentHTTPResponse> AgentGitRoutes::answer(AgentHTTPRequest request, QString requestID)
{
    // The service check comes first because the project and session lookups use the workspace
    // service without testing it. Its absence gets the same reply as a failed bearer check.
    if (!m_context.hasWorkspaceService() || !m_context.authenticate(request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);

    // The router hands over only paths holding "/git/", so the second segment is not looked at.
    const QStringList segments = request.path.mid(AgentRoutePrefix::projects.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // What follows the prefix, such as "ID/git/diff", splits into ID, git and diff. value()
    // returns an empty string for a missing index, so a short path ends in a not-found reply
    // instead of an out-of-range access.
    const std::optional<CodexProject> found = project(segments.value(0));
    if (!found)
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), requestID);
    const QString operation = segments.value(2);
    // A reference is enough: request is a parameter held in the coroutine frame, so it stays valid
    // across the awaits below.
    const QString& method = request.method;
    AgentGitService& git = m_context.gitService();

    if (method == get && operation == QLatin1String("diff"))
        co_return dataReply(co_await worktreeDiff(git, *found), requestID);
    if (method == get && operation == QLatin1String("remotes")) {
        const QList<AgentGitRemote> remotes = co_await git.remotes(*found);
        co_return dataReply(AgentGitRemotesView{found->id.toString(QUuid::WithoutBraces), remotes}, requestID);
    }
    if (method == get && operation == QLatin1String("branches"))
        co_return dataReply(co_await git.branches(*found), requestID);
    if (method == get && operation == QLatin1String("push-status")) {
        // Passed on exactly as given, empty text included; the service checks the names.
        const QString remote = request.query.value(QStringLiteral("remote"), QStringLiteral("origin"));
        // Looked up with constFind to tell a missing branch from an empty one: no "branch" item
        // gives nullopt, while "branch=" gives an empty string.
        const auto branch = request.query.constFind(QStringLiteral("branch"));
        const std::optional<QString> branchName =
            branch == request.query.constEnd() ? std::nullopt : std::optional(*branch);
        co_return dataReply(co_await git.pushStatus(*found, remote, branchName), requestID);
    }
    if (method == post && operation == QLatin1String("revert-file")) {
        const std::optional<QString> path = bodyString(request, QStringLiteral("path"));
        if (!path)
            co_return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Git file path is required."),
                                 requestID);
        co_return dataReply(co_await git.restore(*found, *path), requestID);
    }
    // A missing sessionId is left to sendDiff(), which answers not found, whereas a missing path
    // above is a bad request.
    if (method == post && operation == QLatin1String("send-diff"))
        co_return co_await sendDiff(*found, bodyString(request, QStringLiteral("sessionId")), requestID);
    // Also reached by a known operation with the wrong method, such as POST on "diff".
    co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Git route not found."), requestID);
}

QCoro::Task<AgentHTTPResponse> AgentGitRoutes::sendDiff(CodexProject project, std::optional<QString> sessionText,
                                                        QString requestID)
{
    // A missing id, a malformed one, an unknown session and a session of another project all get
    // the same reply.
    const std::optional<QUuid> sessionID = sessionText ? uuidFromText(*sessionText) : std::nullopt;
    if (!sessionID)
        co_return errorReply(AgentAPIErrorCode::notFound(), gitSessionNotFound, requestID);

    std::optional<CodexSession> session;
    try {
        session = m_context.session(*sessionID);
    } catch (const std::exception&) {
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }
    // The project must match, or one project's diff could land in a session that belongs to
    // another.
    if (!session || session->projectID != project.id)
        co_return errorReply(AgentAPIErrorCode::notFound(), gitSessionNotFound, requestID);

    // A git error leaves for handle()'s mapping before anything reaches the session.
    const AgentGitDiffView diff = co_await worktreeDiff(m_context.gitService(), project);
    co_await m_context.sendMessage(session->id, reviewPrompt + diff.diff);
    // Echoes the id text taken from the request, not a reformatted UUID. It is set here, because
    // sessionID could only have been parsed from it.
    const QJsonObject sent{{QStringLiteral("sent"), true}, {QStringLiteral("sessionId"), *sessionText}};
    co_return dataReply(sent, requestID);
}

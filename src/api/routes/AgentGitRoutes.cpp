/*
 * Answers the git requests for one project. The handler checks the credential, finds the project
 * named in the path, then chooses the operation by method and third path segment and awaits the
 * git service. Results become JSON through one encoder helper, and exceptions are mapped in one
 * place: git errors to 400, others to 500. Sending a diff goes further: it finds a session of the
 * same project, takes the working tree's diff and passes it on as a message.
 */
#include "api/routes/AgentGitRoutes.h"

#include "core/AgentJSONEncoder.h"
#include "core/JSONObjectReader.h"
#include "core/UUIDText.h"
#include "projectops/git/AgentGitService.h"
#include "projectops/git/GitPorcelainStatus.h"

#include <QJsonObject>

namespace {

const QString projectsPrefix = QStringLiteral("/api/v2/projects/");
const QString get = QStringLiteral("GET");
const QString post = QStringLiteral("POST");

// A failure carries JSON null with a code and a message; success is the reverse, a value with
// neither.
AgentGitRouteReply failure(qint64 status, const QString& code, const QString& message)
{
    return {status, QJsonValue::Null, code, message};
}

AgentGitRouteReply notFound(const QString& message)
{
    return failure(404, QStringLiteral("NOT_FOUND"), message);
}

AgentGitRouteReply internalError()
{
    return failure(500, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("Agent could not complete the request."));
}

const QString sessionNotFound = QStringLiteral("Session not found for project.");

// The record as the phone decodes it: through the shared encoder and back, so that absent
// optional fields are missing rather than null.
template <typename T>
AgentGitRouteReply success(const T& value)
{
    // Encoding has its own handler so that its failure gets its own message. By then the git
    // operation is done, and a failed encoding does not undo it.
    try {
        return {200, parseJSON(makeAgentJSONEncoder().encode(value)), std::nullopt, std::nullopt};
    } catch (const std::exception&) {
        return failure(500, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("Agent could not encode the response."));
    }
}

// The body's top-level object; absent when the body is empty, not JSON or not an object.
std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    try {
        const QJsonValue value = parseJSON(body);
        // Valid JSON of another kind, such as [1], falls through to the same absent result as a
        // parse error.
        if (value.isObject())
            return value.toObject();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A string member without its surrounding white space and line breaks; absent when missing,
// not a string, or blank.
std::optional<QString> trimmedNonEmptyString(const QJsonObject& object, const QString& key)
{
    // A missing key gives an undefined value, which is not a string, so it needs no separate test.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The status first: a failed status means the diff is not taken.
QCoro::Task<AgentGitDiffView> worktreeDiff(AgentGitService& git, CodexProject project)
{
    // Untracked files do not appear in "git diff HEAD", so the status is where they show up. "all"
    // lists the files inside an untracked directory instead of the directory alone, and v1 fixes
    // the format that the parser reads.
    const QStringList statusArguments{QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                      QStringLiteral("--untracked-files=all")};
    // Comparing with HEAD covers staged and unstaged changes together. The closing "--" makes git
    // read HEAD as a revision even if a file has that name.
    const QStringList diffArguments{QStringLiteral("diff"), QStringLiteral("HEAD"), QStringLiteral("--")};
    const QString status = co_await git.run(statusArguments, project);
    const QString diff = co_await git.run(diffArguments, project);
    co_return AgentGitDiffView{project.id.toString(QUuid::WithoutBraces), parseGitPorcelainStatus(status), diff};
}

} // namespace

// Returns a copy, so the project stays valid across the caller's awaits after the fetched list is
// gone. Text that is no UUID ends the search before the list is fetched.
std::optional<CodexProject> AgentGitRoutes::project(const QString& idText)
{
    const std::optional<QUuid> id = uuidFromText(idText);
    if (!id)
        return std::nullopt;
    try {
        for (const CodexProject& project : m_context.fetchProjects()) {
            if (project.id == *id)
                return project;
        }
    } catch (const std::exception&) {
        // A failed listing answers as a missing project.
    }
    return std::nullopt;
}

// The request is taken by value so that the coroutine frame owns it; the reference to its method
// below stays valid across the awaits for that reason.
QCoro::Task<AgentGitRouteReply> AgentGitRoutes::handle(AgentHTTPRequest request)
{
    // A missing workspace service gets the same 401 as a missing credential, and is tested first.
    if (!m_context.hasWorkspaceService() || !m_context.authenticate(request))
        co_return failure(401, QStringLiteral("UNAUTHORIZED"), QStringLiteral("Missing or invalid device credential."));

    // The router hands over only paths holding "/git/", so the second segment is not looked at.
    const QStringList segments = request.path.mid(projectsPrefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "/api/v2/projects/P/git/diff" splits into "P", "git" and "diff", so the project is at 0 and
    // the operation at 2. value() gives an empty string past the end, so a short path ends in a
    // 404 instead of an out-of-range access.
    const std::optional<CodexProject> found = project(segments.value(0));
    if (!found)
        co_return notFound(QStringLiteral("Project not found."));
    const QString operation = segments.value(2);
    const QString& method = request.method;
    AgentGitService& git = m_context.gitService();

    // Exceptions thrown inside an awaited task surface at its co_await, so the awaits must stay
    // within this block to be mapped.
    try {
        if (method == get && operation == QLatin1String("diff"))
            co_return success(co_await worktreeDiff(git, *found));
        if (method == get && operation == QLatin1String("remotes")) {
            const QList<AgentGitRemote> remotes = co_await git.remotes(*found);
            co_return success(AgentGitRemotesView{found->id.toString(QUuid::WithoutBraces), remotes});
        }
        if (method == get && operation == QLatin1String("branches"))
            co_return success(co_await git.branches(*found));
        if (method == get && operation == QLatin1String("push-status")) {
            // Passed on exactly as given, empty text included; the service checks the names.
            const QString remote = request.query.value(QStringLiteral("remote"), QStringLiteral("origin"));
            const auto branch = request.query.constFind(QStringLiteral("branch"));
            // A missing branch stays absent while "branch=" becomes an empty string, so the
            // service can tell the two apart.
            const std::optional<QString> branchName =
                branch == request.query.constEnd() ? std::nullopt : std::optional(*branch);
            co_return success(co_await git.pushStatus(*found, remote, branchName));
        }
        if (method == post && operation == QLatin1String("revert-file")) {
            const std::optional<QJsonObject> body = jsonObject(request.body);
            const std::optional<QString> path =
                body ? trimmedNonEmptyString(*body, QStringLiteral("path")) : std::nullopt;
            // No body, a body that is not an object and a blank path all end here, before the
            // restore touches the working tree.
            if (!path)
                co_return failure(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("Git file path is required."));
            co_return success(co_await git.restore(*found, *path));
        }
        // sendDiff builds its own reply, so it does not pass through success; it is awaited here
        // so that its git errors reach the handlers below.
        if (method == post && operation == QLatin1String("send-diff"))
            co_return co_await sendDiff(*found, request.body);
    } catch (const AgentGitServiceError& error) {
        // The git error's own message goes to the client, while other exceptions get a fixed text.
        co_return failure(400, QStringLiteral("GIT_ERROR"), error.message());
    } catch (const std::exception&) {
        co_return internalError();
    }
    // A known operation with the wrong method also lands here: POST on "diff" is answered 404, not
    // 405.
    co_return notFound(QStringLiteral("Git route not found."));
}

QCoro::Task<AgentGitRouteReply> AgentGitRoutes::sendDiff(CodexProject project, QByteArray body)
{
    const std::optional<QJsonObject> object = jsonObject(body);
    // Each step passes absence on, so a bad body, a blank sessionId and a malformed UUID all end
    // in one 404.
    const std::optional<QString> sessionText =
        object ? trimmedNonEmptyString(*object, QStringLiteral("sessionId")) : std::nullopt;
    const std::optional<QUuid> sessionID = sessionText ? uuidFromText(*sessionText) : std::nullopt;
    if (!sessionID)
        co_return notFound(sessionNotFound);

    std::optional<CodexSession> session;
    try {
        // A failed lookup is a 500 here, unlike in project(), where a failed listing reads as not
        // found.
        session = m_context.session(*sessionID);
    } catch (const std::exception&) {
        co_return internalError();
    }
    // A session of another project is answered like an unknown one, which keeps this project's
    // diff out of it.
    if (!session || session->projectID != project.id)
        co_return notFound(sessionNotFound);

    // Git errors leave for the caller's mapping before anything reaches the session.
    const AgentGitDiffView diff = co_await worktreeDiff(m_context.gitService(), project);
    // Only the diff text is sent, not the parsed status, so untracked files are not mentioned. An
    // empty diff still sends the prompt.
    co_await m_context.sendMessage(session->id, reviewPrompt + diff.diff);
    // Echoes the id as the client wrote it, apart from trimmed white space, and not a reformatted
    // UUID.
    co_return AgentGitRouteReply{
        200, QJsonObject{{QStringLiteral("sent"), true}, {QStringLiteral("sessionId"), *sessionText}}, std::nullopt,
        std::nullopt};
}

/*
 * Lists, creates and removes projects in the workspace catalogue and turns them into the JSON the
 * client gets. Listing fetches the projects first, then looks up their web backends on the work
 * pool and joins the two lists by position. Creation either registers a path the body names or
 * makes a new folder under the workspace root and registers that. Removal only deactivates the
 * catalogue entry. Exceptions from the catalogue calls are caught inside the handlers and become
 * error replies.
 */
#include "api/catalog/AgentProjectRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/AgentJSONEncoder.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/UUIDText.h"
#include "platform/files/FileManager.h"
#include "projectops/AgentWebBackendService.h"

#include <QCoroFuture>
#include <QDir>
#include <QJsonArray>

namespace {

const QString projectCreationInvalid = QStringLiteral("Project creation request is invalid.");

AgentHTTPResponse workspaceNotFound(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::notFound(), AgentWorkspaceServiceError::workspaceNotFound().message(),
                      requestID);
}

// How a failure of the creation request answers: an unknown root is 404, anything else 400
// with its own description.
AgentHTTPResponse creationFailure(const std::exception& error, const QString& requestID)
{
    // Tested ahead of the general case below, which would answer the same error with 400 instead
    // of 404.
    if (const auto* workspace = dynamic_cast<const AgentWorkspaceServiceError*>(&error);
        workspace && workspace->kind() == AgentWorkspaceServiceError::Kind::workspaceNotFound)
        return workspaceNotFound(requestID);
    // An AgentError carries its own message; any other exception has only what(), whose bytes are
    // decoded in the local encoding.
    const auto* known = dynamic_cast<const AgentError*>(&error);
    return errorReply(AgentAPIErrorCode::badRequest(), known ? known->message() : QString::fromLocal8Bit(error.what()),
                      requestID);
}

// `path` (absolute) folded and link-resolved; unchanged when the links loop, which the caller's
// checks then refuse.
QString resolved(const QString& path)
{
    const QString standardized = FileManager::standardizedPath(path);
    return FileManager::resolvingSymlinks(standardized).value_or(standardized);
}

// Empty pieces are dropped, so a trailing slash does not matter: "/srv/app/" gives "app", while
// "/" gives an empty string.
QString lastComponent(const QString& path)
{
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components.isEmpty() ? QString() : components.last();
}

// "createReadme" counts when it is true (or the number 1, which the phone's decoder reads as true).
bool wantsReadme(const QJsonValue& value)
{
    return (value.isBool() && value.toBool()) || (value.isDouble() && value.toDouble() == 1.0);
}

} // namespace

namespace AgentProjectRoutes {

// Reads the backends on the calling thread, which suits a single project; the listing reads them
// on the pool and uses the other overload. Without a backend service the optional stays empty.
QJsonObject projectJSON(AgentAPIApplication& application, const CodexProject& project)
{
    std::optional<QList<AgentWebBackend>> backends;
    if (const std::shared_ptr<AgentWebBackendService>& service = application.services().webBackendService)
        backends = service->webBackends(project);
    return projectJSON(project, backends);
}

// No backends known and backends that fail to encode both come out as an empty array, so
// "webBackends" is present in the object either way and one bad value does not cost the whole
// project.
QJsonObject projectJSON(const CodexProject& project, const std::optional<QList<AgentWebBackend>>& backends)
{
    QJsonValue backendsJSON = QJsonArray();
    if (backends) {
        try {
            // The encoder produces JSON text, so its output is parsed back into a value that can
            // be nested in the object below.
            backendsJSON = parseJSON(makeAgentJSONEncoder().encode(*backends));
        } catch (const std::exception&) {
            backendsJSON = QJsonArray();
        }
    }
    return QJsonObject{
        {QStringLiteral("projectId"), uuidText(project.id)},
        {QStringLiteral("workspaceId"), uuidText(project.workspaceRootID)},
        {QStringLiteral("name"), project.name},
        {QStringLiteral("path"), project.canonicalPath},
        {QStringLiteral("isActive"), project.isActive},
        {QStringLiteral("lastActivityAt"), apiDateString(project.lastActivityAt)},
        {QStringLiteral("createdAt"), apiDateString(project.createdAt)},
        {QStringLiteral("webBackends"), backendsJSON},
    };
}

// Accepts exactly one path component: "app" and ".config" pass, while "..", "a/b" and "a\b" do
// not. A NUL is refused because system calls would end the path there. Links are not looked at
// here; createProject resolves them afterwards.
bool isSafeFolderName(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QCoro::Task<AgentHTTPResponse> listProjects(AgentAPIApplication& application, AgentRouteCall call)
{
    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    if (!workspace)
        co_return errorReply(AgentAPIErrorCode::serviceUnavailable(), AgentAPIErrorCode::workspaceUnavailableMessage,
                             call.requestID);
    // Comes after the service check, so without a workspace service the answer is 503 whatever the
    // credential.
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    QList<CodexProject> projects;
    try {
        projects = workspace->workspaceRepository().fetchProjects();
    } catch (const std::exception&) {
        // An unreadable catalogue is reported as a failure, so the client cannot mistake it for an
        // empty project list.
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    // The service reads only files and keeps no state; it is held until the reading is done.
    QList<std::optional<QList<AgentWebBackend>>> backends(projects.size());
    // The list above already holds one empty optional per project, so when there is no backend
    // service the loop at the end still finds an entry at each index.
    if (const std::shared_ptr<AgentWebBackendService> service = application.services().webBackendService) {
        // The work runs on another thread, so the lambda holds its own copies of the service
        // pointer and the project list; `projects` itself is needed again after the await.
        QFuture<QList<std::optional<QList<AgentWebBackend>>>> reading =
            application.poolWork().run(application.poolRequester(call.request), [service, projects] {
            QList<std::optional<QList<AgentWebBackend>>> found;
            found.reserve(projects.size());
            for (const CodexProject& project : projects) {
                // Checked before each project, so work for a client that has left stops at the
                // next project instead of reading the remaining ones.
                WorkAbandonment::stopIfAbandoned();
                found.append(service->webBackends(project));
            }
            // Holds one entry per project in the order of `projects`; the pairing by index below
            // relies on that.
            return found;
        });
        backends = co_await reading;
    }
    QJsonArray views;
    for (qsizetype i = 0; i < projects.size(); ++i)
        views.append(projectJSON(projects.at(i), backends.at(i)));
    co_return dataReply(QJsonObject{{QStringLiteral("projects"), views}}, call.requestID);
}

// A missing service, a refused credential, a body that is not an object and a "workspaceId" that
// is absent or not UUID text all end in the same 400. Each step yields an empty optional that the
// next passes on, so once `rootID` is set, `workspace` and `body` are known to be set too.
AgentHTTPResponse createProject(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    const std::optional<QJsonObject> body =
        workspace && application.authenticate(call.request) ? jsonObject(call.request) : std::nullopt;
    const std::optional<QString> rootText =
        body ? trimmedNonEmptyString(body->value(QStringLiteral("workspaceId"))) : std::nullopt;
    const std::optional<QUuid> rootID = rootText ? uuidFromText(*rootText) : std::nullopt;
    if (!rootID)
        return errorReply(AgentAPIErrorCode::badRequest(), projectCreationInvalid, call.requestID);
    try {
        const std::optional<WorkspaceRoot> root = workspace->workspaceRepository().workspaceRoot(*rootID);
        if (!root)
            return workspaceNotFound(call.requestID);
        const std::optional<QString> name = trimmedNonEmptyString(body->value(QStringLiteral("name")));
        const std::optional<QString> path = trimmedNonEmptyString(body->value(QStringLiteral("path")));
        // Runs before the folder is made or the project registered, so an oversized text leaves
        // nothing behind.
        if (std::optional<AgentHTTPResponse> refusal = oversizedTextReply(
                {{"name", name, storedNameByteLimit}, {"path", path, storedPathByteLimit}}, call.requestID))
            return std::move(*refusal);
        // With a path given no folder is made here, and "createReadme" and the folder-name rule
        // are not consulted. A missing name falls back to the path's last component: "/srv/shop"
        // is registered as "shop".
        if (path) {
            const CodexProject project =
                workspace->registerProject(*rootID, *path, name.value_or(lastComponent(*path)));
            return dataReply(projectJSON(application, project), call.requestID);
        }
        if (!name || !isSafeFolderName(*name))
            return errorReply(AgentAPIErrorCode::badRequest(),
                              QStringLiteral("Project name must be a single safe folder name."), call.requestID);
        // Both sides are resolved so that like is compared with like. If the root /w links to
        // /data/w, the name "app" becomes /data/w/app and stays inside, whereas an entry "app"
        // that links to /etc becomes /etc and is refused.
        const QString rootFolder = resolved(root->path);
        const QString folder = resolved(rootFolder + QLatin1Char('/') + *name);
        // The added slash keeps /data/w2 from counting as inside /data/w. A name that links back
        // to the root itself passes here and is then answered as already existing.
        if (folder != rootFolder && !folder.startsWith(rootFolder + QLatin1Char('/')))
            return errorReply(AgentAPIErrorCode::forbidden(),
                              QStringLiteral("Project path must stay inside the workspace root."), call.requestID);
        // A dangling link counts as something there: the folder would be made where it points.
        if (FileManager::itemExists(folder))
            return errorReply(AgentAPIErrorCode::conflict(), QStringLiteral("Project folder already exists."),
                              call.requestID);
        FileManager::createDirectory(folder, false);
        if (wantsReadme(body->value(QStringLiteral("createReadme"))))
            FileManager::writeFileAtomically(folder + QStringLiteral("/README.md"),
                                             (QStringLiteral("# ") + *name + QLatin1Char('\n')).toUtf8());
        // The resolved folder is registered, not the text built from the root's stored path, and
        // it exists on disk by now.
        const CodexProject project = workspace->registerProject(*rootID, folder, *name);
        return dataReply(projectJSON(application, project), call.requestID);
    } catch (const std::exception& error) {
        return creationFailure(error, call.requestID);
    }
}

// A missing service, a refused credential and an id that is not UUID text all answer 401. No file
// of the project is touched.
AgentHTTPResponse deleteProject(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    const std::optional<QUuid> id =
        workspace && application.authenticate(call.request) ? uuidFromText(call.id) : std::nullopt;
    if (!id)
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    WorkspaceRepository& repository = workspace->workspaceRepository();
    try {
        // Looked up first so that an id the catalogue does not return answers 404 instead of a
        // false "removed".
        if (!repository.fetchProject(*id))
            return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), call.requestID);
        repository.deactivateProject(*id);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    // Echoes the id as the client wrote it, not the form uuidText would give.
    return dataReply(QJsonObject{{QStringLiteral("projectId"), call.id}, {QStringLiteral("removed"), true}},
                     call.requestID);
}

// Makes the checks of createProject that need no body and gives the same 400 for them, not a 401,
// so the client sees one answer wherever the refusal happens. An empty result means go on;
// createProject then repeats both checks itself.
std::optional<AgentHTTPResponse> createRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.services().workspaceService || !application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::badRequest(), projectCreationInvalid, call.requestID);
    return std::nullopt;
}

} // namespace AgentProjectRoutes

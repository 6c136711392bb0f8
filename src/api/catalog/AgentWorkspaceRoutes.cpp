/*
 * Answers the HTTP routes that list, add, change and remove the catalogue's workspace roots. The
 * two lists ask for a device credential alone, while the changes go through desktopChange, which
 * also wants a local request. Updates and removals pass through changeTarget, which turns the
 * path's id into either a stored root or a ready refusal, so those handlers only edit or delete
 * what was found. Storage calls sit in try blocks that turn a std::exception into a 500 reply.
 * Nothing is kept here between requests.
 */
#include "api/catalog/AgentWorkspaceRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "api/messages/AgentWorkspaceRootView.h"
#include "api/replies/AgentJSONReply.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/JSONWriter.h"
#include "core/json/UUIDText.h"
#include "platform/files/FileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace {

// One text for each cause of a 403, so the reply doesn't tell a missing credential from a remote
// caller, a missing service or a malformed id.
const QString desktopOnly = QStringLiteral("Workspace roots can only be changed from the desktop side.");

AgentHTTPResponse forbidden(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::forbidden(), desktopOnly, requestID);
}

AgentHTTPResponse rootNotFound(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Workspace root not found."), requestID);
}

// Only a real JSON boolean counts: 1 or the text "true" gives nullopt, as a missing key does, and
// the callers then fall back to their default or to the stored flag.
std::optional<bool> boolMember(const QJsonObject& body, const QString& key)
{
    const QJsonValue value = body.value(key);
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

// The id text comes apart from the root so that an update can answer with the id exactly as the
// client sent it, while the list and the add pass the stored id's text.
AgentWorkspaceRootView rootView(const QString& rootId, const WorkspaceRoot& root)
{
    return AgentWorkspaceRootView{rootId, root.name, root.path, root.isEnabled, root.createdAt};
}

// The workspace service of a change request from the desktop side with a device credential.
AgentWorkspaceService* desktopChange(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // Null stands for a failed credential, a request that isn't local or a missing service alike,
    // and the callers turn it into the 403. The pointer is borrowed from the application's shared
    // service and must not be deleted.
    if (!application.authenticate(call.request) || !isLocalRequest(call.request))
        return nullptr;
    return application.services().workspaceService.get();
}

// The path as an absolute one, folded and with its links resolved, when it names a directory.
std::optional<QString> directoryPath(const QString& text)
{
    // With /srv as the current folder, "code/../app" first becomes /srv/code/../app, is then
    // folded, and has its links resolved last. The directory test runs on the result, so a link to
    // a directory passes and its target is the path that gets stored.
    const std::optional<QString> resolved =
        FileManager::resolvingSymlinks(FileManager::standardizedPath(QDir::current().absoluteFilePath(text)));
    if (!resolved || !QFileInfo(*resolved).isDir())
        return std::nullopt;
    return resolved;
}

// The stored root a change from the desktop side names by the path's id, with the service that
// keeps it, or the reply that ends the request: 403 for the guard, 404 or 500 for the lookup.
struct ChangeTarget {
    AgentWorkspaceService* workspace = nullptr;
    WorkspaceRoot root;
    // Test this first: when it holds a reply, workspace is null and root is only a default value.
    std::optional<AgentHTTPResponse> refusal;
};

ChangeTarget changeTarget(AgentAPIApplication& application, const AgentRouteCall& call)
{
    AgentWorkspaceService* workspace = desktopChange(application, call);
    // The id is parsed only once the guard has passed, so a refused caller and an unreadable id
    // both end as an empty id and share the 403.
    const std::optional<QUuid> id = workspace ? uuidFromText(call.id) : std::nullopt;
    if (!id)
        return {nullptr, {}, forbidden(call.requestID)};
    try {
        // An id that parses but names no stored root falls through to the 404 at the end, while a
        // lookup that throws becomes a 500, so a client can tell an unknown root from a failing
        // store.
        if (std::optional<WorkspaceRoot> root = workspace->workspaceRepository().workspaceRoot(*id))
            return {workspace, std::move(*root), std::nullopt};
    } catch (const std::exception&) {
        return {nullptr, {}, errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage,
                                        call.requestID)};
    }
    return {nullptr, {}, rootNotFound(call.requestID)};
}

// A root as the workspace list shows it, written straight out since the list is what phones ask
// most: {"createdAt","isEnabled","lastScannedAt","name","path","workspaceId"}, the keys in the
// writer's sorted order, "lastScannedAt" null until a scan.
void appendWorkspaceSummary(const WorkspaceRoot& root, bool afterAnother, QByteArray& out)
{
    // The comma goes in front of each entry but the first, so the array never ends in a stray one.
    // The order of the literals is the order of the keys: a new key must be put in its sorted
    // place by hand.
    out.append(afterAnother ? R"(,{"createdAt":)" : R"({"createdAt":)");
    appendJSONString(apiDateString(root.createdAt), out);
    // Each literal runs on to the colon of the next key, so exactly one value has to follow, which
    // is why the missing date still writes a null.
    out.append(root.isEnabled ? R"(,"isEnabled":true,"lastScannedAt":)" : R"(,"isEnabled":false,"lastScannedAt":)");
    if (root.lastScannedAt)
        appendJSONString(apiDateString(*root.lastScannedAt), out);
    else
        out.append("null");
    out.append(R"(,"name":)");
    appendJSONString(root.name, out);
    out.append(R"(,"path":)");
    appendJSONString(root.path, out);
    out.append(R"(,"workspaceId":)");
    appendJSONString(uuidText(root.id), out);
    out.append('}');
}

} // namespace

namespace AgentWorkspaceRoutes {

AgentHTTPResponse listWorkspaces(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    if (!workspace)
        return errorReply(AgentAPIErrorCode::serviceUnavailable(), AgentAPIErrorCode::workspaceUnavailableMessage,
                          call.requestID);
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    QByteArray written;
    try {
        const QList<WorkspaceRoot> roots = workspace->workspaceRepository().fetchWorkspaceRoots();
        // An estimate to spare regrowth: 32 bytes for the wrapper and 256 for each root, so 10
        // roots reserve 2592 bytes. Longer names and paths still fit, since append grows the
        // array.
        written.reserve(32 + roots.size() * 256);
        written.append(R"({"workspaces":[)");
        for (qsizetype i = 0; i < roots.size(); ++i)
            appendWorkspaceSummary(roots.at(i), i > 0, written);
        written.append("]}");
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    return writtenDataReply(written, call.requestID);
}

AgentHTTPResponse listWorkspaceRoots(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    QJsonArray roots;
    if (const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService) {
        try {
            for (const WorkspaceRoot& root : workspace->workspaceRepository().fetchWorkspaceRoots())
                roots.append(rootView(uuidText(root.id), root).toJSON());
        } catch (const std::exception&) {
            return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage,
                              call.requestID);
        }
    }
    return dataReply(QJsonObject{{QStringLiteral("roots"), roots}}, call.requestID);
}

AgentHTTPResponse addWorkspaceRoot(AgentAPIApplication& application, const AgentRouteCall& call)
{
    AgentWorkspaceService* workspace = desktopChange(application, call);
    // Each step runs only if the one before gave a value, so a failed guard, a body that is no
    // JSON object and a missing path all arrive at the single test below as an empty pathText.
    const std::optional<QJsonObject> body = workspace ? jsonObject(call.request) : std::nullopt;
    const std::optional<QString> pathText = body ? trimmedNonEmptyString(body->value(QStringLiteral("path"))) : std::nullopt;
    if (!pathText)
        return forbidden(call.requestID);
    const std::optional<QString> path = directoryPath(*pathText);
    if (!path)
        return errorReply(AgentAPIErrorCode::badRequest(),
                          QStringLiteral("Workspace path must be an existing directory."),
                        call.requestID);
    WorkspaceRoot root;
    root.id = QUuid::createUuid();
    root.path = *path;
    // Without a usable name the folder's own is taken, so /srv/app gives "app". It comes from the
    // resolved path: for a link, the target names the root.
    root.name = trimmedNonEmptyString(body->value(QStringLiteral("name"))).value_or(QFileInfo(*path).fileName());
    root.isEnabled = boolMember(*body, QStringLiteral("enabled")).value_or(true);
    root.createdAt = application.now();
    WorkspaceRoot saved;
    try {
        // A path the catalogue already keeps stays under its own id: that is the id later
        // changes must name.
        saved = workspace->workspaceRepository().saveWorkspaceRoot(root);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    return dataReply(rootView(uuidText(saved.id), saved).toJSON(), call.requestID);
}

AgentHTTPResponse updateWorkspaceRoot(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const ChangeTarget target = changeTarget(application, call);
    if (target.refusal)
        return *target.refusal;
    // A body that can't be read counts as an empty object, so the update keeps the name and flag
    // and still saves. A partial body changes just the members it carries.
    const QJsonObject body = jsonObject(call.request).value_or(QJsonObject());
    // Starting from a copy of the stored root sends its id, path and creation time back unchanged.
    WorkspaceRoot changed = target.root;
    changed.name = trimmedNonEmptyString(body.value(QStringLiteral("name"))).value_or(changed.name);
    changed.isEnabled = boolMember(body, QStringLiteral("enabled")).value_or(changed.isEnabled);
    // Without a bookmark the catalogue keeps the one it holds.
    changed.bookmarkData.reset();
    try {
        target.workspace->workspaceRepository().saveWorkspaceRoot(changed);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    return dataReply(rootView(call.id, changed).toJSON(), call.requestID);
}

AgentHTTPResponse removeWorkspaceRoot(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const ChangeTarget target = changeTarget(application, call);
    if (target.refusal)
        return *target.refusal;
    try {
        // Deletes by the id of the root just found, while the reply echoes the text the client
        // sent.
        target.workspace->workspaceRepository().deleteWorkspaceRoot(target.root.id);
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    return dataReply(QJsonObject{{QStringLiteral("rootId"), call.id}, {QStringLiteral("removed"), true}},
                     call.requestID);
}

std::optional<AgentHTTPResponse> addRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // Uses the same guard as addWorkspaceRoot, which runs it again with the body at hand; the two
    // must agree, or a request would be refused at one stage and accepted at the other.
    if (!desktopChange(application, call))
        return forbidden(call.requestID);
    return std::nullopt;
}

std::optional<AgentHTTPResponse> changeRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // The id stands in the path, so its form can be judged already. Whether such a root exists is
    // left to changeTarget and its 404.
    if (!desktopChange(application, call) || !uuidFromText(call.id))
        return forbidden(call.requestID);
    return std::nullopt;
}

} // namespace AgentWorkspaceRoutes

#include "api/catalog/AgentProjectFileRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/routes/AgentRoutePrefixes.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/JSONNumberText.h"
#include "core/json/UUIDText.h"
#include "projectops/files/AgentFileService.h"
#include "projectops/files/AgentFileServiceError.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

// Named rather than file-local: the route's coroutine holds one across its await, and GCC reports
// a coroutine frame that holds a file-local type.
namespace projectfileroutes {
enum class FileRoute { trashList, create, moveToTrash, list, snapshot, read, rename, update, restore };
}
using projectfileroutes::FileRoute;

namespace {

const qint64 defaultReadLimit = 65536;

// One sub-route: the piece count, the words pieces 2 to 4 must be (null: any) and the method.
struct FileRouteRow {
    qsizetype pieces;
    std::array<const char*, 3> words;
    const char* method;
    FileRoute route;
};

// Tried in this order; the first that matches is taken.
const std::array<FileRouteRow, 9> fileRouteRows{{
    {2, {"trash", nullptr, nullptr}, "GET", FileRoute::trashList},
    {2, {"files", nullptr, nullptr}, "POST", FileRoute::create},
    {2, {"files", nullptr, nullptr}, "DELETE", FileRoute::moveToTrash},
    {3, {"files", "tree", nullptr}, "GET", FileRoute::list},
    {3, {"files", "snapshot", nullptr}, "GET", FileRoute::snapshot},
    {3, {"files", "content", nullptr}, "GET", FileRoute::read},
    {3, {"files", "rename", nullptr}, "POST", FileRoute::rename},
    {3, {"files", "content", nullptr}, "PUT", FileRoute::update},
    {4, {"trash", nullptr, "restore"}, "POST", FileRoute::restore},
}};

std::optional<FileRoute> matchFileRoute(const QStringList& pieces, const QString& method)
{
    for (const FileRouteRow& row : fileRouteRows) {
        if (pieces.size() != row.pieces || method != QLatin1String(row.method))
            continue;
        bool matches = true;
        for (qsizetype index = 1; index < row.pieces; ++index) {
            const char* word = row.words[size_t(index - 1)];
            matches = matches && (!word || pieces.at(index) == QLatin1String(word));
        }
        if (matches)
            return row.route;
    }
    return std::nullopt;
}

AgentHTTPResponse refusal(const AgentFileServiceError& error, const QString& requestID)
{
    using Kind = AgentFileServiceError::Kind;
    switch (error.kind()) {
    case Kind::conflict:
        return errorReply(AgentAPIErrorCode::fileConflict(), error.message(), requestID);
    case Kind::forbidden:
        return errorReply(AgentAPIErrorCode::forbidden(), error.message(), requestID);
    case Kind::invalidName:
    case Kind::invalidType:
        return errorReply(AgentAPIErrorCode::badRequest(), error.message(), requestID);
    case Kind::notFound:
        return errorReply(AgentAPIErrorCode::notFound(), error.message(), requestID);
    case Kind::notText:
    case Kind::tooLarge:
        return errorReply(AgentAPIErrorCode::unsupportedFile(), error.message(), requestID);
    case Kind::trashUnavailable:
        return errorReply(AgentAPIErrorCode::storageUnavailable(), error.message(), requestID);
    case Kind::partiallyTrashed:
    case Kind::partiallyRestored:
        return errorReply(AgentAPIErrorCode::internalError(), error.message(), requestID);
    }
    return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
}

// The catalogue's project with this id. Throws when the catalogue cannot be read: the route
// answers that as the Agent's failure, never as a missing project.
std::optional<CodexProject> findProject(AgentWorkspaceService& workspace, const QString& idText)
{
    const std::optional<QUuid> id = uuidFromText(idText);
    return id ? workspace.workspaceRepository().fetchProject(*id) : std::nullopt;
}

// A query item read as a decimal integer with an optional sign; absent, or anything else, gives
// the fallback. Out-of-range values are passed on for the service to clamp.
qint64 queryInteger(const AgentHTTPRequest& request, const QString& name, qint64 fallback)
{
    const auto item = request.query.constFind(name);
    if (item == request.query.constEnd())
        return fallback;
    return parseSignedDecimal(*item).value_or(fallback);
}

// A window of a file, written straight from the file's bytes into the reply.
AgentHTTPResponse contentReply(const AgentFileContentView& view, const QString& requestID)
{
    return writtenDataReply(view.jsonBytes(),
                            [&view](QByteArray& out) { view.appendJSON(out); }, requestID);
}

// A folder's rows written one after the other into the reply.
AgentHTTPResponse listingReply(const QList<AgentFileTreeEntry>& entries, const QString& requestID)
{
    // About what a row with a short name takes.
    constexpr qsizetype rowBytes = 128;
    return writtenDataReply(entries.size() * rowBytes, [&entries](QByteArray& out) {
        out.append(R"({"files":[)");
        for (qsizetype index = 0; index < entries.size(); ++index) {
            if (index > 0)
                out.append(',');
            entries[index].appendJSON(out);
        }
        out.append("]}");
    }, requestID);
}

AgentHTTPResponse answer(AgentFileService& files, const CodexProject& project, FileRoute route,
                         const AgentHTTPRequest& request, const QString& requestID)
{
    const QString path = request.query.value(QStringLiteral("path"));
    switch (route) {
    case FileRoute::trashList:
        return dataReply(QJsonObject{{QStringLiteral("items"), jsonArrayOf(files.trashItems(project.id))}},
                         requestID);
    case FileRoute::create: {
        const AgentCreateFileBody body = AgentCreateFileBody::fromJSON(jsonObjectValue(request));
        if (const std::optional<AgentFileContentView> content = files.createItem(project, body))
            return contentReply(*content, requestID);
        return dataReply(QJsonObject{{QStringLiteral("path"), body.path}, {QStringLiteral("type"), body.type}},
                         requestID);
    }
    case FileRoute::list: {
        const QList<AgentFileTreeEntry> entries = files.listDirectory(project, path);
        // Writing the entries out is the rest of the work: not for a client that left meanwhile.
        WorkAbandonment::stopIfAbandoned();
        return listingReply(entries, requestID);
    }
    case FileRoute::snapshot:
        return dataReply(files.snapshot(project, path), requestID);
    case FileRoute::read: {
        const qint64 offset = queryInteger(request, QStringLiteral("offset"), 0);
        const qint64 limit = queryInteger(request, QStringLiteral("limit"), defaultReadLimit);
        const AgentFileContentView window = files.readFile(project, path, offset, limit);
        WorkAbandonment::stopIfAbandoned();
        return contentReply(window, requestID);
    }
    case FileRoute::rename: {
        const AgentRenameFileBody body = AgentRenameFileBody::fromJSON(jsonObjectValue(request));
        return dataReply(files.renameItem(project, body.path, body.newName), requestID);
    }
    case FileRoute::update:
        return contentReply(files.updateFile(project, AgentUpdateFileBody::fromJSON(jsonObjectValue(request))),
                            requestID);
    case FileRoute::moveToTrash:
    case FileRoute::restore:
        // Answered by the handler, off the main thread.
        break;
    }
    return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
}

} // namespace

namespace AgentProjectFileRoutes {

QCoro::Task<AgentHTTPResponse> handle(AgentAPIApplication& application, AgentHTTPRequest request, QString requestID)
{
    const AgentAPIServices& services = application.services();
    // Without a workspace service the credential is not looked at.
    const std::optional<QString> deviceID =
        services.workspaceService ? application.authenticate(request) : std::optional<QString>();
    if (!deviceID)
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);

    const QStringList pieces = request.path.mid(AgentRoutePrefix::projects.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const std::optional<CodexProject> project = findProject(*services.workspaceService, pieces.value(0));
    if (!project)
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), requestID);
    const std::optional<FileRoute> route = matchFileRoute(pieces, request.method);
    if (!route)
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project route not found."), requestID);

    if (!services.fileService)
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    const std::shared_ptr<AgentFileService> files = services.fileService;
    const FileRoute chosen = *route;
    const std::function<AgentHTTPResponse()> answered = [files, project = *project, chosen, request, requestID] {
        try {
            return answer(*files, project, chosen, request, requestID);
        } catch (const AgentFileServiceError& error) {
            return refusal(error, requestID);
        } catch (const WorkAbandoned&) {
            return AgentPoolWorkQueue::abandonedReply();
        } catch (const std::exception&) {
            return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
        }
    };
    // Work that may take long goes to the pool through the device's own queue.
    AgentPoolWorkQueue& queue = application.poolWork();
    const AgentPoolWorkQueue::Requester requester = AgentPoolWorkQueue::requesterOf(request, deviceID);
    const AgentFileService::OffThread offThread = [&queue, requester](std::function<void()> work) {
        return queue.run(requester, std::move(work));
    };
    if (chosen == FileRoute::moveToTrash) {
        // Moving into a trash on another file system copies the item, at a cost that grows
        // with it: the move runs on a pool thread, the checks and the entry here.
        const QString path = request.query.value(QStringLiteral("path"));
        try {
            QCoro::Task<AgentTrashItem> moving = files->moveToTrashOffThread(*project, path, offThread);
            const AgentTrashItem item = co_await std::move(moving);
            co_return dataReply(QJsonObject{{QStringLiteral("deleted"), true},
                                            {QStringLiteral("path"), path},
                                            {QStringLiteral("trashId"), item.trashId}},
                                requestID);
        } catch (const AgentFileServiceError& error) {
            co_return refusal(error, requestID);
        } catch (const WorkAbandoned&) {
            co_return AgentPoolWorkQueue::abandonedReply();
        } catch (const PoolWorkRefused&) {
            co_return AgentPoolWorkQueue::refusedReply(requestID);
        } catch (const std::exception&) {
            co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
        }
    }
    if (chosen == FileRoute::restore) {
        // Restoring from a trash on another file system copies the item back: the move runs on
        // a pool thread, the checks and the entry's removal here.
        try {
            QCoro::Task<AgentTrashItem> restoring = files->restoreTrashItemOffThread(*project, pieces.at(2), offThread);
            const AgentTrashItem item = co_await std::move(restoring);
            co_return dataReply(item, requestID);
        } catch (const AgentFileServiceError& error) {
            co_return refusal(error, requestID);
        } catch (const WorkAbandoned&) {
            co_return AgentPoolWorkQueue::abandonedReply();
        } catch (const PoolWorkRefused&) {
            co_return AgentPoolWorkQueue::refusedReply(requestID);
        } catch (const std::exception&) {
            co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
        }
    }
    if (chosen == FileRoute::trashList || chosen == FileRoute::snapshot)
        co_return answered();
    // A folder may hold any number of entries, a window of a file is up to 8 MiB, and a file
    // made or saved is taken from the body, measured, written, read back and hashed whole: all
    // that is done on a pool thread, in the device's own queue, and the request answers when it
    // ends (it touches only the file system, the project and the body). Edits running at once
    // there take turns on the files they touch (AgentFileService).
    QFuture<AgentHTTPResponse> working = queue.run(requester, answered);
    try {
        co_return co_await working;
    } catch (const WorkAbandoned&) {
        co_return AgentPoolWorkQueue::abandonedReply();
    } catch (const PoolWorkRefused&) {
        co_return AgentPoolWorkQueue::refusedReply(requestID);
    }
}

} // namespace AgentProjectFileRoutes

#include "api/artifacts/AgentArtifactRoutes.h"

#include "api/artifacts/ArtifactFileAccess.h"
#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "api/routes/AgentRoutePrefixes.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/UUIDText.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/store/WorkspaceRepository.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString directSuffix = QStringLiteral("/download");
const QString artifactNotFound = QStringLiteral("Artifact not found.");
const QString octetStream = QStringLiteral("application/octet-stream");
const QString sealedChunkType = QStringLiteral("application/vnd.ostrel.encrypted-artifact-chunk+json; charset=utf-8");
const QString ticketRefused = QStringLiteral("Download ticket is invalid or expired.");
const QString rangeRefused = QStringLiteral("Download ticket or range is invalid.");
const QString wholeFileTooLarge = QStringLiteral("Artifact is larger than 8 MiB; fetch it by range.");
const QString chunkUnreadable = QStringLiteral("Artifact chunk could not be read.");
constexpr qint64 maximumChunkBytes = 1048576;

AgentHTTPResponse notFound(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::notFound(), artifactNotFound, requestID);
}

AgentHTTPResponse forbidden(const QString& message, const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::forbidden(), message, requestID);
}

AgentHTTPResponse unreadableChunk(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::notFound(), chunkUnreadable, requestID);
}

// "attachment; filename=" and the name in double quotes, the name's own double quotes removed.
// Line breaks never reach the wire: the reply's head drops them from every header value.
QString attachment(const QString& name)
{
    return QStringLiteral("attachment; filename=\"%1\"").arg(QString(name).remove(u'"'));
}

// The whole file as raw bytes.
AgentHTTPResponse fileReply(const AgentArtifact& artifact, QByteArray bytes)
{
    AgentHTTPResponse response;
    response.statusCode = 200;
    response.body = std::move(bytes);
    response.headers.insert(QStringLiteral("Content-Type"), octetStream);
    response.headers.insert(QStringLiteral("Content-Disposition"), attachment(artifact.name));
    response.headers.insert(QStringLiteral("X-Artifact-Checksum"), artifact.checksum);
    return response;
}

// The sealed whole file as a reply.
AgentHTTPResponse sealedFileReply(const AgentArtifact& artifact, QByteArray payload)
{
    AgentHTTPResponse response;
    response.statusCode = 200;
    response.body = std::move(payload);
    response.headers.insert(QStringLiteral("Content-Type"),
                            QStringLiteral("application/vnd.ostrel.encrypted-artifact+json; charset=utf-8"));
    response.headers.insert(QStringLiteral("Content-Disposition"),
                            attachment(artifact.name + QStringLiteral(".otencrypted")));
    return response;
}

// The reply's head alone, for a HEAD; `bytes` is the length its body would have, when known.
AgentHTTPResponse withoutBody(AgentHTTPResponse response, std::optional<qint64> bytes)
{
    response.body.clear();
    response.omittedBody = AgentHTTPResponse::OmittedBody{bytes};
    return response;
}

// The size of the file a whole-file download would send, when it would send it.
std::optional<qint64> wholeFileSize(const QString& path)
{
    const std::optional<qint64> size = ArtifactFileAccess::regularFileSize(path);
    if (!size || *size > ArtifactFileAccess::maximumWholeFileBytes)
        return std::nullopt;
    return size;
}

std::optional<QString> queryValue(const QMap<QString, QString>& query, const QString& name)
{
    const auto found = query.constFind(name);
    return found == query.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// The first non-empty piece after the prefix.
std::optional<QString> artifactIDInPath(const QString& path)
{
    if (!path.startsWith(AgentRoutePrefix::artifacts))
        return std::nullopt;
    const QStringList pieces = path.mid(AgentRoutePrefix::artifacts.size()).split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first();
}

} // namespace

AgentArtifactRoutes::AgentArtifactRoutes(AgentAPIApplication& application)
    : m_application(application),
      m_transfers(application.services().artifactTransferService
                      ? application.services().artifactTransferService
                      : std::make_shared<AgentArtifactTransferService>())
{
}

std::optional<AgentArtifact> AgentArtifactRoutes::downloadableArtifact(const QString& artifactID)
{
    const AgentAPIServices& services = m_application.services();
    if (!services.workspaceService || !services.taskService)
        return std::nullopt;
    const std::optional<AgentArtifact> artifact = services.taskService->artifact(artifactID);
    if (!artifact)
        return std::nullopt;
    const std::optional<QUuid> projectID = uuidFromText(artifact->projectId);
    if (!projectID)
        return std::nullopt;
    // A catalogue that cannot be read throws on: the Agent's failure, not a missing artifact.
    const std::optional<CodexProject> project = services.workspaceService->workspaceRepository().fetchProject(*projectID);
    if (!project || !ArtifactFileAccess::isPath(artifact->path, project->canonicalPath))
        return std::nullopt;
    if (artifact->expiresAt && !(*artifact->expiresAt > m_transfers->now()))
        return std::nullopt;
    if (!QFileInfo::exists(artifact->path))
        return std::nullopt;
    return artifact;
}

AgentHTTPResponse AgentArtifactRoutes::downloadArtifact(const AgentHTTPRequest& request, const QString& requestID,
                                                        bool headOnly)
{
    if (!m_application.authenticate(request)) {
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);
    }
    // The id is what lies between the prefix and the suffix, so one holding "/" is not found.
    const QString rest = request.path.mid(AgentRoutePrefix::artifacts.size());
    const QString artifactID = rest.size() < directSuffix.size() ? QString() : rest.chopped(directSuffix.size());
    const std::optional<AgentArtifact> artifact = downloadableArtifact(artifactID);
    if (!artifact || artifact->size > ArtifactFileAccess::maximumWholeFileBytes)
        return notFound(requestID);
    if (headOnly) {
        const std::optional<qint64> size = wholeFileSize(artifact->path);
        return size ? withoutBody(fileReply(*artifact, {}), *size) : notFound(requestID);
    }
    std::optional<QByteArray> bytes = ArtifactFileAccess::readWholeFile(artifact->path);
    if (!bytes)
        return notFound(requestID);
    return fileReply(*artifact, std::move(*bytes));
}

AgentHTTPResponse AgentArtifactRoutes::createArtifactDownloadTicket(const AgentHTTPRequest& request,
                                                                    const QString& requestID)
{
    // A missing credential is answered like an unknown artifact.
    const std::optional<QString> deviceID = m_application.authenticate(request);
    if (!deviceID)
        return notFound(requestID);
    const std::optional<QString> artifactID = artifactIDInPath(request.path);
    if (!artifactID)
        return notFound(requestID);
    const std::optional<AgentArtifact> artifact = downloadableArtifact(*artifactID);
    if (!artifact)
        return notFound(requestID);
    AgentArtifactDownloadTicket ticket;
    try {
        ticket = m_transfers->issueTicket(*artifact, *deviceID);
    } catch (const std::exception&) {
        // Only the system's random generator can fail here.
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::encodingFailedMessage, requestID);
    }
    return dataReply(ticket.toJSON(), requestID);
}

std::optional<AgentArtifactDownloadTicket> AgentArtifactRoutes::checkDownloadTicket(const QMap<QString, QString>& query,
                                                                                    const QString& artifactID,
                                                                                    const QString& deviceID)
{
    const auto ticketID = query.constFind(QStringLiteral("ticketId"));
    const auto token = query.constFind(QStringLiteral("token"));
    const auto key = query.constFind(QStringLiteral("key"));
    if (ticketID == query.constEnd() || token == query.constEnd() || key == query.constEnd())
        return std::nullopt;
    const std::optional<AgentArtifactTransferService::Ticket> stored =
        m_transfers->validTicket(*ticketID, artifactID, deviceID, *token, *key);
    if (!stored)
        return std::nullopt;
    return AgentArtifactDownloadTicket{*ticketID, artifactID, *token, *key, AgentArtifactTransferService::algorithm,
                                       stored->expiresAt, stored->size, stored->checksum};
}

std::optional<AgentArtifactDownloadTicket> AgentArtifactRoutes::consumeDownloadTicket(
    const QMap<QString, QString>& query, const QString& artifactID, const QString& deviceID)
{
    std::optional<AgentArtifactDownloadTicket> ticket = checkDownloadTicket(query, artifactID, deviceID);
    if (ticket)
        m_transfers->removeTicket(ticket->ticketId);
    return ticket;
}

QCoro::Task<AgentHTTPResponse> AgentArtifactRoutes::ticketArtifactDownload(const AgentHTTPRequest& request,
                                                                           const QString& requestID, bool headOnly)
{
    return wholeFileTicketDownload(request, requestID, false, headOnly);
}

QCoro::Task<AgentHTTPResponse> AgentArtifactRoutes::encryptedArtifactDownload(const AgentHTTPRequest& request,
                                                                              const QString& requestID, bool headOnly)
{
    return wholeFileTicketDownload(request, requestID, true, headOnly);
}

AgentHTTPResponse AgentArtifactRoutes::ticketArtifactChunk(const AgentHTTPRequest& request, const QString& requestID,
                                                           bool headOnly)
{
    return ticketChunk(request, requestID, false, headOnly);
}

AgentHTTPResponse AgentArtifactRoutes::encryptedArtifactChunk(const AgentHTTPRequest& request, const QString& requestID,
                                                              bool headOnly)
{
    return ticketChunk(request, requestID, true, headOnly);
}

QCoro::Task<AgentHTTPResponse> AgentArtifactRoutes::wholeFileTicketDownload(AgentHTTPRequest request,
                                                                            QString requestID, bool sealed,
                                                                            bool headOnly)
{
    const std::optional<QString> deviceID = m_application.authenticate(request);
    if (!deviceID)
        co_return forbidden(ticketRefused, requestID);
    const std::optional<QString> artifactID = artifactIDInPath(request.path);
    if (!artifactID)
        co_return forbidden(ticketRefused, requestID);
    // The ticket is checked before anything about the file is told: without a valid one, a large
    // artifact is refused as a missing one is.
    const std::optional<AgentArtifact> artifact = downloadableArtifact(*artifactID);
    if (!artifact || !checkDownloadTicket(request.query, *artifactID, *deviceID))
        co_return forbidden(ticketRefused, requestID);
    // Larger artifacts are fetched by range. The ticket is fine and stays unspent, so the reply
    // says which rule refused it rather than sending the phone for a new ticket.
    if (artifact->size > ArtifactFileAccess::maximumWholeFileBytes)
        co_return errorReply(AgentAPIErrorCode::payloadTooLarge(), wholeFileTooLarge, requestID);
    if (headOnly) {
        // Checked as the GET checks it, and left for the GET.
        const std::optional<qint64> size = wholeFileSize(artifact->path);
        if (!size)
            co_return forbidden(ticketRefused, requestID);
        if (sealed)
            co_return withoutBody(sealedFileReply(*artifact, {}), std::nullopt);
        co_return withoutBody(fileReply(*artifact, {}), *size);
    }
    // The file is read, and sealed, on a pool thread through the device's queue. A device with
    // no room there is refused before its ticket is spent, so that it may ask again with it.
    AgentPoolWorkQueue& queue = m_application.poolWork();
    const AgentPoolWorkQueue::Requester requester = AgentPoolWorkQueue::requesterOf(request, deviceID);
    if (!queue.hasRoom(requester))
        co_return AgentPoolWorkQueue::refusedReply(requestID);
    // Spent from here on, whatever follows, so a ticket serves one whole file at most.
    const std::optional<AgentArtifactDownloadTicket> ticket =
        consumeDownloadTicket(request.query, *artifactID, *deviceID);
    if (!ticket)
        co_return forbidden(ticketRefused, requestID);
    QFuture<AgentHTTPResponse> reading =
        queue.run(requester, [transfers = m_transfers, artifact = *artifact, key = ticket->encryptionKey, sealed,
                              requestID] {
            std::optional<QByteArray> bytes = ArtifactFileAccess::readWholeFile(artifact.path);
            if (!bytes)
                return forbidden(ticketRefused, requestID);
            if (!sealed)
                return fileReply(artifact, std::move(*bytes));
            QByteArray payload;
            try {
                payload = transfers->encryptArtifact(artifact, *bytes, key).toJSONText();
            } catch (const std::exception&) {
                return forbidden(ticketRefused, requestID);
            }
            return sealedFileReply(artifact, std::move(payload));
        });
    co_return co_await reading;
}

AgentHTTPResponse AgentArtifactRoutes::ticketChunk(const AgentHTTPRequest& request, const QString& requestID,
                                                   bool sealed, bool headOnly)
{
    const std::optional<QString> deviceID = m_application.authenticate(request);
    if (!deviceID)
        return forbidden(rangeRefused, requestID);
    const std::optional<QString> artifactID = artifactIDInPath(request.path);
    if (!artifactID)
        return forbidden(rangeRefused, requestID);
    const std::optional<AgentArtifact> artifact = downloadableArtifact(*artifactID);
    if (!artifact || !checkDownloadTicket(request.query, *artifactID, *deviceID))
        return forbidden(rangeRefused, requestID);
    // The end of the artifact is its recorded size, never the size on disk, so bytes a file
    // gained since the run are never served and a zero-byte artifact has no range at all.
    const std::optional<qint64> offset =
        ArtifactFileAccess::nonNegativeInteger(queryValue(request.query, QStringLiteral("offset")));
    if (!offset || *offset >= artifact->size)
        return forbidden(rangeRefused, requestID);
    const std::optional<qint64> asked =
        ArtifactFileAccess::nonNegativeInteger(queryValue(request.query, QStringLiteral("length")));
    const qint64 wanted = asked ? qBound<qint64>(1, *asked, maximumChunkBytes) : maximumChunkBytes;
    const qint64 length = qMin(wanted, artifact->size - *offset);

    // A HEAD learns from the file's size what a read would find.
    std::optional<QByteArray> bytes;
    qint64 found = 0;
    if (headOnly) {
        const std::optional<qint64> size = ArtifactFileAccess::regularFileSize(artifact->path);
        if (!size)
            return unreadableChunk(requestID);
        found = qBound<qint64>(0, *size - *offset, length);
    } else {
        bytes = ArtifactFileAccess::readFileRange(artifact->path, *offset, length);
        if (!bytes)
            return unreadableChunk(requestID);
        found = bytes->size();
    }
    if (found == 0) {
        // The file on disk now ends at or before the offset.
        if (sealed)
            return unreadableChunk(requestID);
        return errorReply(AgentAPIErrorCode::artifactChanged(),
                          QStringLiteral("Artifact changed while it was being downloaded."), requestID);
    }
    const qint64 end = *offset + found;
    const bool isFinal = end >= artifact->size;

    AgentHTTPResponse response;
    response.statusCode = 206;
    if (sealed) {
        response.headers.insert(QStringLiteral("Content-Type"), sealedChunkType);
        try {
            if (!headOnly)
                response.body = m_transfers
                                    ->encryptArtifactChunk(*artifact, *bytes, request.query.value(QStringLiteral("key")),
                                                           *offset, isFinal)
                                    .toJSONText();
        } catch (const std::exception&) {
            return unreadableChunk(requestID);
        }
    } else {
        if (bytes)
            response.body = std::move(*bytes);
        response.headers.insert(QStringLiteral("Content-Type"), octetStream);
        response.headers.insert(QStringLiteral("Content-Range"),
                                QStringLiteral("bytes %1-%2/%3").arg(*offset).arg(end - 1).arg(artifact->size));
        response.headers.insert(QStringLiteral("Accept-Ranges"), QStringLiteral("bytes"));
        response.headers.insert(QStringLiteral("X-Artifact-Checksum"), artifact->checksum);
        response.headers.insert(QStringLiteral("X-Artifact-Offset"), QString::number(*offset));
        response.headers.insert(QStringLiteral("X-Artifact-Final"), isFinal ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The ticket stays for the GET.
    if (headOnly)
        return withoutBody(std::move(response), sealed ? std::nullopt : std::optional<qint64>(found));
    // The range that reaches the end spends the ticket; one that no longer passes (it expired
    // meanwhile) is served all the same.
    if (isFinal)
        consumeDownloadTicket(request.query, *artifactID, *deviceID);
    return response;
}

/*
 * Answers requests for stored artifacts, either with the whole file in one reply or with a ticket
 * tied to one artifact and one device. Both ways pass through downloadableArtifact, which applies
 * the same checks of record, project, path, expiry and file. Tickets are issued, checked and
 * removed through the one transfer service held in m_transfers. Checking a ticket leaves it in
 * place, while consuming it checks first and removes it only on success.
 */
#include "api/routes/AgentArtifactRoutes.h"

#include "api/artifacts/ArtifactFileAccess.h"
#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "api/replies/AgentJSONReply.h"
#include "codex/AgentWorkspaceService.h"
#include "core/UUIDText.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "workspace/WorkspaceRepository.h"

#include <QFileInfo>
#include <QStringList>

namespace {

const QString prefix = QStringLiteral("/api/v2/artifacts/");
const QString directSuffix = QStringLiteral("/download");
const QString artifactNotFound = QStringLiteral("Artifact not found.");
const QString octetStream = QStringLiteral("application/octet-stream");

// One reply for every cause, so a client cannot tell an expired, oversized or unreadable artifact
// from an unknown id.
AgentHTTPResponse notFound(const QString& requestID)
{
    return jsonError(AgentAPIErrorCode::notFound().status, AgentAPIErrorCode::notFound().code, artifactNotFound,
                     requestID);
}

// The first non-empty piece after the prefix.
std::optional<QString> artifactIDInPath(const QString& path)
{
    // Without this test mid() would cut the same number of characters off an unrelated path and
    // return a piece of it as an id.
    if (!path.startsWith(prefix))
        return std::nullopt;
    // "/api/v2/artifacts/a1/x" gives the pieces "a1" and "x", so the id is "a1". Empty pieces are
    // skipped, so a doubled slash before the id changes nothing.
    const QStringList pieces = path.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first();
}

} // namespace

// A service is created here when the application has none, so m_transfers is never null and the
// methods below use it without a check.
AgentArtifactRoutes::AgentArtifactRoutes(AgentAPIApplication& application)
    : m_application(application),
      m_transfers(application.services().artifactTransferService
                      ? application.services().artifactTransferService
                      : std::make_shared<AgentArtifactTransferService>())
{
}

// The gates run in order and the first that fails ends the search. The result describes the moment
// of the call: the file can still vanish afterwards, which is why downloadArtifact also checks its
// read.
std::optional<AgentArtifact> AgentArtifactRoutes::downloadableArtifact(const QString& artifactID)
{
    const AgentAPIServices& services = m_application.services();
    if (!services.workspaceService || !services.taskService)
        return std::nullopt;
    const std::optional<AgentArtifact> artifact = services.taskService->artifact(artifactID);
    if (!artifact)
        return std::nullopt;
    // Projects are compared by QUuid, so an id text that does not parse ends here, before the
    // projects are fetched.
    const std::optional<QUuid> projectID = uuidFromText(artifact->projectId);
    if (!projectID)
        return std::nullopt;
    QList<CodexProject> projects;
    try {
        projects = services.workspaceService->workspaceRepository().fetchProjects();
    } catch (const std::exception&) {
        // Without the listing there is no project root to hold the path against, so a failed fetch
        // refuses the artifact.
        return std::nullopt;
    }
    const auto project = std::find_if(projects.cbegin(), projects.cend(),
                                      [&](const CodexProject& candidate) { return candidate.id == *projectID; });
    // The end test must stay first: it keeps the path test from dereferencing an iterator that
    // found no project.
    if (project == projects.cend() || !ArtifactFileAccess::isPath(artifact->path, project->canonicalPath))
        return std::nullopt;
    // The expiry instant itself is already too late: an artifact that expires at 12:00:00 is
    // refused at 12:00:00. One without expiresAt does not expire.
    if (artifact->expiresAt && !(*artifact->expiresAt > m_transfers->now()))
        return std::nullopt;
    if (!QFileInfo::exists(artifact->path))
        return std::nullopt;
    return artifact;
}

AgentHTTPResponse AgentArtifactRoutes::downloadArtifact(const AgentHTTPRequest& request, const QString& requestID)
{
    // Here a missing credential is told apart with its own status, unlike in
    // createArtifactDownloadTicket.
    if (!m_application.authenticate(request)) {
        return jsonError(AgentAPIErrorCode::unauthorized().status, AgentAPIErrorCode::unauthorized().code,
                         AgentAPIErrorCode::unauthorizedMessage, requestID);
    }
    // The id is what lies between the prefix and the suffix, so one holding "/" is not found.
    const QString rest = request.path.mid(prefix.size());
    // For "/api/v2/artifacts/a1/download" the rest is "a1/download", 11 characters; dropping the 9
    // of the suffix leaves "a1". The length test is needed because chopped() must not be asked to
    // remove more than there is.
    const QString artifactID = rest.size() < directSuffix.size() ? QString() : rest.chopped(directSuffix.size());
    const std::optional<AgentArtifact> artifact = downloadableArtifact(artifactID);
    // The recorded size decides before the file is opened, so a file over the limit is not loaded
    // into memory. A size equal to the limit passes.
    if (!artifact || artifact->size > ArtifactFileAccess::maximumWholeFileBytes)
        return notFound(requestID);
    const std::optional<QByteArray> bytes = ArtifactFileAccess::readWholeFile(artifact->path);
    if (!bytes)
        return notFound(requestID);
    AgentHTTPResponse response;
    response.statusCode = 200;
    response.body = *bytes;
    response.headers.insert(QStringLiteral("Content-Type"), octetStream);
    // A quote inside the name would end the quoted filename early, so a"b.txt is sent as ab.txt.
    // The name is copied first because remove() edits in place.
    response.headers.insert(QStringLiteral("Content-Disposition"),
                            QStringLiteral("attachment; filename=\"%1\"").arg(QString(artifact->name).remove(u'"')));
    // The checksum comes from the artifact's record and is not computed from the bytes just read.
    response.headers.insert(QStringLiteral("X-Artifact-Checksum"), artifact->checksum);
    return response;
}

// No size limit applies here, so an artifact too large for downloadArtifact can still get a
// ticket.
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
        // The ticket is issued for the authenticated device, and checkDownloadTicket later passes
        // a device id along with the artifact id.
        ticket = m_transfers->issueTicket(*artifact, *deviceID);
    } catch (const std::exception&) {
        // Only the system's random generator can fail here.
        return jsonError(AgentAPIErrorCode::internalError().status, AgentAPIErrorCode::internalError().code,
                         AgentAPIErrorCode::encodingFailedMessage, requestID);
    }
    return jsonResponse(200, ticket.toJSON(), std::nullopt, std::nullopt, requestID);
}

std::optional<AgentArtifactDownloadTicket> AgentArtifactRoutes::checkDownloadTicket(const QMap<QString, QString>& query,
                                                                                    const QString& artifactID,
                                                                                    const QString& deviceID)
{
    const auto ticketID = query.constFind(QStringLiteral("ticketId"));
    const auto token = query.constFind(QStringLiteral("token"));
    const auto key = query.constFind(QStringLiteral("key"));
    // All three parameters must be present; one given with an empty value still goes on to
    // validTicket.
    if (ticketID == query.constEnd() || token == query.constEnd() || key == query.constEnd())
        return std::nullopt;
    const std::optional<AgentArtifactTransferService::Ticket> stored =
        m_transfers->validTicket(*ticketID, artifactID, deviceID, *token, *key);
    if (!stored)
        return std::nullopt;
    // The id, token and key repeat the query that has just been accepted, while expiry, size and
    // checksum come from the stored ticket.
    return AgentArtifactDownloadTicket{*ticketID, artifactID, *token, *key, AgentArtifactTransferService::algorithm,
                                       stored->expiresAt, stored->size, stored->checksum};
}

std::optional<AgentArtifactDownloadTicket> AgentArtifactRoutes::consumeDownloadTicket(
    const QMap<QString, QString>& query, const QString& artifactID, const QString& deviceID)
{
    // A failed check removes nothing, so a wrong token does not use up the ticket. The returned
    // value is a copy of its own and outlives the removal.
    std::optional<AgentArtifactDownloadTicket> ticket = checkDownloadTicket(query, artifactID, deviceID);
    if (ticket)
        m_transfers->removeTicket(ticket->ticketId);
    return ticket;
}

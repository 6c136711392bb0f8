#pragma once

#include "projectops/artifacts/AgentArtifactDownloadTicket.h"
#include "projectops/tasks/values/AgentArtifact.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class AgentAPIApplication;
class AgentArtifactTransferService;

// The phone's downloads of the files task runs collected, under "/api/v2/artifacts/{id}/":
//
//   GET  download                  the whole file (at most 8 MiB) with the device credential
//   POST download-ticket           a ticket for one artifact and the asking device, valid 300 s
//   GET  ticket-download           the whole file for a ticket, which it spends
//   GET  encrypted-download        the same, sealed under the ticket's key
//   GET  ticket-download-chunk     at most 1 MiB from "offset" for a ticket, which the range
//   GET  encrypted-download-chunk  reaching the recorded size spends; the second one sealed
//
// The four ticket routes take "ticketId", "token" and "key" from the query and need no request
// envelope, though the bearer credential is still theirs to check.
// Every handler checks the bearer credential itself and answers every outcome with a reply; none
// suspends before a ticket is spent, so a ticket's check and its removal see no other request in
// between. The whole-file ticket downloads then read the file, and seal it, on a pool thread
// through the device's queue (AgentPoolWorkQueue), the main thread free meanwhile; a device
// whose queue has no room is answered its refusal with its ticket unspent. The
// plain downloads send raw bytes, not a JSON reply; their refusals are JSON replies.
// For a HEAD (`headOnly`) the downloads check all a GET would, then answer with the GET's head
// alone: the file is not read and no ticket is spent. The length given is the one the file
// has now (a range's, cut to the recorded size); a sealed body's is not known unmade.
//
// Main thread, like the application that owns the route table holding this.
class AgentArtifactRoutes {
public:
    explicit AgentArtifactRoutes(AgentAPIApplication& application);

    // The artifact when it may be served: a workspace service is there, the task service knows
    // the id, its project id is a UUID of a project the catalogue lists, its path lies inside
    // that project's folder (links resolved), it has not expired and a file is at its path.
    // Throws when the store cannot read the runs or the catalogue.
    std::optional<AgentArtifact> downloadableArtifact(const QString& artifactID);

    AgentHTTPResponse downloadArtifact(const AgentHTTPRequest& request, const QString& requestID, bool headOnly);
    AgentHTTPResponse createArtifactDownloadTicket(const AgentHTTPRequest& request, const QString& requestID);
    QCoro::Task<AgentHTTPResponse> ticketArtifactDownload(const AgentHTTPRequest& request, const QString& requestID,
                                                          bool headOnly);
    QCoro::Task<AgentHTTPResponse> encryptedArtifactDownload(const AgentHTTPRequest& request, const QString& requestID,
                                                             bool headOnly);
    AgentHTTPResponse ticketArtifactChunk(const AgentHTTPRequest& request, const QString& requestID, bool headOnly);
    AgentHTTPResponse encryptedArtifactChunk(const AgentHTTPRequest& request, const QString& requestID, bool headOnly);

    // The ticket the query's "ticketId", "token" and "key" name, as the phone holds it, when it
    // is valid for the artifact and device; only expired tickets are removed meanwhile.
    std::optional<AgentArtifactDownloadTicket> checkDownloadTicket(const QMap<QString, QString>& query,
                                                                   const QString& artifactID, const QString& deviceID);
    // The same check; a ticket that passes is removed.
    std::optional<AgentArtifactDownloadTicket> consumeDownloadTicket(const QMap<QString, QString>& query,
                                                                     const QString& artifactID,
                                                                     const QString& deviceID);

    AgentArtifactTransferService& transferService() { return *m_transfers; }

private:
    QCoro::Task<AgentHTTPResponse> wholeFileTicketDownload(AgentHTTPRequest request, QString requestID, bool sealed,
                                                           bool headOnly);
    AgentHTTPResponse ticketChunk(const AgentHTTPRequest& request, const QString& requestID, bool sealed,
                                  bool headOnly);

    AgentAPIApplication& m_application;
    std::shared_ptr<AgentArtifactTransferService> m_transfers;
};

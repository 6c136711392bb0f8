#include "api/front/AgentAPIApplication.h"

#include "api/discovery/AgentDiscoveryPayload.h"
#include "api/front/AgentDeviceAuthentication.h"
#include "api/front/AgentEnvelopePolicy.h"
#include "api/front/AgentWorkspaceSessionStreams.h"
#include "api/replies/AgentJSONReply.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/settings/AgentSettingsService.h"
#include "core/settings/LANAddresses.h"
#include "platform/memory/RecycledBuffers.h"
#include "security/devices/AgentTokenManager.h"
#include "security/identity/AgentIdentity.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The session streams read the workspace service unless the caller gave them a source.
AgentAPIServices withSessionStreams(AgentAPIServices services)
{
    if (!services.sessionStreams && services.workspaceService)
        services.sessionStreams = std::make_shared<AgentWorkspaceSessionStreams>(services.workspaceService);
    return services;
}

} // namespace

AgentAPIApplication::AgentAPIApplication(AgentConfiguration configuration, std::shared_ptr<const AgentIdentity> identity,
                                         AgentAPIServices services, AddressSource addresses)
    : m_configuration(std::move(configuration)),
      m_identity(std::move(identity)),
      m_publicIdentity(m_identity ? std::optional(m_identity->publicIdentity()) : std::nullopt),
      m_services(withSessionStreams(std::move(services))),
      m_addresses(addresses ? std::move(addresses) : AddressSource([] { return privateLANIPv4Addresses(); })),
      m_records(m_services.records.backed(m_services)),
      m_routes(makeAgentRouteTable(*this))
{
    Q_ASSERT(m_services.persistence && m_services.tokenManager && m_services.deviceKeyStore && m_services.realtimeHub
             && m_services.settingsService && m_services.diagnosticsService);
    // Stream messages for devices are sealed the way replies are.
    m_services.realtimeHub->setSealer(sealEnvelopeBytes);
    m_replayReads = std::make_shared<AgentPoolWorkQueue>(&m_services.realtimeHub->replayReadingPool());
    m_services.realtimeHub->setReplayReadQueue(
        [queue = m_replayReads](const AgentRealtimeReplays::Reader& reader, AgentRealtimeReplays::Read read)
            -> std::optional<QFuture<std::optional<AgentRealtimeReplays::ReplayedEvents>>> {
            const AgentPoolWorkQueue::Requester requester =
                AgentPoolWorkQueue::deviceRequester(reader.deviceID, reader.client);
            if (!queue->hasRoom(requester))
                return std::nullopt;
            return queue->run(requester, std::move(read));
        });
}

AgentAPIApplication::~AgentAPIApplication() = default;

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::handle(AgentHTTPRequest request)
{
    // Named, not a temporary of the co_await (see finishRequest).
    QCoro::Task<FrontOutcome> opening = openEnvelopedRequest(request);
    FrontOutcome front = co_await std::move(opening);
    if (front.refusal)
        co_return std::move(*front.refusal);
    // The route runs only once the request's sequence is on disk, so that a request replayed
    // after a crash is never answered twice, and so that a request whose sequence could not be
    // recorded has spent nothing: even a read may use up something once (a download ticket).
    if (front.context) {
        if (std::optional<AgentHTTPResponse> refusal = co_await awaitEnvelopeSequenceOnDisk(*front.context))
            co_return std::move(*refusal);
    }
    // Time spent opening the envelope is not the route's.
    const auto startedAt = std::chrono::steady_clock::now();
    // The request moves on to its route; the record keeps only its method and path.
    const QString method = request.method;
    const QString path = request.path;
    if (front.openedBody) {
        request.body = std::move(*front.openedBody);
        request.bodyObject = std::move(front.openedBodyObject);
    }
    std::shared_ptr<AgentHTTPClientPresence> client = request.client;
    AgentHTTPResponse response = co_await route(std::move(request));
    co_return co_await finishRequest(method, path, std::move(response), startedAt, std::move(front.context),
                                     std::move(client));
}

void AgentAPIApplication::recordRequest(const QString& method, const QString& path,
                                        const AgentHTTPResponse& response,
                                        std::chrono::steady_clock::time_point startedAt)
{
    const qint64 durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt).count();
    m_services.diagnosticsService->record(QStringLiteral("http.request"), method, path, int(response.statusCode),
                                          std::nullopt, durationMs, std::nullopt);
}

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::finishRequest(QString method, QString path,
                                                                  AgentHTTPResponse response,
                                                                  std::chrono::steady_clock::time_point startedAt,
                                                                  std::optional<AgentEnvelopeContext> context,
                                                                  std::shared_ptr<AgentHTTPClientPresence> client)
{
    // Recorded before sealing, so the log shows the router's status.
    recordRequest(method, path, response, startedAt);
    if (!context)
        co_return response;
    if (response.omittedBody) {
        // A HEAD answered without the body: the head is sealed as any, and the length of a
        // sealed body that was never made is not known.
        AgentHTTPResponse sealed = sealResponse(response, *context, m_sealEnvelope);
        sealed.body.clear();
        sealed.omittedBody = AgentHTTPResponse::OmittedBody{};
        co_return sealed;
    }
    if (response.body.size() <= sealedOnMainThreadBytes)
        co_return sealResponse(response, *context, m_sealEnvelope);
    // A long body's sealing grows with it: it is done on a sealing thread, and other phones are
    // answered meanwhile.
    // The future is named, not a temporary of the co_await: GCC destroys such temporaries
    // twice when the coroutine resumes.
    // A client that has gone by the time its turn comes reads nothing: its reply is not sealed.
    if (client)
        client->watchForLeaving();
    QFuture<AgentHTTPResponse> sealing = QtConcurrent::run(
        &m_sealing, [response = std::move(response), context = std::move(*context), seal = m_sealEnvelope,
                     client = std::move(client)]() mutable {
            if (client && client->hasLeft())
                return AgentPoolWorkQueue::abandonedReply();
            AgentHTTPResponse sealed = sealResponse(response, context, seal);
            // The plain reply's memory goes on to a later reply.
            RecycledBuffers::forReplies().giveBack(std::move(response.body));
            return sealed;
        });
    co_return co_await sealing;
}

bool AgentAPIApplication::requiresEncryptedEnvelope(const AgentHTTPRequest& request)
{
    return ::requiresEncryptedEnvelope(request, m_services.settingsService->enforcesAppLayerEncryption());
}

std::optional<QString> AgentAPIApplication::authenticate(const AgentHTTPRequest& request)
{
    return ::authenticate(request, *m_services.tokenManager, *m_services.persistence);
}

std::optional<QString> AgentAPIApplication::tokenDevice(const AgentHTTPRequest& request)
{
    const std::optional<QString> authorization = request.header(QStringLiteral("authorization"));
    const QString prefix = QStringLiteral("Bearer ");
    if (!authorization || !authorization->startsWith(prefix, Qt::CaseSensitive))
        return std::nullopt;
    return m_services.tokenManager->validate(authorization->mid(prefix.size()));
}

AgentPoolWorkQueue::Requester AgentAPIApplication::poolRequester(const AgentHTTPRequest& request)
{
    return AgentPoolWorkQueue::requesterOf(request, tokenDevice(request));
}

bool AgentAPIApplication::isRemoteRelayRequest(const AgentHTTPRequest& request)
{
    // Most requests carry no relay headers; they are answered without reading the settings.
    if (!carriesRelayHeaders(request))
        return false;
    AgentSettingsService& settings = *m_services.settingsService;
    // Settings that could not be read may have remote access on: such a request is taken as
    // relayed, so it meets the access secret (which then matches nothing) rather than pass as
    // one from the LAN.
    return settings.remoteAccessUnknown() || ::isRemoteRelayRequest(request, settings.accessSettings());
}

AgentRetentionStatus AgentAPIApplication::retentionStatus()
{
    return m_records.status(QDateTime::currentDateTimeUtc());
}

std::optional<QJsonObject> AgentAPIApplication::publicIdentityJSONObject() const
{
    if (!m_publicIdentity)
        return std::nullopt;
    return m_publicIdentity->toJSON();
}

QString AgentAPIApplication::discoveryBaseURL()
{
    return ::discoveryBaseURL(m_services.settingsService->accessSettings(), m_addresses(), m_configuration.port);
}

QJsonObject AgentAPIApplication::discoveryPayload()
{
    const QString baseURL = discoveryBaseURL();
    return ::discoveryPayload(m_configuration, m_services.settingsService->accessSettings(), baseURL,
                              publicIdentityJSONObject());
}

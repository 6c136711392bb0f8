#pragma once

#include "api/front/AgentAPIServices.h"
#include "api/front/AgentEnvelopeContext.h"
#include "api/front/AgentEnvelopeSealing.h"
#include "api/replies/InviteNonces.h"
#include "api/routes/AgentRouteTable.h"
#include "core/AgentConfiguration.h"
#include "core/AgentRuntimeState.h"
#include "platform/AppLogger.h"
#include "security/AgentConnectionInvite.h"
#include "security/AgentPublicIdentity.h"
#include "transport/AgentHTTPApplication.h"

#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AgentIdentity;

// The one application behind the HTTP server. Every plain request goes through the envelope
// front (which refuses, passes a plain request on, or opens an enveloped one), then the route
// table, then one "http.request" diagnostics record, then, for an enveloped request, sealing
// of the reply for the same device. The runtime builds it once with every service and mirrors
// its state into it.
//
// Main thread only. The front's checks and its replay record run without a suspension between
// them; only a route handler may suspend, and other requests are served meanwhile.
class AgentAPIApplication final : public AgentHTTPApplication {
public:
    // The LAN addresses, best first; the discovery payload takes the first.
    using AddressSource = std::function<QStringList()>;

    // `identity` may be null (no keychain identity); then so is the public identity. The
    // required services of AgentAPIServices must be set.
    AgentAPIApplication(AgentConfiguration configuration, std::shared_ptr<const AgentIdentity> identity,
                        AgentAPIServices services, AddressSource addresses = {});
    ~AgentAPIApplication() override;

    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override;

    // The result of the envelope front: a refusal to return as it is, or the request to route
    // (its body opened when it came enveloped) with the context for sealing its reply.
    struct FrontOutcome {
        std::optional<AgentHTTPResponse> refusal;
        AgentHTTPRequest request;
        std::optional<AgentEnvelopeContext> context;
    };
    FrontOutcome openEnvelopedRequest(const AgentHTTPRequest& request);

    // Records the routed request's diagnostics (method, path, the router's status, the
    // milliseconds since `startedAt`), then seals the reply when there is a context.
    AgentHTTPResponse finishRequest(const AgentHTTPRequest& request, const AgentHTTPResponse& response,
                                    std::chrono::steady_clock::time_point startedAt,
                                    const std::optional<AgentEnvelopeContext>& context);

    // The router: the first matching row of the route table, or 404 "NOT_FOUND" "Agent route
    // not found.". The request id is "x-request-id", else "req_" and a lower-case UUID.
    QCoro::Task<AgentHTTPResponse> route(AgentHTTPRequest request);
    static QString requestID(const AgentHTTPRequest& request);

    // The policy with the settings read now.
    bool requiresEncryptedEnvelope(const AgentHTTPRequest& request);
    // The device id of an active device that sent a valid bearer token; touches its last-seen time.
    std::optional<QString> authenticate(const AgentHTTPRequest& request);
    bool isRemoteRelayRequest(const AgentHTTPRequest& request);

    std::optional<QJsonObject> publicIdentityJSONObject() const;
    QJsonObject discoveryPayload();
    QString discoveryBaseURL();

    const AgentConfiguration& configuration() const { return m_configuration; }
    const std::optional<AgentPublicIdentity>& publicIdentity() const { return m_publicIdentity; }
    const AgentIdentity* identity() const { return m_identity.get(); }
    const AgentAPIServices& services() const { return m_services; }
    const AppLogger& logger() const { return m_logger; }
    AgentRouteTable& routes() { return m_routes; }

    const AgentRuntimeState& state() const { return m_state; }
    void setState(const AgentRuntimeState& state) { m_state = state; }
    std::optional<AgentConnectionInvite>& cachedConnectionInvite() { return m_cachedConnectionInvite; }
    AgentInviteNonces& validConnectionInviteNonces() { return m_validConnectionInviteNonces; }

    // Replaces how replies are sealed; the default is sealEnvelope.
    void setEnvelopeSealer(AgentEnvelopeSealer sealer) { m_sealEnvelope = std::move(sealer); }

private:
    const AgentConfiguration m_configuration;
    const std::shared_ptr<const AgentIdentity> m_identity;
    const std::optional<AgentPublicIdentity> m_publicIdentity;
    const AgentAPIServices m_services;
    const AddressSource m_addresses;
    const AppLogger m_logger{QStringLiteral("AgentAPI")};
    AgentRouteTable m_routes;
    AgentEnvelopeSealer m_sealEnvelope = sealEnvelope;

    AgentRuntimeState m_state = AgentRuntimeState::stopped();
    std::optional<AgentConnectionInvite> m_cachedConnectionInvite;
    AgentInviteNonces m_validConnectionInviteNonces;
};

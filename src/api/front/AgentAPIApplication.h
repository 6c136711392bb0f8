#pragma once

#include "api/front/AgentAPIServices.h"
#include "api/front/AgentEnvelopeContext.h"
#include "api/front/AgentEnvelopeSealing.h"
#include "api/front/AgentPoolWorkQueue.h"
#include "api/pairing/InviteNonces.h"
#include "api/pairing/PairingCompletionClaims.h"
#include "api/pairing/PairingSources.h"
#include "api/front/AgentRouteTable.h"
#include "core/settings/AgentClock.h"
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentRuntimeState.h"
#include "platform/logging/AppLogger.h"
#include "projectops/tasks/values/AgentTaskLogLine.h"
#include "security/devices/AgentDevice.h"
#include "security/envelope/AgentEnvelopeSequenceClaims.h"
#include "security/identity/AgentPublicIdentity.h"
#include "security/pairing/AgentConnectionInvite.h"
#include "security/pairing/AgentPairingRequest.h"
#include "transport/http/AgentHTTPApplication.h"
#include "transport/realtime/AgentRealtimePayload.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AgentIdentity;
class AgentSSEConnection;
class AgentWebSocketConnection;

// The one application behind the HTTP server. Every plain request goes through the envelope
// front (which refuses, passes a plain request on, or opens an enveloped one), then the route
// table, then one "http.request" diagnostics record, then, for an enveloped request, sealing
// of the reply for the same device. The runtime builds it once with every service and mirrors
// its state into it.
//
// Main thread only. The front's checks and its replay record run without a suspension between
// them; only a route handler may suspend, and other requests are served meanwhile.
class AgentAPIApplication final : public AgentSSEApplication, public AgentWebSocketApplication {
public:
    // The LAN addresses, best first; the discovery payload takes the first.
    using AddressSource = std::function<QStringList()>;

    // `identity` may be null (no keychain identity); then so is the public identity. The
    // required services of AgentAPIServices must be set.
    AgentAPIApplication(AgentConfiguration configuration, std::shared_ptr<const AgentIdentity> identity,
                        AgentAPIServices services, AddressSource addresses = {});
    ~AgentAPIApplication() override;

    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override;

    // The result of the envelope front: a refusal to return as it is, or the go-ahead to route
    // the request, for an enveloped one with its opened body (which replaces the sent one) and
    // the context for sealing its reply.
    struct FrontOutcome {
        std::optional<AgentHTTPResponse> refusal;
        std::optional<QByteArray> openedBody;
        std::optional<AgentEnvelopeContext> context;
        // The opened body read as JSON where it was opened (AgentHTTPRequest::bodyObject).
        std::shared_ptr<const std::optional<QJsonObject>> openedBodyObject = {};
    };
    // An envelope opened: its body, and that body read as JSON when it is longer than
    // bodyReadOnMainThreadBytes and no longer than `readUpTo`; or why it did not open. Any thread.
    struct OpenedEnvelope {
        std::optional<QByteArray> body;
        std::shared_ptr<const std::optional<QJsonObject>> bodyObject;
        EnvelopeCryptoError::Kind failure = EnvelopeCryptoError::Kind::authenticationFailed;
    };
    static OpenedEnvelope openedEnvelope(const QByteArray& envelope, const EnvelopeMetadata& metadata,
                                         const QByteArray& key, qsizetype readUpTo);
    // An envelope longer than bodyReadOnMainThreadBytes is opened on a pool thread through its
    // device's queue (AgentPoolWorkQueue): past the device's bound it is refused with the
    // queue's 503, and for a client that left it is not opened (499).
    QCoro::Task<FrontOutcome> openEnvelopedRequest(AgentHTTPRequest request);
    // The front's checks that need no body: an envelope required but not sent, and an
    // enveloped request whose bearer token, sequence, request id or device key is missing or
    // invalid. Otherwise, for an enveloped request, what opening it needs.
    struct EnvelopeHead {
        std::optional<AgentHTTPResponse> refusal;
        bool enveloped = false;
        QString deviceID;
        QString clientRequestID;
        quint64 sequence = 0;
        QByteArray key;
    };
    EnvelopeHead checkEnvelopeHead(const AgentHTTPRequest& request);
    // A request whose body is still to come gets the refusal of its head at once, the same reply
    // handle() would give once the body is in: the front's, for an enveloped request its row's
    // sealed bound (its route runs only once its body opens), and for a plain request the
    // router's (routeRefusalBeforeBody); refusals past the front's own are recorded in the
    // diagnostics as a routed reply is. Otherwise its body is read: from the whole budget and that
    // device's own share of it when it carries a paired device's valid credential (when the store
    // cannot say, too: the device its token names), else from the share of clients that are not
    // paired; when the budget or the share has no room, the client is told to come back
    // (bodiesBusyReply). An enveloped request's sequence number is claimed as it
    // arrives (AgentEnvelopeSequenceClaims), the claim carried to the whole request.
    AgentHTTPHeadVerdict judgeHead(const AgentHTTPRequest& head) override;
    // judgeHead()'s refusal.
    std::optional<AgentHTTPResponse> refusalBeforeBody(const AgentHTTPRequest& head) override;
    // 503 "SERVICE_UNAVAILABLE" with "Retry-After", for a body the server has no room to read now.
    static AgentHTTPResponse bodiesBusyReply(const QString& requestID);
    // The sequence numbers of enveloped requests that have arrived and not run.
    AgentEnvelopeSequenceClaims& envelopeSequenceClaims() { return *m_sequenceClaims; }
    // Then, for an envelope that opened: waits, the main thread free, until its sequence number
    // is on disk as well (AgentPersistence::syncRecordedEnvelopeSequences), so that no power
    // loss can make it usable again once the request was served. A failed sync is the Agent's
    // failure, not the phone's: 500 "INTERNAL_ERROR", with an error line in the log.
    QCoro::Task<std::optional<AgentHTTPResponse>> awaitEnvelopeSequenceOnDisk(AgentEnvelopeContext context);

    // Records a request's diagnostics: method, path, the router's status, the milliseconds
    // since `startedAt`.
    void recordRequest(const QString& method, const QString& path, const AgentHTTPResponse& response,
                       std::chrono::steady_clock::time_point startedAt);
    // Records the routed request (recordRequest), then seals the reply when there is a context: a body of
    // more than sealedOnMainThreadBytes on a sealing thread, the main thread free meanwhile.
    QCoro::Task<AgentHTTPResponse> finishRequest(QString method, QString path, AgentHTTPResponse response,
                                                 std::chrono::steady_clock::time_point startedAt,
                                                 std::optional<AgentEnvelopeContext> context,
                                                 std::shared_ptr<AgentHTTPClientPresence> client);
    // Sealing costs about as much as passing over the bytes a few times: up to this size less
    // than handing the work to another thread and back.
    static constexpr qsizetype sealedOnMainThreadBytes = 8 * 1024;

    // The router (AgentAPIApplicationRouter.cpp): the request id ("x-request-id", else "req_"
    // and a lower-case UUID), the LAN gate and the access-secret gate (neither for the three
    // probe paths), then the first matching row of the route table; 404 "NOT_FOUND" "Agent
    // route not found." when none matches or the matching row has no handler yet.
    QCoro::Task<AgentHTTPResponse> route(AgentHTTPRequest request);
    // The route's reply, once every save that must survive a power loss, made since the store
    // counted `durableSavesBefore`, is on disk: the main thread serves others meanwhile. When the
    // sync fails, 500 "INTERNAL_ERROR" in its place, with an error line in the log.
    QCoro::Task<AgentHTTPResponse> answerOnceSaved(AgentHTTPResponse response, quint64 durableSavesBefore,
                                                   QString requestID);
    static QString requestID(const AgentHTTPRequest& request);
    // What the router answers a plain request from its head alone: the gates' refusals, the 404
    // of a path no row serves, and the matching row's own head check (AgentRouteHeadCheck).
    // Absent when the router would go on to read the body. Does not suspend.
    std::optional<AgentHTTPResponse> routeRefusalBeforeBody(const AgentHTTPRequest& head);

    // The 413 of a body past its row's bound (AgentRouteBodyBound); none within it or without one.
    static std::optional<AgentHTTPResponse> bodyBoundRefusal(const std::optional<AgentRouteBodyBound>& bound,
                                                             qsizetype bodyBytes, const QString& requestID);
    // The most bytes an envelope of a body of `bodyBytes` takes as the phone sends it.
    static qsizetype sealedBodyBytes(qsizetype bodyBytes);
    // The bound of the body of the row the request takes; the small one for a path no row serves.
    AgentRouteBodyBound bodyBoundOf(const AgentHTTPRequest& request) const;
    // The 413 of an enveloped request longer than its row's bound takes sealed, recorded in the
    // diagnostics; none within it.
    std::optional<AgentHTTPResponse> sealedBodyBoundRefusal(const AgentHTTPRequest& request, qsizetype bodyBytes,
                                                            const QString& requestID);
    // The length a request's head declares, for a body not read yet.
    static qsizetype declaredBodyBytes(const AgentHTTPRequest& head);
    // A body longer than bodyReadOnMainThreadBytes is read as JSON (AgentHTTPRequest::bodyObject)
    // on a pool thread through its requester's queue before the handler runs, so that no handler
    // reads it on the main thread; there too its bounded texts (AgentRouteBodyBound::texts) are
    // checked, the first past its bound answered with its 413. Throws PoolWorkRefused past the
    // requester's bound and WorkAbandoned for a client that left.
    QCoro::Task<std::optional<AgentHTTPResponse>> readBodyAhead(AgentHTTPRequest& request,
                                                                std::optional<AgentRouteBodyBound> bound,
                                                                QString requestID);
    // The body read, and the first of `texts` past its bound. Any thread.
    struct ReadBody {
        std::shared_ptr<const std::optional<QJsonObject>> object;
        std::optional<AgentRouteBodyBound::Text> overlong;
    };
    static ReadBody readBody(const QByteArray& body, const QList<AgentRouteBodyBound::Text>& texts);
    // Reading or opening a body of up to this size costs less than handing it to another thread
    // and back.
    static constexpr qsizetype bodyReadOnMainThreadBytes = 8 * 1024;

    // The policy with the settings read now.
    bool requiresEncryptedEnvelope(const AgentHTTPRequest& request);
    // The device id of an active device that sent a valid bearer token; touches its last-seen time.
    // Throws ModelStoreError when the device cannot be read (see ::authenticate).
    std::optional<QString> authenticate(const AgentHTTPRequest& request);
    bool isRemoteRelayRequest(const AgentHTTPRequest& request);

    // Connection invites (api/pairing/AgentAPIApplicationInvites.cpp). The invite is kept for
    // 90 seconds and replaced early when forced, when the base URL or the access-secret flag
    // changed, or when its nonce was spent; none without an identity or a usable base URL.
    // Every issued nonce stays valid until its own invite expires, and is spent at most once.
    std::optional<AgentConnectionInvite> connectionInvite(bool forceRotate);
    bool validateConnectionInviteNonce(const QString& nonce);
    bool consumeConnectionInviteNonce(const QString& nonce);

    // Pairing requests (api/pairing/AgentAPIApplicationPairing.cpp). Each handler answers every
    // outcome with a reply and runs without suspending, so a nonce check and its spending, or a
    // lookup and its change, see no other request in between. `decision` is approved or rejected;
    // deciding is for local requests only.
    AgentHTTPResponse createPairingRequest(const AgentHTTPRequest& request, const QString& requestID);
    // A pairing request's body past its bound (413), told from the head alone as well.
    std::optional<AgentHTTPResponse> pairingRequestRefusalBeforeBody(const AgentHTTPRequest& request,
                                                                     const QString& requestID);
    static AgentRouteBodyBound pairingRequestBodyBound();
    AgentHTTPResponse pairingRequestStatus(const QString& id, const QString& requestID);
    AgentHTTPResponse cancelPairingRequest(const QString& id, const AgentHTTPRequest& request, const QString& requestID);
    AgentHTTPResponse decidePairingRequest(const QString& id, AgentPairingStatus decision,
                                           const AgentHTTPRequest& request, const QString& requestID);
    QJsonObject pairingRequestJSON(const AgentPairingRequest& request) const;
    // What the phone signs to withdraw its request: "ostrel.agent.v2", the agent id, the request
    // id, its client challenge and "cancel", joined with NUL.
    QByteArray pairingCancellationMessage(const AgentPairingRequest& request) const;

    // Pairing completion and token refresh (api/pairing/AgentAPIApplicationCompletion.cpp).
    // Completion checks the phone's proof over its approved request, derives the device's
    // envelope key (X25519, then HKDF-SHA256 salted with the proof's digest), cuts off whatever
    // the device id had (tokens, streams, used envelope numbers), stores key and device, issues
    // credentials and signs the exchange. It suspends while the key is written on the key
    // store's thread (and, when the device cannot be saved, while the earlier key is put back);
    // meanwhile another completion of the same request or device is told to try again (503
    // "SERVICE_UNAVAILABLE" with "Retry-After"). Refresh rotates the refresh token and adds an
    // access token, leaving earlier ones valid, without suspending.
    QCoro::Task<AgentHTTPResponse> completePairing(AgentHTTPRequest request, QString requestID);
    AgentHTTPResponse refreshCredentials(const AgentHTTPRequest& request, const QString& requestID);
    // What the phone signs to complete: "ostrel.agent.v2", the agent id, the request id and its
    // client challenge, joined with NUL.
    QByteArray pairingProofMessage(const AgentPairingRequest& request) const;

    // The device routes (api/pairing/AgentAPIApplicationDevices.cpp). Listing is for a paired
    // device or a local request; revoking for a local request or the device itself (403, never
    // 401, otherwise), through revokePairedDevice, answered once the key is deleted too (500 when
    // it could not be, the device cut off all the same); while a completion of the device is
    // writing its key, 503 "SERVICE_UNAVAILABLE" with "Retry-After".
    AgentHTTPResponse listDevices(const AgentHTTPRequest& request, const QString& requestID);
    QCoro::Task<AgentHTTPResponse> revokeDevice(AgentHTTPRequest request, QString deviceID, QString requestID);
    static QJsonObject deviceJSON(const AgentDevice& device);

    // The desktop's own pairing and device administration (api/pairing/AgentAPIApplicationDevices.cpp).
    // The lists throw the store's error when it cannot be read, never an empty list in its place;
    // approval throws the store's error or AgentPairingApprovalError; revocation throws what
    // revokePairedDevice throws, and leaves the key's deletion to run on (a key that could not be
    // deleted is said in the log). Whoever tells of a change waits for the store's syncSaves().
    QList<AgentPairingRequest> localPairingRequests();
    QList<AgentDevice> localDevices();
    void approvePairingLocally(const QString& id, const QString& code);
    // Whatever the request's status; an id without a request changes nothing. Withdraws its
    // notification and broadcasts the update as an approval does. Throws the store's error.
    void rejectPairingLocally(const QString& id);
    void revokeDeviceLocally(const QString& id);
    // The one revocation, whoever asks: the device is stored revoked (a store error, thrown, ends
    // it there), its access tokens are dropped and its streams closed (WebSockets with 1008), all
    // at once; only then is its envelope key deleted, on the key store's thread, so a keychain
    // failure never leaves the device connected. The deletion's future; it fails with the
    // keychain's error. An id without a device is no error. Logs nothing; callers log their line.
    QFuture<void> revokePairedDevice(const QString& deviceID);
    // Waits for a revoked device's key to be deleted: false, with an error line in the log, when
    // it could not be. Holds no reference to the application.
    static QCoro::Task<bool> keyDeletedAfterRevocation(QFuture<void> deletion, AppLogger logger, QString deviceID);

    // The live streams (AgentAPIApplicationStreams.cpp). Each checks the gates, the device and
    // sealing, registers the stream with the realtime hub, sends the ready message and replays
    // what the phone missed; false when refused (a WebSocket then got its error message).
    QCoro::Task<bool> acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection) override;
    QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest request,
                                      std::shared_ptr<AgentWebSocketConnection> connection) override;
    bool openSSEStream(const AgentHTTPRequest& request, const std::shared_ptr<AgentSSEConnection>& connection);
    // `replayedLines`: a task stream's lines, read before it opens.
    bool openWebSocketStream(const AgentHTTPRequest& request, const std::shared_ptr<AgentWebSocketConnection>& connection,
                             const QList<AgentTaskLogLine>& replayedLines = {});
    // The session whose history a WebSocket stream about to open imports first: none for a task
    // stream or one the opening refuses.
    std::optional<QUuid> sessionStreamToImport(const AgentHTTPRequest& request);
    // The task run whose lines a WebSocket stream about to open replays: none for a session
    // stream, one that asks for no replay, or one the opening refuses.
    std::optional<QString> taskStreamToReplay(const AgentHTTPRequest& request);

    // The request's new state as "pairing.request.updated" to every event stream, stamped now.
    // Anyone may ask to pair, so the event holds the device name only as far as a request that
    // ended keeps it, and the log keeps it apart, as the request's newest state only.
    void broadcastPairingEvent(const AgentPairingRequest& request, const QString& deviceName);

    // The counts a retention clean-up would act on; purges the expired download tickets.
    AgentRetentionStatus retentionStatus();
    AgentServiceRecords& records() { return m_records; }

    std::optional<QJsonObject> publicIdentityJSONObject() const;
    QJsonObject discoveryPayload();
    QString discoveryBaseURL();

    // Work the routes hand to the shared thread pool, queued per device (AgentPoolWorkQueue.h).
    AgentPoolWorkQueue& poolWork() { return m_poolWork; }
    // The streams' replay reads on the event log's reading threads, queued per device the same
    // way, so that one phone's opens never hold up another's replays or lists.
    AgentPoolWorkQueue& replayReads() { return *m_replayReads; }
    // Who a request's pool work is queued for: the device whose access token it carries (its
    // last-seen time untouched), else its client's address.
    AgentPoolWorkQueue::Requester poolRequester(const AgentHTTPRequest& request);
    // The device whose access token the request carries, the store not asked.
    std::optional<QString> tokenDevice(const AgentHTTPRequest& request);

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

    // Where invites, pairing requests and the catalogue routes read the time; the system clock
    // by default.
    void setClock(AgentClock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }

    // Replaces how replies are sealed; the default is sealedEnvelopeText.
    void setEnvelopeSealer(AgentEnvelopeSealer sealer) { m_sealEnvelope = std::move(sealer); }

private:
    // The claim of an enveloped request's number as it arrives (AgentEnvelopeSequenceClaims),
    // fresh or not as the device's window says now. Throws ModelStoreError when the window cannot
    // be read.
    std::shared_ptr<AgentEnvelopeSequenceClaims::Claim> claimEnvelopeSequence(const QString& deviceID, quint64 sequence);
    // The store cannot read or record the device's numbers: the Agent's failure, logged, never a
    // replay.
    AgentHTTPResponse envelopeNumbersFailedReply(const AgentError& error, const QString& deviceID, quint64 sequence,
                                                 const QString& clientRequestID);
    // The router's steps before a row's own: the gates, then the row, a HEAD taking its GET's
    // (the request's method is changed to GET then). Either a refusal or the match.
    struct RouteStart {
        std::optional<AgentHTTPResponse> refusal;
        std::optional<AgentRouteTable::Match> match;
        bool headOnly = false;
    };
    std::optional<AgentHTTPResponse> gateRefusal(const AgentHTTPRequest& request, const QString& id);
    RouteStart startRoute(AgentHTTPRequest& request, const QString& id);

    const AgentConfiguration m_configuration;
    const std::shared_ptr<const AgentIdentity> m_identity;
    const std::optional<AgentPublicIdentity> m_publicIdentity;
    const AgentAPIServices m_services;
    const AddressSource m_addresses;
    const AppLogger m_logger{QStringLiteral("AgentAPI")};
    AgentServiceRecords m_records;
    AgentRouteTable m_routes;
    AgentPoolWorkQueue m_poolWork;
    // Shared with the claims, which the server may let go after this is gone.
    const std::shared_ptr<AgentEnvelopeSequenceClaims> m_sequenceClaims = AgentEnvelopeSequenceClaims::create();
    // Shared with the hub, which may outlive this.
    std::shared_ptr<AgentPoolWorkQueue> m_replayReads;
    AgentEnvelopeSealer m_sealEnvelope = sealedEnvelopeText;
    AgentClock m_clock = systemClock();

    AgentRuntimeState m_state = AgentRuntimeState::stopped();
    std::optional<AgentConnectionInvite> m_cachedConnectionInvite;
    AgentInviteNonces m_validConnectionInviteNonces;
    PairingRefusalLog m_pairingRefusals;
    PairingCompletionClaims m_pairingCompletions;
    // Where long replies are sealed. Its jobs hold copies of what they read, never the
    // application; it is destroyed first, waiting for any job still running.
    QThreadPool m_sealing;
};

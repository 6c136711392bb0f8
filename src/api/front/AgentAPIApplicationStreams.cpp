// The live streams of AgentAPIApplication: the global event stream and the WebSocket streams
// of one session or one task run.
//
// Everything from the checks to the queued replay runs without a suspension, so a live event
// published afterwards always follows the replayed ones on the connection. A session stream's
// history import, whose read grows with Codex's file, and the read of a finished task run's
// lines run off the main thread before that; a task run's replayed lines are then written on
// the connection's stream thread, handed over in one go. A session stream's page of messages
// and its logged events are read and written on the event log's reading side, and what is
// published to the stream meanwhile waits for them (AgentRealtimeHub::replaySessionStream).

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentRouteGates.h"
#include "api/front/AgentSessionStreamSource.h"
#include "api/messages/AgentSSEReadyMessage.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "core/json/JSONNumberText.h"
#include "core/json/UUIDText.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "core/settings/AgentSettingsService.h"
#include "projectops/tasks/values/AgentTaskStreamEnvelope.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentStreamEvent.h"
#include "transport/realtime/AgentStreamSocket.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace {

constexpr qint64 replayLimit = 200;

const QString taskStreamPrefix = QStringLiteral("/api/v2/task-runs/");
const QString sessionStreamPrefix = QStringLiteral("/api/v2/sessions/");
const QString streamSuffix = QStringLiteral("/events");

// The owner between the prefix and "/events" (empty when nothing lies between them), or none
// when the path is not of that form.
std::optional<QString> streamOwner(const QString& path, const QString& prefix)
{
    if (!path.startsWith(prefix) || !path.endsWith(streamSuffix))
        return std::nullopt;
    const qsizetype length = path.size() - prefix.size() - streamSuffix.size();
    return length > 0 ? path.mid(prefix.size(), length) : QString();
}

bool asksForSealing(const AgentHTTPRequest& request, const QString& header)
{
    return request.query.value(QStringLiteral("encrypted")) == QStringLiteral("1")
        || request.header(header) == QStringLiteral("1");
}

std::optional<QByteArray> deviceKey(AgentDeviceKeyStore& store, const QString& deviceID)
{
    try {
        return store.loadKey(deviceID);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a phone is told when the events it missed cannot be read from the store.
AgentWebSocketErrorMessage replayFailedMessage()
{
    return AgentWebSocketErrorMessage{QStringLiteral("error"), AgentAPIErrorCode::internalError().code,
                                      AgentAPIErrorCode::internalErrorMessage};
}

std::optional<QString> queryItem(const AgentHTTPRequest& request, const QString& name)
{
    const auto found = request.query.constFind(name);
    return found == request.query.constEnd() ? std::nullopt : std::optional(*found);
}

// What a follower's queue may hold of a history page, so that live events still find room
// while the page drains.
constexpr qint64 pageBytes = AgentStreamSocket::kQueueLimitBytes / 2;

// The envelopes of those messages of the page (ascending, stamped from `firstSequence` on by
// their place in it) that fit in pageBytes: the newest ones when the phone asked for the
// latest, else the oldest after its cursor, so the page stays next to what the phone has or
// will page to. Always at least one: a message alone is taken however long it is. Any thread.
QList<QByteArray> fittedMessagePage(const QList<AgentSessionMessage>& page, quint64 firstSequence,
                                    const QString& protocolVersion, bool newestKept)
{
    QList<QByteArray> fitted;
    qint64 bytes = 0;
    for (qsizetype taken = 0; taken < page.size(); ++taken) {
        const qsizetype index = newestKept ? page.size() - 1 - taken : taken;
        const AgentEventMetadata stamp = AgentEventMetadata::make(firstSequence + quint64(index));
        QByteArray envelope;
        try {
            envelope = AgentSessionStreamEnvelope{QStringLiteral("session.message"), stamp.eventID, stamp.sequence,
                                                  protocolVersion, stamp.createdAt, page.at(index), std::nullopt}
                           .toJSON()
                           .toJSON();
        } catch (const JSONWriteError&) {
            // A message holds no number that is not finite; should one ever not be written, the
            // phone still gets the rest.
            continue;
        }
        if (!fitted.isEmpty() && bytes + envelope.size() > pageBytes)
            break;
        bytes += envelope.size();
        fitted.append(std::move(envelope));
    }
    if (newestKept)
        std::reverse(fitted.begin(), fitted.end());
    return fitted;
}

} // namespace

QCoro::Task<bool> AgentAPIApplication::acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection)
{
    co_return openSSEStream(request, connection);
}

QCoro::Task<bool> AgentAPIApplication::acceptWebSocket(AgentHTTPRequest request,
                                                       std::shared_ptr<AgentWebSocketConnection> connection)
{
    if (const std::optional<QUuid> session = sessionStreamToImport(request)) {
        std::shared_ptr<AgentSessionStreamSource> streams = m_services.sessionStreams;
        co_await streams->syncHistory(*session);
        // The phone may have gone while the file was read.
        if (connection->didClose())
            co_return false;
    }
    QList<AgentTaskLogLine> replayedLines;
    if (const std::optional<QString> run = taskStreamToReplay(request)) {
        // A running run's lines are held in memory and come without a suspension, so none is
        // added between this read and the subscription; a finished run's come from the store.
        std::shared_ptr<AgentTaskRecords> tasks = m_records.tasks;
        QCoro::Task<QList<AgentTaskLogLine>> reading = tasks->readLogLines(*run);
        replayedLines = co_await std::move(reading);
        if (connection->didClose())
            co_return false;
    }
    co_return openWebSocketStream(request, connection, replayedLines);
}

std::optional<QString> AgentAPIApplication::taskStreamToReplay(const AgentHTTPRequest& request)
{
    // Only a stream that will open reads: the checks are those the opening makes again.
    const AgentRouteGates gates(*this, request);
    if (gates.lanAccessDisabled() || gates.accessSecretMissing() || !authenticate(request))
        return std::nullopt;
    const std::optional<QString> runID = streamOwner(request.path, taskStreamPrefix);
    if (!runID || queryItem(request, QStringLiteral("replay")) == QStringLiteral("0") || !m_records.tasks->taskRun(*runID))
        return std::nullopt;
    return runID;
}

std::optional<QUuid> AgentAPIApplication::sessionStreamToImport(const AgentHTTPRequest& request)
{
    // Only a stream that will open imports: the checks are those the opening makes again.
    const AgentRouteGates gates(*this, request);
    if (gates.lanAccessDisabled() || gates.accessSecretMissing() || !authenticate(request))
        return std::nullopt;
    if (streamOwner(request.path, taskStreamPrefix))
        return std::nullopt;
    const std::optional<QString> sessionText = streamOwner(request.path, sessionStreamPrefix);
    const std::optional<QUuid> sessionID = sessionText ? uuidFromText(*sessionText) : std::nullopt;
    if (!sessionID || sessionID->isNull() || !m_services.sessionStreams
        || !m_services.sessionStreams->hasSession(*sessionID))
        return std::nullopt;
    return sessionID;
}

bool AgentAPIApplication::openSSEStream(const AgentHTTPRequest& request, const std::shared_ptr<AgentSSEConnection>& connection)
{
    const auto refuse = [this](const QString& reason) {
        m_logger.error("sse.rejected", {{"", reason}});
        return false;
    };
    const AgentRouteGates gates(*this, request);
    if (gates.lanAccessDisabled())
        return refuse(QStringLiteral("lan-access-disabled"));
    if (gates.accessSecretMissing())
        return refuse(QStringLiteral("access-secret"));
    const std::optional<QString> device = authenticate(request);
    if (!device)
        return refuse(QStringLiteral("unauthorized"));
    const bool sealed = asksForSealing(request, QStringLiteral("x-ostrel-sse-encryption"));
    if (!sealed && m_services.settingsService->enforcesAppLayerEncryption())
        return refuse(QStringLiteral("encryption-required"));
    std::optional<QByteArray> key;
    if (sealed) {
        key = deviceKey(*m_services.deviceKeyStore, *device);
        if (!key)
            return refuse(QStringLiteral("encryption-key-unavailable"));
    }

    // A phone that opens streams faster than their replays are read waits its turn, up to a
    // bound; past it, it is told to come back shortly.
    if (!m_replayReads->hasRoom(AgentPoolWorkQueue::deviceRequester(*device, connection->presence()))) {
        const AgentHTTPResponse refused = AgentPoolWorkQueue::refusedReply(requestID(request));
        connection->refuse(refused.head() + refused.body);
        return refuse(QStringLiteral("replays-waiting"));
    }
    AgentRealtimeHub& hub = *m_services.realtimeHub;
    hub.subscribeSSE(connection, *device, key, request.path);
    connection->start();
    const AgentSSEReadyMessage ready{QStringLiteral("ready"), m_configuration.protocolVersion, sealed};
    hub.sendSSE(*connection, QStringLiteral("ready"), ready, hub.makeEventMetadata());
    // A replay that cannot be read is not an empty one: the phone is told, and the stream ends.
    hub.replaySSEEvents(*connection, request.header(QStringLiteral("last-event-id")),
                        [hub = QPointer<AgentRealtimeHub>(&hub), weak = std::weak_ptr(connection)] {
                            const std::shared_ptr<AgentSSEConnection> failed = weak.lock();
                            if (!hub || !failed)
                                return;
                            hub->sendSSE(*failed, QStringLiteral("error"), replayFailedMessage(), hub->makeEventMetadata());
                            failed->end();
                        });
    m_logger.info("sse.accepted");
    return true;
}

bool AgentAPIApplication::openWebSocketStream(const AgentHTTPRequest& request,
                                              const std::shared_ptr<AgentWebSocketConnection>& connection,
                                              const QList<AgentTaskLogLine>& replayedLines)
{
    const auto refuse = [&connection](const AgentAPIErrorCode& error, const QString& message) {
        connection->sendJSON(AgentWebSocketErrorMessage{QStringLiteral("error"), error.code, message});
        return false;
    };
    const AgentRouteGates gates(*this, request);
    if (gates.lanAccessDisabled()) {
        m_logger.error("websocket.rejected lan-access-disabled");
        return refuse(AgentAPIErrorCode::lanAccessDisabled(), QStringLiteral("LAN access is disabled on this Agent."));
    }
    if (gates.accessSecretMissing()) {
        m_logger.error("websocket.rejected access-secret");
        return refuse(AgentAPIErrorCode::accessSecretRequired(), QStringLiteral("Missing or invalid access secret."));
    }
    const std::optional<QString> device = authenticate(request);
    if (!device) {
        m_logger.error("websocket.rejected unauthorized", {{"path", request.path}});
        return refuse(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage);
    }

    const std::optional<QString> runID = streamOwner(request.path, taskStreamPrefix);
    const std::optional<QString> sessionText = runID ? std::nullopt : streamOwner(request.path, sessionStreamPrefix);
    if (!runID && !sessionText) {
        m_logger.error("websocket.rejected route-not-found", {{"path", request.path}});
        return refuse(AgentAPIErrorCode::notFound(), QStringLiteral("WebSocket route not found."));
    }

    QString stream;
    QString owner;
    if (runID) {
        if (!m_records.tasks->taskRun(*runID))
            return refuse(AgentAPIErrorCode::notFound(), QStringLiteral("Task run not found."));
        stream = QStringLiteral("task");
        owner = *runID;
    } else {
        const std::optional<QUuid> parsedID = uuidFromText(*sessionText);
        const QUuid sessionID = parsedID.value_or(QUuid());
        if (!parsedID || sessionID.isNull() || !m_services.sessionStreams
            || !m_services.sessionStreams->hasSession(sessionID)) {
            m_logger.error("websocket.rejected session-not-found");
            return refuse(AgentAPIErrorCode::notFound(), QStringLiteral("Session not found."));
        }
        stream = QStringLiteral("session");
        owner = sessionID.toString(QUuid::WithoutBraces);
    }

    const bool sealed = asksForSealing(request, QStringLiteral("x-ostrel-ws-encryption"));
    std::optional<QByteArray> key;
    if (sealed) {
        key = deviceKey(*m_services.deviceKeyStore, *device);
        if (!key)
            return refuse(AgentAPIErrorCode::encryptionUnavailable(), QStringLiteral("Device encryption key is unavailable."));
    } else if (m_services.settingsService->enforcesAppLayerEncryption()) {
        return refuse(AgentAPIErrorCode::envelopeRequired(),
                      QStringLiteral("Encrypted WebSocket payload is required."));
    }

    AgentRealtimeHub& hub = *m_services.realtimeHub;
    hub.subscribe(stream, owner, connection, *device, key, request.path);
    AgentWebSocketReadyMessage ready = AgentWebSocketReadyMessage::stamped(stream, owner, sealed, hub.makeEventMetadata());
    ready.protocolVersion = m_configuration.protocolVersion;
    if (sealed)
        hub.send(ready, *connection, QStringLiteral("ready"));
    else
        connection->sendJSON(ready);

    const bool replay = queryItem(request, QStringLiteral("replay")) != QStringLiteral("0");
    if (stream == QStringLiteral("session")) {
        AgentRealtimeHub::SessionPageRead page;
        if (replay) {
            const std::optional<qint64> cursor =
                parseSignedDecimal(queryItem(request, QStringLiteral("cursor")).value_or(QString()));
            AgentSessionStreamSource::PageRead read = m_services.sessionStreams->messagePageRead(owner, cursor, replayLimit);
            // Numbered now, in order with every other event, for as many messages as a page may
            // hold: how many it holds is known only once it is read.
            const quint64 first = hub.reserveEventSequences(quint64(replayLimit));
            page = [read = std::move(read), first, version = m_configuration.protocolVersion,
                    newestKept = !cursor](ModelContext& context) {
                AgentRealtimeHub::ReplayedEvents events;
                for (QByteArray& envelope : fittedMessagePage(read(context), first, version, newestKept)) {
                    // Sealed, when the stream is, on its thread as the hub's sends are.
                    events.push_back(AgentStreamEvent::written(QStringLiteral("session.message"), std::nullopt, 0,
                                                               std::move(envelope)));
                }
                return events;
            };
        }
        const quint64 eventCursor =
            parseUnsignedDecimalText(queryItem(request, QStringLiteral("eventCursor")).value_or(QString())).value_or(0);
        // Told as an error rather than passed off as a stream with nothing to replay.
        hub.replaySessionStream(*connection, owner, std::move(page), eventCursor, replayLimit,
                                [hub = QPointer<AgentRealtimeHub>(&hub), weak = std::weak_ptr(connection)] {
                                    const std::shared_ptr<AgentWebSocketConnection> failed = weak.lock();
                                    if (!hub || !failed)
                                        return;
                                    hub->send(replayFailedMessage(), *failed, QStringLiteral("error"));
                                    failed->close(AgentWebSocketFraming::internalError);
                                });
    } else if (replay) {
        if (const std::optional<AgentTaskRun> run = m_records.tasks->taskRun(owner)) {
            const AgentEventMetadata stamp = hub.makeEventMetadata();
            const AgentTaskStreamEnvelope envelope{QStringLiteral("task.run.updated"), stamp.eventID, stamp.sequence,
                                                   m_configuration.protocolVersion, stamp.createdAt,
                                                   AgentTaskRunView::from(*run), std::nullopt};
            hub.send(envelope, *connection, QStringLiteral("task.run.updated"));
        }
        if (!replayedLines.isEmpty()) {
            // The numbers are taken here, in order with every other event; the stamps, the JSON
            // and the frames are made on the stream thread.
            const quint64 first = hub.reserveEventSequences(quint64(replayedLines.size()));
            connection->sendEventsMadeOnStream([replayedLines, first, version = m_configuration.protocolVersion] {
                std::vector<std::shared_ptr<const AgentStreamEvent>> events;
                events.reserve(size_t(replayedLines.size()));
                const QString type = QStringLiteral("task.log");
                for (qsizetype i = 0; i < replayedLines.size(); ++i) {
                    const AgentEventMetadata stamp = AgentEventMetadata::make(first + quint64(i));
                    const AgentTaskStreamEnvelope envelope{type,           stamp.eventID,   stamp.sequence,
                                                           version,        stamp.createdAt, std::nullopt,
                                                           replayedLines.at(i)};
                    std::optional<QByteArray> json;
                    try {
                        json = envelope.toJSON().toJSON();
                    } catch (const JSONWriteError&) {
                        json.reset();
                    }
                    events.push_back(AgentStreamEvent::written(type, std::nullopt, 0, std::move(json)));
                }
                return events;
            });
        }
    }
    m_logger.info("websocket.accepted", {{"stream", stream}, {"owner", owner}});
    return true;
}

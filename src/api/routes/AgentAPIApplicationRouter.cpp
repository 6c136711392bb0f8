// The router of AgentAPIApplication: request id, gates, then the route table.

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "api/front/AgentRouteGates.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "api/routes/AgentRouteExceptionPolicy.h"
#include "core/settings/AgentSettingsService.h"
#include "core/json/JSONNumberText.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/store/ModelContainer.h"

#include <QCoroFuture>

#include <algorithm>
#include <limits>

namespace {

// A row's head check and body bound, the body read ahead, then its handler: one call, so that all
// fail alike.
QCoro::Task<AgentHTTPResponse> checkedRouteCall(AgentAPIApplication& application, AgentRouteHeadCheck check,
                                                std::optional<AgentRouteBodyBound> bound, AgentRouteHandler handler,
                                                AgentRouteCall call)
{
    if (check) {
        if (std::optional<AgentHTTPResponse> refusal = check(call))
            co_return std::move(*refusal);
    }
    if (std::optional<AgentHTTPResponse> refusal =
            AgentAPIApplication::bodyBoundRefusal(bound, call.request.body.size(), call.requestID))
        co_return std::move(*refusal);
    QCoro::Task<std::optional<AgentHTTPResponse>> reading =
        application.readBodyAhead(call.request, std::move(bound), call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = co_await std::move(reading))
        co_return std::move(*refusal);
    co_return co_await handler(std::move(call));
}

} // namespace

qsizetype AgentAPIApplication::declaredBodyBytes(const AgentHTTPRequest& head)
{
    const std::optional<quint64> declared =
        parseUnsignedDecimalText(head.header(QStringLiteral("content-length")).value_or(QString()));
    return declared ? qsizetype(std::min<quint64>(*declared, quint64(std::numeric_limits<qsizetype>::max()))) : 0;
}

std::optional<AgentHTTPResponse> AgentAPIApplication::bodyBoundRefusal(const std::optional<AgentRouteBodyBound>& bound,
                                                                       qsizetype bodyBytes, const QString& requestID)
{
    if (!bound || bound->bytes <= 0 || bodyBytes <= bound->bytes)
        return std::nullopt;
    return errorReply(AgentAPIErrorCode::payloadTooLarge(), bound->message, requestID);
}

qsizetype AgentAPIApplication::sealedBodyBytes(qsizetype bodyBytes)
{
    const auto base64Bytes = [](qsizetype bytes) { return (bytes + 2) / 3 * 4; };
    // The plaintext {"body": base64} with every "/" of the base64 written "\/" at worst, its
    // ciphertext's base64, and the envelope's other members with room to spare.
    constexpr qsizetype envelopeRoom = 4096;
    return base64Bytes(2 * base64Bytes(bodyBytes) + 64) + envelopeRoom;
}

AgentRouteBodyBound AgentAPIApplication::bodyBoundOf(const AgentHTTPRequest& request) const
{
    // The row a HEAD takes is its GET's, as the router finds it.
    const QString method = request.method == QLatin1String("HEAD") ? QStringLiteral("GET") : request.method;
    const std::optional<AgentRouteTable::Match> match = m_routes.match(method, request.path);
    return match && match->route->handler ? match->route->bodyBoundOrSmall() : AgentRouteBodyBound::small();
}

AgentAPIApplication::ReadBody AgentAPIApplication::readBody(const QByteArray& body,
                                                           const QList<AgentRouteBodyBound::Text>& texts)
{
    ReadBody read{readBodyObject(body), std::nullopt};
    if (!*read.object)
        return read;
    for (const AgentRouteBodyBound::Text& text : texts) {
        const QJsonValue value = (*read.object)->value(text.key);
        if (!value.isString())
            continue;
        // As the handler reads it: trimmed, counted in UTF-8 only where the units leave a doubt.
        const QString trimmed = value.toString().trimmed();
        if (trimmed.size() * 3 > text.bytes && trimmed.toUtf8().size() > text.bytes) {
            read.overlong = text;
            break;
        }
    }
    return read;
}

QCoro::Task<std::optional<AgentHTTPResponse>> AgentAPIApplication::readBodyAhead(
    AgentHTTPRequest& request, std::optional<AgentRouteBodyBound> bound, QString requestID)
{
    if (request.bodyObject || request.body.size() <= bodyReadOnMainThreadBytes)
        co_return std::nullopt;
    // Reading JSON costs as much as its bytes: a long body is read on a pool thread in its
    // device's own queue, so that a phone sending many waits behind its own, never another's.
    // What the queue refuses or abandons is answered by the router's rule.
    QFuture<ReadBody> reading = m_poolWork.run(
        poolRequester(request), [body = request.body, texts = bound ? bound->texts : QList<AgentRouteBodyBound::Text>()] {
            return readBody(body, texts);
        });
    ReadBody read = co_await reading;
    request.bodyObject = std::move(read.object);
    if (read.overlong)
        co_return oversizedTextFieldReply(read.overlong->key, read.overlong->bytes, requestID);
    co_return std::nullopt;
}


QString AgentAPIApplication::requestID(const AgentHTTPRequest& request)
{
    if (std::optional<QString> sent = request.header(QStringLiteral("x-request-id")))
        return std::move(*sent);
    return QStringLiteral("req_") + secureRandomUUID().toString(QUuid::WithoutBraces);
}

std::optional<AgentHTTPResponse> AgentAPIApplication::gateRefusal(const AgentHTTPRequest& request, const QString& id)
{
    const AgentRouteGates gates(*this, request);
    if (!gates.isProbe && gates.lanAccessDisabled())
        return errorReply(AgentAPIErrorCode::lanAccessDisabled(), QStringLiteral("LAN access is disabled on this Agent."),
                          id);
    if (!gates.isProbe && gates.accessSecretMissing())
        return errorReply(AgentAPIErrorCode::accessSecretRequired(), QStringLiteral("Missing or invalid access secret."),
                          id);
    return std::nullopt;
}

AgentAPIApplication::RouteStart AgentAPIApplication::startRoute(AgentHTTPRequest& request, const QString& id)
{
    RouteStart start;
    if ((start.refusal = gateRefusal(request, id)))
        return start;
    // A HEAD takes the route of its GET; the envelope, opened by now, held the method as sent.
    start.headOnly = request.method == QLatin1String("HEAD");
    if (start.headOnly)
        request.method = QStringLiteral("GET");
    start.match = m_routes.match(request.method, request.path);
    if (!start.match || !start.match->route->handler)
        start.refusal = errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Agent route not found."), id);
    return start;
}

std::optional<AgentHTTPResponse> AgentAPIApplication::routeRefusalBeforeBody(const AgentHTTPRequest& head)
{
    AgentHTTPRequest request = head;
    const QString id = requestID(request);
    RouteStart start = startRoute(request, id);
    if (start.refusal)
        return std::move(start.refusal);
    const AgentRoute& row = *start.match->route;
    const AgentRouteCall call{std::move(request), id, std::move(start.match->values.id),
                              std::move(start.match->values.secondID), std::move(start.match->values.pathWord),
                              start.headOnly};
    if (row.headCheck) {
        try {
            if (std::optional<AgentHTTPResponse> refusal = row.headCheck(call))
                return refusal;
        } catch (const std::exception& error) {
            // The store could not say (a device that cannot be read, say): the body is read, and
            // the whole request gets the failure's own reply from its handler.
            m_logger.error("route.head-check.failed",
                           {{"path", call.request.path}, {"error", QString::fromUtf8(error.what())}});
            return std::nullopt;
        }
    }
    return bodyBoundRefusal(row.bodyBoundOrSmall(), declaredBodyBytes(call.request), id);
}

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::route(AgentHTTPRequest request)
{
    const QString id = requestID(request);
    RouteStart start = startRoute(request, id);
    if (start.refusal)
        co_return std::move(*start.refusal);
    std::optional<AgentRouteTable::Match>& match = start.match;
    const bool headOnly = start.headOnly;
    const AgentRouteRow row = match->route->row;
    if (row == AgentRouteRow::createPairingRequest || row == AgentRouteRow::completePairing) {
        const QString remote = request.remoteAddress.value_or(QStringLiteral("unknown"));
        if (row == AgentRouteRow::createPairingRequest)
            m_logger.info("pairing.request.received", {{"remote", remote}});
        else
            m_logger.info("pairing.complete.received", {{"remote", remote}});
    }
    // Built before the await: a braced temporary inside a co_await expression is not safe here.
    AgentRouteCall call{std::move(request), id, std::move(match->values.id), std::move(match->values.secondID),
                        std::move(match->values.pathWord), headOnly};
    // The same check and bound that answered a client waiting to send its body, so the whole
    // request gets the reply its head alone would have got, then the body read ahead: all run
    // as part of the handler, so that what they throw is answered as the handler's own failures
    // are. The row's parts are copied: a row plugged while it suspends must not move them.
    const AgentRoute& matched = *match->route;
    AgentRouteHandler handler = [this, check = matched.headCheck, bound = matched.bodyBoundOrSmall(),
                                 handler = matched.handler](AgentRouteCall checked) {
        return checkedRouteCall(*this, check, bound, handler, std::move(checked));
    };
    const quint64 durableSavesBefore = m_services.store ? m_services.store->durableSaveCount() : 0;
    AgentHTTPResponse response = co_await callRouteHandler(std::move(handler), std::move(call), m_logger);
    co_return co_await answerOnceSaved(std::move(response), durableSavesBefore, id);
}

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::answerOnceSaved(AgentHTTPResponse response,
                                                                   quint64 durableSavesBefore, QString requestID)
{
    const std::shared_ptr<ModelContainer> store = m_services.store;
    if (!store || store->durableSaveCount() == durableSavesBefore)
        co_return response;
    // Named, not a temporary of the co_await (see finishRequest).
    QFuture<StoreDiskSyncer::Outcome> syncing = store->syncSaves();
    const StoreDiskSyncer::Outcome failure = co_await syncing;
    if (!failure)
        co_return response;
    // What the request saved may not survive a power loss: the phone is not told it was done.
    m_logger.error("http.store.sync-failed", {{"error", *failure}});
    co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
}

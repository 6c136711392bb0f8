/*
 * Turns quick-reply requests into calls on the quick-reply service, which holds the list and saves
 * it. A create or an update passes the same gates in order: credential and body fields, the bound
 * of each text, the number of replies, the bytes in all, and only then the save, so a refused
 * request changes nothing. A delete goes to the service at once and translates its errors. The
 * listing takes a snapshot on the calling thread and lets a pool thread sort and write it.
 */
#include "api/catalog/AgentQuickReplyRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "core/json/JSONObjectReader.h"
#include "core/quickreplies/AgentQuickReplyError.h"
#include "core/quickreplies/AgentQuickReplyService.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QUuid>

#include <cmath>

namespace {

// Used when "sortOrder" is absent or unusable, on an update as much as on a create.
constexpr qint64 defaultSortOrder = 100;

AgentHTTPResponse invalid(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Quick reply is invalid."), requestID);
}

AgentHTTPResponse notFound(const AgentQuickReplyError& error, const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::notFound(), error.message(), requestID);
}

// A whole number that fits 64 signed bits; anything else is the default.
qint64 sortOrder(const QJsonValue& value)
{
    return jsonInteger(value).value_or(defaultSortOrder);
}

// The fields POST and PUT read, when the caller and the body pass the one guard.
struct QuickReplyFields {
    QString title;
    QString content;
    // Empty when the body gives no text for it or only blanks; the reply then belongs to no
    // locale.
    std::optional<QString> locale;
    qint64 sortOrder = defaultSortOrder;
};

// Nothing comes back for a missing credential, a body that is no JSON object, or a blank title or
// content. The caller cannot tell which it was and answers each with the same 400. The texts come
// back trimmed, so the later size checks measure what would be stored.
std::optional<QuickReplyFields> fields(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return std::nullopt;
    const std::optional<QJsonObject> body = jsonObject(call.request);
    if (!body)
        return std::nullopt;
    const std::optional<QString> title = trimmedNonEmptyString(body->value(QStringLiteral("title")));
    const std::optional<QString> content = trimmedNonEmptyString(body->value(QStringLiteral("content")));
    if (!title || !content)
        return std::nullopt;
    return QuickReplyFields{*title, *content, trimmedNonEmptyString(body->value(QStringLiteral("locale"))),
                            sortOrder(body->value(QStringLiteral("sortOrder")))};
}

// What the phone stores is bounded: title and locale as names, content as free text.
std::optional<AgentHTTPResponse> oversized(const QuickReplyFields& fields, const QString& requestID)
{
    // The names given here are the body's keys, so a refusal can point at the field the client
    // sent.
    return oversizedTextReply({{"title", fields.title, storedNameByteLimit},
                               {"content", fields.content, storedTextByteLimit},
                               {"locale", fields.locale, storedNameByteLimit}},
                              requestID);
}

AgentHTTPResponse tooMany(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                      QStringLiteral("Too many quick replies (at most %1 for one locale, %2 in all).")
                          .arg(AgentQuickReplyService::maxRepliesPerLocale)
                          .arg(AgentQuickReplyService::maxReplies),
                      requestID);
}

// The reply would take the replies past the bytes they hold in all: the content is what grows.
AgentHTTPResponse tooLarge(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                      QStringLiteral("\"content\" does not fit (the quick replies hold at most %1 bytes in all).")
                          .arg(AgentQuickReplyService::maxReplyBytes),
                      requestID);
}

// Empty pieces are skipped, so a trailing slash does no harm: "/api/v2/quick-replies/qr_1/" gives
// "qr_1". A path of slashes alone gives an empty id.
QString lastPathPiece(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

} // namespace

namespace AgentQuickReplyRoutes {

QCoro::Task<AgentHTTPResponse> listQuickReplies(AgentAPIApplication& application, AgentRouteCall call)
{
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    // Stays empty when the query has no "locale", which is not the same as an empty text sent for
    // it: that one is passed on as it came.
    std::optional<QString> locale;
    if (const auto found = call.request.query.constFind(QStringLiteral("locale")); found != call.request.query.constEnd())
        locale = *found;
    // Sorting (titles compared after normalisation) and writing cost as much as the replies
    // hold: a pool thread does both, over a copy of the list that shares its texts, so the main
    // thread may change its own meanwhile.
    const QList<AgentQuickReply> replies = application.services().quickReplyService->current();
    // The work captures copies of the list, the locale and the request id, so it touches neither
    // the service nor this coroutine's frame from the other thread.
    QFuture<AgentHTTPResponse> listing =
        application.poolWork().run(application.poolRequester(call.request), [replies, locale, requestID = call.requestID] {
        QJsonArray listed;
        for (const AgentQuickReply& reply : AgentQuickReplyService::listOf(replies, locale))
            listed.append(reply.toJSON());
        return dataReply(QJsonObject{{QStringLiteral("quickReplies"), listed}}, requestID);
    });
    co_return co_await listing;
}

AgentHTTPResponse createQuickReply(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::optional<QuickReplyFields> read = fields(application, call);
    if (!read)
        return invalid(call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversized(*read, call.requestID))
        return std::move(*refusal);
    AgentQuickReplyService& service = *application.services().quickReplyService;
    // Called ahead of the room checks with its result dropped, so only what it does to the service
    // counts here. Keep it before hasRoomFor.
    service.current();
    if (!service.hasRoomFor(read->locale))
        return tooMany(call.requestID);
    // The id is made here, never taken from the body: "qr_" and a lowercase UUID without braces,
    // 39 characters in all. "builtin" is false, which is what lets the update accept this reply
    // later.
    const AgentQuickReply reply{QStringLiteral("qr_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(),
                                read->title, read->content, read->locale, false, read->sortOrder};
    // Asked once the reply is built, since the check weighs the whole reply and not only its
    // content.
    if (!service.hasRoomForBytes(reply))
        return tooLarge(call.requestID);
    try {
        // The service takes the reply back out of its list when storage did not take it.
        service.add(reply);
    } catch (const AgentQuickReplyError&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    return dataReply(reply.toJSON(), call.requestID);
}

AgentHTTPResponse updateQuickReply(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // The body is judged before the id is looked up, so a bad body for an unknown id is answered
    // with 400, not 404.
    const std::optional<QuickReplyFields> read = fields(application, call);
    if (!read)
        return invalid(call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversized(*read, call.requestID))
        return std::move(*refusal);
    AgentQuickReplyService& service = *application.services().quickReplyService;
    const QString id = lastPathPiece(call.request.path);
    service.current();
    // A copy of the stored reply, or nothing when no reply has this id.
    const std::optional<AgentQuickReply> found = service.find(id);
    if (!found)
        return notFound(AgentQuickReplyError::notFound(), call.requestID);
    // A built-in reply exists but cannot be edited; it gets the same 404 status as a missing one,
    // with its own text.
    if (found->builtin)
        return notFound(AgentQuickReplyError::builtin(), call.requestID);
    // A reply that stays in its locale takes no new place there, so the count is asked only on a
    // move. Going from "en" to no locale, or back, is a move too, as the optionals then differ.
    if (found->locale != read->locale && !service.hasRoomFor(read->locale, false))
        return tooMany(call.requestID);
    // Starts from the stored reply so that its id and built-in mark survive. The four fields are
    // all replaced: a body without "locale" clears the old one, and one without "sortOrder" sets
    // 100 again rather than keeping the earlier number.
    AgentQuickReply changed = *found;
    changed.title = read->title;
    changed.content = read->content;
    changed.locale = read->locale;
    changed.sortOrder = read->sortOrder;
    // Must come after the new texts are set, because it is the changed reply that has to fit.
    if (!service.hasRoomForBytes(changed))
        return tooLarge(call.requestID);
    try {
        // The service puts the reply back as it was when storage did not take the change.
        service.replace(changed);
    } catch (const AgentQuickReplyError&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    return dataReply(changed.toJSON(), call.requestID);
}

AgentHTTPResponse deleteQuickReply(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    // Not checked here for being empty or known; the service decides and throws when it cannot
    // remove the reply.
    const QString id = lastPathPiece(call.request.path);
    try {
        // The service leaves its list as it was when it throws.
        application.services().quickReplyService->remove(id);
    } catch (const AgentQuickReplyError& error) {
        // The service reports every refusal with one error type, so the kind separates a failed
        // save, which is the Agent's own trouble (500), from the rest, which become a 404 with the
        // error's text.
        if (error.kind() == AgentQuickReplyError::Kind::saveFailed)
            return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage,
                              call.requestID);
        return notFound(error, call.requestID);
    }
    return dataReply(QJsonObject{{QStringLiteral("quickReplyId"), id}, {QStringLiteral("deleted"), true}},
                     call.requestID);
}

AgentRouteBodyBound changeBodyBound()
{
    // A control byte such as 0x01 is written as a backslash, "u" and four hex digits: six bytes
    // for one.
    constexpr qsizetype escapedBytesPerByte = 6;
    constexpr qsizetype room = 4096;
    // The name limit is counted twice, for title and locale, with the content's limit between
    // them. Raising either stored limit raises this bound with it, so a body the text checks would
    // accept is not cut off by its length.
    constexpr qsizetype bytes =
        escapedBytesPerByte * (storedNameByteLimit + storedTextByteLimit + storedNameByteLimit) + room;
    return {bytes, QStringLiteral("Quick reply is too large (at most %1 bytes).").arg(bytes), {}};
}

std::optional<AgentHTTPResponse> changeRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // Answers the 400 that the full handler gives for a missing credential, so the reply is the
    // same whether it is refused before the body or after it.
    if (!application.authenticate(call.request))
        return invalid(call.requestID);
    return std::nullopt;
}

} // namespace AgentQuickReplyRoutes

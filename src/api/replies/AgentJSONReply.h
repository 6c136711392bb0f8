#pragma once

#include "api/front/AgentPoolWorkQueue.h"
#include "api/replies/AgentAPIErrorCode.h"
#include "core/json/AgentJSONEncoder.h"
#include "core/json/JSONObjectReader.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// How every reply of the API is shaped and how every request body is read, so that all replies
// share one JSON form and all handlers read strings and dates alike. Pure functions, safe on any thread.

inline const QString jsonContentType = QStringLiteral("application/json; charset=utf-8");

// The API's two replies. Both carry the one header "Content-Type: application/json;
// charset=utf-8" and the body {"data","error","ok","requestId"} written by the Agent's JSON
// writer (sorted keys, compact, "\/").

// A refusal with the code's status: "ok" false, "data" null and "error" {"code","message"}.
AgentHTTPResponse errorReply(const AgentAPIErrorCode& error, const QString& message, const QString& requestID);

// What a busy Agent answers a request that is not at fault: 503 "SERVICE_UNAVAILABLE" with the
// message and "Retry-After" in seconds.
AgentHTTPResponse retryLaterReply(const QString& message, int retryAfterSeconds, const QString& requestID);

// 200: "ok" true, "error" null, "data" the value. A value the writer refuses (a number that is
// not finite) is the internal error "Agent could not encode the response." instead.
AgentHTTPResponse dataReply(const QJsonValue& data, const QString& requestID);

// The same reply around data its caller wrote itself with the JSON writer (appendJSONString and
// its siblings), for a hot route whose data has a fixed shape: the bytes must be what
// writeJSON gives for the value, object keys sorted.
AgentHTTPResponse writtenDataReply(QByteArrayView data, const QString& requestID);
// The same with the data written by `writeData` straight into the reply's bytes, so that data of
// megabytes is written once and never copied; `dataBytes` is about how long it will be.
AgentHTTPResponse writtenDataReply(qsizetype dataBytes, const std::function<void(QByteArray&)>& writeData,
                                   const QString& requestID);

// 200 with data {key: [each item as `toJSON` writes it]}, written on a pool thread through the
// requester's queue: for a list that grows with outside input, the main thread pays only for the
// copy, whose texts are shared. `toJSON` runs on that thread, so it may read nothing but its
// item. A list whose client left stops between items (WorkAbandoned). The future is named before
// it is awaited, never a temporary of the co_await: GCC destroys such temporaries twice when the
// coroutine resumes.
template <typename Item, typename ToJSON>
QFuture<AgentHTTPResponse> listReplyOffMainThread(AgentPoolWorkQueue& queue,
                                                  const AgentPoolWorkQueue::Requester& requester, const QString& key,
                                                  QList<Item> items, ToJSON toJSON, const QString& requestID)
{
    return queue.run(requester, [key, items = std::move(items), toJSON = std::move(toJSON), requestID] {
        QJsonArray listed;
        qsizetype index = 0;
        for (const Item& item : items) {
            if (++index % 64 == 0)
                WorkAbandonment::stopIfAbandoned();
            listed.append(toJSON(item));
        }
        return dataReply(QJsonObject{{key, listed}}, requestID);
    });
}

// A record as the phone decodes it: written by the shared encoder and read back, so that absent
// optional fields are missing rather than null; when that fails, the internal error "Agent could
// not encode the response.".
template <typename T>
    requires(!std::is_convertible_v<const T&, QJsonValue>)
AgentHTTPResponse dataReply(const T& record, const QString& requestID)
{
    QJsonValue data;
    try {
        data = parseJSON(makeAgentJSONEncoder().encode(record));
    } catch (const std::exception&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::encodingFailedMessage, requestID);
    }
    return dataReply(data, requestID);
}

// The body as a JSON object; absent for an empty body, invalid JSON or any other top-level value.
std::optional<QJsonObject> jsonObject(const QByteArray& body);
// The same for a request's body: the object read ahead of the handler when there is one
// (AgentHTTPRequest::bodyObject), else the body read now. Every route reads its body through
// this, so that a body read off the main thread is never read again on it.
std::optional<QJsonObject> jsonObject(const AgentHTTPRequest& request);
// The same as a JSON value for a decoder's fromJSON: throws JSONDecodeError (dataCorrupted) for a
// body that is not a JSON object.
QJsonValue jsonObjectValue(const AgentHTTPRequest& request);
// The request's body read as a JSON object, as jsonObject(request) gives it; for a pool thread.
std::shared_ptr<const std::optional<QJsonObject>> readBodyObject(const QByteArray& body);

// A JSON string trimmed of white space and line breaks; absent when missing, not a string, or
// empty after trimming. Numbers and booleans are not converted.
std::optional<QString> trimmedNonEmptyString(const QJsonValue& value);

// The date text of every date in API data: "2025-01-02T03:04:05Z", UTC, whole seconds.
QString apiDateString(const QDateTime& date);

#include "api/replies/AgentJSONReply.h"

#include "api/replies/AgentAPIErrorCode.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONParsing.h"
#include "core/json/JSONWriter.h"
#include "platform/memory/RecycledBuffers.h"

#include <QJsonDocument>

#include <algorithm>
#include <QJsonParseError>

namespace {

// Every JSON reply carries the same one header; the map is shared rather than built per reply.
const QMap<QString, QString>& jsonHeaders()
{
    static const QMap<QString, QString> headers{{QStringLiteral("Content-Type"), jsonContentType}};
    return headers;
}

AgentHTTPResponse jsonReply(std::int64_t status, QByteArray body)
{
    AgentHTTPResponse response;
    response.statusCode = status;
    response.headers = jsonHeaders();
    response.body = std::move(body);
    return response;
}

// The members are written one after the other in their sorted order ("data", "error", "ok",
// "requestId"): the keys are fixed, so nothing is built or sorted per reply.
void appendRequestID(const QString& requestID, QByteArray& out)
{
    out.append(R"("requestId":)");
    appendJSONString(requestID, out);
    out.append('}');
}

constexpr char successStart[] = R"({"data":)";

// What follows a success's data.
AgentHTTPResponse successReply(QByteArray& out, const QString& requestID)
{
    out.append(R"(,"error":null,"ok":true,)");
    appendRequestID(requestID, out);
    return jsonReply(200, std::move(out));
}

} // namespace

AgentHTTPResponse errorReply(const AgentAPIErrorCode& error, const QString& message, const QString& requestID)
{
    QByteArray out;
    out.reserve(message.size() + requestID.size() + 96);
    out.append(R"({"data":null,"error":{"code":)");
    appendJSONString(error.code, out);
    out.append(R"(,"message":)");
    appendJSONString(message, out);
    out.append(R"(},"ok":false,)");
    appendRequestID(requestID, out);
    return jsonReply(error.status, std::move(out));
}

AgentHTTPResponse retryLaterReply(const QString& message, int retryAfterSeconds, const QString& requestID)
{
    AgentHTTPResponse response = errorReply(AgentAPIErrorCode::serviceUnavailable(), message, requestID);
    response.headers.insert(QStringLiteral("Retry-After"), QString::number(retryAfterSeconds));
    return response;
}

AgentHTTPResponse dataReply(const QJsonValue& data, const QString& requestID)
{
    // Written straight into the reply, so that a large answer is not copied once more.
    QByteArray out(successStart);
    try {
        appendJSON(data, out);
    } catch (const JSONWriteError&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::encodingFailedMessage, requestID);
    }
    return successReply(out, requestID);
}

AgentHTTPResponse writtenDataReply(QByteArrayView data, const QString& requestID)
{
    return writtenDataReply(data.size(), [data](QByteArray& out) { out.append(data); }, requestID);
}

AgentHTTPResponse writtenDataReply(qsizetype dataBytes, const std::function<void(QByteArray&)>& writeData,
                                   const QString& requestID)
{
    // A long reply's memory is kept from one reply to the next: taken from the system anew each
    // time, it cost more than writing the reply.
    QByteArray out = RecycledBuffers::forReplies().take(std::max<qsizetype>(dataBytes, 0) + requestID.size() + 64);
    out.append(successStart);
    writeData(out);
    return successReply(out, requestID);
}

std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    // Read as Codex's output is, so a key or text beginning with U+FEFF keeps it: Qt's reader
    // would drop it, making "\uFEFFid" the same member as "id" while the exact number texts,
    // read from the bytes, keep them apart.
    QJsonParseError error;
    const QJsonDocument document = parseJSONDocument(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QJsonObject> jsonObject(const AgentHTTPRequest& request)
{
    if (request.bodyObject)
        return *request.bodyObject;
    return jsonObject(request.body);
}

QJsonValue jsonObjectValue(const AgentHTTPRequest& request)
{
    std::optional<QJsonObject> object = jsonObject(request);
    if (!object)
        throw JSONDecodeError(JSONDecodeError::Kind::dataCorrupted, QString());
    return std::move(*object);
}

std::shared_ptr<const std::optional<QJsonObject>> readBodyObject(const QByteArray& body)
{
    return std::make_shared<const std::optional<QJsonObject>>(jsonObject(body));
}

std::optional<QString> trimmedNonEmptyString(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString apiDateString(const QDateTime& date)
{
    return iso8601(date);
}

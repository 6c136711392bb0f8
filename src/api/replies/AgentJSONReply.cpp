#include "api/replies/AgentJSONReply.h"

#include "api/replies/AgentAPIErrorCode.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Written member by member in the sorted key order ("data", "error", "ok", "requestId"), without
// building and sorting an object on every reply. Throws JSONWriteError for data the writer
// refuses.
AgentHTTPResponse jsonReplyWriting(std::int64_t status, const QJsonValue& data, const AgentAPIErrorCode* error,
                                   const QString& message, const QString& requestID)
{
    OrderedJSONObject reply;
    reply.insert(QStringLiteral("data"), error ? QJsonValue(QJsonValue::Null) : data);
    if (error)
        reply.insert(QStringLiteral("error"), OrderedJSONObject()
                                                  .insert(QStringLiteral("code"), error->code)
                                                  .insert(QStringLiteral("message"), message));
    else
        reply.insert(QStringLiteral("error"), QJsonValue(QJsonValue::Null));
    reply.insert(QStringLiteral("ok"), error == nullptr);
    reply.insert(QStringLiteral("requestId"), requestID);
    AgentHTTPResponse response;
    response.statusCode = status;
    response.headers.insert(QStringLiteral("Content-Type"), jsonContentType);
    response.body = reply.toJSON();
    return response;
}

} // namespace

AgentHTTPResponse errorReply(const AgentAPIErrorCode& error, const QString& message, const QString& requestID)
{
    return jsonReplyWriting(error.status, QJsonValue::Null, &error, message, requestID);
}

AgentHTTPResponse dataReply(const QJsonValue& data, const QString& requestID)
{
    try {
        return jsonReplyWriting(200, data, nullptr, QString(), requestID);
    } catch (const JSONWriteError&) {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::encodingFailedMessage, requestID);
    }
}

std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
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

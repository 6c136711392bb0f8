#include "api/replies/AgentJSONReply.h"

#include "api/replies/AgentAPIErrorCode.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QJsonDocument>
#include <QJsonParseError>

AgentHTTPResponse jsonResponse(std::int64_t status, const QJsonValue& data, const std::optional<QString>& code,
                               const std::optional<QString>& message, const QString& requestID)
{
    // Written member by member in the sorted key order ("data", "error", "ok", "requestId"),
    // without building and sorting an object on every reply.
    QByteArray body;
    try {
        OrderedJSONObject reply;
        reply.insert(QStringLiteral("data"), code ? QJsonValue(QJsonValue::Null) : data);
        if (code)
            reply.insert(QStringLiteral("error"), OrderedJSONObject()
                                                      .insert(QStringLiteral("code"), *code)
                                                      .insert(QStringLiteral("message"), message.value_or(QString())));
        else
            reply.insert(QStringLiteral("error"), QJsonValue(QJsonValue::Null));
        reply.insert(QStringLiteral("ok"), !code.has_value());
        reply.insert(QStringLiteral("requestId"), requestID);
        body = reply.toJSON();
    } catch (const JSONWriteError&) {
        body = QByteArrayLiteral("{}");
    }
    AgentHTTPResponse response;
    response.statusCode = status;
    response.headers.insert(QStringLiteral("Content-Type"), jsonContentType);
    response.body = std::move(body);
    return response;
}

AgentHTTPResponse jsonError(std::int64_t status, const QString& code, const QString& message, const QString& requestID)
{
    return jsonResponse(status, QJsonValue::Null, code, message, requestID);
}

AgentHTTPResponse internalErrorReply(const QString& requestID)
{
    const AgentAPIErrorCode& code = AgentAPIErrorCode::internalError();
    return jsonError(code.status, code.code, AgentAPIErrorCode::internalErrorMessage, requestID);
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

AgentHTTPResponse encodedReply(const QJsonValue& value, const QString& requestID)
{
    try {
        return jsonResponse(200, parseJSON(writeJSON(value)), std::nullopt, std::nullopt, requestID);
    } catch (const std::exception&) {
        return jsonError(500, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("Agent could not encode the response."),
                         requestID);
    }
}

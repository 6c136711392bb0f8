#include "api/replies/AgentJSONReply.h"

#include "api/replies/AgentAPIErrorCode.h"
#include "core/JSONWriter.h"

#include <QJsonDocument>
#include <QJsonParseError>

AgentHTTPResponse jsonResponse(std::int64_t status, const QJsonValue& data, const std::optional<QString>& code,
                               const std::optional<QString>& message, const QString& requestID)
{
    QJsonObject body{
        {QStringLiteral("ok"), !code.has_value()},
        {QStringLiteral("data"), data},
        {QStringLiteral("error"), QJsonValue::Null},
        {QStringLiteral("requestId"), requestID},
    };
    if (code) {
        body.insert(QStringLiteral("data"), QJsonValue::Null);
        body.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), *code},
                                                         {QStringLiteral("message"), message.value_or(QString())}});
    }
    AgentHTTPResponse response;
    response.statusCode = status;
    response.headers.insert(QStringLiteral("Content-Type"), jsonContentType);
    try {
        response.body = writeJSON(body);
    } catch (const JSONWriteError&) {
        response.body = QByteArrayLiteral("{}");
    }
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

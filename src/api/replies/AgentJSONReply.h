#pragma once

#include "transport/http/AgentHTTPResponse.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// How every reply of the API is shaped and how every request body is read, so that all replies
// share one JSON form and all handlers read strings and dates alike. Pure functions; main thread.

inline const QString jsonContentType = QStringLiteral("application/json; charset=utf-8");

// A reply with the status, the one header "Content-Type: application/json; charset=utf-8" and
// the body {"data","error","ok","requestId"} written by the Agent's JSON writer (sorted keys,
// compact, "\/"). Without a code the reply succeeds: "ok" true, "error" null, "data" the value.
// With a code "ok" is false, "data" null and "error" {"code","message"}. A value the writer
// refuses (a number that is not finite) gives the body "{}" with the same status.
AgentHTTPResponse jsonResponse(std::int64_t status, const QJsonValue& data, const std::optional<QString>& code,
                               const std::optional<QString>& message, const QString& requestID);

// A record's JSON, written and read back, as the data of a 200 reply; 500 "INTERNAL_ERROR"
// "Agent could not encode the response." when the writer refuses it.
AgentHTTPResponse encodedReply(const QJsonValue& value, const QString& requestID);

// A refusal: jsonResponse with null data, the code and the message.
AgentHTTPResponse jsonError(std::int64_t status, const QString& code, const QString& message, const QString& requestID);

// The refusal of a request the Agent failed itself (a store, keychain or crypto error):
// 500 "INTERNAL_ERROR" "Agent could not complete the request.".
AgentHTTPResponse internalErrorReply(const QString& requestID);

// The body as a JSON object; absent for an empty body, invalid JSON or any other top-level value.
std::optional<QJsonObject> jsonObject(const QByteArray& body);

// A JSON string trimmed of white space and line breaks; absent when missing, not a string, or
// empty after trimming. Numbers and booleans are not converted.
std::optional<QString> trimmedNonEmptyString(const QJsonValue& value);

// The date text of every date in API data: "2025-01-02T03:04:05Z", UTC, whole seconds.
QString apiDateString(const QDateTime& date);

/*
 * Carries log entries from their stored form to the JSON of the diagnostics replies and back.
 * fromRecord() copies a record into a view, the view converts itself, and the list wraps a series
 * of views under one key.
 */
#include "core/diagnostics/AgentDiagnosticView.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QJsonArray>

AgentDiagnosticView AgentDiagnosticView::fromRecord(const AgentDiagnosticRecord& record)
{
    // Filled by position, so the order must follow the view's member declarations; several
    // neighbours have types that convert to each other, and a swap could compile unnoticed. The
    // status code widens from int to qint64 here.
    return {record.id,        record.type,       record.method, record.path,     record.statusCode,
            record.errorCode, record.durationMs, record.detail, record.createdAt};
}

QJsonObject AgentDiagnosticView::toJSON() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("createdAt"), iso8601(createdAt)}};
    // From here on, a key is written only for a value that is present, matching the optional reads
    // in fromJSON().
    if (method)
        object.insert(QStringLiteral("method"), *method);
    if (statusCode)
        object.insert(QStringLiteral("statusCode"), *statusCode);
    if (errorCode)
        object.insert(QStringLiteral("errorCode"), *errorCode);
    if (durationMs)
        object.insert(QStringLiteral("durationMs"), *durationMs);
    if (detail)
        object.insert(QStringLiteral("detail"), *detail);
    return object;
}

AgentDiagnosticView AgentDiagnosticView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentDiagnosticView view;
    view.id = reader.requiredString(QStringLiteral("id"));
    view.type = reader.requiredString(QStringLiteral("type"));
    view.method = reader.optionalString(QStringLiteral("method"));
    view.path = reader.requiredString(QStringLiteral("path"));
    view.statusCode = reader.optionalInteger(QStringLiteral("statusCode"));
    view.errorCode = reader.optionalString(QStringLiteral("errorCode"));
    view.durationMs = reader.optionalInteger(QStringLiteral("durationMs"));
    view.detail = reader.optionalString(QStringLiteral("detail"));
    view.createdAt = reader.requiredDate(QStringLiteral("createdAt"));
    return view;
}

QJsonObject AgentDiagnosticList::toJSON() const
{
    // The views keep their order in the array, so entries passed in newest first are also sent
    // that way.
    QJsonArray array;
    for (const AgentDiagnosticView& event : events)
        array.append(event.toJSON());
    return {{QStringLiteral("events"), array}};
}

AgentDiagnosticList AgentDiagnosticList::fromJSON(const QJsonValue& value)
{
    return {JSONObjectReader(value).requiredList<AgentDiagnosticView>(QStringLiteral("events"))};
}

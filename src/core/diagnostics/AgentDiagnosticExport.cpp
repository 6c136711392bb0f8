/*
 * Converts the diagnostics export to JSON and back.
 */
#include "core/diagnostics/AgentDiagnosticExport.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentDiagnosticExport::toJSON() const
{
    // Starts from the JSON of the plain event list, so "events" has the same form in both replies
    // and "status" sits beside it.
    QJsonObject object = AgentDiagnosticList{events}.toJSON();
    object.insert(QStringLiteral("status"), status.toJSON());
    return object;
}

AgentDiagnosticExport AgentDiagnosticExport::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.required<AgentDiagnosticsStatus>(QStringLiteral("status")),
            reader.requiredList<AgentDiagnosticView>(QStringLiteral("events"))};
}

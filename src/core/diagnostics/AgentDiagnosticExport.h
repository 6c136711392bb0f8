#pragma once

#include "core/diagnostics/AgentDiagnosticView.h"
#include "core/diagnostics/AgentDiagnosticsStatus.h"

#include <QJsonObject>
#include <QList>

// The export reply: the status and the newest entries of the request log, newest first.
struct AgentDiagnosticExport {
    AgentDiagnosticsStatus status;
    QList<AgentDiagnosticView> events;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentDiagnosticExport fromJSON(const QJsonValue& value);
};

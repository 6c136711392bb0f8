#pragma once

#include "core/diagnostics/AgentDiagnosticRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One logged request as the diagnostics replies show it; absent optionals have no key.
struct AgentDiagnosticView {
    QString id;
    QString type;
    std::optional<QString> method;
    QString path;
    std::optional<qint64> statusCode;
    std::optional<QString> errorCode;
    std::optional<qint64> durationMs;
    std::optional<QString> detail;
    QDateTime createdAt;

    static AgentDiagnosticView fromRecord(const AgentDiagnosticRecord& record);

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentDiagnosticView fromJSON(const QJsonValue& value);

    bool operator==(const AgentDiagnosticView&) const = default;
};

// The reply of the logs route: the newest entries first.
struct AgentDiagnosticList {
    QList<AgentDiagnosticView> events;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentDiagnosticList fromJSON(const QJsonValue& value);
};

#pragma once

#include "platform/store/RecordType.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One handled API request in the diagnostics log.
struct AgentDiagnosticRecord {
    // "diag_" and a lower-case UUID.
    QString id;
    // The only kind written is "http.request".
    QString type;
    std::optional<QString> method;
    QString path;
    std::optional<int> statusCode;
    std::optional<QString> errorCode;
    std::optional<qint64> durationMs;
    std::optional<QString> detail;
    QDateTime createdAt;

    // The UTF-16 units of its texts other than the id.
    qsizetype textLength() const
    {
        return type.size() + (method ? method->size() : 0) + path.size() + (errorCode ? errorCode->size() : 0)
               + (detail ? detail->size() : 0);
    }

    static const RecordType<AgentDiagnosticRecord>& recordType();
};

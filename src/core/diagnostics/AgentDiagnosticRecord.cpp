/*
 * Describes to the model store how one diagnostics log entry is laid out.
 */
#include "core/diagnostics/AgentDiagnosticRecord.h"

// Built once, on the first call, and shared by later callers through the reference.
const RecordType<AgentDiagnosticRecord>& AgentDiagnosticRecord::recordType()
{
    using Type = RecordType<AgentDiagnosticRecord>;
    // The diagnostics service sorts by "createdAt" and deletes by "id", writing those names as
    // plain strings. A name changed here must be changed there too, as the compiler does not link
    // the two.
    static const Type type(QStringLiteral("AgentDiagnosticRecord"),
                           {
                               Type::key("id", &AgentDiagnosticRecord::id),
                               Type::column("type", &AgentDiagnosticRecord::type),
                               Type::column("method", &AgentDiagnosticRecord::method),
                               Type::column("path", &AgentDiagnosticRecord::path),
                               Type::column("statusCode", &AgentDiagnosticRecord::statusCode),
                               Type::column("errorCode", &AgentDiagnosticRecord::errorCode),
                               Type::column("durationMs", &AgentDiagnosticRecord::durationMs),
                               Type::column("detail", &AgentDiagnosticRecord::detail),
                               Type::column("createdAt", &AgentDiagnosticRecord::createdAt),
                           });
    return type;
}

#pragma once

#include <QString>

// The path prefixes under which routes take ids and names from the path; the route table and
// the handlers that split the rest of the path share them.
namespace AgentRoutePrefix {
inline const QString pairingRequests = QStringLiteral("/api/v2/pairing/requests/");
inline const QString projects = QStringLiteral("/api/v2/projects/");
inline const QString taskRuns = QStringLiteral("/api/v2/task-runs/");
inline const QString artifacts = QStringLiteral("/api/v2/artifacts/");
inline const QString sessions = QStringLiteral("/api/v2/sessions/");
} // namespace AgentRoutePrefix

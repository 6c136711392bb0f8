#pragma once

#include "workspace/scanner/DiscoveredCodexSession.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// The sessions a scan found in one project folder, grouped under the workspace root that
// claims the folder. Built for the scan reconciliation and consumed by it; it has no equality
// of its own.
struct DiscoveredCodexProject {
    QUuid workspaceRootID;
    // Exactly the projectPath the scanner reported for the folder's sessions.
    QString canonicalPath;
    // The last path component of canonicalPath.
    QString name;
    // The latest lastActivityAt among the sessions.
    QDateTime lastActivityAt;
    // Newest lastActivityAt first.
    QList<DiscoveredCodexSession> sessions;
};

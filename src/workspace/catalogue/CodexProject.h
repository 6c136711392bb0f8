#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// A folder in which Codex sessions ran, under one workspace root. A plain value.
struct CodexProject {
    QUuid id;
    QUuid workspaceRootID;
    // The folder's canonical absolute path; the root of every project-relative path.
    QString canonicalPath;
    QString name;
    // False once deactivated or retired by a scan; such projects are no longer listed.
    bool isActive = true;
    QDateTime lastActivityAt;
    QDateTime createdAt;

    // Every field, texts compared in their normalised form.
    bool operator==(const CodexProject& other) const;
};

size_t qHash(const CodexProject& project, size_t seed = 0) noexcept;

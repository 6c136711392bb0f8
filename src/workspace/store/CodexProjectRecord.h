#pragma once

#include "platform/store/RecordType.h"
#include "workspace/catalogue/CodexProject.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// The stored form of a Codex project. Only SqlWorkspaceRepository reads and writes it. `id` is
// the key; two records may share a path. A project with `isActive` false stays stored but is
// not listed.
struct CodexProjectRecord {
    QUuid id;
    QUuid workspaceRootID;
    QString canonicalPath;
    QString name;
    bool isActive = false;
    QDateTime lastActivityAt;
    QDateTime createdAt;

    CodexProjectRecord() = default;
    CodexProjectRecord(QUuid id, QUuid workspaceRootID, QString canonicalPath, QString name, bool isActive,
                       QDateTime lastActivityAt, QDateTime createdAt);
    explicit CodexProjectRecord(const CodexProject& project);

    CodexProject value() const;

    static const RecordType<CodexProjectRecord>& recordType();
};

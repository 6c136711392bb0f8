#pragma once

#include "platform/store/RecordType.h"
#include "workspace/catalogue/CodexSession.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The stored form of a Codex session. Only SqlWorkspaceRepository reads and writes it. `id` is
// the key; two records may share a Codex session id. `isAvailable` alone decides whether the
// session is listed; a retired session stays stored with its model choice and takeover.
struct CodexSessionRecord {
    QUuid id;
    QUuid projectID;
    QString providerSessionID;
    QString title;
    // The state's raw value; text that is none of them reads as unavailable.
    QString stateRawValue;
    QString sourceFilePath;
    std::optional<QString> modelID;
    std::optional<QString> modelLevelID;
    std::optional<QString> takeoverByDeviceID;
    std::optional<QDateTime> takeoverExpiresAt;
    bool isAvailable = true;
    QDateTime lastActivityAt;
    QDateTime createdAt;

    CodexSessionRecord() = default;
    CodexSessionRecord(QUuid id, QUuid projectID, QString providerSessionID, QString title, QString stateRawValue,
                       QString sourceFilePath, std::optional<QString> modelID, std::optional<QString> modelLevelID,
                       std::optional<QString> takeoverByDeviceID, std::optional<QDateTime> takeoverExpiresAt,
                       bool isAvailable, QDateTime lastActivityAt, QDateTime createdAt);
    // A new, available record of the value.
    explicit CodexSessionRecord(const CodexSession& session);

    CodexSessionState state() const;
    // Reading ignores isAvailable.
    CodexSession value() const;

    static const RecordType<CodexSessionRecord>& recordType();
};

#pragma once

#include "workspace/catalogue/CodexSessionState.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// One Codex session known to the catalogue. A plain value.
struct CodexSession {
    // The catalogue's own id, shown by the API as the session's id.
    QUuid id;
    QUuid projectID;
    // Codex's own id of the session: the key by which a scan finds it again.
    QString providerSessionID;
    QString title;
    CodexSessionState state = CodexSessionState::Restorable;
    // The Codex session file the session was found in.
    QString sourceFilePath;
    std::optional<QString> modelID;
    std::optional<QString> modelLevelID;
    // The paired device that holds the session, and until when.
    std::optional<QString> takeoverByDeviceID;
    std::optional<QDateTime> takeoverExpiresAt;
    QDateTime lastActivityAt;
    QDateTime createdAt;

    // Every field, texts compared in their normalised form.
    bool operator==(const CodexSession& other) const;
};

size_t qHash(const CodexSession& session, size_t seed = 0) noexcept;

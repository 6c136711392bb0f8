#pragma once

#include <QString>

#include <optional>

// The immediate answer to a turn start. What Codex itself says arrives later, through the
// turn's callbacks.
struct CodexTurnStart {
    bool attempted = true;
    // The process runs and the turn was handed to it; not that Codex accepted it.
    bool delivered = false;
    // "provider_app_server_started", "turn_already_active" or "provider_app_server_failed".
    QString reason;
    // The session's Codex thread id when it has one, else the context's id as given.
    std::optional<QString> providerSessionID;
    std::optional<QString> turnID;
};

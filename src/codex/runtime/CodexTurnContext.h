#pragma once

#include <QString>

#include <optional>

// What the workspace service hands the Codex client for one message.
struct CodexTurnContext {
    // The Agent's own session id (lower-case UUID text); the key of the runtime's registry.
    QString internalSessionID;
    // The Codex thread id known for the session. An id beginning with "local_" belongs to a
    // session Codex has not seen yet and is never sent to Codex.
    std::optional<QString> providerSessionID;
    // The child's working directory and the "cwd" of the thread and turn requests.
    QString projectPath;
    QString message;
    std::optional<QString> modelID;
    std::optional<QString> reasoningEffort;
};

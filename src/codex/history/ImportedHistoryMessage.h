#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The kind of Codex record a history message was read from.
enum class HistorySourceKind {
    eventUserMessage, // an "event_msg" record carrying a user message
    responseMessage,  // a "response_item" record of type "message"
};

// One user or assistant message read from a Codex session file.
struct ImportedHistoryMessage {
    QString role;    // "user" or "assistant"
    QString content; // trimmed, never empty
    QDateTime createdAt;
    std::optional<QString> sourceID; // Codex's own id of the message, trimmed
    HistorySourceKind sourceKind = HistorySourceKind::responseMessage;

    friend bool operator==(const ImportedHistoryMessage&, const ImportedHistoryMessage&) = default;
};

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
    // The text exactly as Codex wrote it, white space around it kept: what the phones that
    // followed the answer live were sent, which a reply cut off mid-stream is completed with.
    // It shares its characters with `content` when trimming took nothing away.
    QString writtenContent;

    friend bool operator==(const ImportedHistoryMessage&, const ImportedHistoryMessage&) = default;
};

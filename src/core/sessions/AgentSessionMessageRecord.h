#pragma once

#include "core/sessions/AgentSessionMessage.h"
#include "platform/store/RecordType.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The stored form of one session message. The session store updates it in place as the
// message evolves. The approval and the changes are kept as JSON text (keys sorted, optional
// fields left out); absent when the message has none.
//
// Indexed so that no request reads a whole session to find one value: a session's messages by
// sequence (pages, the largest sequence), by status (what streams or waits for an answer) and by
// approval id.
struct AgentSessionMessageRecord {
    QString id; // key: the message id
    QString sessionID;
    qint64 sequence = 0;
    QString role;
    QString kind;
    QString content;
    QString status;
    std::optional<QString> approvalJSON;
    std::optional<QString> changesJSON;
    QDateTime createdAt;
    QDateTime updatedAt;
    // The approval's id, beside its text, so that an answer finds its message by it. Records
    // stored before it was kept have none; their approvals belong to earlier processes, whose
    // requests no answer reaches any more.
    std::optional<QString> approvalID;

    AgentSessionMessageRecord() = default;
    // The message's fields, with the approval and changes texts as given.
    AgentSessionMessageRecord(const AgentSessionMessage& message, std::optional<QString> approvalJSON,
                              std::optional<QString> changesJSON);
    // The message's fields, with its approval and changes written as sorted JSON text; one that
    // cannot be written is stored absent.
    static AgentSessionMessageRecord fromMessage(const AgentSessionMessage& message);
    // The stored text of an approval or of changes: sorted JSON, absent when it cannot be written.
    static std::optional<QString> jsonText(const AgentSessionApproval& approval);
    static std::optional<QString> jsonText(const AgentSessionChanges& changes);

    // The stored message. An approval or changes text that is absent or does not read as one
    // gives a message without it; the other fields are read as stored.
    AgentSessionMessage message() const;

    static const RecordType<AgentSessionMessageRecord>& recordType();
};

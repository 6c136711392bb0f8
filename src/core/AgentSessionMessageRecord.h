#pragma once

#include "platform/RecordType.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The stored form of one session message. The session store updates it in place as the
// message evolves. The approval and the changes are kept as JSON text (keys sorted, optional
// fields left out); absent when the message has none.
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

    static const RecordType<AgentSessionMessageRecord>& recordType();
};

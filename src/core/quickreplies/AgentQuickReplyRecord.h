/*
 * Declares the stored form of a quick reply, the conversions both ways and the description by
 * which the store reads and writes it.
 */
#pragma once

#include "core/quickreplies/AgentQuickReply.h"
#include "platform/store/RecordType.h"

// A quick reply as stored, field for field.
struct AgentQuickReplyRecord {
    QString id;
    QString title;
    QString content;
    std::optional<QString> locale;
    bool builtin = false;
    qint64 sortOrder = 0;

    static AgentQuickReplyRecord from(const AgentQuickReply& reply);
    AgentQuickReply reply() const;

    static const RecordType<AgentQuickReplyRecord>& recordType();
};

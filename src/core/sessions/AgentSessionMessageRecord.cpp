/*
 * Turns a session message into a flat row of the object store and back. Plain fields get a column
 * each, while the approval and the changes are packed into JSON text by encoded() and unpacked by
 * decoded(). Both helpers answer a failed conversion with an absent value, so the message is
 * stored or read without that part and the error goes no further. fromMessage() and message() are
 * the two directions, and recordType() names the columns and the indexes.
 */
#include "core/sessions/AgentSessionMessageRecord.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

namespace {

// Gives no text both for an absent value and for one that the writer refuses, so a caller cannot
// tell the two apart by the result.
template <class Value>
std::optional<QString> encoded(const std::optional<Value>& value)
{
    if (!value)
        return std::nullopt;
    try {
        return QString::fromUtf8(writeJSON(value->toJSON()));
    } catch (const JSONWriteError&) {
        return std::nullopt;
    }
}

// A JSONDecodeError, such as for a required member that is missing, ends as an absent value, so
// one bad column does not make the whole message unreadable.
template <class Value>
std::optional<Value> decoded(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    try {
        return Value::fromJSON(parseJSON(text->toUtf8()));
    } catch (const JSONDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

// Takes the two JSON texts ready made and does not compare them with the message. approvalID is
// copied from the message's approval and not from the text, so it is set even when the approval
// could not be encoded.
AgentSessionMessageRecord::AgentSessionMessageRecord(const AgentSessionMessage& message,
                                                     std::optional<QString> approvalJSON,
                                                     std::optional<QString> changesJSON)
    : id(message.id),
      sessionID(message.sessionID),
      sequence(message.sequence),
      role(message.role),
      kind(message.kind),
      content(message.content),
      status(message.status),
      approvalJSON(std::move(approvalJSON)),
      changesJSON(std::move(changesJSON)),
      createdAt(message.createdAt),
      updatedAt(message.updatedAt),
      approvalID(message.approval ? std::optional<QString>(message.approval->approvalID) : std::nullopt)
{
}

AgentSessionMessageRecord AgentSessionMessageRecord::fromMessage(const AgentSessionMessage& message)
{
    return AgentSessionMessageRecord(message, encoded(message.approval), encoded(message.changes));
}

// Goes through encoded() like fromMessage(), so the text is the same as the one a whole new row
// would hold for this approval.
std::optional<QString> AgentSessionMessageRecord::jsonText(const AgentSessionApproval& approval)
{
    return encoded(std::optional<AgentSessionApproval>(approval));
}

std::optional<QString> AgentSessionMessageRecord::jsonText(const AgentSessionChanges& changes)
{
    return encoded(std::optional<AgentSessionChanges>(changes));
}

AgentSessionMessage AgentSessionMessageRecord::message() const
{
    AgentSessionMessage message;
    message.id = id;
    message.sessionID = sessionID;
    message.sequence = sequence;
    message.role = role;
    message.kind = kind;
    message.content = content;
    message.status = status;
    message.createdAt = createdAt;
    message.updatedAt = updatedAt;
    // approvalID plays no part here: the approval is rebuilt from its text alone, so a row with an
    // id but no readable text gives a message without an approval.
    message.approval = decoded<AgentSessionApproval>(approvalJSON);
    message.changes = decoded<AgentSessionChanges>(changesJSON);
    return message;
}

const RecordType<AgentSessionMessageRecord>& AgentSessionMessageRecord::recordType()
{
    using Type = RecordType<AgentSessionMessageRecord>;
    // Built on the first call and shared by reference from then on.
    static const Type type(QStringLiteral("AgentSessionMessageRecord"),
                           {
                               Type::key("id", &AgentSessionMessageRecord::id),
                               Type::column("sessionID", &AgentSessionMessageRecord::sessionID),
                               Type::column("sequence", &AgentSessionMessageRecord::sequence),
                               Type::column("role", &AgentSessionMessageRecord::role),
                               Type::column("kind", &AgentSessionMessageRecord::kind),
                               Type::column("content", &AgentSessionMessageRecord::content),
                               Type::column("status", &AgentSessionMessageRecord::status),
                               Type::column("approvalJSON", &AgentSessionMessageRecord::approvalJSON),
                               Type::column("changesJSON", &AgentSessionMessageRecord::changesJSON),
                               Type::column("createdAt", &AgentSessionMessageRecord::createdAt),
                               Type::column("updatedAt", &AgentSessionMessageRecord::updatedAt),
                               Type::column("approvalID", &AgentSessionMessageRecord::approvalID),
                           },
                           // A listing pages one session's messages by sequence: it reads that
                           // page, not every session's history, and a new message's sequence
                           // is the one largest entry. The start of the Agent looks for the
                           // replies and approvals an earlier process left open by status, the
                           // end of a turn for its session's streaming ones; an answer for the
                           // message of its approval.
                           {{QStringLiteral("sessionID"), QStringLiteral("sequence")},
                            {QStringLiteral("status"), QStringLiteral("sessionID")},
                            {QStringLiteral("sessionID"), QStringLiteral("approvalID")}});
    return type;
}

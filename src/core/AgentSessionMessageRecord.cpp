/*
 * Tells the model store how a session message is laid out, pairing each stored name with the
 * member that holds its value.
 */
#include "core/AgentSessionMessageRecord.h"

// The description is built on the first call and shared from then on; the language makes that
// first initialization thread-safe, and the returned reference stays valid until the program ends.
const RecordType<AgentSessionMessageRecord>& AgentSessionMessageRecord::recordType()
{
    using Type = RecordType<AgentSessionMessageRecord>;
    // The strings are the names given to the store, separate from the C++ member names: renaming a
    // member alone leaves the stored name unchanged.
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
                           });
    return type;
}

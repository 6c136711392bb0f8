/*
 * Copies quick replies to and from their stored form and describes that form to the store as a key
 * and five columns.
 */
#include "core/quickreplies/AgentQuickReplyRecord.h"

AgentQuickReplyRecord AgentQuickReplyRecord::from(const AgentQuickReply& reply)
{
    // Both conversions fill the struct by position, so the two declarations must keep the same
    // field order; id, title and content share a type and could be swapped unnoticed.
    return {reply.id, reply.title, reply.content, reply.locale, reply.builtin, reply.sortOrder};
}

AgentQuickReply AgentQuickReplyRecord::reply() const
{
    return {id, title, content, locale, builtin, sortOrder};
}

const RecordType<AgentQuickReplyRecord>& AgentQuickReplyRecord::recordType()
{
    using Type = RecordType<AgentQuickReplyRecord>;
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const Type type(QStringLiteral("AgentQuickReplyRecord"),
                           {
                               Type::key("id", &AgentQuickReplyRecord::id),
                               Type::column("title", &AgentQuickReplyRecord::title),
                               Type::column("content", &AgentQuickReplyRecord::content),
                               Type::column("locale", &AgentQuickReplyRecord::locale),
                               Type::column("builtin", &AgentQuickReplyRecord::builtin),
                               Type::column("sortOrder", &AgentQuickReplyRecord::sortOrder),
                           });
    return type;
}

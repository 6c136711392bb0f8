#pragma once

#include "platform/AgentError.h"

// Why a quick reply could not be deleted, edited or saved.
class AgentQuickReplyError : public AgentError {
public:
    enum class Kind { builtin, notFound, saveFailed };

    static AgentQuickReplyError builtin()
    {
        return AgentQuickReplyError(Kind::builtin, QStringLiteral("Built-in quick replies cannot be edited."), {});
    }
    static AgentQuickReplyError notFound()
    {
        return AgentQuickReplyError(Kind::notFound, QStringLiteral("Quick reply not found."), {});
    }
    // `detail` holds the store's or the file system's own words, for the log.
    static AgentQuickReplyError saveFailed(QString detail)
    {
        return AgentQuickReplyError(Kind::saveFailed, QStringLiteral("Quick replies could not be saved."),
                                    std::move(detail));
    }

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    OSTREL_AGENT_ERROR(AgentQuickReplyError)

private:
    AgentQuickReplyError(Kind kind, const QString& message, QString detail)
        : AgentError(message), m_kind(kind), m_detail(std::move(detail))
    {
    }
    Kind m_kind;
    QString m_detail;
};

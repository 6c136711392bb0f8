/*
 * Ties each reason for refusal to one fixed English message, so that callers can branch on kind()
 * and still have a text to show. The constructor is private, so code outside gets a new error from
 * one of the static functions, which keeps a kind and its message from drifting apart.
 */
#pragma once

#include "platform/AgentError.h"

// Why the workspace service refused. The project routes reuse projectNotFound; the route layer
// turns each case into its error reply.
class AgentWorkspaceServiceError : public AgentError {
public:
    enum class Kind { sessionNotFound, projectNotFound, workspaceNotFound, invalidProjectPath };

    static AgentWorkspaceServiceError sessionNotFound()
    {
        return AgentWorkspaceServiceError(Kind::sessionNotFound, QStringLiteral("Session not found."));
    }
    static AgentWorkspaceServiceError projectNotFound()
    {
        return AgentWorkspaceServiceError(Kind::projectNotFound, QStringLiteral("Project not found."));
    }
    static AgentWorkspaceServiceError workspaceNotFound()
    {
        return AgentWorkspaceServiceError(Kind::workspaceNotFound, QStringLiteral("Workspace not found."));
    }
    static AgentWorkspaceServiceError invalidProjectPath()
    {
        return AgentWorkspaceServiceError(Kind::invalidProjectPath,
                                          QStringLiteral("Project path is outside the workspace or does not exist."));
    }

    Kind kind() const { return m_kind; }
    // Comparing the kind alone is enough, because each kind is only ever built with its one
    // message.
    bool operator==(const AgentWorkspaceServiceError& other) const { return m_kind == other.m_kind; }
    OSTREL_AGENT_ERROR(AgentWorkspaceServiceError)

private:
    AgentWorkspaceServiceError(Kind kind, const QString& message) : AgentError(message), m_kind(kind) {}
    Kind m_kind;
};

#pragma once

#include <QString>

#include <cstdint>

// The error codes the routes share, each always sent with the same HTTP status. The message is
// the route's own; the few that several routes use are here too.
struct AgentAPIErrorCode {
    QString code;
    std::int64_t status;

    static inline const AgentAPIErrorCode& badRequest()
    {
        static const AgentAPIErrorCode value{QStringLiteral("BAD_REQUEST"), 400};
        return value;
    }
    static inline const AgentAPIErrorCode& unauthorized()
    {
        static const AgentAPIErrorCode value{QStringLiteral("UNAUTHORIZED"), 401};
        return value;
    }
    static inline const AgentAPIErrorCode& forbidden()
    {
        static const AgentAPIErrorCode value{QStringLiteral("FORBIDDEN"), 403};
        return value;
    }
    static inline const AgentAPIErrorCode& notFound()
    {
        static const AgentAPIErrorCode value{QStringLiteral("NOT_FOUND"), 404};
        return value;
    }
    static inline const AgentAPIErrorCode& conflict()
    {
        static const AgentAPIErrorCode value{QStringLiteral("CONFLICT"), 409};
        return value;
    }
    static inline const AgentAPIErrorCode& internalError()
    {
        static const AgentAPIErrorCode value{QStringLiteral("INTERNAL_ERROR"), 500};
        return value;
    }
    static inline const AgentAPIErrorCode& serviceUnavailable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("SERVICE_UNAVAILABLE"), 503};
        return value;
    }

    static inline const QString unauthorizedMessage = QStringLiteral("Missing or invalid device credential.");
    static inline const QString internalErrorMessage = QStringLiteral("Agent could not complete the request.");
    static inline const QString encodingFailedMessage = QStringLiteral("Agent could not encode the response.");
    static inline const QString workspaceUnavailableMessage = QStringLiteral("Workspace service is unavailable.");
    static inline const QString sessionUnavailableMessage = QStringLiteral("Session service is unavailable.");
};

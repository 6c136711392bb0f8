/*
 * Pairs error code texts with HTTP statuses, so that a refusal names one entry and gets both. Each
 * accessor holds its entry in a function-local static: it is built on the first call, safely even
 * when threads race to it, and later calls return the same object. Callers pass the reference to
 * errorReply, which reads both fields, or to AgentAPIError, which keeps its own copy until the
 * router answers. The strings at the end are messages to send beside a code.
 */
#pragma once

#include <QString>

#include <cstdint>

// The error codes of the API, each entry one code with the HTTP status it is always sent with
// (ENVELOPE_INVALID is three entries: the envelope front sends it with three statuses). Every
// error reply takes its code and status from here; the message is the route's own, and the few
// that several routes use are here too.
struct AgentAPIErrorCode {
    // Must stay ahead of status: the entries are brace-initialised by position. errorReply writes
    // it as the "code" member of "error".
    QString code;
    // Several entries can share a status, 409 for both conflict() and envelopeReplayed() for
    // example, so a client tells those apart by the code.
    std::int64_t status;

    // A function rather than a static data member: the struct is still incomplete inside its own
    // braces, so no member of its own type could be initialised there, while a function body is
    // compiled as if the struct were complete.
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
    // startRoute answers with this both when no row matches and when the matching row has no
    // handler, so the client cannot tell the two apart.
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
    // Can also replace a reply that was already built: answerOnceSaved sends it when the store's
    // saves could not be synced to disk.
    static inline const AgentAPIErrorCode& internalError()
    {
        static const AgentAPIErrorCode value{QStringLiteral("INTERNAL_ERROR"), 500};
        return value;
    }
    // retryLaterReply adds "Retry-After" to this entry's reply; errorReply alone sends no such
    // header.
    static inline const AgentAPIErrorCode& serviceUnavailable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("SERVICE_UNAVAILABLE"), 503};
        return value;
    }
    // Limits are inclusive where this is sent: with a bound of 1024, bodyBoundRefusal lets 1024
    // bytes pass and refuses 1025. A bound of 0 or less means no limit there.
    static inline const AgentAPIErrorCode& payloadTooLarge()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAYLOAD_TOO_LARGE"), 413};
        return value;
    }
    static inline const AgentAPIErrorCode& tooManyRequests()
    {
        static const AgentAPIErrorCode value{QStringLiteral("TOO_MANY_REQUESTS"), 429};
        return value;
    }
    static inline const AgentAPIErrorCode& methodNotAllowed()
    {
        static const AgentAPIErrorCode value{QStringLiteral("METHOD_NOT_ALLOWED"), 405};
        return value;
    }
    // The router's and the streams' gates.
    static inline const AgentAPIErrorCode& lanAccessDisabled()
    {
        // gateRefusal tests this gate before the access secret, so a request that fails both gets
        // this code; a probe skips both.
        static const AgentAPIErrorCode value{QStringLiteral("LAN_ACCESS_DISABLED"), 403};
        return value;
    }
    static inline const AgentAPIErrorCode& accessSecretRequired()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ACCESS_SECRET_REQUIRED"), 403};
        return value;
    }
    // The envelope front: one code, a status for each side that failed.
    static inline const AgentAPIErrorCode& envelopeRequired()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ENCRYPTED_ENVELOPE_REQUIRED"), 426};
        return value;
    }
    static inline const AgentAPIErrorCode& envelopeInvalid()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ENVELOPE_INVALID"), 400};
        return value;
    }
    // Differs from envelopeInvalid() in its status alone, 401 instead of 400, so a test on the
    // code cannot separate them.
    static inline const AgentAPIErrorCode& envelopeCredentialsInvalid()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ENVELOPE_INVALID"), 401};
        return value;
    }
    static inline const AgentAPIErrorCode& envelopeSealingFailed()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ENVELOPE_INVALID"), 500};
        return value;
    }
    // Only a WebSocket's error message carries it, so its status is never sent.
    static inline const AgentAPIErrorCode& encryptionUnavailable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ENCRYPTION_UNAVAILABLE"), 500};
        return value;
    }
    static inline const AgentAPIErrorCode& envelopeReplayed()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ENVELOPE_REPLAYED"), 409};
        return value;
    }
    // Pairing.
    static inline const AgentAPIErrorCode& pairingCodeRequired()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAIRING_CODE_REQUIRED"), 400};
        return value;
    }
    static inline const AgentAPIErrorCode& pairingCodeInvalid()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAIRING_CODE_INVALID"), 403};
        return value;
    }
    static inline const AgentAPIErrorCode& pairingNotApproved()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAIRING_NOT_APPROVED"), 403};
        return value;
    }
    static inline const AgentAPIErrorCode& pairingProofInvalid()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAIRING_PROOF_INVALID"), 403};
        return value;
    }
    static inline const AgentAPIErrorCode& pairingNotApprovable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAIRING_NOT_APPROVABLE"), 409};
        return value;
    }
    static inline const AgentAPIErrorCode& pairingNotCancellable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PAIRING_NOT_CANCELLABLE"), 409};
        return value;
    }
    static inline const AgentAPIErrorCode& connectionInviteExpired()
    {
        static const AgentAPIErrorCode value{QStringLiteral("CONNECTION_INVITE_EXPIRED"), 410};
        return value;
    }
    // Tasks and commands.
    static inline const AgentAPIErrorCode& taskDenied()
    {
        static const AgentAPIErrorCode value{QStringLiteral("TASK_DENIED"), 403};
        return value;
    }
    static inline const AgentAPIErrorCode& taskFailed()
    {
        static const AgentAPIErrorCode value{QStringLiteral("TASK_FAILED"), 502};
        return value;
    }
    // Codex and the Android tools.
    static inline const AgentAPIErrorCode& providerError()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PROVIDER_ERROR"), 502};
        return value;
    }
    static inline const AgentAPIErrorCode& providerUnavailable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("PROVIDER_UNAVAILABLE"), 503};
        return value;
    }
    // Git, project files and artifacts.
    static inline const AgentAPIErrorCode& gitError()
    {
        static const AgentAPIErrorCode value{QStringLiteral("GIT_ERROR"), 400};
        return value;
    }
    static inline const AgentAPIErrorCode& unsupportedFile()
    {
        static const AgentAPIErrorCode value{QStringLiteral("UNSUPPORTED_FILE"), 400};
        return value;
    }
    static inline const AgentAPIErrorCode& fileConflict()
    {
        static const AgentAPIErrorCode value{QStringLiteral("FILE_CONFLICT"), 409};
        return value;
    }
    // Carries 500, unlike the 503 of serviceUnavailable() and providerUnavailable(): a client that
    // retries on 503 alone does not retry this.
    static inline const AgentAPIErrorCode& storageUnavailable()
    {
        static const AgentAPIErrorCode value{QStringLiteral("STORAGE_UNAVAILABLE"), 500};
        return value;
    }
    static inline const AgentAPIErrorCode& artifactChanged()
    {
        static const AgentAPIErrorCode value{QStringLiteral("ARTIFACT_CHANGED"), 409};
        return value;
    }

    // These can be data members because QString is complete here; inline gives the program one
    // object for each, however many sources include the header.
    static inline const QString unauthorizedMessage = QStringLiteral("Missing or invalid device credential.");
    static inline const QString internalErrorMessage = QStringLiteral("Agent could not complete the request.");
    // Goes with internalError() when encoding a value throws; the exception's own text is dropped,
    // so the client sees only this.
    static inline const QString encodingFailedMessage = QStringLiteral("Agent could not encode the response.");
    static inline const QString workspaceUnavailableMessage = QStringLiteral("Workspace service is unavailable.");
    static inline const QString sessionUnavailableMessage = QStringLiteral("Session service is unavailable.");
};

/*
 * Pairs each kind of failure with its message. The constructor is private, so outside code obtains
 * new errors from these factories, and kind and text stay matched. A new kind needs a factory here
 * and a case in caseName.
 */
#include "codex/runtime/CodexRuntimeError.h"

CodexRuntimeError CodexRuntimeError::processExited(int status)
{
    // Status 1 gives "Codex app-server exited with code 1."
    return {Kind::processExited, QStringLiteral("Codex app-server exited with code %1.").arg(status)};
}

CodexRuntimeError CodexRuntimeError::provider(const QString& message)
{
    // The text is passed on unchanged, without a prefix, so an empty message stays empty.
    return {Kind::provider, message};
}

CodexRuntimeError CodexRuntimeError::requestTimedOut(const QString& method)
{
    // The method name is placed before the full stop: "turn/start" gives "Codex request timed out:
    // turn/start."
    return {Kind::requestTimedOut, QStringLiteral("Codex request timed out: ") + method + QLatin1Char('.')};
}

CodexRuntimeError CodexRuntimeError::closed()
{
    return {Kind::closed, QStringLiteral("Codex app-server is closed.")};
}

CodexRuntimeError CodexRuntimeError::executableUnavailable()
{
    return {Kind::executableUnavailable, QStringLiteral("Codex executable is unavailable.")};
}

CodexRuntimeError CodexRuntimeError::threadUnavailable()
{
    return {Kind::threadUnavailable, QStringLiteral("Codex thread ID is unavailable.")};
}

CodexRuntimeError CodexRuntimeError::unsupportedDecision()
{
    return {Kind::unsupportedDecision, QStringLiteral("Approval decision is not supported.")};
}

QString CodexRuntimeError::caseName() const
{
    // There is no default case, which lets a compiler with switch warnings point out a kind that
    // has no name yet.
    switch (kind) {
    case Kind::processExited:
        return QStringLiteral("processExited");
    case Kind::provider:
        return QStringLiteral("provider");
    case Kind::requestTimedOut:
        return QStringLiteral("requestTimedOut");
    case Kind::closed:
        return QStringLiteral("closed");
    case Kind::executableUnavailable:
        return QStringLiteral("executableUnavailable");
    case Kind::threadUnavailable:
        return QStringLiteral("threadUnavailable");
    case Kind::unsupportedDecision:
        return QStringLiteral("unsupportedDecision");
    }
    // Reached only when the kind holds none of the listed values; the name is then a null string.
    return {};
}

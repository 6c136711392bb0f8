/*
 * Finds a failure's text by its kind, through one table key for both English and the user's
 * language.
 */
#include "security/pairing/AgentPairingApprovalError.h"

#include "core/text/Localisation.h"

AgentPairingApprovalError::AgentPairingApprovalError(Kind kind)
    : AgentError(localizedString(key(kind), QLocale(QLocale::English))), kind(kind)
{
}

QString AgentPairingApprovalError::key(Kind kind)
{
    switch (kind) {
    case Kind::invalidCode:
        return QStringLiteral("agent.connection.invalidCode");
    case Kind::unavailable:
        return QStringLiteral("agent.connection.approvalUnavailable");
    }
    // The switch has no default case, so the compiler can warn about a new kind without a key.
    return QString();
}

QString AgentPairingApprovalError::localizedDescription() const
{
    return localizedString(key(kind));
}

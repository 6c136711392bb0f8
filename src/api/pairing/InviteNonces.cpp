/*
 * Copies the entries that expire after the given time into a new map, leaving the passed one
 * unchanged.
 */
#include "api/pairing/InviteNonces.h"

AgentInviteNonces pruneInviteNonces(const AgentInviteNonces& nonces, const QDateTime& now)
{
    AgentInviteNonces kept;
    for (auto entry = nonces.constBegin(); entry != nonces.constEnd(); ++entry) {
        if (entry.value() > now)
            kept.insert(entry.key(), entry.value());
    }
    return kept;
}

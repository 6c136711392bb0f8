#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

// Invite nonce text to the time it stops being accepted.
using AgentInviteNonces = QMap<QString, QDateTime>;

// The nonces still usable at `now`: those whose expiry is strictly later (one expiring exactly
// now is dropped).
AgentInviteNonces pruneInviteNonces(const AgentInviteNonces& nonces, const QDateTime& now);

#pragma once

#include "security/pairing/AgentPairingRequest.h"

#include <QList>

#include <optional>

// The request the approval sheet is to show after a pass of the pairing poll, given the one it
// shows now and the runtime's fresh list (newest first): the first pending request of the
// list; the current value itself, unchanged, when that request has the same id (the sheet keeps
// what it was opened with); none when nothing is pending.
std::optional<AgentPairingRequest> nextActivePairingRequest(const std::optional<AgentPairingRequest>& current,
                                                            const QList<AgentPairingRequest>& requests);

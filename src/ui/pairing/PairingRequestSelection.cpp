/*
 * Scans from the front and lets the first pending request alone decide whether the shown one
 * stays, gives way, or is cleared when none waits.
 */
#include "ui/pairing/PairingRequestSelection.h"

std::optional<AgentPairingRequest> nextActivePairingRequest(const std::optional<AgentPairingRequest>& current,
                                                            const QList<AgentPairingRequest>& requests)
{
    for (const AgentPairingRequest& request : requests) {
        if (request.status != AgentPairingStatus::pending)
            continue;
        if (current && current->id == request.id)
            return current;
        return request;
    }
    return std::nullopt;
}

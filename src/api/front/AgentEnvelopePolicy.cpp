/*
 * Decides from the setting, the peer and the path whether a request needs an envelope, testing the
 * exemptions before the general prefix that would otherwise catch them.
 */
#include "api/front/AgentEnvelopePolicy.h"

#include "api/front/AgentLocalRequest.h"

#include <QStringList>

namespace {

// Matched whole: "/api/v2/" exempts that one path, not those under it.
const QStringList exemptPaths = {
    QStringLiteral("/api/v2/agent/health"),
    QStringLiteral("/api/v2/agent/handshake"),
    QStringLiteral("/api/v2/discovery/connection"),
    QStringLiteral("/api/v2/"),
    QStringLiteral("/api/v2/auth/refresh"),
};

// The leading slash makes the last segment match whole: "/a/ticket-download" is exempt,
// "/a/my-ticket-download" is not.
const QStringList exemptSuffixes = {
    QStringLiteral("/ticket-download"),
    QStringLiteral("/encrypted-download"),
    QStringLiteral("/ticket-download-chunk"),
    QStringLiteral("/encrypted-download-chunk"),
};

} // namespace

bool requiresEncryptedEnvelope(const AgentHTTPRequest& request, bool enforced)
{
    if (!enforced || isLocalRequest(request))
        return false;
    const QString& path = request.path;
    if (exemptPaths.contains(path) || path.startsWith(QStringLiteral("/api/v2/pairing/")))
        return false;
    for (const QString& suffix : exemptSuffixes) {
        if (path.endsWith(suffix))
            return false;
    }
    return path.startsWith(QStringLiteral("/api/v2/"));
}

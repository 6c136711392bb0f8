/*
 * Decides from a request's headers and peer address whether it comes from this machine. Both
 * request tests turn away a relay, forwarding or origin header first, then look at the peer.
 * isLocalRequest also checks the host header, while isFromThisMachine ignores it and accepts the
 * machine's own addresses besides loopback.
 */
#include "api/front/AgentLocalRequest.h"

#include "transport/http/AgentRemoteAddress.h"

#include <QHostAddress>
#include <QStringList>

namespace {

const QStringList forwardingHeaders = {
    QStringLiteral("x-ostrel-remote"), QStringLiteral("x-tallowby-remote"), QStringLiteral("forwarded"),
    QStringLiteral("x-forwarded-for"), QStringLiteral("x-forwarded-host"),  QStringLiteral("x-real-ip"),
};

bool carriesRelayOrPageHeader(const AgentHTTPRequest& request)
{
    for (const QString& name : forwardingHeaders) {
        if (request.headers.contains(name))
            return true;
    }
    return request.headers.contains(QStringLiteral("origin"));
}

bool isLoopbackHost(QString host)
{
    // For "[::1]:8080", close is 4 and rest is ":8080", so host becomes "::1"; any other text
    // after the bracket is refused.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
        host = host.mid(1, close - 1);
    } else if (host.count(u':') == 1) {
        // A single colon marks a port; a bare "::1" has more than one and stays whole.
        host = host.left(host.indexOf(u':'));
    }
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

bool isLoopbackPeer(const QString& remoteAddress)
{
    const std::optional<AgentRemoteEndpoint> endpoint = parseRemoteAddress(remoteAddress);
    if (!endpoint)
        return false;
    QHostAddress host = endpoint->host;
    host.setScopeId(QString());
    // IPv4-mapped peers come back from the parser as IPv4.
    return host == QHostAddress(QHostAddress::LocalHost) || host == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool isLocalRequest(const AgentHTTPRequest& request)
{
    if (carriesRelayOrPageHeader(request))
        return false;
    if (const std::optional<QString> host = request.header(QStringLiteral("host")); host && !isLoopbackHost(*host))
        return false;
    return !request.remoteAddress || isLoopbackPeer(*request.remoteAddress);
}

bool isFromThisMachine(const AgentHTTPRequest& request, const std::function<QStringList()>& ownAddresses)
{
    if (carriesRelayOrPageHeader(request))
        return false;
    if (!request.remoteAddress || isLoopbackPeer(*request.remoteAddress))
        return true;
    const std::optional<AgentRemoteEndpoint> endpoint = parseRemoteAddress(*request.remoteAddress);
    // Calling an empty function would throw, so without one only loopback peers pass.
    if (!endpoint || !ownAddresses)
        return false;
    for (const QString& own : ownAddresses()) {
        // Compares parsed addresses, so two spellings of one IPv6 address still match.
        if (QHostAddress(own) == endpoint->host)
            return true;
    }
    return false;
}

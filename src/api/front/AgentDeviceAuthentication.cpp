/*
 * Turns a request's headers and the settings into two separate answers: which active device sent
 * it, and whether it came through the relay. The relay test and the base URL both go through one
 * URL check, so they accept exactly the same settings.
 */
#include "api/front/AgentDeviceAuthentication.h"

#include "platform/AgentError.h"
#include "security/devices/AgentTokenManager.h"
#include "security/pairing/AgentPersistence.h"

#include <QUrl>

std::optional<QString> authenticate(const AgentHTTPRequest& request, AgentTokenManager& tokenManager,
                                    AgentPersistence& persistence)
{
    const std::optional<QString> authorization = request.header(QStringLiteral("authorization"));
    const QString prefix = QStringLiteral("Bearer ");
    if (!authorization || !authorization->startsWith(prefix, Qt::CaseSensitive))
        return std::nullopt;
    // A header of just "Bearer " hands validate an empty string, and a second space stays part of
    // the token.
    const std::optional<QString> deviceID = tokenManager.validate(authorization->mid(prefix.size()));
    if (!deviceID)
        return std::nullopt;
    // A device record that cannot be read throws on: the credential may well hold.
    if (!persistence.touchActiveDevice(*deviceID))
        return std::nullopt;
    return deviceID;
}

std::optional<QString> usableRemoteAccessURL(const AgentSettings& settings)
{
    if (!settings.remoteAccessEnabled || !settings.remoteAccessUrl)
        return std::nullopt;
    // StrictMode makes a malformed text invalid; the default tolerant mode would repair it for the
    // check while the stored text is returned unrepaired.
    const QUrl url(*settings.remoteAccessUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty())
        return std::nullopt;
    return settings.remoteAccessUrl;
}

std::optional<QString> remoteAccessBaseURL(const AgentSettings& settings)
{
    std::optional<QString> text = usableRemoteAccessURL(settings);
    if (!text)
        return std::nullopt;
    while (text->startsWith(u'/'))
        text->remove(0, 1);
    while (text->endsWith(u'/'))
        text->chop(1);
    return text;
}

bool isRemoteRelayRequest(const AgentHTTPRequest& request, const AgentSettings& settings)
{
    return usableRemoteAccessURL(settings) && carriesRelayHeaders(request);
}

bool carriesRelayHeaders(const AgentHTTPRequest& request)
{
    // An absent header compares unequal to "1", so it needs no test of its own.
    if (request.header(QStringLiteral("x-ostrel-remote")) != QStringLiteral("1")
        && request.header(QStringLiteral("x-tallowby-remote")) != QStringLiteral("1"))
        return false;
    const std::optional<QString> forwardedProto = request.header(QStringLiteral("x-forwarded-proto"));
    return !(forwardedProto && forwardedProto->toLower() == QStringLiteral("http"));
}

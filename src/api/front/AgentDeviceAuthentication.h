#pragma once

#include "core/settings/AgentSettings.h"
#include "transport/http/AgentHTTPRequest.h"

#include <QString>

#include <optional>

class AgentPersistence;
class AgentTokenManager;

// Which paired device sent a request: the "authorization" header must start with exactly
// "Bearer " (capital B, one space); the rest, untrimmed, must be a valid access token of an
// active device. On success the device's last-seen time is touched (a failure there is
// ignored). Every other outcome is no device, but a device record that cannot be read throws
// ModelStoreError: a store failure is the Agent's, never a refusal of the phone's credential
// (a route answers it 500 "INTERNAL_ERROR"). Main thread.
std::optional<QString> authenticate(const AgentHTTPRequest& request, AgentTokenManager& tokenManager,
                                    AgentPersistence& persistence);

// Whether the request came through the user's own HTTPS relay: remote access is on with an
// "https" URL that has a host, the request carries "x-ostrel-remote: 1" or
// "x-tallowby-remote: 1", and "x-forwarded-proto" (when present) is not "http" in any case.
bool isRemoteRelayRequest(const AgentHTTPRequest& request, const AgentSettings& settings);

// The header half of that test, which needs no settings: "x-ostrel-remote: 1" or
// "x-tallowby-remote: 1", and no "x-forwarded-proto: http". A request without them is never a
// relayed one, so callers ask it first and read the settings only for the few that have them.
bool carriesRelayHeaders(const AgentHTTPRequest& request);

// The https remote access URL with a host from the settings, when remote access is on; the
// text as stored.
std::optional<QString> usableRemoteAccessURL(const AgentSettings& settings);
// The same URL as the base URL the phone is given (discovery and invites): without its leading
// and trailing slashes.
std::optional<QString> remoteAccessBaseURL(const AgentSettings& settings);

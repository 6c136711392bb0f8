/*
 * Checks how a request's peer address, headers and token decide what the agent makes of it. The
 * first three tests are tables over free functions that take a hand-built AgentHTTPRequest:
 * whether it is local, whether it must come in an encrypted envelope, and whether a relay passed
 * it on. The last needs a whole APITestAgent, since a bearer token is matched against stored
 * devices and tokens. Each table row's name goes into SCOPED_TRACE, so a failure tells which row
 * broke.
 */
#include "api/front/AgentDeviceAuthentication.h"
#include "api/front/AgentEnvelopePolicy.h"
#include "api/front/AgentLocalRequest.h"

#include "support/APITestAgent.h"

#include <gtest/gtest.h>

namespace {

// Takes the peer as an optional, because no address and an unreadable one are different cases: the
// first counts as local, the second as foreign.
AgentHTTPRequest request(const QString& path, std::optional<QString> remote, QMap<QString, QString> headers = {})
{
    AgentHTTPRequest r;
    r.method = QStringLiteral("GET");
    r.path = path;
    r.remoteAddress = std::move(remote);
    r.headers = std::move(headers);
    return r;
}

TEST(LocalRequest, OnlyALoopbackPeerWithoutForeignHeadersIsLocal)
{
    struct Case {
        const char* name;
        std::optional<QString> remote;
        QMap<QString, QString> headers;
        bool local;
    };
    const Case cases[] = {
        {"no peer address (in-process)", std::nullopt, {}, true},
        {"127.0.0.1", "127.0.0.1:50000", {}, true},
        {"::1", "[::1]:50000", {}, true},
        {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]:50000", {}, true},
        {"127.0.0.2 is another address", "127.0.0.2:50000", {}, false},
        {"LAN peer", "192.168.1.20:50000", {}, false},
        {"link-local ending in ::1", "[fe80::1c2b:3d4e:5f6a:7b8c]:50000", {}, false},
        {"link-local ::1 with an interface", "[fe80::1%eth0]:50000", {}, false},
        {"unreadable peer", "somewhere", {}, false},
        {"Host localhost:17321", "127.0.0.1:1", {{"host", "localhost:17321"}}, true},
        {"Host 127.0.0.1:17321", "127.0.0.1:1", {{"host", "127.0.0.1:17321"}}, true},
        {"Host [::1]:17321", "[::1]:1", {{"host", "[::1]:17321"}}, true},
        {"Host LOCALHOST", "127.0.0.1:1", {{"host", "LOCALHOST"}}, true},
        {"Host example.test (rebinding)", "127.0.0.1:1", {{"host", "example.test"}}, false},
        {"Host example.test:17321", "127.0.0.1:1", {{"host", "example.test:17321"}}, false},
        {"Host 192.168.1.20", "127.0.0.1:1", {{"host", "192.168.1.20:17321"}}, false},
        {"origin", "127.0.0.1:1", {{"origin", "http://localhost:17321"}}, false},
        {"x-ostrel-remote", "127.0.0.1:1", {{"x-ostrel-remote", "1"}}, false},
        {"x-tallowby-remote", "127.0.0.1:1", {{"x-tallowby-remote", "0"}}, false},
        {"forwarded", "127.0.0.1:1", {{"forwarded", "for=203.0.113.7"}}, false},
        {"x-forwarded-for", "127.0.0.1:1", {{"x-forwarded-for", "203.0.113.7"}}, false},
        {"x-forwarded-host", "127.0.0.1:1", {{"x-forwarded-host", "relay.example"}}, false},
        {"x-real-ip", "127.0.0.1:1", {{"x-real-ip", "203.0.113.7"}}, false},
        {"forwarding header without a peer", std::nullopt, {{"x-forwarded-for", "203.0.113.7"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isLocalRequest(request("/api/v2/settings", c.remote, c.headers)), c.local);
    }
}

TEST(EnvelopePolicy, DecidesByTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        bool enforced;
        QString path;
        std::optional<QString> remote;
        QMap<QString, QString> headers;
        bool required;
    };
    // Used for the path rows: a plain loopback peer would already give false and hide what the
    // path decides.
    const QString lan = QStringLiteral("192.168.1.20:50000");
    const Case cases[] = {
        {"not enforced", false, "/api/v2/devices", lan, {}, false},
        {"no peer address", true, "/api/v2/devices", std::nullopt, {}, false},
        {"127.0.0.1 with any port", true, "/api/v2/devices", "127.0.0.1:65535", {}, false},
        {"::ffff:127.0.0.1", true, "/api/v2/devices", "[::ffff:127.0.0.1]:1", {}, false},
        {"loopback with x-forwarded-for (a tunnel)", true, "/api/v2/devices", "127.0.0.1:1",
         {{"x-forwarded-for", "203.0.113.7"}}, true},
        {"loopback relayed", true, "/api/v2/devices", "127.0.0.1:1", {{"x-ostrel-remote", "1"}}, true},
        {"link-local ending in ::1", true, "/api/v2/devices", "[fe80::1c2b:3d4e:5f6a:7b8c]:1", {}, true},
        {"health", true, "/api/v2/agent/health", lan, {}, false},
        {"handshake", true, "/api/v2/agent/handshake", lan, {}, false},
        {"discovery", true, "/api/v2/discovery/connection", lan, {}, false},
        {"the API root", true, "/api/v2/", lan, {}, false},
        {"the API root without its slash", true, "/api/v2", lan, {}, false},
        {"pairing", true, "/api/v2/pairing/requests/pair_1", lan, {}, false},
        {"token refresh", true, "/api/v2/auth/refresh", lan, {}, false},
        {"ticket download", true, "/api/v2/artifacts/a/ticket-download", lan, {}, false},
        {"encrypted download", true, "/api/v2/artifacts/a/encrypted-download", lan, {}, false},
        {"ticket chunk", true, "/api/v2/artifacts/a/ticket-download-chunk", lan, {}, false},
        {"encrypted chunk", true, "/api/v2/artifacts/a/encrypted-download-chunk", lan, {}, false},
        {"devices", true, "/api/v2/devices", lan, {}, true},
        {"health in another case", true, "/api/v2/agent/Health", lan, {}, true},
        {"outside the API", true, "/other", lan, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requiresEncryptedEnvelope(request(c.path, c.remote, c.headers), c.enforced), c.required);
    }
}

TEST(RelayDetection, NeedsAnHTTPSRelayAndItsMarker)
{
    // Sets the two fields that decide about a relay and leaves the rest at their defaults, so each
    // settings row spoils the accepted pair in one place.
    const auto settings = [](bool enabled, std::optional<QString> url) {
        AgentSettings s;
        s.remoteAccessEnabled = enabled;
        s.remoteAccessUrl = std::move(url);
        return s;
    };
    const AgentSettings relay = settings(true, "https://relay.example:8443/");
    struct Case {
        const char* name;
        AgentSettings settings;
        QMap<QString, QString> headers;
        bool relayed;
    };
    // The marker must be exactly 1: the word true is not enough. x-forwarded-proto may be missing,
    // but when it is there it must say https, so adding HTTP turns the first row's true into
    // false. The URL needs both the https scheme and a host.
    const Case cases[] = {
        {"marker, no proto", relay, {{"x-ostrel-remote", "1"}}, true},
        {"other marker", relay, {{"x-tallowby-remote", "1"}}, true},
        {"proto https", relay, {{"x-ostrel-remote", "1"}, {"x-forwarded-proto", "https"}}, true},
        {"proto HTTP", relay, {{"x-ostrel-remote", "1"}, {"x-forwarded-proto", "HTTP"}}, false},
        {"marker true", relay, {{"x-ostrel-remote", "true"}}, false},
        {"no marker", relay, {}, false},
        {"remote access off", settings(false, "https://relay.example"), {{"x-ostrel-remote", "1"}}, false},
        {"no URL", settings(true, std::nullopt), {{"x-ostrel-remote", "1"}}, false},
        {"http URL", settings(true, "http://relay.example"), {{"x-ostrel-remote", "1"}}, false},
        {"URL without host", settings(true, "https://"), {{"x-ostrel-remote", "1"}}, false},
        {"not a URL", settings(true, "relay example"), {{"x-ostrel-remote", "1"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isRemoteRelayRequest(request("/api/v2/x", "127.0.0.1:1", c.headers), c.settings), c.relayed);
    }
}

TEST(DeviceAuthentication, AcceptsOnlyExactBearerTokensOfActiveDevices)
{
    APITestAgent agent;
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    const APITestAgent::Device revoked = agent.seedDevice(QStringLiteral("dev_revoked"));
    // Seeded like the phone, whose token works, so the revocation alone accounts for the refusal.
    agent.services.persistence->revokeDevice(revoked.id);
    // Belongs to the active phone and ended a second ago, so nothing but its expiry speaks against
    // it.
    agent.services.tokenManager->insert(QStringLiteral("expired"), phone.id, QDateTime::currentDateTimeUtc().addSecs(-1));

    struct Case {
        const char* name;
        std::optional<QString> authorization;
        std::optional<QString> device;
    };
    const Case cases[] = {
        {"exact form", "Bearer " + phone.accessToken, phone.id},
        {"lower-case bearer", "bearer " + phone.accessToken, std::nullopt},
        {"two spaces", "Bearer  " + phone.accessToken, std::nullopt},
        {"trailing space is part of the token", "Bearer " + phone.accessToken + " ", std::nullopt},
        {"no scheme", phone.accessToken, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"unknown token", "Bearer nope", std::nullopt},
        {"expired token", "Bearer expired", std::nullopt},
        {"revoked device", "Bearer " + revoked.accessToken, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional is read unchecked, so a seeded device must already carry a lastSeenAt
        // before its first sign-in.
        const QDateTime before = *agent.services.persistence->device(phone.id)->lastSeenAt;
        QMap<QString, QString> headers;
        if (c.authorization)
            headers.insert(QStringLiteral("authorization"), *c.authorization);
        EXPECT_EQ(agent.application->authenticate(request("/api/v2/x", "192.168.1.5:1", headers)), c.device);
        const QDateTime after = *agent.services.persistence->device(phone.id)->lastSeenAt;
        // Accepting a token moves the phone's lastSeenAt strictly forward; a refusal leaves it,
        // even when the header held the phone's own token in a wrong form.
        EXPECT_EQ(after > before, c.device.has_value());
    }
}

} // namespace

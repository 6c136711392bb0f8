/*
 * Checks how the discovery payload is built, first the base URL it advertises and then the whole
 * JSON object. The URL cases call discoveryBaseURL directly with made-up settings and addresses.
 * The payload test goes through a running test agent, then calls discoveryPayload directly to
 * cover a missing identity.
 */
#include "api/discovery/AgentDiscoveryPayload.h"
#include "core/json/JSONWriter.h"

#include "support/APITestAgent.h"

#include <gtest/gtest.h>

namespace {

TEST(DiscoveryPayload, BaseURLPrefersAnHTTPSRelayThenTheLANThenLoopback)
{
    const auto settings = [](bool enabled, std::optional<QString> url) {
        AgentSettings s;
        s.remoteAccessEnabled = enabled;
        s.remoteAccessUrl = std::move(url);
        return s;
    };
    const QStringList lan = {"192.168.1.20", "10.0.0.5"};
    struct Case {
        const char* name;
        AgentSettings settings;
        QStringList addresses;
        QString expected;
    };
    const Case cases[] = {
        {"relay, trailing slash removed", settings(true, "https://203.0.113.7:8443/"), lan, "https://203.0.113.7:8443"},
        {"relay kept as typed", settings(true, "HTTPS://203.0.113.7//"), lan, "HTTPS://203.0.113.7"},
        {"relay with a path", settings(true, "https://relay.example/agent/"), lan, "https://relay.example/agent"},
        {"http relay ignored", settings(true, "http://relay.example"), lan, "http://192.168.1.20:17321"},
        {"not a URL ignored", settings(true, "relay example"), lan, "http://192.168.1.20:17321"},
        {"URL without host ignored", settings(true, "https://"), lan, "http://192.168.1.20:17321"},
        {"remote access off", settings(false, "https://relay.example"), lan, "http://192.168.1.20:17321"},
        {"no LAN address", settings(false, std::nullopt), {}, "http://127.0.0.1:17321"},
        {"empty first address", settings(false, std::nullopt), {""}, "http://127.0.0.1:17321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(discoveryBaseURL(c.settings, c.addresses, 17321), c.expected);
    }
}

TEST(DiscoveryPayload, CarriesTheTenKeysAndTheIdentity)
{
    APITestAgent agent;
    // Must come before the payload is built, since accessSecretRequired is expected to be true
    // below.
    agent.services.settingsService->update(QJsonObject{{"accessSecret", "s3cret"}});
    const QJsonObject payload = agent.application->discoveryPayload();
    const AgentConfiguration& configuration = agent.application->configuration();
    const AgentPublicIdentity& identity = *agent.application->publicIdentity();
    // The comparison covers the whole object, so an added, missing or renamed key fails the test,
    // as would the secret itself appearing in the payload. Key order doesn't matter.
    const QJsonObject expected{
        {"type", "ostrel.agent.v2"},
        {"agentId", configuration.agentID},
        {"agentName", configuration.agentName},
        {"agentVersion", configuration.agentVersion},
        {"protocolVersion", configuration.protocolVersion},
        {"baseUrl", "http://192.168.1.20:17321"},
        {"identity",
         QJsonObject{{"agentId", identity.agentId},
                     {"signingPublicKey", identity.signingPublicKey},
                     {"keyAgreementPublicKey", identity.keyAgreementPublicKey},
                     {"fingerprint", identity.fingerprint}}},
        {"pairingRequired", true},
        {"accessSecretRequired", true},
        {"capabilities",
         QJsonObject{{"http", true}, {"webSocket", true}, {"sse", true}, {"encryptedPayload", true}, {"codexAppServer", true}}},
    };
    EXPECT_EQ(payload, expected) << writeJSON(payload).toStdString();

    // Without an identity the payload says null and the rest stays.
    const QJsonObject anonymous = discoveryPayload(configuration, AgentSettings(), "http://127.0.0.1:17321", std::nullopt);
    // A missing key reads as undefined, for which isNull() is false, so this also proves the key
    // is still present.
    EXPECT_TRUE(anonymous["identity"].isNull());
    EXPECT_FALSE(anonymous["accessSecretRequired"].toBool());
}

} // namespace

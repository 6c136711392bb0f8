/*
 * Checks how long a connection invite lives, what makes the application replace it, and when its
 * nonce stops being accepted. The harness runs a second AgentAPIApplication over the test agent's
 * services and gives it a clock and an address list through lambdas, so a test sets `now` or
 * `addresses` and the next call sees it. The log sink is set through a static function of
 * AppLogger, so one harness at a time receives the lines that the tests count to tell a cached
 * invite from a rotated one.
 */
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Ed25519PublicKey.h"

#include "support/APITestAgent.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// An application over the test agent's services whose clock and LAN addresses the test moves,
// with every log line it writes.
struct InviteHarness {
    APITestAgent agent;
    QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
    QStringList addresses{QStringLiteral("192.168.1.20")};
    // Built after `agent`, whose configuration and services it uses, so the member order matters.
    // The callbacks hold `this`, so a harness must stay where it was constructed.
    AgentAPIApplication application{agent.application->configuration(),
                                    std::make_shared<const AgentIdentity>(AgentIdentity::make(
                                        agent.application->configuration().agentID, Ed25519PrivateKey::generate(),
                                        X25519PrivateKey::generate())),
                                    agent.services, [this] { return addresses; }};
    QStringList log;

    InviteHarness()
    {
        application.setClock([this] { return now; });
        AppLogger::setSink([this](const AppLogger::Entry& entry) { log.append(entry.message); });
    }
    // The sink appends to `log` through `this`, so it is removed before the members go.
    ~InviteHarness() { AppLogger::setSink(nullptr); }

    qsizetype lines(const QString& prefix) const
    {
        return std::count_if(log.cbegin(), log.cend(), [&](const QString& line) { return line.startsWith(prefix); });
    }
};

struct InviteFixture : ::testing::Test, InviteHarness {};

TEST_F(InviteFixture, AnInviteIsKeptFor90SecondsAndSignedOverItsOwnFields)
{
    const auto first = application.connectionInvite(false);
    now = now.addSecs(89);
    const auto second = application.connectionInvite(false);
    ASSERT_TRUE(first && second);
    // At 10:01:29 the invite made at 10:00:00 has one second left, so the second call hands back
    // the same one and no second rotation is logged.
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(lines(QStringLiteral("connection-invite.rotated expiresAt=")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("connection-invite.rotated expiresAt=2026-03-01 10:01:30 +0000")));

    EXPECT_EQ(first->baseUrl, QStringLiteral("http://192.168.1.20:17321"));
    // 32 characters of the URL-safe alphabet carry 24 bytes; the 64-byte Ed25519 signature below
    // takes 86 without padding.
    EXPECT_EQ(first->nonce.size(), 32);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(first->nonce).hasMatch());
    EXPECT_EQ(first->signature.size(), 86);
    const auto key = Ed25519PublicKey::fromRawRepresentation(*base64URLDecode(first->identity.signingPublicKey));
    EXPECT_TRUE(key.isValidSignature(*base64URLDecode(first->signature), first->unsignedInvite().signingBytes()));
}

TEST_F(InviteFixture, AChangeOfTimeAddressOrSettingsDecidesWhetherANewInviteIsMade)
{
    struct Case {
        const char* name;
        std::function<void(InviteHarness&)> change;
        bool renewed;
        QString baseURL;
    };
    const QString lan = QStringLiteral("http://192.168.1.20:17321");
    // Returns the change rather than making it: the patch is held by value and applied later to
    // the harness of the case being run.
    const auto settings = [](QJsonObject patch) {
        return [patch](InviteHarness& f) { f.agent.services.settingsService->update(patch); };
    };
    const Case cases[] = {
        {"one second before expiry", [](InviteHarness& f) { f.now = f.now.addSecs(89); }, false, lan},
        {"at expiry", [](InviteHarness& f) { f.now = f.now.addSecs(90); }, true, lan},
        {"another first LAN address",
         [](InviteHarness& f) { f.addresses = {QStringLiteral("10.0.0.7"), QStringLiteral("192.168.1.20")}; }, true,
         QStringLiteral("http://10.0.0.7:17321")},
        {"remote https URL enabled, slashes trimmed",
         settings({{"remoteAccessUrl", "https://relay.example/Agent//"}, {"remoteAccessEnabled", true}}), true,
         QStringLiteral("https://relay.example/Agent")},
        {"remote URL stored but not enabled", settings({{"remoteAccessUrl", "https://relay.example"}}), false, lan},
        {"remote http URL enabled", settings({{"remoteAccessUrl", "http://relay.example"}, {"remoteAccessEnabled", true}}),
         false, lan},
        {"remote URL without a host", settings({{"remoteAccessUrl", "https://"}, {"remoteAccessEnabled", true}}), false,
         lan},
        {"access secret stored", settings({{"accessSecret", "s3cret"}}), true, lan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case, so no setting or cached invite carries over. It takes the log
        // sink from the fixture's own harness and clears it on leaving, which is why the counts
        // below read the log of `f`.
        InviteHarness f;
        const auto before = f.application.connectionInvite(false);
        c.change(f);
        const auto after = f.application.connectionInvite(false);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(after->nonce != before->nonce, c.renewed);
        EXPECT_EQ(after->baseUrl, c.baseURL);
        EXPECT_EQ(f.lines(QStringLiteral("connection-invite.rotated")), c.renewed ? 2 : 1);
        // An earlier nonce outlives its replacement only until its own expiry.
        EXPECT_EQ(f.application.validateConnectionInviteNonce(before->nonce), f.now < before->expiresAt);
    }
}

TEST_F(InviteFixture, WithoutALANAddressOrRemoteURLThereIsNoInvite)
{
    // No address at all, loopback alone and an empty string each count as having none, and each
    // attempt logs its own line, hence 3 below.
    for (const QStringList& list : {QStringList{}, QStringList{QStringLiteral("127.0.0.1")}, QStringList{QString()}}) {
        addresses = list;
        EXPECT_FALSE(application.connectionInvite(false));
    }
    EXPECT_EQ(lines(QStringLiteral("connection-invite.unavailable-no-lan-address")), 3);
    agent.services.settingsService->update({{"remoteAccessUrl", "https://relay.example"}, {"remoteAccessEnabled", true}});
    EXPECT_EQ(application.connectionInvite(false)->baseUrl, QStringLiteral("https://relay.example"));
}

TEST_F(InviteFixture, AForcedRotationKeepsTheOldNonceUntilItsOwnExpiry)
{
    const auto first = application.connectionInvite(false);
    now = now.addSecs(30);
    const auto second = application.connectionInvite(true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_TRUE(application.validateConnectionInviteNonce(first->nonce));
    EXPECT_TRUE(application.validateConnectionInviteNonce(second->nonce));
    // Now 90 seconds after the start: the first invite expires at this very moment, while the
    // second, made at 30, has 30 seconds left.
    now = now.addSecs(60);
    EXPECT_FALSE(application.validateConnectionInviteNonce(first->nonce));
    EXPECT_TRUE(application.validateConnectionInviteNonce(second->nonce));
    EXPECT_EQ(lines(QStringLiteral("connection-invite.invalid-or-expired")), 1);
}

TEST_F(InviteFixture, ASpentNonceIsGoneAndClearsTheInviteThatCarriedIt)
{
    const auto first = application.connectionInvite(false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(application.consumeConnectionInviteNonce(first->nonce));
    EXPECT_EQ(lines(QStringLiteral("connection-invite.consumed")), 1);
    // Spending the nonce must also drop the cached invite, or the next caller would be handed one
    // whose nonce is already refused.
    EXPECT_FALSE(application.cachedConnectionInvite());
    EXPECT_FALSE(application.consumeConnectionInviteNonce(first->nonce));
    EXPECT_FALSE(application.consumeConnectionInviteNonce(QStringLiteral("never-issued")));
    EXPECT_EQ(lines(QStringLiteral("connection-invite.invalid-or-expired")), 2);
    // The clock has not moved since the first invite, so the new nonce comes from the spending and
    // not from expiry.
    const auto next = application.connectionInvite(false);
    ASSERT_TRUE(next);
    EXPECT_NE(next->nonce, first->nonce);
}

} // namespace

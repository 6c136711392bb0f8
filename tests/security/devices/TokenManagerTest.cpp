/*
 * Drives AgentTokenManager through a fixture whose clock the tests can move by hand. Tokens enter
 * the manager's table either by insert with a chosen expiry or by issueCredentials, which stamps
 * them from that clock. They are then looked up with validate, which gives the device or nothing.
 * A lookup takes either an explicit time or, with one argument, the fixture's clock, so a test can
 * probe an entry's expiry without waiting. The last test sends issuing, validating and removing
 * through one manager from several threads.
 */
#include "core/text/Hashing.h"
#include "security/devices/AgentTokenManager.h"

#include <QRegularExpression>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <numeric>

namespace {

// GoogleTest builds a new fixture for each test, so neither the clock nor the token table carries
// over between them.
struct TokenManagerFixture : ::testing::Test {
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    // The lambda holds the fixture's address and reads now at each call, so assigning to now moves
    // the manager's clock. Keep now declared first: members are initialised in that order, and the
    // clock must have a value before the manager could ask for it.
    AgentTokenManager tokens{[this] { return now; }};
};

TEST_F(TokenManagerFixture, ATokenIsValidOnlyBeforeItsExpiryAndIsDroppedAtIt)
{
    const QDateTime expiry = now.addSecs(900);
    tokens.insert(QStringLiteral("tok"), QStringLiteral("dev_1"), expiry);
    EXPECT_EQ(tokens.validate(QStringLiteral("tok"), expiry.addSecs(-1)), QStringLiteral("dev_1"));
    // One millisecond short of the expiry still counts as valid, so the comparison must not round
    // to whole seconds.
    EXPECT_EQ(tokens.validate(QStringLiteral("tok"), expiry.addMSecs(-1)), QStringLiteral("dev_1"));
    EXPECT_EQ(tokens.validate(QStringLiteral("tok"), expiry), std::nullopt);
    // The expired entry is gone: even an earlier time no longer finds it.
    EXPECT_EQ(tokens.validate(QStringLiteral("tok"), expiry.addSecs(-1)), std::nullopt);
}

TEST_F(TokenManagerFixture, AnUnknownTokenLeavesTheOthersAlone)
{
    tokens.insert(QStringLiteral("tok"), QStringLiteral("dev_1"), now.addSecs(10));
    // Lookup is by exact text: another letter case or a trailing space is a different token.
    EXPECT_EQ(tokens.validate(QStringLiteral("TOK"), now), std::nullopt);
    EXPECT_EQ(tokens.validate(QStringLiteral("tok "), now), std::nullopt);
    EXPECT_EQ(tokens.validate(QStringLiteral("tok"), now), QStringLiteral("dev_1"));
}

TEST_F(TokenManagerFixture, RemovingADevicesTokensLeavesOtherDevicesValid)
{
    tokens.insert(QStringLiteral("a-live"), QStringLiteral("dev_a"), now.addSecs(100));
    // This entry is already 100 seconds past its expiry when it is inserted.
    tokens.insert(QStringLiteral("a-expired"), QStringLiteral("dev_a"), now.addSecs(-100));
    tokens.insert(QStringLiteral("b-live"), QStringLiteral("dev_b"), now.addSecs(100));
    tokens.removeAccessTokens(QStringLiteral("dev_a"));
    EXPECT_EQ(tokens.validate(QStringLiteral("a-live"), now), std::nullopt);
    // The time asked about is 100 seconds before this entry's own expiry, so expiry cannot be the
    // reason that nothing is found.
    EXPECT_EQ(tokens.validate(QStringLiteral("a-expired"), now.addSecs(-200)), std::nullopt);
    EXPECT_EQ(tokens.validate(QStringLiteral("b-live"), now), QStringLiteral("dev_b"));
}

TEST_F(TokenManagerFixture, IssuedCredentialsLast900SecondsFromTheClock)
{
    const AgentIssuedCredentials issued = tokens.issueCredentials(QStringLiteral("dev_1"));
    // Forty-three characters is what 32 bytes take in base64url without padding: 256 bits at 6
    // bits a character, rounded up.
    const QRegularExpression base64URL(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(base64URL.match(issued.accessToken).hasMatch()) << issued.accessToken.toStdString();
    EXPECT_TRUE(base64URL.match(issued.refreshToken).hasMatch()) << issued.refreshToken.toStdString();
    EXPECT_NE(issued.accessToken, issued.refreshToken);
    EXPECT_EQ(issued.accessTokenExpiresAt, now.addSecs(900));

    EXPECT_EQ(tokens.validate(issued.accessToken), QStringLiteral("dev_1"));
    // At 899 seconds the token has one second left; the next step reaches 900, its exact expiry,
    // where it must fail.
    now = now.addSecs(899);
    EXPECT_EQ(tokens.validate(issued.accessToken), QStringLiteral("dev_1"));
    now = now.addSecs(1);
    EXPECT_EQ(tokens.validate(issued.accessToken), std::nullopt);
    // The refresh token is never a valid access token.
    EXPECT_EQ(tokens.validate(issued.refreshToken, issued.accessTokenExpiresAt.addSecs(-1)), std::nullopt);
}

TEST_F(TokenManagerFixture, RefreshKeepsEarlierTokensWhileRepairingDropsThem)
{
    const AgentIssuedCredentials first = tokens.issueCredentials(QStringLiteral("dev_1"));
    now = now.addSecs(600);
    // Issued at 600 seconds, this token expires at 1500, the first at 900. At 900 only the later
    // one may still validate.
    const AgentIssuedCredentials refreshed = tokens.issueCredentials(QStringLiteral("dev_1"));
    EXPECT_EQ(tokens.validate(first.accessToken), QStringLiteral("dev_1"));
    EXPECT_EQ(tokens.validate(refreshed.accessToken), QStringLiteral("dev_1"));
    now = now.addSecs(300); // the first one's own expiry
    EXPECT_EQ(tokens.validate(first.accessToken), std::nullopt);
    EXPECT_EQ(tokens.validate(refreshed.accessToken), QStringLiteral("dev_1"));

    // Pairing the same device again: its earlier tokens go first.
    tokens.removeAccessTokens(QStringLiteral("dev_1"));
    const AgentIssuedCredentials repaired = tokens.issueCredentials(QStringLiteral("dev_1"));
    // This token had 600 seconds left, so only the removal can have ended it.
    EXPECT_EQ(tokens.validate(refreshed.accessToken), std::nullopt);
    EXPECT_EQ(tokens.validate(repaired.accessToken), QStringLiteral("dev_1"));
}

// Phones refresh every few minutes for as long as they are paired: what expired is swept when
// the next credentials are issued, so the table holds one lifetime's tokens at most.
TEST_F(TokenManagerFixture, IssuingCredentialsSweepsTheExpiredTokensOfEveryDevice)
{
    struct Step {
        const char* name;
        qint64 advanceSeconds;
        const char* device;
        // Counts the access tokens of all devices together, including the one the step has just
        // issued.
        qsizetype countAfter;
    };
    // With a lifetime of 900 seconds, the issues at 0, 300 and 600 seconds give three tokens. At
    // 900 the first is swept as the fourth is added, so the count stays at three. At 4500 the
    // remaining three are long expired and only the new token is counted.
    const Step steps[] = {
        {"first device", 0, "dev_1", 1},
        {"second device, five minutes on", 300, "dev_2", 2},
        {"refresh, ten minutes on", 300, "dev_1", 3},
        {"the first token has just expired", 300, "dev_2", 3},
        {"an hour later only the new one is left", 3600, "dev_3", 1},
    };
    for (const Step& step : steps) {
        now = now.addSecs(step.advanceSeconds);
        tokens.issueCredentials(QString::fromLatin1(step.device));
        EXPECT_EQ(tokens.accessTokenCount(), step.countAfter) << step.name;
    }
}

TEST_F(TokenManagerFixture, TheRefreshHashIsTheTokensSHA256InLowerCaseHex)
{
    // Both token texts are the same here, so this case fixes the digest and its hex form but
    // cannot show which token was hashed. The issued pair below, whose tokens differ, does.
    const AgentIssuedCredentials known{QStringLiteral("abc"), QStringLiteral("abc"), now};
    EXPECT_EQ(known.refreshTokenHash(), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const AgentIssuedCredentials issued = tokens.issueCredentials(QStringLiteral("dev_1"));
    EXPECT_EQ(issued.refreshTokenHash(), sha256Hex(issued.refreshToken.toUtf8()));
}

TEST_F(TokenManagerFixture, TokensIssuedFromManyThreadsEachValidateToTheirDevice)
{
    QList<int> workers(8);
    // The workers are numbered 0 to 7, so a worker's number is also its index in the results;
    // blockingMapped returns them in input order.
    std::iota(workers.begin(), workers.end(), 0);
    const QList<QList<AgentIssuedCredentials>> issued =
        QtConcurrent::blockingMapped(workers, [this](int worker) {
            QList<AgentIssuedCredentials> mine;
            const QString deviceID = QStringLiteral("dev_%1").arg(worker);
            for (int i = 0; i < 100; ++i) {
                mine.append(tokens.issueCredentials(deviceID));
                tokens.validate(mine.back().accessToken);
                // No token belongs to this device, so the removal competes with the other threads'
                // inserts but must take nothing away.
                tokens.removeAccessTokens(QStringLiteral("dev_none"));
            }
            return mine;
        });
    for (int worker : workers) {
        // All workers have finished by now and the clock has not moved, so each of the 800 tokens
        // must still be found.
        for (const AgentIssuedCredentials& credentials : issued[worker])
            EXPECT_EQ(tokens.validate(credentials.accessToken), QStringLiteral("dev_%1").arg(worker));
    }
}

} // namespace

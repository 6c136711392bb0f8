// The connection invite: its exact signing bytes, the link of the QR code, equality and reading,
// and its signature checked by an independent phone (Python's cryptography package).

#include "support/PhoneClient.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "security/identity/AgentIdentity.h"
#include "security/pairing/AgentConnectionInvite.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Built from fixed keys, so the public keys and the fingerprint inside the invite are constants
// that the expected signing bytes can spell out.
AgentIdentity fixedIdentity()
{
    return AgentIdentity::make(
        "2f1c7c1e-6c44-4a0a-9a4e-0d7c1e3f5b6a",
        Ed25519PrivateKey::fromRawRepresentation(
            QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")),
        X25519PrivateKey::fromRawRepresentation(
            QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")));
}

AgentConnectionInviteUnsigned fixedInvite()
{
    // The values are given by position and must follow the order of the struct's fields. The
    // expiry carries 750 milliseconds on purpose, so the tests can see where the fraction is
    // dropped.
    return AgentConnectionInviteUnsigned{
        AgentConnectionInviteUnsigned::inviteType,
        "2f1c7c1e-6c44-4a0a-9a4e-0d7c1e3f5b6a",
        "Ostrel Agent",
        "0.1.0",
        "2.0",
        "http://192.168.1.20:17321",
        fixedIdentity().publicIdentity(),
        "bm9uY2Utbm9uY2Utbm9uY2Utbm9uY2Ut",
        QDateTime::fromString("2026-12-13T14:52:00.750Z", Qt::ISODateWithMs),
        true,
    };
}

// An EXPECT is used because an ASSERT cannot return from a function with a result. A payload that
// does not decode gives empty bytes, which then fail the caller's own check.
QByteArray linkPayload(const QString& link)
{
    const QString prefix = "ostrel://connect?payload=";
    EXPECT_TRUE(link.startsWith(prefix)) << link.toStdString();
    return base64URLDecode(QStringView(link).mid(prefix.size())).value_or(QByteArray());
}

} // namespace

TEST(AgentConnectionInvite, SigningBytesAreSortedCompactEscapedAndWholeSeconds)
{
    // Spelled out byte by byte because the signature covers these exact bytes: keys sorted in the
    // nested identity too, no spaces, "/" written as "\/", and 14:52:00.750 cut to 14:52:00 and
    // not rounded up to 14:52:01.
    const QByteArray expected =
        R"({"accessSecretRequired":true,"agentId":"2f1c7c1e-6c44-4a0a-9a4e-0d7c1e3f5b6a","agentName":"Ostrel Agent",)"
        R"("agentVersion":"0.1.0","baseUrl":"http:\/\/192.168.1.20:17321","expiresAt":"2026-12-13T14:52:00Z",)"
        R"("identity":{"agentId":"2f1c7c1e-6c44-4a0a-9a4e-0d7c1e3f5b6a",)"
        R"("fingerprint":"21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9",)"
        R"("keyAgreementPublicKey":"hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo",)"
        R"("signingPublicKey":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"},)"
        R"("nonce":"bm9uY2Utbm9uY2Utbm9uY2Utbm9uY2Ut","protocolVersion":"2.0","type":"ostrel.agent.invite.v1"})";
    EXPECT_EQ(fixedInvite().signingBytes(), expected);
    EXPECT_EQ(fixedInvite().signingBytes(), fixedInvite().signingBytes());
}

TEST(AgentConnectionInvite, TheSignedJsonAddsOnlyTheSignatureInItsSortedPlace)
{
    const auto invite = AgentConnectionInvite::sign(fixedInvite(), fixedIdentity().signingKey());
    // An Ed25519 signature has 64 bytes, or 512 bits, which take 86 base64url characters without
    // padding.
    EXPECT_EQ(invite.signature.size(), 86);
    EXPECT_EQ(invite.unsignedInvite(), fixedInvite());

    const QByteArray signedJSON = linkPayload(invite.urlString());
    // The expected text is the signing bytes with one insertion, since "signature" sorts between
    // "protocolVersion" and "type". The searched text occurs once, because the nested identity has
    // no "type" key.
    QByteArray expected = fixedInvite().signingBytes();
    expected.replace(R"(,"type":)", R"(,"signature":")" + invite.signature.toLatin1() + R"(","type":)");
    EXPECT_EQ(signedJSON, expected);
}

TEST(AgentConnectionInvite, TheLinkIsBase64UrlWithoutPaddingOfTheSignedJson)
{
    // Different base URLs and nonces shift the base64 alphabet; none may leak "+", "/" or "=".
    for (const QString baseUrl : {"http://10.0.0.2:17321", "https://relay.example/?a=b~", "http://[::1]:1"}) {
        SCOPED_TRACE(baseUrl.toStdString());
        AgentConnectionInviteUnsigned fields = fixedInvite();
        fields.baseUrl = baseUrl;
        const QString link = AgentConnectionInvite::sign(fields, fixedIdentity().signingKey()).urlString();
        const QString payload = link.mid(QStringLiteral("ostrel://connect?payload=").size());
        EXPECT_FALSE(payload.contains('+') || payload.contains('/') || payload.contains('='));
        // The signed JSON is read as an unsigned invite here, so that reader has to accept the
        // additional "signature" key.
        EXPECT_EQ(AgentConnectionInviteUnsigned::fromJSON(parseJSON(linkPayload(link))).baseUrl, baseUrl);
    }
}

TEST(AgentConnectionInvite, AnIndependentPhoneVerifiesTheSignatureAndRefusesAChangedInvite)
{
    const AgentIdentity identity = AgentIdentity::make("agent-x", Ed25519PrivateKey::generate(),
                                                       X25519PrivateKey::generate());
    AgentConnectionInviteUnsigned fields = fixedInvite();
    // The invite must carry the public half of the key that signs it; with the fixed identity left
    // in place the signature would not match the key in the link.
    fields.identity = identity.publicIdentity();
    // The two UTF-8 bytes of an accented letter: the phone has to arrive at the same signing bytes
    // for text outside ASCII as well.
    fields.baseUrl = QString::fromUtf8("https://caf\xc3\xa9.example/agent");
    const auto invite = AgentConnectionInvite::sign(fields, identity.signingKey());
    EXPECT_EQ(runPhoneClient("verify-invite", QJsonObject{{"link", invite.urlString()}}), "valid");

    // The copy keeps the signature made while accessSecretRequired was true, so the link now says
    // false under a signature for true.
    AgentConnectionInvite changed = invite;
    changed.accessSecretRequired = false;
    EXPECT_EQ(runPhoneClient("verify-invite", QJsonObject{{"link", changed.urlString()}}), "invalid");
}

TEST(AgentConnectionInvite, EqualityComparesEveryField)
{
    const auto a = AgentConnectionInvite::sign(fixedInvite(), fixedIdentity().signingKey());
    // Signing twice gives equal invites because Ed25519 is deterministic: the same key and bytes
    // give the same signature.
    const auto b = AgentConnectionInvite::sign(fixedInvite(), fixedIdentity().signingKey());
    EXPECT_EQ(a, b);
    AgentConnectionInvite otherSignature = a;
    // Picks whichever of the two letters is not there already, so the signature is sure to change.
    otherSignature.signature[0] = otherSignature.signature[0] == 'A' ? 'B' : 'A';
    EXPECT_NE(a, otherSignature);
    AgentConnectionInvite otherExpiry = a;
    // One millisecond never reaches the JSON, which has whole seconds, yet equality must see it.
    otherExpiry.expiresAt = a.expiresAt.addMSecs(1);
    EXPECT_NE(a, otherExpiry);
    AgentConnectionInvite otherIdentity = a;
    otherIdentity.identity.fingerprint.clear();
    EXPECT_NE(a, otherIdentity);
}

TEST(AgentConnectionInvite, ReadingNeedsEveryKeyWithItsType)
{
    const auto invite = AgentConnectionInvite::sign(fixedInvite(), fixedIdentity().signingKey());
    const QJsonObject json = invite.toJSON();
    const auto read = AgentConnectionInvite::fromJSON(parseJSON(writeJSON(json)));
    // The fraction is lost on the way through JSON, so the invite read back differs from the
    // signed one in its expiry. That is why the fields are compared one by one and not the whole
    // invites.
    EXPECT_EQ(read.expiresAt, QDateTime::fromString("2026-12-13T14:52:00Z", Qt::ISODate));
    EXPECT_EQ(read.signature, invite.signature);
    EXPECT_EQ(read.identity, invite.identity);

    struct Case {
        const char* name;
        QString key;
        QJsonValue value; // undefined removes the key
    };
    // Nothing is converted or filled in: the text "true" is no boolean, a fraction of a second is
    // refused because the writer emits whole seconds, and a key missing from the nested identity
    // fails the whole invite.
    const Case cases[] = {
        {"no accessSecretRequired", "accessSecretRequired", QJsonValue(QJsonValue::Undefined)},
        {"accessSecretRequired as text", "accessSecretRequired", "true"},
        {"no signature", "signature", QJsonValue(QJsonValue::Undefined)},
        {"expiry with a fraction", "expiresAt", "2026-12-13T14:52:00.5Z"},
        {"identity without fingerprint", "identity", QJsonObject{{"agentId", "a"}, {"signingPublicKey", "s"},
                                                                 {"keyAgreementPublicKey", "k"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the complete JSON that was read successfully above, so its
        // one change is the only possible cause of the error.
        QJsonObject changed = json;
        if (c.value.isUndefined())
            changed.remove(c.key);
        else
            changed.insert(c.key, c.value);
        EXPECT_THROW(AgentConnectionInvite::fromJSON(changed), JSONDecodeError);
    }
}

/*
 * Drives the end of a pairing and what follows it: completing an approved request, refreshing
 * tokens, listing devices and revoking them. Most tests build requests by hand and pass them to
 * the application object, with a replaceable clock and captured log; they then compare the reply
 * with what the shared store, key store and token manager hold. The order is always seed an
 * approved request, sign its proof with the phone's key, complete it, then use the returned
 * credentials. The last tests repeat the path through a real HTTP server with an external phone
 * client, one of them over files on disk, reopened as a restart would.
 */
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/text/Hashing.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Ed25519PublicKey.h"
#include "platform/keychain/KeychainStoreError.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/APITestAgent.h"
#include "support/DiskSyncs.h"
#include "support/HeldKeychain.h"
#include "support/AwaitTask.h"
#include "support/FailingKeychain.h"
#include "support/PhoneClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <thread>

using testsupport::waitUntil;

namespace {

// A body that is not a JSON object gives an empty object here, so a wrong reply shows up as a
// failed comparison in the test and not as a crash.
QJsonObject replyOf(const AgentHTTPResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// A null or absent "data" becomes an empty object, so error replies can be passed in too and their
// fields read as empty.
QJsonObject dataOf(const AgentHTTPResponse& response)
{
    return replyOf(response).value(QStringLiteral("data")).toObject();
}

// Gives an empty string when the reply carries no error object, which equals none of the expected
// codes.
QString errorCode(const AgentHTTPResponse& response)
{
    return replyOf(response).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

QString errorMessage(const AgentHTTPResponse& response)
{
    return replyOf(response).value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The default remote address is loopback with no headers, which the device routes below accept as
// the desktop. A test about a remote caller must therefore pass an address of its own. Header
// names are given in lower case.
AgentHTTPRequest request(const QString& method, const QByteArray& body = {},
                         const QString& remote = QStringLiteral("127.0.0.1:50000"), QMap<QString, QString> headers = {})
{
    AgentHTTPRequest request;
    request.method = method;
    request.body = body;
    request.remoteAddress = remote;
    request.headers = std::move(headers);
    return request;
}

// A caller that is not on loopback, so being local gives it no rights and only a credential can.
const QString lan = QStringLiteral("192.168.1.30:40000");

// Comes from the LAN unless told otherwise, so that a request is let in because of its token and
// not because of its address.
AgentHTTPRequest bearer(const QString& method, const QString& token, const QString& remote = lan)
{
    return request(method, {}, remote, {{QStringLiteral("authorization"), QStringLiteral("Bearer ") + token}});
}

// A phone's two key pairs and the challenge it sent when it asked to pair.
struct Phone {
    // Each Phone gets fresh keys, so two Phone objects are two devices, while one Phone that pairs
    // twice stays the same device.
    Ed25519PrivateKey signing = Ed25519PrivateKey::generate();
    X25519PrivateKey agreement = X25519PrivateKey::generate();
    // Has to stay equal to the default challenge of Completion::proof(), or the signatures made by
    // the fixture no longer match the seeded requests. The proof takes this text as it stands,
    // without decoding it.
    QString challenge = QStringLiteral("Y2hhbGxlbmdl");

    // The id depends on the signing key alone. An Ed25519 public key has 32 bytes, which is 43
    // characters of unpadded base64url, so with the prefix of 4 the id has 47.
    QString deviceID() const { return QStringLiteral("dev_") + base64URLEncode(signing.publicKey()); }
};

// Puts one NUL byte between the parts and none after the last: "a" and "b" give 61 00 62. The
// separator keeps the borders between parts visible, so moving a character from one part to the
// next changes the bytes that are signed.
QByteArray joined(const QStringList& parts)
{
    return parts.join(QChar(0)).toUtf8();
}

// Calls the application directly, without a server. `application` and `store` are references into
// `agent`, so `agent` has to stay declared before them.
struct Completion : ::testing::Test {
    APITestAgent agent;
    AgentAPIApplication& application = *agent.application;
    AgentPersistence& store = *agent.services.persistence;
    // Whole seconds, so that no fraction of a second takes part when stored dates are compared
    // with it.
    QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    QStringList log;
    Phone phone;

    Completion()
    {
        // The clock reads `now` at every call, so a test moves the application's time by assigning
        // to `now`.
        application.setClock([this] { return now; });
        // Collects each logged message whole; the tests look for complete messages, not for parts
        // of them.
        AppLogger::setSink([this](const AppLogger::Entry& entry) { log.append(entry.message); });
    }
    // The sink is global and points at this fixture's `log`. It is taken away here, in the
    // destructor's body, because the members are still alive then; left in place, the next log
    // entry would write to a destroyed list.
    ~Completion() override { AppLogger::setSink(nullptr); }

    // A request as the creation route stores it, with the phone's keys as it sent them.
    AgentPairingRequest seed(const QString& id, AgentPairingStatus status = AgentPairingStatus::approved,
                             bool pastExpiry = false, const Phone* from = nullptr)
    {
        // Without `from`, the request belongs to the fixture's own phone, the one that signature()
        // signs for.
        const Phone& owner = from ? *from : phone;
        // These dates come from the system clock and do not follow `now`. The request was created
        // 400 seconds ago and runs out either in 200 seconds or, with pastExpiry, one second ago.
        const QDateTime real = QDateTime::currentDateTimeUtc();
        const AgentPairingRequest stored{id, QStringLiteral("Pixel"), QStringLiteral("android"), QStringLiteral("1.2.0"),
                                         base64URLEncode(owner.signing.publicKey()),
                                         base64URLEncode(owner.agreement.publicKey()), owner.challenge,
                                         QStringLiteral("123456"), status, real.addSecs(-400),
                                         pastExpiry ? real.addSecs(-1) : real.addSecs(200)};
        // Saving under an id already in the store replaces that request, which lets tests seed the
        // same id again with another status or a damaged key.
        store.savePairingRequest(stored);
        return stored;
    }

    // The bytes a phone signs to complete: a label with the protocol version, the Agent's id, the
    // request's id and the challenge, in this order. The Agent's salt is the hash of the same
    // bytes, so a change here affects both checks. Only tests of a wrong proof pass a challenge.
    QByteArray proof(const QString& id, const QString& challenge = QStringLiteral("Y2hhbGxlbmdl")) const
    {
        return joined({QStringLiteral("ostrel.agent.v2"), application.configuration().agentID, id, challenge});
    }

    // Signs with the fixture's phone only; a test with a second phone has to build its signature
    // itself. The 64 bytes become 86 characters, without padding.
    QString signature(const QString& id) const { return base64URLEncode(phone.signing.signature(proof(id))); }

    // Completion is a coroutine because it waits for the key to be written. This helper runs it to
    // its end, so a test that needs it halfway must call completePairing() itself.
    AgentHTTPResponse complete(const QString& id, const QJsonValue& signature)
    {
        return testsupport::await(application.completePairing(
            request(QStringLiteral("POST"), json({{"pairingRequestId", id}, {"signature", signature}})), QStringLiteral("req_c")));
    }
    AgentHTTPResponse complete(const QString& id) { return complete(id, signature(id)); }

    // Unlike completion, a refresh returns its response directly and needs no waiting.
    AgentHTTPResponse refresh(const QJsonObject& body)
    {
        return application.refreshCredentials(request(QStringLiteral("POST"), json(body)), QStringLiteral("req_r"));
    }

    // The request must exist: the optional is dereferenced without a check, so use this only for
    // ids that were seeded.
    AgentPairingStatus storedStatus(const QString& id) { return store.pairingRequest(id)->status; }
};

TEST_F(Completion, AnApprovedRequestCompletesWithSignedCredentials)
{
    seed(QStringLiteral("pair_1"));
    // Real time is read on both sides of the call, which gives the access token's expiry a lower
    // and an upper limit further down.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const AgentHTTPResponse response = complete(QStringLiteral("pair_1"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
    const QJsonObject data = dataOf(response);
    // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical order.
    // Comparing the whole list also makes an added field fail, so nothing joins the credentials
    // unnoticed.
    EXPECT_EQ(data.keys(), (QStringList{"accessToken", "accessTokenExpiresAt", "agentIdentity", "agentSignature", "deviceId",
                                        "keyDerivationSalt", "keyId", "refreshToken"}));

    const QString deviceID = phone.deviceID();
    EXPECT_EQ(data["deviceId"].toString(), deviceID);
    EXPECT_EQ(deviceID.size(), 47);
    EXPECT_EQ(data["keyId"].toString(), "device-key-v1:" + deviceID);
    // The salt is the SHA-256 of the signed proof. Since the request's id is part of the proof,
    // each new request leads to another salt and with it another device key.
    const QByteArray salt = sha256(proof(QStringLiteral("pair_1")));
    EXPECT_EQ(data["keyDerivationSalt"].toString(), base64URLEncode(salt));
    // Both tokens have 43 characters, the length of 32 bytes in unpadded base64url.
    EXPECT_EQ(data["accessToken"].toString().size(), 43);
    EXPECT_EQ(data["refreshToken"].toString().size(), 43);
    EXPECT_EQ(data["agentIdentity"].toObject(), *application.publicIdentityJSONObject());

    // The Agent signed the proof, the device id and the salt, in that order.
    const QString agentSignature = data["agentSignature"].toString();
    EXPECT_EQ(agentSignature.size(), 86);
    // The signature is checked with the public half of the Agent's identity key, as a phone would
    // do it. The device id goes in as text and the salt as its 32 raw bytes, with no separator
    // between the three pieces.
    const auto agentKey = Ed25519PublicKey::fromRawRepresentation(application.identity()->signingKey().publicKey());
    EXPECT_TRUE(agentKey.isValidSignature(*base64URLDecode(agentSignature),
                                          proof(QStringLiteral("pair_1")) + deviceID.toUtf8() + salt));

    // Whole seconds, 900 after the moment of issue.
    const QDateTime expiry = QDateTime::fromString(data["accessTokenExpiresAt"].toString(), Qt::ISODate);
    // The lower limit is cut to the second because the reply's date has no fraction: a token
    // issued at 10.7 s may read 910, which is earlier than 10.7 + 900.
    EXPECT_GE(expiry, QDateTime::fromSecsSinceEpoch(before.toSecsSinceEpoch() + 900, Qt::UTC));
    EXPECT_LE(expiry, after.addSecs(900));

    EXPECT_EQ(agent.services.tokenManager->validate(data["accessToken"].toString()), deviceID);
    const std::optional<AgentDevice> device = store.device(deviceID);
    ASSERT_TRUE(device);
    // Compares the complete record. Pairing sets both the pairing date and the last-seen date to
    // `now`, and the refresh token is kept as the hex of its SHA-256, never as the token itself.
    EXPECT_EQ(*device, (AgentDevice{deviceID, "Pixel", "android", base64URLEncode(phone.signing.publicKey()),
                                    base64URLEncode(phone.agreement.publicKey()), AgentDeviceStatus::active, now, now,
                                    sha256Hex(data["refreshToken"].toString().toUtf8())}));
    EXPECT_EQ(agent.services.deviceKeyStore->loadKey(deviceID)->size(), 32);
    EXPECT_EQ(storedStatus(QStringLiteral("pair_1")), AgentPairingStatus::completed);
    // The list is searched for entries equal to the whole text, so the "[DEBUG] " mark in front is
    // part of what is checked.
    EXPECT_TRUE(log.contains("[DEBUG] pairing.complete.loaded id=pair_1 status=approved"));
    EXPECT_TRUE(log.contains("pairing.complete.persisted deviceId=" + deviceID + " pairingId=pair_1"));
}

TEST_F(Completion, EverySignatureFormIsReadAndABadBodyIsRefusedBeforeAnyLookup)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    // Takes JSON values and not strings, so that a row can send a number where a string belongs.
    const auto body = [](const QJsonValue& id, const QJsonValue& signature) {
        return json({{"pairingRequestId", id}, {"signature", signature}});
    };
    const QString unpadded = signature(QStringLiteral("pair_a"));
    // Rewrites the signature in the standard alphabet: '-' becomes '+', '_' becomes '/', and "=="
    // fills the 86 characters up to 88, a multiple of four.
    QString standard = signature(QStringLiteral("pair_c"));
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/')).append("==");
    // The order of the rows matters. pair_a is completed by the first one, yet later malformed
    // bodies that name it still get 400 and not the 403 of a finished request, so the body is
    // judged before the request's status. The last two rows show the same for the lookup: an
    // unknown id gets 404 only once its signature can be decoded.
    const Case cases[] = {
        {"base64url without padding", body("pair_a", unpadded), 200},
        {"base64url with padding, surrounded by white space", body(" pair_b\n", " " + signature("pair_b") + "==\n"), 200},
        {"standard base64", body("pair_c", standard), 200},
        {"empty body", {}, 400},
        {"an array", "[]", 400},
        {"a number as signature", body("pair_a", 42), 400},
        {"a blank id", body("  ", unpadded), 400},
        {"no signature", json({{"pairingRequestId", "pair_a"}}), 400},
        {"an unknown id with an undecodable signature", body("unknown", "not base64!"), 400},
        {"an unknown id", body("unknown", unpadded), 404},
    };
    // One request for each row that succeeds, because a request completes only once. The id
    // "unknown" is left out on purpose.
    for (const char* id : {"pair_a", "pair_b", "pair_c"})
        seed(QLatin1String(id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response =
            testsupport::await(application.completePairing(request(QStringLiteral("POST"), c.body), QStringLiteral("req_c")));
        EXPECT_EQ(response.statusCode, c.status) << response.body.toStdString();
        if (c.status == 400) {
            EXPECT_EQ(errorCode(response), "BAD_REQUEST");
            EXPECT_EQ(errorMessage(response), "Pairing completion is invalid.");
            EXPECT_TRUE(replyOf(response)["data"].isNull());
        }
        if (c.status == 404) {
            EXPECT_EQ(errorMessage(response), "Pairing request not found.");
        }
    }
}

TEST_F(Completion, OnlyAProofOverThisRequestByItsOwnKeyCompletes)
{
    const QString agentID = application.configuration().agentID;
    // Has keys of its own but signs the right bytes, so that row fails because of the key alone.
    const Phone stranger;
    struct Case {
        const char* name;
        QByteArray signature;
    };
    // Each row departs from the valid proof in one point. The last is a signature cut to 63 bytes:
    // it decodes, so it counts as a failed proof with 403 and not as a malformed body with 400.
    const Case cases[] = {
        {"another request", phone.signing.signature(proof(QStringLiteral("pair_2")))},
        {"another challenge", phone.signing.signature(proof(QStringLiteral("pair_1"), QStringLiteral("b3RoZXI")))},
        {"another label", phone.signing.signature(joined({"ostrel.agent.v1", agentID, "pair_1", phone.challenge}))},
        {"another agent", phone.signing.signature(joined({"ostrel.agent.v2", "agent-other", "pair_1", phone.challenge}))},
        {"a NUL at the end", phone.signing.signature(proof(QStringLiteral("pair_1")) + '\0')},
        {"another key", stranger.signing.signature(proof(QStringLiteral("pair_1")))},
        {"63 bytes", phone.signing.signature(proof(QStringLiteral("pair_1"))).left(63)},
    };
    // Seeded once for all rows, since a refused proof leaves the request approved and every later
    // row meets it in that state.
    seed(QStringLiteral("pair_1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = complete(QStringLiteral("pair_1"), base64URLEncode(c.signature));
        EXPECT_EQ(response.statusCode, 403);
        EXPECT_EQ(errorCode(response), "PAIRING_PROOF_INVALID");
        EXPECT_EQ(errorMessage(response), "Pairing proof is invalid.");
    }
    // After all the refusals the request can still be completed by its own phone, and no device or
    // key was stored along the way.
    EXPECT_EQ(storedStatus(QStringLiteral("pair_1")), AgentPairingStatus::approved);
    EXPECT_TRUE(store.devices().isEmpty());
    EXPECT_FALSE(agent.services.deviceKeyStore->loadKey(phone.deviceID()));
}

TEST_F(Completion, OnlyAnApprovedRequestCompletesAndOnlyOnce)
{
    using S = AgentPairingStatus;
    struct Case {
        const char* name;
        S status;
        bool pastExpiry;
        int reply;
        S after;
    };
    // `after` is the status expected in the store once the attempt is over. A pending request past
    // its expiry is turned to expired by the attempt itself, whereas an approved one still
    // completes one second past its expiry: the approval counts, not the date. The approved row
    // must stay last, because the check after the loop needs pair_1 completed.
    const Case cases[] = {
        {"pending", S::pending, false, 403, S::pending},
        {"pending past its expiry", S::pending, true, 403, S::expired},
        {"rejected", S::rejected, false, 403, S::rejected},
        {"cancelled", S::cancelled, false, 403, S::cancelled},
        {"expired", S::expired, false, 403, S::expired},
        {"superseded", S::superseded, false, 403, S::superseded},
        {"completed", S::completed, false, 403, S::completed},
        {"approved past its expiry", S::approved, true, 200, S::completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the pair_1 that the row before left behind, so each row starts from its own
        // status.
        seed(QStringLiteral("pair_1"), c.status, c.pastExpiry);
        // The signature is valid in every row, so a 403 can only come from the status.
        const AgentHTTPResponse response = complete(QStringLiteral("pair_1"));
        EXPECT_EQ(response.statusCode, c.reply);
        if (c.reply == 403) {
            EXPECT_EQ(errorCode(response), "PAIRING_NOT_APPROVED");
            EXPECT_EQ(errorMessage(response), "Pairing request is not approved.");
        }
        EXPECT_EQ(storedStatus(QStringLiteral("pair_1")), c.after);
    }
    // The approved one just completed; a second completion is refused.
    const AgentHTTPResponse again = complete(QStringLiteral("pair_1"));
    EXPECT_EQ(again.statusCode, 403);
    EXPECT_EQ(errorCode(again), "PAIRING_NOT_APPROVED");
}

TEST_F(Completion, PairingAgainKeepsTheDeviceIdAndReplacesItsKeyTokensAndEnvelopeNumbers)
{
    seed(QStringLiteral("pair_1"));
    const QJsonObject first = dataOf(complete(QStringLiteral("pair_1")));
    const QString deviceID = first["deviceId"].toString();
    // Copied now, because pairing again replaces the key under the same device id.
    const QByteArray firstKey = *agent.services.deviceKeyStore->loadKey(deviceID);
    for (quint64 sequence = 1; sequence <= 300; ++sequence)
        ASSERT_TRUE(store.recordEnvelopeSequence(sequence, deviceID));
    // Number 1 was used at the start of the loop above, so it is refused. This is the state that
    // the second pairing has to clear.
    ASSERT_FALSE(store.recordEnvelopeSequence(1, deviceID));
    // Revoking first means the second pairing also has to bring a revoked device back to active.
    application.revokeDeviceLocally(deviceID);

    // Without the step of 60 seconds the two pairings would carry the same date, and the check of
    // pairedAt below could not tell which one was stored.
    now = now.addSecs(60);
    seed(QStringLiteral("pair_2"));
    const AgentHTTPResponse response = complete(QStringLiteral("pair_2"));
    ASSERT_EQ(response.statusCode, 200);
    const QJsonObject second = dataOf(response);
    EXPECT_EQ(second["deviceId"].toString(), deviceID);
    // Same phone and same challenge, but another request id in the proof, hence another salt and,
    // below, another key.
    EXPECT_NE(second["keyDerivationSalt"], first["keyDerivationSalt"]);
    EXPECT_NE(second["accessToken"], first["accessToken"]);
    EXPECT_NE(*agent.services.deviceKeyStore->loadKey(deviceID), firstKey);
    EXPECT_FALSE(agent.services.tokenManager->validate(first["accessToken"].toString()));
    EXPECT_EQ(agent.services.tokenManager->validate(second["accessToken"].toString()), deviceID);
    const AgentDevice device = *store.device(deviceID);
    EXPECT_EQ(device.status, AgentDeviceStatus::active);
    EXPECT_EQ(device.pairedAt, now);
    // The device id comes from the signing key, so the second pairing updated the existing record
    // and added none.
    EXPECT_EQ(store.devices().size(), 1);
    // A phone pairing again counts its envelopes from 1.
    EXPECT_TRUE(store.recordEnvelopeSequence(1, deviceID));

    // Another phone is another device, and the first keeps its token.
    const Phone other;
    // Stored with the other phone's keys. The complete() helper would sign with the fixture's
    // phone, so the body is put together by hand below.
    seed(QStringLiteral("pair_3"), AgentPairingStatus::approved, false, &other);
    const AgentHTTPResponse third = testsupport::await(application.completePairing(
        request(QStringLiteral("POST"),
                json({{"pairingRequestId", "pair_3"},
                      {"signature", base64URLEncode(other.signing.signature(proof(QStringLiteral("pair_3"))))}})),
        QStringLiteral("r")));
    EXPECT_EQ(dataOf(third)["deviceId"].toString(), other.deviceID());
    EXPECT_EQ(agent.services.tokenManager->validate(second["accessToken"].toString()), deviceID);
}

TEST_F(Completion, FailuresAnswerWithoutCredentialsAndLeaveWhatTheStepsBeforeDid)
{
    // No identity: nothing can be signed or derived.
    AgentAPIApplication anonymous(application.configuration(), nullptr, agent.services);
    // The signature sent below is valid, so the 400 comes from the absent identity. It carries the
    // same message as a malformed body.
    seed(QStringLiteral("pair_1"));
    const AgentHTTPResponse noIdentity = testsupport::await(anonymous.completePairing(
        request(QStringLiteral("POST"), json({{"pairingRequestId", "pair_1"}, {"signature", signature("pair_1")}})),
        QStringLiteral("r")));
    EXPECT_EQ(noIdentity.statusCode, 400);
    EXPECT_EQ(errorMessage(noIdentity), "Pairing completion is invalid.");

    // A stored key that is not base64, or not a usable key, is the Agent's fault.
    AgentPairingRequest broken = seed(QStringLiteral("pair_2"));
    // The phone's own message is correct in this case and the next. The damage is in the stored
    // request, which is why 500 is expected and neither 400 nor 403.
    broken.deviceSigningPublicKey = QStringLiteral("not base64!");
    store.savePairingRequest(broken);
    EXPECT_EQ(complete(QStringLiteral("pair_2")).statusCode, 500);
    broken = seed(QStringLiteral("pair_3"));
    // Valid base64url this time, but its 7 characters decode to 5 bytes and an X25519 public key
    // has 32.
    broken.deviceKeyAgreementPublicKey = QStringLiteral("c2hvcnQ");
    store.savePairingRequest(broken);
    const AgentHTTPResponse badAgreement = complete(QStringLiteral("pair_3"));
    EXPECT_EQ(badAgreement.statusCode, 500);
    EXPECT_EQ(errorCode(badAgreement), "INTERNAL_ERROR");
    EXPECT_EQ(errorMessage(badAgreement), "Agent could not complete the request.");
    EXPECT_EQ(storedStatus(QStringLiteral("pair_3")), AgentPairingStatus::approved);

    // A keychain that refuses the key: the device's old tokens are already gone, nothing else changed.
    seed(QStringLiteral("pair_4"));
    // Issued outside any pairing, so that there is an earlier token whose fate can be checked
    // after the failure.
    const QString earlierToken = agent.services.tokenManager->issueCredentials(phone.deviceID()).accessToken;
    // A copy in which only the key store is exchanged. The store and the token manager remain
    // shared with `agent`, so what the failing application does to them can be read through
    // `agent.services`.
    AgentAPIServices services = agent.services;
    auto keychain = std::make_shared<FailingKeychain>();
    // Both calls fail, so the write is refused whether the key would be added or updated.
    keychain->addStatus = keychain->updateStatus = -25293;
    services.deviceKeyStore = std::make_shared<AgentDeviceKeyStore>(KeychainStore(AgentDeviceKeyStore::service, keychain));
    // Takes a copy of the same identity and the same configuration, so the Agent id, and with it
    // the phone's signature, stays valid for this application.
    AgentAPIApplication unwritable(application.configuration(),
                                   std::make_shared<const AgentIdentity>(*application.identity()), services);
    const AgentHTTPResponse refused = testsupport::await(unwritable.completePairing(
        request(QStringLiteral("POST"), json({{"pairingRequestId", "pair_4"}, {"signature", signature("pair_4")}})),
        QStringLiteral("r")));
    EXPECT_EQ(refused.statusCode, 500);
    EXPECT_TRUE(replyOf(refused)["data"].isNull());
    // Shows the order of the steps: earlier tokens are revoked before the key is written, while
    // the device record and the completed status come after it and are not reached.
    EXPECT_FALSE(agent.services.tokenManager->validate(earlierToken));
    EXPECT_FALSE(store.device(phone.deviceID()));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_4")), AgentPairingStatus::approved);
}

// A completion whose save fails leaves nothing of itself: no key for a device the store does
// not hold (a phone pairing again keeps the key it had), its envelope numbers as they were, the
// request still approved, so the same completion succeeds once the store does.
TEST_F(Completion, ACompletionWhoseDeviceCannotBeSavedLeavesNoKeyAndCanBeRetried)
{
    AgentDeviceKeyStore& keys = *agent.services.deviceKeyStore;
    // The order of the two rounds matters: the second needs the device, the key and the used
    // number 7 that the successful retry at the end of the first leaves behind.
    for (const bool pairedBefore : {false, true}) {
        SCOPED_TRACE(pairedBefore ? "pairing again" : "a first pairing");
        std::optional<QByteArray> earlierKey;
        if (pairedBefore) {
            earlierKey = keys.loadKey(phone.deviceID());
            ASSERT_TRUE(earlierKey);
            ASSERT_FALSE(store.recordEnvelopeSequence(7, phone.deviceID())) << "used under the earlier key";
        }
        // The first round ends with its request completed, so the second needs another one. Its
        // new id also gives another salt, and thus a key that differs from the earlier one.
        const QString id = pairedBefore ? QStringLiteral("pair_again") : QStringLiteral("pair_first");
        seed(id);
        log.clear();
        // Only writes of the device record fail; other record types are still saved. The failure
        // therefore comes after the key was written, and the key has to be taken back.
        agent.container->setWriteFaultForTesting([](const QString& recordType) {
            if (recordType == QStringLiteral("AgentDeviceRecord"))
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk I/O error"));
        });
        const AgentHTTPResponse failed = complete(id);
        // Removed at once, so that the retry further down meets a working store.
        agent.container->setWriteFaultForTesting(nullptr);
        EXPECT_EQ(failed.statusCode, 500);
        EXPECT_EQ(errorCode(failed), "INTERNAL_ERROR");
        EXPECT_TRUE(log.contains(QStringLiteral("pairing.complete.save-failed pairingId=") + id
                                 + QStringLiteral(" error=disk I/O error")))
            << log.join(QLatin1Char('\n')).toStdString();
        // In the first round `earlierKey` is empty, so this means that no key was left. In the
        // second it means that the old key is back in place.
        EXPECT_EQ(keys.loadKey(phone.deviceID()), earlierKey);
        EXPECT_EQ(store.device(phone.deviceID()).has_value(), pairedBefore);
        EXPECT_EQ(storedStatus(id), AgentPairingStatus::approved);
        if (pairedBefore)
            EXPECT_FALSE(store.recordEnvelopeSequence(7, phone.deviceID())) << "the numbers were forgotten";

        // The same id with the same signature: the phone needs no new request after a failed save.
        const AgentHTTPResponse retried = complete(id);
        ASSERT_EQ(retried.statusCode, 200) << retried.body.toStdString();
        EXPECT_EQ(storedStatus(id), AgentPairingStatus::completed);
        EXPECT_TRUE(keys.loadKey(phone.deviceID()));
        // Says something in the second round only, where there was a key before. In the first it
        // is the check above that proves a key was stored.
        EXPECT_NE(keys.loadKey(phone.deviceID()), earlierKey);
        EXPECT_EQ(agent.services.tokenManager->validate(dataOf(retried)["accessToken"].toString()), phone.deviceID());
        EXPECT_TRUE(store.recordEnvelopeSequence(7, phone.deviceID())) << "a new key counts from 1 again";
    }
}

// While a completion waits for its device's key to be written, other requests run: another
// completion of the same request, or of the same device through another request, and a
// revocation of the device are told to come back; a completion that comes after the first ended
// gets the answer it would have got then.
TEST_F(Completion, ASecondCompletionOfTheSameRequestOrDeviceIsToldToRetryWhileTheFirstWritesItsKey)
{
    // Its write can be stopped halfway, which keeps a completion open for as long as the test
    // needs.
    auto keychain = std::make_shared<HeldKeychain>(agent.folder.filePath(QStringLiteral("held-keychain")));
    AgentAPIServices services = agent.services;
    services.deviceKeyStore = std::make_shared<AgentDeviceKeyStore>(KeychainStore(AgentDeviceKeyStore::service, keychain));
    AgentAPIApplication held(application.configuration(), std::make_shared<const AgentIdentity>(*application.identity()),
                             services);
    // Returns the running task without waiting for it, so that a completion can stay unfinished
    // while others are sent.
    const auto completion = [&](const QString& id) {
        return held.completePairing(request(QStringLiteral("POST"), json({{"pairingRequestId", id}, {"signature", signature(id)}})),
                                    QStringLiteral("req_c"));
    };
    // Two approved requests of one phone: pair_1 will meet the lock on its request, pair_2 the one
    // on its device.
    seed(QStringLiteral("pair_1"));
    seed(QStringLiteral("pair_2")); // the same phone again: the same device

    // Must be set before the first completion starts, or its write could be through already.
    keychain->hold(HeldKeychain::Call::write);
    QCoro::Task<AgentHTTPResponse> first = completion(QStringLiteral("pair_1"));
    // Waits until the first completion is really inside the key write. Without this the next ones
    // might be sent too early and prove nothing.
    ASSERT_TRUE(keychain->reached(HeldKeychain::Call::write));
    for (const QString& id : {QStringLiteral("pair_1"), QStringLiteral("pair_2")}) {
        SCOPED_TRACE(id.toStdString());
        const AgentHTTPResponse busy = testsupport::await(completion(id));
        EXPECT_EQ(busy.statusCode, 503);
        EXPECT_EQ(errorCode(busy), "SERVICE_UNAVAILABLE");
        EXPECT_EQ(busy.headers.value(QStringLiteral("Retry-After")), QStringLiteral("1"));
        // Being told to come back costs the request nothing: it is still approved and can be
        // completed later.
        EXPECT_EQ(storedStatus(id), AgentPairingStatus::approved);
    }
    // Nor may a revocation delete the key the completion is writing.
    const AgentHTTPResponse revoking = testsupport::await(held.revokeDevice(request(QStringLiteral("POST")), phone.deviceID(), "r"));
    EXPECT_EQ(revoking.statusCode, 503);
    EXPECT_EQ(revoking.headers.value(QStringLiteral("Retry-After")), QStringLiteral("1"));
    // Has to come before the await below, which would otherwise wait for a write that never ends.
    keychain->letGo();
    const AgentHTTPResponse completed = testsupport::await(std::move(first));
    ASSERT_EQ(completed.statusCode, 200) << completed.body.toStdString();
    EXPECT_EQ(agent.services.tokenManager->validate(dataOf(completed)["accessToken"].toString()), phone.deviceID());

    // With the first completion over, pair_1 is refused for good since it is completed, while
    // pair_2 is still approved and now goes through.
    const AgentHTTPResponse again = testsupport::await(completion(QStringLiteral("pair_1")));
    EXPECT_EQ(again.statusCode, 403);
    EXPECT_EQ(errorCode(again), "PAIRING_NOT_APPROVED");
    EXPECT_EQ(testsupport::await(completion(QStringLiteral("pair_2"))).statusCode, 200) << "a pairing again, now";
}

TEST_F(Completion, ARefreshRotatesTheRefreshTokenAndLeavesEarlierAccessTokensValid)
{
    seed(QStringLiteral("pair_1"));
    const QJsonObject paired = dataOf(complete(QStringLiteral("pair_1")));
    const QString deviceID = paired["deviceId"].toString();
    const QString firstRefresh = paired["refreshToken"].toString();
    // Kept because `now` moves on the next line, and the refresh must not change the pairing date.
    const QDateTime pairedAt = now;
    now = now.addSecs(120);

    // White space around both values is sent on purpose: it is trimmed before the device is looked
    // up and the token compared.
    const AgentHTTPResponse response = refresh({{"deviceId", " " + deviceID + "\n"}, {"refreshToken", "\t" + firstRefresh + " \n"}});
    ASSERT_EQ(response.statusCode, 200) << response.body.toStdString();
    const QJsonObject data = dataOf(response);
    EXPECT_EQ(data.keys(), (QStringList{"accessToken", "accessTokenExpiresAt", "deviceId", "refreshToken"}));
    EXPECT_EQ(data["deviceId"].toString(), deviceID);
    EXPECT_NE(data["refreshToken"].toString(), firstRefresh);
    EXPECT_EQ(agent.services.tokenManager->validate(data["accessToken"].toString()), deviceID);
    // A refresh replaces the refresh token only. The access token from the pairing stays valid
    // beside the new one.
    EXPECT_EQ(agent.services.tokenManager->validate(paired["accessToken"].toString()), deviceID);
    const AgentDevice device = *store.device(deviceID);
    EXPECT_EQ(device.pairedAt, pairedAt);
    EXPECT_EQ(device.lastSeenAt, now);
    // The stored hash now belongs to the new refresh token, which is what makes the used one fail
    // in the first row below.
    EXPECT_EQ(device.refreshTokenHash, sha256Hex(data["refreshToken"].toString().toUtf8()));

    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    const auto body = [](const QJsonValue& id, const QJsonValue& token) {
        return json({{"deviceId", id}, {"refreshToken", token}});
    };
    // 401 answers a well-formed body whose device and token do not belong together, 400 a body of
    // the wrong shape. Device ids are compared with letter case, since base64url gives upper and
    // lower case different meanings.
    const Case cases[] = {
        {"the used refresh token again", body(deviceID, firstRefresh), 401},
        {"the device id in other letter case", body(deviceID.toUpper(), data["refreshToken"]), 401},
        {"an unknown device", body("dev_unknown", data["refreshToken"]), 401},
        {"a token of another length", body(deviceID, "short"), 401},
        {"a token sent as a number", body(deviceID, 42), 400},
        {"a blank device id", body(" ", data["refreshToken"]), 400},
        {"no token", json({{"deviceId", deviceID}}), 400},
        {"not an object", "\"text\"", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse refused = application.refreshCredentials(request(QStringLiteral("POST"), c.body), "r");
        EXPECT_EQ(refused.statusCode, c.status);
        // A used token, a wrong one and an unknown device all get the same message, so the reply
        // does not tell which part was wrong.
        EXPECT_EQ(errorMessage(refused), c.status == 401 ? "Refresh credential is invalid or revoked."
                                                         : "Refresh request is invalid.");
        EXPECT_EQ(errorCode(refused), c.status == 401 ? "UNAUTHORIZED" : "BAD_REQUEST");
    }

    // The newest token works once more; after revocation no token does.
    const AgentHTTPResponse newest = refresh({{"deviceId", deviceID}, {"refreshToken", data["refreshToken"]}});
    ASSERT_EQ(newest.statusCode, 200);
    application.revokeDeviceLocally(deviceID);
    // This refresh token was never used, so only the revocation can be the reason for the refusal.
    const AgentHTTPResponse revoked = refresh({{"deviceId", deviceID}, {"refreshToken", dataOf(newest)["refreshToken"]}});
    EXPECT_EQ(revoked.statusCode, 401);
    EXPECT_EQ(errorMessage(revoked), "Refresh credential is invalid or revoked.");
}

TEST_F(Completion, DevicesAreListedToAPairedDeviceOrTheDesktopAndRevokedByEitherOnly)
{
    const APITestAgent::Device mine = agent.seedDevice(QStringLiteral("dev_mine"));
    const APITestAgent::Device other = agent.seedDevice(QStringLiteral("dev_other"));
    // A device that was paired but never seen, for the null date in the listing. It is saved
    // straight into the store, without tokens or a key.
    store.saveDevice(AgentDevice{QStringLiteral("dev_unseen"), QStringLiteral("Tablet"), QStringLiteral("ios"), "s", "a",
                                 AgentDeviceStatus::active, now, std::nullopt, QStringLiteral("hash")});

    struct Case {
        const char* name;
        AgentHTTPRequest request;
        QString target;
        int status;
    };
    // "itself" must stay last, because it ends the token that the first row uses. A loopback
    // address does not count as the desktop once the request has a forwarding header. From the
    // real desktop even an unknown id is answered with 200, so a revocation can be repeated
    // without an error.
    const Case revocations[] = {
        {"another device", bearer("POST", mine.accessToken), other.id, 403},
        {"without a credential from the LAN", request("POST", {}, lan), other.id, 403},
        {"with a wrong token", bearer("POST", "wrong"), other.id, 403},
        {"from loopback through a relay", request("POST", {}, "127.0.0.1:1", {{"x-forwarded-for", "203.0.113.9"}}), other.id, 403},
        {"an unknown id from loopback", request("POST"), QStringLiteral("dev_nobody"), 200},
        {"itself", bearer("POST", mine.accessToken), mine.id, 200},
    };
    for (const Case& c : revocations) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response =
            testsupport::await(application.revokeDevice(c.request, c.target, QStringLiteral("r")));
        EXPECT_EQ(response.statusCode, c.status);
        if (c.status == 403) {
            EXPECT_EQ(errorCode(response), "FORBIDDEN");
            EXPECT_EQ(errorMessage(response), "Device revocation is local-only.");
        } else {
            EXPECT_EQ(dataOf(response), (QJsonObject{{"deviceId", c.target}, {"status", "revoked"}}));
        }
    }
    // The device's revocation took its token and its key, whereas the four refused attempts left
    // the other device as it was.
    EXPECT_FALSE(agent.services.tokenManager->validate(mine.accessToken));
    EXPECT_FALSE(agent.services.deviceKeyStore->loadKey(mine.id));
    EXPECT_EQ(agent.services.tokenManager->validate(other.accessToken), other.id);
    EXPECT_EQ(store.device(other.id)->status, AgentDeviceStatus::active);
    // Answering "revoked" for an unknown id did not create a record for it.
    EXPECT_FALSE(store.device(QStringLiteral("dev_nobody")));

    // The revoked device's token no longer lists; the other device and the desktop may.
    EXPECT_EQ(application.listDevices(bearer("GET", mine.accessToken), "r").statusCode, 401);
    EXPECT_EQ(application.listDevices(request("GET", {}, lan), "r").statusCode, 401);
    EXPECT_EQ(errorMessage(application.listDevices(request("GET", {}, lan), "r")), "Missing or invalid device credential.");
    EXPECT_EQ(application.listDevices(bearer("GET", other.accessToken), "r").statusCode, 200);
    // No token here: the default loopback address stands for the desktop.
    const AgentHTTPResponse listed = application.listDevices(request("GET"), "r");
    ASSERT_EQ(listed.statusCode, 200);
    // Looked up by id, so that these checks do not depend on the order, which is checked
    // separately at the end.
    QMap<QString, QJsonObject> byID;
    for (const QJsonValue& device : dataOf(listed)["devices"].toArray())
        byID.insert(device["deviceId"].toString(), device.toObject());
    // The revoked device is still listed, with its status, beside the two active ones.
    ASSERT_EQ(byID.size(), 3);
    EXPECT_EQ(byID[mine.id]["status"].toString(), "revoked");
    // The exact list of fields: the listing gives out neither the device's public keys nor its
    // refresh token hash.
    EXPECT_EQ(byID[other.id].keys(), (QStringList{"deviceId", "lastSeenAt", "name", "pairedAt", "platform", "status"}));
    EXPECT_TRUE(byID["dev_unseen"]["lastSeenAt"].isNull());
    EXPECT_EQ(byID["dev_unseen"]["pairedAt"].toString(), apiDateString(now));
    // Newest pairing first.
    EXPECT_EQ(dataOf(listed)["devices"][0]["deviceId"].toString(), "dev_unseen");
}

// The application behind the real HTTP server, with the event stream, driven by the phone
// client written with Python's cryptography package.
struct PairingOverSockets : ::testing::Test {
    APITestAgent agent;
    std::unique_ptr<AgentHTTPServer> server;
    QTemporaryDir folder;

    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so the address is known only once the server
        // runs; base() asks for it then.
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application, std::chrono::milliseconds(50)));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }
    void TearDown() override { server->stop(); }

    QString base() const { return "http://127.0.0.1:" + QString::number(server->boundPort()); }
    // Each call of the phone client is a process of its own. This file carries the phone's keys
    // and tokens from one to the next.
    QString stateFile() const { return folder.filePath(QStringLiteral("phone.json")); }
    // Read from disk at each call, since the client may have changed the file. A file that cannot
    // be opened gives an empty object.
    QJsonObject state() const
    {
        QFile file(stateFile());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // Sends one request through the client with the saved state. The result holds the HTTP status,
    // whether the reply came sealed, and the opened body as text, which has to be parsed again.
    QJsonObject sealed(const QString& method, const QString& path)
    {
        return parseJSON(runPhoneClient("request", QStringList{"--state", stateFile(), method, path})).toObject();
    }
};

TEST_F(PairingOverSockets, APhonePairsCallsSealedRefreshesAndRevokesItself)
{
    const QByteArray token = runPhoneClient("pair", QStringList{"--base", base(), "--state", stateFile(), "--print", "accessToken"});
    const QJsonObject paired = state();
    ASSERT_EQ(token, paired["accessToken"].toString().toUtf8());
    // The file holds the phone's secrets, so neither the group nor others may read it; the mask
    // leaves just those two bits to compare with none.
    EXPECT_EQ(QFile(stateFile()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const QString deviceID = paired["deviceId"].toString();
    // The phone derived the key the Agent stored.
    EXPECT_EQ(paired["key"].toString(), QString::fromLatin1(agent.services.deviceKeyStore->loadKey(deviceID)->toHex()));

    // A sealed request opens on the Agent and its sealed reply on the phone.
    const QJsonObject listed = sealed("GET", "/api/v2/devices");
    EXPECT_EQ(listed["status"].toInt(), 200);
    EXPECT_TRUE(listed["sealed"].toBool());
    const QJsonObject devices = parseJSON(listed["body"].toString().toUtf8()).toObject();
    EXPECT_EQ(devices["data"]["devices"][0]["deviceId"].toString(), deviceID);
    EXPECT_EQ(devices["data"]["devices"][0]["name"].toString(), "Test Phone");

    const QByteArray refreshed = runPhoneClient("refresh", QStringList{"--state", stateFile(), "--print", "accessToken"});
    ASSERT_FALSE(refreshed.isEmpty());
    EXPECT_NE(refreshed, token);
    EXPECT_EQ(sealed("GET", "/api/v2/devices")["status"].toInt(), 200);

    // The event stream of the device ends when the device revokes itself.
    auto curl = std::make_unique<QProcess>();
    // The stream is opened with the refreshed token. -N stops curl from buffering its output, so
    // the events can be read as they arrive.
    curl->start("curl", {"-sS", "-N", "-H", "Accept: text/event-stream", "-H", "Authorization: Bearer " + QString::fromUtf8(refreshed),
                         base() + "/api/v2/events"});
    QByteArray seen;
    // The stream has to be open before the revocation, or its end would say nothing. Output is
    // added up over the polls because each read returns just the new bytes, and the marker may
    // arrive in two pieces.
    ASSERT_TRUE(waitUntil([&] { return (seen += curl->readAllStandardOutput()).contains("event: ready\n"); }, 20000));
    const QJsonObject revoked = sealed("POST", "/api/v2/devices/" + deviceID + "/revoke");
    // The reply to the revocation still arrives sealed, although the request ended the device's
    // access.
    EXPECT_EQ(revoked["status"].toInt(), 200);
    EXPECT_TRUE(revoked["sealed"].toBool());
    EXPECT_EQ(parseJSON(revoked["body"].toString().toUtf8())["data"]["status"].toString(), "revoked");
    // Nothing here stops curl; it exits by itself once the server closes the stream.
    EXPECT_TRUE(waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(sealed("GET", "/api/v2/devices")["status"].toInt(), 401);
    EXPECT_EQ(agent.services.persistence->device(deviceID)->status, AgentDeviceStatus::revoked);
}

// A phone pairs and revokes itself through the real HTTP server of an Agent whose store and
// keychain are files: the main thread never waits for the disk, and what the phone was told is
// saved is there for the next start.
TEST(PairingOnDisk, APhonePairsAndRevokesItselfWithoutTheMainThreadSyncingAndTheNextStartFindsIt)
{
    APITestAgent agent(true);
    QTemporaryDir folder;
    const QString stateFile = folder.filePath(QStringLiteral("phone.json"));
    AgentHTTPServer server(0, agent.application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const QString base = "http://127.0.0.1:" + QString::number(server.boundPort());
    const std::thread::id mainThread = std::this_thread::get_id();
    // Both counters are read after the server has started, so syncs made during the start do not
    // count.
    const qint64 mainThreadSyncs = testsupport::syncsOnThread(mainThread);
    const qint64 syncs = testsupport::syncsInProcess();

    runPhoneClient("pair", QStringList{"--base", base, "--state", stateFile});
    QFile file(stateFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject paired = QJsonDocument::fromJson(file.readAll()).object();
    const QString deviceID = paired["deviceId"].toString();
    ASSERT_FALSE(deviceID.isEmpty());
    EXPECT_EQ(testsupport::syncsOnThread(mainThread), mainThreadSyncs);
    // Belongs to the check before it: the process did sync during the pairing, just not on this
    // thread. Without it, a pairing that never reached the disk would pass as well.
    EXPECT_GT(testsupport::syncsInProcess(), syncs);

    // The next start: the keychain folder and the store opened afresh.
    const QString keychainFolder = agent.folder.filePath(QStringLiteral("keychain"));
    const QString storeFile = agent.folder.filePath(QStringLiteral("store.sqlite"));
    {
        // A second key store and store over the same files, built while the first Agent still
        // runs. They show what is really in the files and not what the Agent holds in memory; the
        // block closes them again before the revocation.
        AgentDeviceKeyStore keys(KeychainStore::atFolder(AgentDeviceKeyStore::service, keychainFolder));
        // An absent key becomes an empty string here, so the comparison fails cleanly and no empty
        // optional is dereferenced.
        EXPECT_EQ(paired["key"].toString(), QString::fromLatin1(keys.loadKey(deviceID).value_or(QByteArray()).toHex()));
        AgentPersistence store(ModelContext(makeModelContainerAt(storeFile)));
        const std::optional<AgentDevice> device = store.device(deviceID);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->status, AgentDeviceStatus::active);
    }

    const QJsonObject revoked = parseJSON(runPhoneClient("request", QStringList{"--state", stateFile, "POST",
                                                                                "/api/v2/devices/" + deviceID + "/revoke"}))
                                    .toObject();
    EXPECT_EQ(revoked["status"].toInt(), 200);
    // Compared with the count from before the pairing, so the reopening in between must not have
    // synced on this thread either.
    EXPECT_EQ(testsupport::syncsOnThread(mainThread), mainThreadSyncs);
    {
        // Opened anew once more, right after the reply, so the deletion must already be in the
        // files by the time the phone has its answer.
        AgentDeviceKeyStore keys(KeychainStore::atFolder(AgentDeviceKeyStore::service, keychainFolder));
        EXPECT_FALSE(keys.loadKey(deviceID)) << "the key was deleted before the phone was told";
        AgentPersistence store(ModelContext(makeModelContainerAt(storeFile)));
        EXPECT_EQ(store.device(deviceID)->status, AgentDeviceStatus::revoked);
    }
    server.stop();
}

} // namespace

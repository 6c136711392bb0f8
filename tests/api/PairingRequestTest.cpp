/*
 * Drives an in-process agent through the life of a pairing request: creation, status read,
 * cancellation by the phone, and approval or rejection over HTTP or from the desktop. Requests are
 * built by hand and passed straight to the application's methods, so no socket is involved. A
 * fixture gives each test its own agent, a clock that stands still until the test moves it, and a
 * list of logged messages. Tests either create a request through the route or put one straight
 * into the store, then check the reply together with the stored status, the log, the notifications
 * or the announced events.
 */
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "platform/crypto/Base64URL.h"
#include "security/pairing/AgentPairingApprovalError.h"

#include "support/APITestAgent.h"
#include "support/FailingKeychain.h"
#include "support/PhoneClient.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace pairing_request_test {

// A body that is not a JSON object gives an empty object here, so a malformed reply shows up as a
// failed comparison in the test and not as a crash.
QJsonObject replyOf(const AgentHTTPResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// The value at a path of keys.
QJsonValue at(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    // A missing key, or a value on the way that is not an object, turns into an empty object at
    // the next step. The result is then undefined and its toString() is empty, so callers need no
    // checks between the steps.
    QJsonValue value = object;
    for (const char* key : keys)
        value = value.toObject().value(QLatin1String(key));
    return value;
}

// Gives an empty string when the reply holds no error object, so comparing it with a code also
// fails for a success reply.
QString errorCode(const AgentHTTPResponse& response)
{
    return replyOf(response).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

// The loopback address is what lets these requests count as local: decidePairingRequest answers
// 403 to one from another address, or to one with an Origin or X-Forwarded-For header. A test that
// wants the refusal passes such headers or overwrites remoteAddress afterwards.
AgentHTTPRequest post(const QByteArray& body, QMap<QString, QString> headers = {})
{
    AgentHTTPRequest request;
    request.method = QStringLiteral("POST");
    request.body = body;
    request.remoteAddress = QStringLiteral("127.0.0.1:50000");
    request.headers = std::move(headers);
    return request;
}

// The compact form adds no line breaks or indentation, which lets the body size test pad the text
// to an exact length.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A phone's signing key: the seed Python signs with and the public key the request carries.
struct PhoneKey {
    // Generated anew for each PhoneKey, so two of them in one test stand for two different phones.
    Ed25519PrivateKey key = Ed25519PrivateKey::generate();
    QString publicKey() const { return base64URLEncode(key.publicKey()); }
};

// The application reference is bound to the agent declared above it, so that order must stay. The
// clock and the log sink both capture this fixture and read its members whenever they are called.
struct PairingFixture : ::testing::Test {
    APITestAgent agent;
    AgentAPIApplication& application = *agent.application;
    QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList log;

    PairingFixture()
    {
        // The clock looks at the member on every call, so a test moves time for the application
        // just by assigning now. Until then time stands still, and expiry dates can be compared
        // exactly.
        application.setClock([this] { return now; });
        // Keeps the message text only and drops the rest of the entry. The list grows through the
        // whole test unless the test clears it.
        AppLogger::setSink([this](const AppLogger::Entry& entry) { log.append(entry.message); });
    }
    // The sink is static and would outlive the fixture, so it is removed before the log it writes
    // to is destroyed.
    ~PairingFixture() override { AppLogger::setSink(nullptr); }

    // The device name carries blanks and a line break on purpose, so that tests see it trimmed to
    // "Pixel". Bodies made with the default key come from the same device as far as the
    // application can tell, and a later one supersedes an earlier one; pass another key to keep
    // requests apart.
    static QJsonObject validBody(const QString& signingKey = QStringLiteral("c2lnbmluZy1rZXk"))
    {
        return {{"deviceName", "  Pixel \n"},           {"platform", "android"},
                {"appVersion", "1.2.0"},               {"deviceSigningPublicKey", signingKey},
                {"deviceKeyAgreementPublicKey", "YWdyZWU="}, {"clientChallenge", "Y2hhbGxlbmdl"}};
    }

    // A stored request as the creation route leaves it, with the given status and expiry.
    AgentPairingRequest seed(AgentPairingStatus status, bool pastExpiry, const QString& signingKey = QStringLiteral("key"))
    {
        // Times are taken from the system clock at the moment of the call and not from the
        // fixture's now, so moving now does not shift them. The request was created 400 seconds
        // ago and expired one second ago, or has 200 seconds left.
        const QDateTime real = QDateTime::currentDateTimeUtc();
        const AgentPairingRequest request{QStringLiteral("pair_1"), QStringLiteral("Pixel"), QStringLiteral("android"),
                                          QStringLiteral("1.2.0"), signingKey, QStringLiteral("agree"),
                                          QStringLiteral("Y2hhbGxlbmdl"), QStringLiteral("123456"), status,
                                          real.addSecs(-400), pastExpiry ? real.addSecs(-1) : real.addSecs(200)};
        // Written straight to the store, past the creation route, so seeding posts no notification
        // and announces nothing. Saving again under the same id puts pair_1 back into the given
        // state, which the table tests rely on between steps.
        agent.services.persistence->savePairingRequest(request);
        return request;
    }

    // Call it only with an id that is in the store, since the result of the lookup is dereferenced
    // without a test.
    AgentPairingStatus storedStatus(const QString& id = QStringLiteral("pair_1"))
    {
        return agent.services.persistence->pairingRequest(id)->status;
    }

    // The statuses announced as "pairing.request.updated", oldest first. The event log keeps a
    // request's newest announcement only, so each call adds those it has not seen: a test looks
    // after every step that may announce.
    QStringList announcedStatuses()
    {
        for (const AgentRealtimeEventRecord& event : ModelContext(agent.container).fetch(FetchDescriptor<AgentRealtimeEventRecord>(
                 StorePredicate(), {StoreSort::forward(QStringLiteral("eventSequence"))}))) {
            // Also a check in its own right: an event of another type in the container fails the
            // test that is looking.
            EXPECT_EQ(event.eventType, QStringLiteral("pairing.request.updated"));
            // Events are told apart by their id. One seen in an earlier call is still in the log
            // and would otherwise be counted again.
            if (m_announcedEvents.contains(event.eventID))
                continue;
            m_announcedEvents.insert(event.eventID);
            m_announced.append(parseJSON(event.payloadJSON.toUtf8())[QStringLiteral("status")].toString());
        }
        // The list is cumulative, so tests compare it with everything announced since they began,
        // not since the last call.
        return m_announced;
    }
    QSet<QString> m_announcedEvents;
    QStringList m_announced;

    // Has the phone client sign the cancellation, so the proof comes from outside the code under
    // test. The seed goes over as hex, and the agent id is the one the application is configured
    // with. Label, request id and challenge are parameters so that a test can get a genuine
    // signature over the wrong message.
    QString cancelProof(const PhoneKey& key, const QString& label, const QString& requestID, const QString& challenge)
    {
        return QString::fromUtf8(runPhoneClient(
            QStringLiteral("cancel-proof"),
            QJsonObject{{"seed", QString::fromLatin1(key.key.rawRepresentation().toHex())},
                        {"label", label},
                        {"agentId", application.configuration().agentID},
                        {"pairingRequestId", requestID},
                        {"clientChallenge", challenge}}));
    }
};

TEST_F(PairingFixture, ARequestWithAnInvalidBodyIsRefusedAndAWellFormedOneIsStored)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    // Starts from a fresh valid body each time, so a row differs from a good request in a single
    // field and its status can be put down to that field.
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject body = validBody();
        body.insert(QLatin1String(key), value);
        return json(body);
    };
    const auto without = [](const char* key) {
        QJsonObject body = validBody();
        body.remove(QLatin1String(key));
        return json(body);
    };
    // The accepted rows mark how far the check goes: both base64 alphabets pass, with or without
    // padding, and the length of the key is not judged, as "AA" is enough. A nonce of two blanks
    // gives 200 and not 410, so it is never looked up as an invite.
    const Case cases[] = {
        {"empty body", {}, 400},
        {"array", "[]", 400},
        {"no deviceName", without("deviceName"), 400},
        {"blank deviceName", with("deviceName", " \n "), 400},
        {"numeric appVersion", with("appVersion", 12), 400},
        {"no clientChallenge", without("clientChallenge"), 400},
        {"key with an embedded space", with("deviceSigningPublicKey", "c2ln bmluZw"), 400},
        {"challenge outside the alphabet", with("clientChallenge", "Y2hh*bGxl"), 400},
        {"base64url without padding", with("deviceSigningPublicKey", "-_-_"), 200},
        {"standard base64 with padding", with("deviceSigningPublicKey", "+/+/+w=="), 200},
        {"key of a single byte", with("deviceSigningPublicKey", "AA"), 200},
        {"blank nonce counts as absent", with("pairingNonce", "  "), 200},
        {"unknown keys ignored", with("extra", true), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = application.createPairingRequest(post(c.body), QStringLiteral("req_t"));
        EXPECT_EQ(response.statusCode, c.status);
        if (c.status == 400) {
            EXPECT_EQ(errorCode(response), QStringLiteral("BAD_REQUEST"));
            // The message is the same for each refused body and does not say which field was
            // wrong.
            EXPECT_EQ(at(replyOf(response), {"error", "message"}).toString(),
                      QStringLiteral("Pairing request contains invalid device identity data."));
        }
    }
}

TEST_F(PairingFixture, ACreatedRequestIsPendingWithASixDigitCodeFor300Seconds)
{
    const AgentHTTPResponse response = application.createPairingRequest(post(json(validBody())), QStringLiteral("req_t"));
    ASSERT_EQ(response.statusCode, 200);
    const QJsonObject data = at(replyOf(response), {"data"}).toObject();
    EXPECT_EQ(at(replyOf(response), {"requestId"}).toString(), QStringLiteral("req_t"));
    EXPECT_TRUE(at(data, {"pairingRequestId"}).toString().startsWith(QStringLiteral("pair_")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(at(data, {"shortCode"}).toString()).hasMatch());
    // An exact comparison works because the clock has not moved between the request and this line.
    EXPECT_EQ(at(data, {"expiresAt"}).toString(), apiDateString(now.addSecs(300)));
    EXPECT_EQ(at(data, {"agentIdentity"}).toObject(), *application.publicIdentityJSONObject());

    const auto stored = agent.services.persistence->pairingRequest(at(data, {"pairingRequestId"}).toString());
    ASSERT_TRUE(stored);
    // The body sent "  Pixel \n"; the name is stored trimmed, while the key below is stored just
    // as it was sent.
    EXPECT_EQ(stored->deviceName, QStringLiteral("Pixel"));
    EXPECT_EQ(stored->deviceSigningPublicKey, QStringLiteral("c2lnbmluZy1rZXk"));
    EXPECT_EQ(stored->status, AgentPairingStatus::pending);
    // Accepts the message with or without its level prefix, so the test does not depend on which
    // form the logger hands to the sink.
    EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] pairing.request.validated deviceName=Pixel platform=android appVersion=1.2.0"))
                || log.contains(QStringLiteral("pairing.request.validated deviceName=Pixel platform=android appVersion=1.2.0")));
}

// Walks one nonce from its first use through reuse to a second nonce that grows too old. The steps
// share one body, whose fields are overwritten as the test goes on, so their order matters.
TEST_F(PairingFixture, AnInviteNonceIsSpentOnceAndAStaleOneIsRefused)
{
    const auto invite = application.connectionInvite(false);
    ASSERT_TRUE(invite);
    QJsonObject body = validBody();
    body.insert(QStringLiteral("pairingNonce"), invite->nonce);
    EXPECT_EQ(application.createPairingRequest(post(json(body)), QStringLiteral("r1")).statusCode, 200);
    const AgentHTTPResponse again = application.createPairingRequest(post(json(body)), QStringLiteral("r2"));
    EXPECT_EQ(again.statusCode, 410);
    EXPECT_EQ(errorCode(again), QStringLiteral("CONNECTION_INVITE_EXPIRED"));
    // Spending the nonce retires the invite: the same call now yields another one.
    EXPECT_NE(application.connectionInvite(false)->nonce, invite->nonce);

    // A nonce whose invite is older than 90 seconds stores nothing.
    body.insert(QStringLiteral("pairingNonce"), application.connectionInvite(false)->nonce);
    // One second past the limit of 90. The request made under r1 still has 209 of its 300 seconds
    // left.
    now = now.addSecs(91);
    EXPECT_EQ(application.createPairingRequest(post(json(body)), QStringLiteral("r3")).statusCode, 410);
    EXPECT_EQ(application.localPairingRequests().size(), 1);

    // A bad field is reported before a stale nonce.
    body.insert(QStringLiteral("clientChallenge"), QStringLiteral("not base64!"));
    EXPECT_EQ(application.createPairingRequest(post(json(body)), QStringLiteral("r4")).statusCode, 400);
}

// Both bodies carry the default signing key, and that key alone ties the two requests together;
// their ids differ.
TEST_F(PairingFixture, ANewRequestFromTheSameKeySupersedesTheOlder)
{
    const auto first = replyOf(application.createPairingRequest(post(json(validBody())), QStringLiteral("r1")));
    // Cleared so that the message looked for below can only come from the second request.
    log.clear();
    EXPECT_EQ(application.createPairingRequest(post(json(validBody())), QStringLiteral("r2")).statusCode, 200);
    EXPECT_TRUE(log.contains(QStringLiteral("pairing.request.superseded count=1 deviceName=Pixel")));
    EXPECT_EQ(storedStatus(at(first, {"data", "pairingRequestId"}).toString()), AgentPairingStatus::superseded);
    // The older request is still in the store, as the line above reads its status, but the
    // desktop's list leaves it out.
    EXPECT_EQ(application.localPairingRequests().size(), 1);
}

TEST_F(PairingFixture, EachStatusMovesAsTheRoutesSay)
{
    using S = AgentPairingStatus;
    // A row gives the stored status and what a read, a cancel and an approve each make of it,
    // starting from that status every time. Rejection has no column because it answers 200 and
    // ends in rejected from each of them.
    struct Case {
        const char* name;
        S status;
        bool pastExpiry;
        S afterRead;
        int cancel;
        S afterCancel;
        int approve;
        S afterApprove;
    };
    // Cancelling works from approved as well as pending, and doing it twice still gives 200, while
    // approving works from pending alone. For a pending request past its expiry the read itself
    // stores expired. The row "expired" has 200 seconds left and stays expired, so a stored final
    // status wins over the date.
    const Case cases[] = {
        {"pending", S::pending, false, S::pending, 200, S::cancelled, 200, S::approved},
        {"pending past expiry", S::pending, true, S::expired, 409, S::expired, 409, S::expired},
        {"approved", S::approved, false, S::approved, 200, S::cancelled, 409, S::approved},
        {"cancelled", S::cancelled, false, S::cancelled, 200, S::cancelled, 409, S::cancelled},
        {"rejected", S::rejected, false, S::rejected, 409, S::rejected, 409, S::rejected},
        {"expired", S::expired, false, S::expired, 409, S::expired, 409, S::expired},
        {"superseded", S::superseded, false, S::superseded, 409, S::superseded, 409, S::superseded},
        {"completed", S::completed, false, S::completed, 409, S::completed, 409, S::completed},
    };
    const PhoneKey phone;
    // One proof serves the whole table: it covers the agent id, the request id and the challenge,
    // which seed repeats each time, and not the status.
    const QString proof = cancelProof(phone, QStringLiteral("ostrel.agent.v2"), QStringLiteral("pair_1"),
                                      QStringLiteral("Y2hhbGxlbmdl"));
    const QByteArray cancelBody = json({{"signature", proof}});
    const QByteArray approveBody = json({{"pairingCode", "123456"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded again before each route, since the route before may have changed the status;
        // without it the cancel would see what the read left behind.
        seed(c.status, c.pastExpiry, phone.publicKey());
        const AgentHTTPResponse read = application.pairingRequestStatus(QStringLiteral("pair_1"), QStringLiteral("r"));
        EXPECT_EQ(read.statusCode, 200);
        EXPECT_EQ(at(replyOf(read), {"data", "status"}).toString(), rawValue(c.afterRead));
        EXPECT_EQ(storedStatus(), c.afterRead);

        seed(c.status, c.pastExpiry, phone.publicKey());
        const AgentHTTPResponse cancel =
            application.cancelPairingRequest(QStringLiteral("pair_1"), post(cancelBody), QStringLiteral("r"));
        EXPECT_EQ(cancel.statusCode, c.cancel);
        if (c.cancel == 409) {
            EXPECT_EQ(errorCode(cancel), QStringLiteral("PAIRING_NOT_CANCELLABLE"));
        }
        EXPECT_EQ(storedStatus(), c.afterCancel);

        seed(c.status, c.pastExpiry, phone.publicKey());
        const AgentHTTPResponse approve = application.decidePairingRequest(QStringLiteral("pair_1"), S::approved,
                                                                           post(approveBody), QStringLiteral("r"));
        EXPECT_EQ(approve.statusCode, c.approve);
        if (c.approve == 409) {
            EXPECT_EQ(errorCode(approve), QStringLiteral("PAIRING_NOT_APPROVABLE"));
        }
        EXPECT_EQ(storedStatus(), c.afterApprove);

        seed(c.status, c.pastExpiry, phone.publicKey());
        const AgentHTTPResponse reject =
            application.decidePairingRequest(QStringLiteral("pair_1"), S::rejected, post({}), QStringLiteral("r"));
        EXPECT_EQ(reject.statusCode, 200);
        // The whole object is compared, so a further field in the reply would fail here.
        EXPECT_EQ(at(replyOf(reject), {"data"}).toObject(),
                  (QJsonObject{{"pairingRequestId", "pair_1"}, {"status", "rejected"}}));
        EXPECT_EQ(storedStatus(), S::rejected);
    }
    for (const auto id : {"unknown"}) {
        EXPECT_EQ(application.pairingRequestStatus(QLatin1String(id), QStringLiteral("r")).statusCode, 404);
        // The body must hold a signature that decodes, as otherwise the answer would be 400 before
        // the id is looked up.
        EXPECT_EQ(application.cancelPairingRequest(QLatin1String(id), post(cancelBody), QStringLiteral("r")).statusCode, 404);
        EXPECT_EQ(application.decidePairingRequest(QLatin1String(id), S::approved, post(approveBody), QStringLiteral("r"))
                      .statusCode,
                  404);
        EXPECT_EQ(application.decidePairingRequest(QLatin1String(id), S::rejected, post({}), QStringLiteral("r")).statusCode,
                  404);
    }
}

// The rows run against one pending request, and the accepted one has to stay last: once approved,
// the request would answer 409 to whatever follows. That it still succeeds after ten refusals
// shows that a refused attempt leaves the request open.
TEST_F(PairingFixture, OnlySixASCIIDigitsMatchingTheCodeApproveAndOnlyLocally)
{
    struct Case {
        const char* name;
        QByteArray body;
        QMap<QString, QString> headers;
        int status;
        const char* code;
    };
    // Takes a JSON value and not a string, so that a row can send the digits as a number. That
    // counts as no code at all: 400 and not 403.
    const auto code = [](const QJsonValue& value) { return json({{"pairingCode", value}}); };
    // The full-width row holds characters that Unicode also classes as digits, so a check by
    // character class would let them through to the comparison. The Origin and relayed rows send
    // the right code from a loopback address and are refused for their header alone.
    const Case cases[] = {
        {"five digits", code("12345"), {}, 403, "PAIRING_CODE_INVALID"},
        {"seven digits", code("1234567"), {}, 403, "PAIRING_CODE_INVALID"},
        {"a letter", code("12345a"), {}, 403, "PAIRING_CODE_INVALID"},
        {"wrong digits", code("654321"), {}, 403, "PAIRING_CODE_INVALID"},
        {"full-width digits", code(QStringLiteral("\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16")), {}, 403, "PAIRING_CODE_INVALID"},
        {"a JSON number", code(123456), {}, 400, "PAIRING_CODE_REQUIRED"},
        {"no code", json({}), {}, 400, "PAIRING_CODE_REQUIRED"},
        {"not an object", "[]", {}, 400, "PAIRING_CODE_REQUIRED"},
        {"with an Origin header", code("123456"), {{"origin", "http://localhost"}}, 403, "FORBIDDEN"},
        {"relayed", code("123456"), {{"x-forwarded-for", "203.0.113.7"}}, 403, "FORBIDDEN"},
        {"surrounded by white space", code(" 123456\n"), {}, 200, nullptr},
    };
    seed(AgentPairingStatus::pending, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentHTTPResponse response = application.decidePairingRequest(
            QStringLiteral("pair_1"), AgentPairingStatus::approved, post(c.body, c.headers), QStringLiteral("r"));
        EXPECT_EQ(response.statusCode, c.status);
        if (c.code) {
            EXPECT_EQ(errorCode(response), QLatin1String(c.code));
        }
    }
    EXPECT_EQ(storedStatus(), AgentPairingStatus::approved);
    EXPECT_TRUE(log.contains(QStringLiteral("pairing.admin.rejected-nonlocal id=pair_1 remote=127.0.0.1:50000")));
    EXPECT_TRUE(log.contains(QStringLiteral("pairing.admin.invalid-code id=pair_1")));
    EXPECT_TRUE(log.contains(QStringLiteral("pairing.admin.updated id=pair_1 status=approved")));

    // A non-local reject is refused too, and changes nothing.
    AgentHTTPRequest lan = post({});
    // No telling header this time, only an address that is not loopback. A local reject would turn
    // approved into rejected, so the unchanged status below shows that the refusal came first.
    lan.remoteAddress = QStringLiteral("192.168.1.30:40000");
    EXPECT_EQ(application.decidePairingRequest(QStringLiteral("pair_1"), AgentPairingStatus::rejected, lan, QStringLiteral("r"))
                  .statusCode,
              403);
    EXPECT_EQ(storedStatus(), AgentPairingStatus::approved);
}

TEST_F(PairingFixture, OnlyAProofByTheRequestsKeyOverItsOwnMessageCancels)
{
    struct Case {
        const char* name;
        bool otherKey;
        QString label;
        QString requestID;
        QString challenge;
        // Rewrites the text of the finished signature before it is sent; the signed message stays
        // the same.
        std::function<QString(QString)> encode;
        int status;
    };
    const QString label = QStringLiteral("ostrel.agent.v2");
    const QString id = QStringLiteral("pair_1");
    const QString challenge = QStringLiteral("Y2hhbGxlbmdl");
    const auto same = [](QString text) { return text; };
    // An Ed25519 signature has 64 bytes, which is 21 groups of three and one byte over. That makes
    // 86 characters without padding, and two padding signs fill it up to 88.
    const auto padded = [](QString text) { return text + QStringLiteral("=="); };
    // The text arrives by value, so the replacements change this copy and not the caller's proof.
    const auto standard = [](QString text) {
        return text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'))
            + QStringLiteral("==");
    };
    // The first three rows send one valid proof in three spellings. Each row refused with 403 has
    // a real signature in which one thing is off: the request id, the challenge, the label or the
    // key.
    const Case cases[] = {
        {"base64url without padding", false, label, id, challenge, same, 200},
        {"base64url with padding", false, label, id, challenge, padded, 200},
        {"standard base64", false, label, id, challenge, standard, 200},
        {"another request", false, label, QStringLiteral("pair_2"), challenge, same, 403},
        {"another challenge", false, label, id, QStringLiteral("b3RoZXI"), same, 403},
        {"another label", false, QStringLiteral("ostrel.agent.v1"), id, challenge, same, 403},
        {"another key", true, label, id, challenge, same, 403},
    };
    const PhoneKey phone;
    const PhoneKey stranger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each row, because an accepted proof leaves the request cancelled.
        seed(AgentPairingStatus::pending, false, phone.publicKey());
        const QString proof = cancelProof(c.otherKey ? stranger : phone, c.label, c.requestID, c.challenge);
        const AgentHTTPResponse response =
            application.cancelPairingRequest(id, post(json({{"signature", c.encode(proof)}})), QStringLiteral("r"));
        EXPECT_EQ(response.statusCode, c.status);
        if (c.status == 200) {
            EXPECT_EQ(at(replyOf(response), {"data", "status"}).toString(), QStringLiteral("cancelled"));
            EXPECT_TRUE(log.contains(QStringLiteral("pairing.cancelled id=pair_1 deviceName=Pixel")));
        } else {
            EXPECT_EQ(errorCode(response), QStringLiteral("PAIRING_PROOF_INVALID"));
            EXPECT_EQ(storedStatus(), AgentPairingStatus::pending);
        }
    }
    // An undecodable signature is refused before the lookup.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray("[]"), json({{"signature", "not base64!"}}),
                                   json({{"signature", 42}})}) {
        // There is no request with this id, so getting 400 and not 404 is what shows the order of
        // the two checks.
        const AgentHTTPResponse response = application.cancelPairingRequest(QStringLiteral("unknown"), post(body), QStringLiteral("r"));
        EXPECT_EQ(response.statusCode, 400);
        EXPECT_EQ(errorCode(response), QStringLiteral("BAD_REQUEST"));
    }
}

TEST_F(PairingFixture, EachChangeWithdrawsTheNotificationAndIsAnnouncedOnceWhileRefusalsDoNeither)
{
    FakeNotificationCenter& center = *agent.notificationCenter;
    center.status = NotificationAuthorizationStatus::Authorized;
    // waitFor runs the event loop until the coroutine is done, so the authorization is settled
    // before the first request arrives.
    QCoro::waitFor(agent.services.notificationService->requestAuthorizationIfNeeded());
    const auto announced = [this] { return announcedStatuses(); };
    // Holds one list of identifiers per withdrawal since the test began, so its size counts
    // withdrawals and last() is the newest.
    const auto withdrawn = [&center] { return center.removedDelivered; };
    const auto identifier = [](const QString& id) { return QStringLiteral("pairing-") + id; };

    const QString first = at(replyOf(application.createPairingRequest(post(json(validBody())), "r")), {"data", "pairingRequestId"}).toString();
    ASSERT_EQ(center.added.size(), 1);
    EXPECT_EQ(center.added[0].identifier, identifier(first));
    // Same signing key as the first, so this one supersedes it and its notification has to go.
    const QJsonObject second = at(replyOf(application.createPairingRequest(post(json(validBody())), "r")), {"data"}).toObject();
    const QString secondID = second["pairingRequestId"].toString();
    EXPECT_EQ(center.added.size(), 2);
    EXPECT_EQ(withdrawn(), (QList<QStringList>{{identifier(first)}}));
    // Removed both from the delivered notifications and from those still pending, as it could be
    // in either place.
    EXPECT_EQ(center.removedPending, withdrawn());
    // The entry of the first request still reads pending. Being superseded withdraws a
    // notification but is not itself announced.
    EXPECT_EQ(announced(), (QStringList{"pending", "pending"}));

    const auto approve = [&](const QString& id, const QString& code) {
        return application.decidePairingRequest(id, AgentPairingStatus::approved, post(json({{"pairingCode", code}})), "r")
            .statusCode;
    };
    // The code is random, so the wrong one is chosen against it: "000000", or "111111" should the
    // real code happen to be "000000".
    EXPECT_EQ(approve(secondID, "000000" == second["shortCode"].toString() ? "111111" : "000000"), 403);
    EXPECT_EQ(approve("unknown", "123456"), 404);
    EXPECT_EQ(withdrawn().size(), 1);
    EXPECT_EQ(announced().size(), 2);
    EXPECT_EQ(approve(secondID, second["shortCode"].toString()), 200);
    EXPECT_EQ(withdrawn().last(), QStringList{identifier(secondID)});
    EXPECT_EQ(announced(), (QStringList{"pending", "pending", "approved"}));
    // Approving again is a refusal like the others: it changes nothing, so the list of
    // announcements stays as it was.
    EXPECT_EQ(approve(secondID, second["shortCode"].toString()), 409);
    EXPECT_EQ(announced(), (QStringList{"pending", "pending", "approved"}));

    const PhoneKey phone;
    const PhoneKey stranger;
    // Put straight into the store, so the counts still stand at two withdrawals and three
    // announcements when the cancellations start.
    seed(AgentPairingStatus::pending, false, phone.publicKey());
    const auto cancel = [&](const PhoneKey& key) {
        const QString proof = cancelProof(key, "ostrel.agent.v2", "pair_1", "Y2hhbGxlbmdl");
        return application.cancelPairingRequest("pair_1", post(json({{"signature", proof}})), "r").statusCode;
    };
    EXPECT_EQ(cancel(stranger), 403);
    EXPECT_EQ(withdrawn().size(), 2);
    EXPECT_EQ(announced().size(), 3);
    EXPECT_EQ(cancel(phone), 200);
    EXPECT_EQ(withdrawn().last(), QStringList{identifier("pair_1")});
    EXPECT_EQ(announced().size(), 4);
    // Rejecting a cancelled request is a change of status, so it withdraws and announces again,
    // giving four withdrawals and five announcements.
    EXPECT_EQ(application.decidePairingRequest("pair_1", AgentPairingStatus::rejected, post({}), "r").statusCode, 200);
    EXPECT_EQ(withdrawn().size(), 4);
    EXPECT_EQ(announced(), (QStringList{"pending", "pending", "approved", "cancelled", "rejected"}));
    // A status read neither withdraws nor announces.
    EXPECT_EQ(application.pairingRequestStatus("pair_1", "r").statusCode, 200);
    EXPECT_EQ(withdrawn().size(), 4);
    EXPECT_EQ(announced().size(), 5);
}

// The desktop's own approval is a decision like the route's: the notification is withdrawn and
// the phones hear of it; a refused approval does neither.
TEST_F(PairingFixture, TheDesktopsApprovalWithdrawsTheNotificationAndIsAnnounced)
{
    FakeNotificationCenter& center = *agent.notificationCenter;
    center.status = NotificationAuthorizationStatus::Authorized;
    QCoro::waitFor(agent.services.notificationService->requestAuthorizationIfNeeded());
    const auto announced = [this] { return announcedStatuses(); };
    const QJsonObject created = at(replyOf(application.createPairingRequest(post(json(validBody())), "r")), {"data"}).toObject();
    const QString id = created["pairingRequestId"].toString();
    const QString code = created["shortCode"].toString();

    // The local call reports a refusal by throwing, where the route answers with a status code.
    // The wrong code is again picked so that it cannot equal the real one.
    EXPECT_THROW(application.approvePairingLocally(id, code == "000000" ? "111111" : "000000"), AgentPairingApprovalError);
    EXPECT_TRUE(center.removedDelivered.isEmpty());
    EXPECT_EQ(announced(), QStringList{"pending"});

    application.approvePairingLocally(id, code);
    EXPECT_EQ(center.removedDelivered, (QList<QStringList>{{QStringLiteral("pairing-") + id}}));
    EXPECT_EQ(announced(), (QStringList{"pending", "approved"}));
}

// The desktop's own rejection is a decision like its approval: the notification is withdrawn and
// the phones hear of it; an id without a request does neither.
TEST_F(PairingFixture, TheDesktopsRejectionWithdrawsTheNotificationAndIsAnnounced)
{
    FakeNotificationCenter& center = *agent.notificationCenter;
    center.status = NotificationAuthorizationStatus::Authorized;
    QCoro::waitFor(agent.services.notificationService->requestAuthorizationIfNeeded());
    const auto announced = [this] { return announcedStatuses(); };
    const QString id =
        at(replyOf(application.createPairingRequest(post(json(validBody())), "r")), {"data", "pairingRequestId"}).toString();
    // Makes sure a notification was posted, as the withdrawal below would mean little without one.
    ASSERT_EQ(center.added.size(), 1);

    // An unknown id is passed over without an exception, unlike in approvePairingLocally, which
    // throws for it.
    application.rejectPairingLocally(QStringLiteral("pair_unknown"));
    EXPECT_TRUE(center.removedDelivered.isEmpty());
    EXPECT_EQ(announced(), QStringList{"pending"});

    application.rejectPairingLocally(id);
    EXPECT_EQ(storedStatus(id), AgentPairingStatus::rejected);
    EXPECT_EQ(center.removedDelivered, (QList<QStringList>{{QStringLiteral("pairing-") + id}}));
    EXPECT_EQ(announced(), (QStringList{"pending", "rejected"}));
    // Withdrawn, it is no longer waiting for its expiry either.
    EXPECT_TRUE(agent.services.notificationService->expiringNotifications().isEmpty());
}

// Anyone may ask to pair, so the body is bounded before it is parsed or stored.
TEST_F(PairingFixture, ABodyOver64KiBIsRefusedWith413AndNothingIsStored)
{
    struct Case {
        const char* name;
        qsizetype size;
        int status;
    };
    // The limit is inclusive: 65536 bytes pass and 65537 do not.
    const Case cases[] = {{"exactly 64 KiB", 64 * 1024, 200}, {"one byte more", 64 * 1024 + 1, 413}, {"1 MiB", 1 << 20, 413}};
    for (const Case& c : cases) {
        // Valid JSON padded with spaces up to the size, so only the size decides.
        QByteArray body = json(validBody(QStringLiteral("a2V5LQ") + QString::number(c.size)));
        // White space after the object is still valid JSON. The body has to be shorter than the
        // wanted size, as the number of spaces is the difference.
        body.append(QByteArray(c.size - body.size(), ' '));
        const AgentHTTPResponse response = application.createPairingRequest(post(body), "r");
        EXPECT_EQ(response.statusCode, c.status) << c.name;
        if (c.status == 413) {
            EXPECT_EQ(errorCode(response), QStringLiteral("PAYLOAD_TOO_LARGE")) << c.name;
        }
    }
    // Counts the records in the store and not the desktop's list. The one found belongs to the row
    // of exactly 64 KiB.
    EXPECT_EQ(ModelContext(agent.container).fetchCount<AgentPairingRequestRecord>(), 1);
}

TEST_F(PairingFixture, TheDesktopListsApprovesAndRevokes)
{
    EXPECT_TRUE(application.localPairingRequests().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] pairing.local-requests count=0 pending=0"))
                || log.contains(QStringLiteral("pairing.local-requests count=0 pending=0")));

    seed(AgentPairingStatus::pending, false);
    EXPECT_THROW(application.approvePairingLocally(QStringLiteral("pair_1"), QStringLiteral("12345")),
                 AgentPairingApprovalError);
    application.approvePairingLocally(QStringLiteral("pair_1"), QStringLiteral("123456"));
    EXPECT_TRUE(log.contains(QStringLiteral("pairing.admin.approved id=pair_1")));
    // Written out and not as EXPECT_THROW because the kind matters too: the code is right, but the
    // request is no longer pending, which is reported as unavailable.
    try {
        application.approvePairingLocally(QStringLiteral("pair_1"), QStringLiteral("123456"));
        ADD_FAILURE() << "approved twice";
    } catch (const AgentPairingApprovalError& error) {
        EXPECT_EQ(error.kind, AgentPairingApprovalError::Kind::unavailable);
    }
    EXPECT_THROW(application.approvePairingLocally(QStringLiteral("missing"), QStringLiteral("123456")),
                 AgentPairingApprovalError);

    const APITestAgent::Device device = agent.seedDevice(QStringLiteral("dev-1"));
    application.revokeDeviceLocally(QStringLiteral("dev-1"));
    // Revoking a device twice, or one that does not exist, does no harm and throws nothing; the
    // unknown id is logged all the same.
    application.revokeDeviceLocally(QStringLiteral("dev-1"));
    application.revokeDeviceLocally(QStringLiteral("nobody"));
    EXPECT_TRUE(log.contains(QStringLiteral("device.revoked.local id=nobody")));
    EXPECT_FALSE(agent.services.deviceKeyStore->loadKey(QStringLiteral("dev-1")));
    EXPECT_FALSE(agent.services.tokenManager->validate(device.accessToken));
    const QList<AgentDevice> devices = application.localDevices();
    // The device stays listed as revoked after its key and token are gone, and revoking "nobody"
    // has not created an entry.
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.first().status, AgentDeviceStatus::revoked);
}

TEST_F(PairingFixture, ARevocationWhoseKeyCannotBeDeletedStillCutsTheDeviceOff)
{
    const APITestAgent::Device device = agent.seedDevice(QStringLiteral("dev-1"));
    // A copy in which only the key store is replaced. The second application therefore works on
    // the same persistence and tokens, and the checks below can go through the agent's own
    // services.
    AgentAPIServices services = agent.services;
    auto keychain = std::make_shared<FailingKeychain>();
    // Makes each removal fail with this status, which comes back in the text of the log message at
    // the end.
    keychain->removeStatus = -25293;
    services.deviceKeyStore = std::make_shared<AgentDeviceKeyStore>(KeychainStore(AgentDeviceKeyStore::service, keychain));
    AgentAPIApplication refusing(application.configuration(), nullptr, services);
    refusing.revokeDeviceLocally(QStringLiteral("dev-1"));
    // Cut off at once; the key is deleted afterwards, and the one left behind is said in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("device.revoked.local id=dev-1")));
    EXPECT_EQ(agent.services.persistence->device(QStringLiteral("dev-1"))->status, AgentDeviceStatus::revoked);
    EXPECT_FALSE(agent.services.tokenManager->validate(device.accessToken));
    EXPECT_TRUE(log.contains(QStringLiteral("realtime.device-revoked device=dev-1 ws=0 sse=0")));
    // The deletion is tried after revokeDeviceLocally has returned, so its failure has to be
    // waited for, while the checks above hold at once.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return log.contains(QStringLiteral("device.revoked.key-not-deleted deviceId=dev-1 error=Keychain delete failed (-25293)."));
    }));
}

} // namespace pairing_request_test

/*
 * Drives the application's request front as a phone would: it seals a body under metadata, sends
 * it through the agent in process, and opens the sealed reply with the same metadata and the
 * reply's payload type. The fixture owns one agent, one seeded phone and a running sequence
 * number, and its helpers turn these into requests whose headers and sealed metadata agree; a test
 * then breaks one part and checks the status, error code, log or recorded event. Because an
 * accepted sequence number is refused the second time, requests take fresh numbers unless a test
 * reuses one on purpose. The last test calls the sealing and opening functions directly, without
 * an agent.
 */
#include "api/front/AgentEnvelopeSealing.h"
#include "api/front/CanonicalPath.h"
#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/crypto/CryptoError.h"
#include "platform/logging/AppLogger.h"
#include "security/envelope/EnvelopeCipher.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/TestRoutes.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>

namespace {

// What a phone sends: the body sealed as {"body": base64} under metadata it builds itself.
QByteArray phoneEnvelope(const QByteArray& body, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    // Base64 lets any bytes travel inside a JSON string, so the body need not be valid UTF-8.
    const QByteArray plaintext = writeJSON(QJsonObject{{"body", QString::fromLatin1(body.toBase64())}});
    return EnvelopeCipher::seal(plaintext, metadata, key).toJSON().toJSON();
}

// What a phone reads from a sealed reply: the JSON string of base64 inside.
QByteArray openReply(const AgentHTTPResponse& response, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    // Opening throws EnvelopeCryptoError when the metadata differs from what the reply was sealed
    // under, so callers must pass the payload type "http.response" and not the request's own.
    const QByteArray plaintext =
        EnvelopeCipher::open(EncryptedEnvelopePayload::fromJSON(parseJSON(response.body)), metadata, key);
    return QByteArray::fromBase64(parseJSON(plaintext).toString().toLatin1());
}

// Members are initialised in declaration order, and the phone is seeded through the agent, so
// agent has to stay above phone.
struct FrontFixture : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    // The next number enveloped() will use. Tests set it or step it back to choose a number, or to
    // send one again.
    quint64 nextSequence = 1;

    void SetUp() override
    {
        // The echo route answers with what reached it, so a test sees the opened body.
        addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/echo"),
                      [](AgentHTTPRequest request, QString requestID) -> QCoro::Task<AgentHTTPResponse> {
                          // The body goes into the reply's "data" as a string, so a test body has
                          // to be valid UTF-8 to come back unchanged.
                          co_return dataReply(QString::fromUtf8(request.body), requestID);
                      });
    }

    // The request together with the metadata it was sealed under. Tests need the metadata
    // afterwards to open the reply, or to seal the body again once they have changed the path or
    // key.
    struct Sent {
        AgentHTTPRequest request;
        EnvelopeMetadata metadata;
    };

    // An enveloped POST to the echo route from the LAN, sealed correctly unless changed.
    Sent enveloped(const QByteArray& body, QMap<QString, QString> query = {})
    {
        // One number feeds the request id, the metadata and the sequence header, so the three
        // agree: number 7 gives id "r7" and header "7".
        const quint64 sequence = nextSequence++;
        // All of this is authenticated with the body. The front has to arrive at the same values
        // from the request it receives, so a change to the method, path, query, id or sequence
        // after sealing makes the opening fail.
        EnvelopeMetadata metadata{phone.id, QStringLiteral("r%1").arg(sequence), sequence, QStringLiteral("POST"),
                                  canonicalPath(QStringLiteral("/api/v2/echo"), query), QStringLiteral("http.request")};
        AgentHTTPRequest request;
        request.method = QStringLiteral("POST");
        request.path = QStringLiteral("/api/v2/echo");
        request.query = query;
        request.remoteAddress = QStringLiteral("192.168.1.30:50000");
        request.headers = {{"authorization", "Bearer " + phone.accessToken},
                           {"x-ostrel-envelope", "1"},
                           {"x-ostrel-envelope-sequence", QString::number(sequence)},
                           {"x-request-id", metadata.requestID}};
        request.body = phoneEnvelope(body, metadata, phone.key);
        return {request, metadata};
    }

    // Runs the request's coroutine to its end and hands back the finished reply, so state the
    // request changed can be checked straight after the call.
    AgentHTTPResponse handle(const AgentHTTPRequest& request)
    {
        return testsupport::await(agent.application->handle(request));
    }

    // Reads a reply that was not sealed, as the front's refusals are. A body that is not a JSON
    // object gives an empty object, so later lookups yield empty strings and the comparison fails
    // without a crash.
    static QJsonObject replyObject(const AgentHTTPResponse& response) { return parseJSON(response.body).toObject(); }

    // Counts at most 500 events, so two counts can be compared only while a test stays below that
    // number.
    qsizetype recorded() { return agent.services.diagnosticsService->events(500).size(); }
};

TEST_F(FrontFixture, RefusesInOrderWithTheFrontsCodesAndRequestIDs)
{
    // Needed for the first two cases: without enforcement a plain request goes on to its route and
    // is not answered with 426.
    agent.enforceEncryption(true);
    struct Case {
        const char* name;
        // Applied after sealing, so the envelope still carries the original values and only the
        // request around it differs.
        std::function<void(AgentHTTPRequest&)> change;
        std::int64_t status;
        QString code;
        QString requestID; // empty: the request's own
    };
    // The 426 and 401 cases are settled by the headers, the 400 cases only by trying to open the
    // body. 18446744073709551616 is one more than a quint64 holds and must be refused, not wrapped
    // to 0; the number just below it is accepted in the next test.
    const Case cases[] = {
        {"plain request where an envelope is required",
         [](AgentHTTPRequest& r) {
             r.headers.remove("x-ostrel-envelope");
             r.headers.remove("x-request-id");
         },
         426, "ENCRYPTED_ENVELOPE_REQUIRED", "req_invalid"},
        {"envelope header other than 1", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope"] = "true"; }, 426,
         "ENCRYPTED_ENVELOPE_REQUIRED", ""},
        {"no bearer token",
         [](AgentHTTPRequest& r) {
             r.headers.remove("authorization");
             r.headers.remove("x-request-id");
         },
         401, "ENVELOPE_INVALID", "req_invalid"},
        {"sequence -1", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope-sequence"] = "-1"; }, 401,
         "ENVELOPE_INVALID", ""},
        {"sequence 1.5", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope-sequence"] = "1.5"; }, 401,
         "ENVELOPE_INVALID", ""},
        {"sequence 0x10", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope-sequence"] = "0x10"; }, 401,
         "ENVELOPE_INVALID", ""},
        {"sequence 2^64", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope-sequence"] = "18446744073709551616"; },
         401, "ENVELOPE_INVALID", ""},
        {"empty sequence", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope-sequence"] = ""; }, 401,
         "ENVELOPE_INVALID", ""},
        {"no sequence", [](AgentHTTPRequest& r) { r.headers.remove("x-ostrel-envelope-sequence"); }, 401,
         "ENVELOPE_INVALID", ""},
        {"no request id, valid envelope", [](AgentHTTPRequest& r) { r.headers.remove("x-request-id"); }, 401,
         "ENVELOPE_INVALID", "req_invalid"},
        {"empty body", [](AgentHTTPRequest& r) { r.body.clear(); }, 400, "ENVELOPE_INVALID", ""},
        {"body not an envelope", [](AgentHTTPRequest& r) { r.body = R"({"algorithm":"A256GCM"})"; }, 400,
         "ENVELOPE_INVALID", ""},
        {"sealed for another path", [](AgentHTTPRequest& r) { r.path = "/api/v2/echo2"; }, 400, "ENVELOPE_INVALID", ""},
        {"sealed for another method", [](AgentHTTPRequest& r) { r.method = "PUT"; }, 400, "ENVELOPE_INVALID", ""},
        {"sealed for another request id", [](AgentHTTPRequest& r) { r.headers["x-request-id"] = "other"; }, 400,
         "ENVELOPE_INVALID", ""},
        {"sealed for another sequence", [](AgentHTTPRequest& r) { r.headers["x-ostrel-envelope-sequence"] = "999"; }, 400,
         "ENVELOPE_INVALID", ""},
        {"sealed for another query", [](AgentHTTPRequest& r) { r.query.insert("a", "1"); }, 400, "ENVELOPE_INVALID", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent = enveloped("hello");
        c.change(sent.request);
        // Counted for each case, because the accepted request at the end of the previous pass goes
        // through the router and may add an event.
        const qsizetype before = recorded();
        const AgentHTTPResponse response = handle(sent.request);
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(response.headers.value("Content-Type"), "application/json; charset=utf-8");
        const QJsonObject reply = replyObject(response);
        EXPECT_EQ(reply["error"]["code"].toString(), c.code);
        // Read from the request after the change: the case that sets the id to "other" expects
        // "other" back, not the id that was sealed.
        EXPECT_EQ(reply["requestId"].toString(),
                  c.requestID.isEmpty() ? sent.request.headers.value("x-request-id") : c.requestID);
        EXPECT_EQ(recorded(), before) << "refusals of the front are not logged";
        // A client waiting to send its body is refused from the head alone with the same reply,
        // wherever the refusal does not depend on the body.
        AgentHTTPRequest head = sent.request;
        head.body.clear();
        const std::optional<AgentHTTPResponse> early = agent.application->refusalBeforeBody(head);
        // In this table 400 stands for a refusal that needs the body. With the body cleared the
        // front has no verdict yet and returns nothing, even for the case whose body was empty to
        // begin with.
        if (c.status == 400) {
            EXPECT_FALSE(early.has_value());
        } else {
            ASSERT_TRUE(early.has_value());
            // Compares the entire reply, so a client that sends only the head first cannot be told
            // anything different from one that sends everything.
            EXPECT_EQ(*early, response);
        }

        // A refused envelope never uses up its sequence: the same number still opens.
        const Sent again = [&] {
            // Steps back to the number just refused. In the first pass enveloped() took 1 and left
            // 2; this makes it 1 again, the new envelope is accepted with 1, and the next case
            // starts at 2.
            --nextSequence;
            return enveloped("hello");
        }();
        EXPECT_EQ(handle(again.request).statusCode, 200);
    }
}

TEST_F(FrontFixture, OpensAcceptedSequencesAndSealsTheReply)
{
    // The header is the text the phone sends, and the sequence is the number it sealed. They have
    // to mean the same value for the envelope to open.
    struct Case {
        const char* name;
        QString header;
        quint64 sequence;
    };
    // Zero comes after the greatest number on purpose or not, the order matters: it shows that a
    // number below one already accepted still passes.
    const Case cases[] = {
        {"leading plus", "+5", 5},
        {"greatest", "18446744073709551615", std::numeric_limits<quint64>::max()},
        {"zero", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After the greatest value the counter wraps to 0, which is defined for unsigned numbers
        // and does no harm, as each pass sets it again.
        nextSequence = c.sequence;
        Sent sent = enveloped("{\"say\":\"hi\"}");
        // Changes the text only for "+5", where enveloped() had written "5". The envelope was
        // sealed with the number 5, so it opens only if the front authenticates the parsed number
        // and not the header's text.
        sent.request.headers["x-ostrel-envelope-sequence"] = c.header;
        const AgentHTTPResponse response = handle(sent.request);
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(response.headers.value("Content-Type"), "application/vnd.ostrel.encrypted+json; charset=utf-8");
        EXPECT_EQ(response.headers.value("X-Ostrel-Envelope"), "1");
        EnvelopeMetadata replyMetadata = sent.metadata;
        // The reply is sealed under the request's own id, sequence, method and path, with only the
        // payload type changed. That ties it to this one request.
        replyMetadata.payloadType = QStringLiteral("http.response");
        const QByteArray body = openReply(response, replyMetadata, phone.key);
        EXPECT_EQ(parseJSON(body)["data"].toString(), "{\"say\":\"hi\"}");
        EXPECT_EQ(parseJSON(body)["requestId"].toString(), sent.metadata.requestID);
        // Sealed for the reply only: the request's payload type does not open it.
        EXPECT_THROW(openReply(response, sent.metadata, phone.key), EnvelopeCryptoError);
    }
}

// The reply's plaintext is the JSON string of its body's base64, as the JSON writer writes it,
// whatever its size; a body of more than a few KiB is sealed on another thread than the one
// that answers the phones.
TEST_F(FrontFixture, RepliesOfAnySizeAreSealedAsAJSONStringOfTheirBase64)
{
    // The route reads this variable by reference, so each pass of the loop decides what the route
    // answers by assigning it.
    QByteArray body;
    addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/bytes"),
                 [&body](AgentHTTPRequest, QString) -> QCoro::Task<AgentHTTPResponse> {
                     AgentHTTPResponse response;
                     response.body = body;
                     co_return response;
                 });
    // Filled by whichever thread does the sealing. It needs no lock here because each request
    // seals once and the list is read only after handle() has returned.
    QList<QThread*> sealedOn;
    agent.application->setEnvelopeSealer(
        [&sealedOn](const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key) {
            sealedOn.append(QThread::currentThread());
            return sealedEnvelopeText(payload, metadata, key);
        });
    // The largest body still sealed on the main thread. The sizes below include it and the next
    // one up, so an off-by-one in the choice of thread shows.
    const qsizetype bound = AgentAPIApplication::sealedOnMainThreadBytes;
    // Bytes whose base64 is mostly "/" and "+", so that escapes fall everywhere.
    const QByteArray pattern = QByteArray::fromHex("fbffbfff") + "text";
    // Past 768 KiB a payload is sealed in parts side by side.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), bound, bound + 1, qsizetype(49151), qsizetype(49152),
                                 qsizetype(49153), qsizetype(300001), qsizetype(786431), qsizetype(786432),
                                 qsizetype(3 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        // Repeats the 8-byte pattern once more than fits, then cuts. Size 300001 takes 37501
        // copies, 300008 bytes, cut by 7; size 0 takes one copy cut to nothing. Sizes around
        // 49152, a multiple of 3, also vary the base64 padding: 49151 ends in one "=", 49153 in
        // two.
        body = pattern.repeated(size / pattern.size() + 1).left(size);
        Sent sent = enveloped("x");
        // enveloped() seals for the echo route. Since the path is authenticated, the request and
        // the metadata are both pointed at this route and the body is sealed again; changing the
        // request alone would be answered with 400.
        sent.request.path = QStringLiteral("/api/v2/bytes");
        sent.metadata.path = QStringLiteral("/api/v2/bytes");
        sent.request.body = phoneEnvelope("x", sent.metadata, phone.key);
        sealedOn.clear();
        const AgentHTTPResponse response = handle(sent.request);
        ASSERT_EQ(response.headers.value("X-Ostrel-Envelope"), "1") << response.body.left(300).toStdString();
        EnvelopeMetadata replyMetadata = sent.metadata;
        replyMetadata.payloadType = QStringLiteral("http.response");
        QByteArray expected;
        // The expected text is built with the JSON writer in one piece, so a reply sealed in parts
        // must join up to exactly these bytes, quotes and escapes included.
        appendJSONUTF8String(body.toBase64(), expected);
        EXPECT_TRUE(EnvelopeCipher::open(EncryptedEnvelopePayload::fromJSON(parseJSON(response.body)), replyMetadata,
                                         phone.key)
                    == expected);
        // Even a payload split into parts calls the sealer once, as the splitting happens inside
        // it. The assertion also guards the first() that follows.
        ASSERT_EQ(sealedOn.size(), 1);
        EXPECT_EQ(sealedOn.first() == QThread::currentThread(), size <= bound);
    }
}

// A client that has gone by the time its long reply would be sealed reads nothing: the reply is
// not sealed, and is answered as abandoned (which nobody reads). One still there gets its seal.
TEST_F(FrontFixture, ALongReplyOfAClientThatLeftIsNotSealed)
{
    addTestRoute(agent.application->routes(), QStringLiteral("POST"), QStringLiteral("/api/v2/long"),
                 [](AgentHTTPRequest, QString) -> QCoro::Task<AgentHTTPResponse> {
                     AgentHTTPResponse response;
                     // Four times the main thread's bound, so the reply takes the route to another
                     // thread, where the client's presence is looked at before sealing.
                     response.body = QByteArray(AgentAPIApplication::sealedOnMainThreadBytes * 4, 'x');
                     co_return response;
                 });
    // Atomic because the sealer increments it on another thread while the test's thread resets and
    // reads it.
    std::atomic<int> seals{0};
    agent.application->setEnvelopeSealer(
        [&seals](const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key) {
            ++seals;
            return sealedEnvelopeText(payload, metadata, key);
        });
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "still there");
        Sent sent = enveloped("x");
        sent.request.path = QStringLiteral("/api/v2/long");
        sent.metadata.path = QStringLiteral("/api/v2/long");
        sent.request.body = phoneEnvelope("x", sent.metadata, phone.key);
        // Each pass gets its own presence object, since one marked as ended in the first pass must
        // not carry over to the client that is still there.
        sent.request.client = std::make_shared<AgentHTTPClientPresence>();
        if (left)
            sent.request.client->connectionEnded(true);
        // Reset before each request, so the count belongs to this pass alone.
        seals = 0;
        const AgentHTTPResponse response = handle(sent.request);
        EXPECT_EQ(response.statusCode, left ? 499 : 200);
        EXPECT_EQ(seals.load(), left ? 0 : 1);
        EXPECT_EQ(response.headers.value("X-Ostrel-Envelope") == "1", !left);
    }
}

TEST_F(FrontFixture, AReplayIsRefusedAndANewSequencePasses)
{
    // The same request object is sent twice, unchanged. Its envelope would open both times, so
    // only the record of used numbers can refuse the second.
    const Sent first = enveloped("one");
    EXPECT_EQ(handle(first.request).statusCode, 200);
    const AgentHTTPResponse replay = handle(first.request);
    EXPECT_EQ(replay.statusCode, 409);
    // The error is read without a key: the refusal of a replay comes as plain JSON, not as a
    // sealed reply.
    EXPECT_EQ(replyObject(replay)["error"].toObject()["code"].toString(), "ENVELOPE_REPLAYED");
    EXPECT_EQ(replyObject(replay)["requestId"].toString(), first.metadata.requestID);
    EXPECT_EQ(handle(enveloped("two").request).statusCode, 200);
}

// A store that cannot read the phone's device or read or record its envelope numbers is the
// Agent's failure: 500 "INTERNAL_ERROR" with a line saying why, never a replay or a credential
// refused. Nothing of the number is used up, so the same request passes once the store does.
TEST_F(FrontFixture, AStoreThatFailsIsTheAgentsFailureNeverThePhones)
{
    std::vector<AppLogger::Entry> errors;
    // The store's own "Storage" errors are left out, so the test can demand exactly one line from
    // the front for each failure. The sink refers to a local vector and is removed before the test
    // ends.
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.level == AppLogger::Level::Error && entry.category != QStringLiteral("Storage"))
            errors.push_back(entry);
    });
    // Makes a hook that throws for one record type and lets the others through, so each case
    // breaks a single step. The type is captured by value because the hook outlives this call.
    const auto fail = [](const QString& recordType) {
        return [recordType](const QString& type) {
            if (type == recordType)
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk I/O error"));
        };
    };
    struct Case {
        const char* name;
        const char* recordType;
        // Chooses between the write fault and the read fault. The replay record is both read and
        // written, and each has to fail separately.
        bool write;
        QString line;
    };
    // The sequence numbers in the expected lines follow from the order: the cases use 1, 2 and 3,
    // so moving or adding one changes the texts.
    const Case cases[] = {
        // First: the device record is read from the store only until it is kept.
        {"devices unreadable", "AgentDeviceRecord", false, "http.envelope.device-read-failed error=disk I/O error"},
        {"numbers unreadable", "AgentEnvelopeReplayRecord", false,
         "http.envelope.record-failed device=dev_phone sequence=2 error=disk I/O error"},
        {"numbers not recorded", "AgentEnvelopeReplayRecord", true,
         "http.envelope.record-failed device=dev_phone sequence=3 error=disk I/O error"},
    };
    std::vector<Sent> refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        if (c.write)
            agent.container->setWriteFaultForTesting(fail(QLatin1String(c.recordType)));
        else
            agent.container->setReadFaultForTesting(fail(QLatin1String(c.recordType)));
        refused.push_back(enveloped("x"));
        const AgentHTTPResponse response = handle(refused.back().request);
        // Both faults are lifted before the checks, so the requests sent again after the loop meet
        // a working store.
        agent.container->setReadFaultForTesting(nullptr);
        agent.container->setWriteFaultForTesting(nullptr);
        EXPECT_EQ(response.statusCode, 500);
        EXPECT_EQ(replyObject(response)["error"].toObject(),
                  (QJsonObject{{"code", "INTERNAL_ERROR"}, {"message", "Agent could not complete the request."}}));
        EXPECT_EQ(replyObject(response)["requestId"].toString(), refused.back().metadata.requestID);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].message.startsWith(c.line)) << errors[0].message.toStdString();
    }
    // These are the very requests that failed, numbers 1 to 3. Had a failure recorded its number,
    // the request would now be answered with 409.
    for (const Sent& again : refused)
        EXPECT_EQ(handle(again.request).statusCode, 200);

    // A plain request whose device cannot be read is not told its credential is wrong either.
    agent.services.persistence->saveDevice(*agent.services.persistence->device(phone.id));
    // The device was kept in memory during the loop. Saving it again just before this makes the
    // next request read the record from the store, where the fault is waiting.
    agent.container->setReadFaultForTesting(fail(QStringLiteral("AgentDeviceRecord")));
    AgentHTTPRequest plain;
    plain.method = QStringLiteral("GET");
    plain.path = QStringLiteral("/api/v2/settings");
    plain.remoteAddress = QStringLiteral("192.168.1.30:50000");
    plain.headers = {{"authorization", "Bearer " + phone.accessToken}};
    const AgentHTTPResponse settings = handle(plain);
    // The fault and the sink are removed before the checks, and the last check sends the same
    // plain request again to show that it passes once the record can be read.
    agent.container->setReadFaultForTesting(nullptr);
    AppLogger::setSink(nullptr);
    EXPECT_EQ(settings.statusCode, 500);
    EXPECT_EQ(replyObject(settings)["error"].toObject()["code"].toString(), "INTERNAL_ERROR");
    EXPECT_EQ(handle(plain).statusCode, 200);
}

TEST_F(FrontFixture, QueryItemsAreAuthenticatedInNameOrder)
{
    // The query is a QMap, which orders its keys, so the items listed as b, a are sealed as
    // "a=1&b=2". Both sides have to use one order, or the same query would authenticate as two
    // different paths.
    const Sent sent = enveloped("q", {{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(sent.metadata.path, "/api/v2/echo?a=1&b=2");
    EXPECT_EQ(handle(sent.request).statusCode, 200);
}

TEST_F(FrontFixture, WithoutEnforcementPlainPassesAndEnvelopesAreStillOpened)
{
    // Carries no credential, no envelope header and no request id, so the id in the reply has to
    // be made by the agent: "req_" followed by 36 characters.
    AgentHTTPRequest plain;
    plain.method = QStringLiteral("POST");
    plain.path = QStringLiteral("/api/v2/echo");
    plain.remoteAddress = QStringLiteral("192.168.1.30:50000");
    plain.body = "clear";
    const AgentHTTPResponse plainReply = handle(plain);
    EXPECT_EQ(plainReply.statusCode, 200);
    EXPECT_FALSE(plainReply.headers.contains("X-Ostrel-Envelope"));
    EXPECT_TRUE(QRegularExpression("^req_[0-9a-f-]{36}$").match(replyObject(plainReply)["requestId"].toString()).hasMatch());

    const Sent sent = enveloped("secret");
    EXPECT_EQ(handle(sent.request).headers.value("X-Ostrel-Envelope"), "1");
}

TEST_F(FrontFixture, DeviceWithoutAKeyIsRefusedAsInvalidCredentials)
{
    // Removed before the phone's first request, so no key can have been kept in memory yet; the
    // test further down covers removal after use.
    agent.services.deviceKeyStore->deleteKey(phone.id);
    const AgentHTTPResponse response = handle(enveloped("x").request);
    EXPECT_EQ(response.statusCode, 401);
    // The message is compared because the code ENVELOPE_INVALID is shared by several different
    // refusals.
    EXPECT_EQ(replyObject(response)["error"].toObject()["message"].toString(), "Encrypted request credentials are invalid.");
}

// The device key is kept in memory after the first request; re-pairing and revocation must
// still reach the next request.
TEST_F(FrontFixture, ARekeyedOrRevokedDeviceNeverOpensWithItsOldKey)
{
    // Makes the agent load and keep the old key. Without this request the rest of the test would
    // pass even if a kept key were never replaced.
    ASSERT_EQ(handle(enveloped("first").request).statusCode, 200);

    const QByteArray oldKey = phone.key;
    // enveloped() seals with phone.key, so from here on the helpers use the new key, and the old
    // one is used only where it is passed explicitly.
    phone.key = QByteArray(32, 'n');
    agent.services.deviceKeyStore->saveKey(phone.key, phone.id);
    Sent stale = enveloped("stale");
    // Sealed again with the old key under the same metadata, so the key is the only thing wrong.
    // The answer is 400, a failed opening, and not 401, because the device still has a key.
    stale.request.body = phoneEnvelope("stale", stale.metadata, oldKey);
    EXPECT_EQ(handle(stale.request).statusCode, 400);
    const Sent fresh = enveloped("fresh");
    const AgentHTTPResponse opened = handle(fresh.request);
    ASSERT_EQ(opened.statusCode, 200);
    EnvelopeMetadata replyMetadata = fresh.metadata;
    replyMetadata.payloadType = QStringLiteral("http.response");
    // Opening the reply with the new key shows that the replies, too, are sealed with it.
    EXPECT_EQ(parseJSON(openReply(opened, replyMetadata, phone.key))["data"].toString(), "fresh");

    agent.services.deviceKeyStore->deleteKey(phone.id);
    // Now 401 and not 400: with no key left, the request is refused before an opening is tried.
    EXPECT_EQ(handle(enveloped("after revocation").request).statusCode, 401);
}

TEST_F(FrontFixture, LogsTheMetadataAndOnlyAFailedOpeningAsAnError)
{
    std::vector<AppLogger::Entry> entries;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("AgentAPI"))
            entries.push_back(entry);
    });
    Sent sent = enveloped("x", {{"k", "v"}});
    // Sealed for POST but sent as PUT, so the request passes the checks on its headers, has its
    // metadata logged, and then fails to open. One request thus produces both lines.
    sent.request.method = QStringLiteral("PUT");
    handle(sent.request);
    AppLogger::setSink(nullptr);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, AppLogger::Level::Info);
    EXPECT_EQ(entries[0].message, QStringLiteral("[DEBUG] http.envelope.metadata method=PUT path=/api/v2/echo?k=v "
                                                 "sequence=%1 requestId=%2 device=dev_phone")
                                      .arg(sent.metadata.sequence)
                                      .arg(sent.metadata.requestID));
    EXPECT_EQ(entries[1].level, AppLogger::Level::Error);
    // The metadata line names the path with its query, the error line without it.
    EXPECT_EQ(entries[1].message, "http.envelope.decrypt-failed path=/api/v2/echo error=authenticationFailed");
}

TEST_F(FrontFixture, EveryRoutedRequestIsRecordedWithTheRoutersStatus)
{
    // Makes each sealing fail, so the enveloped request below succeeds in its route and fails only
    // afterwards. The plain request before it never needs the sealer.
    agent.application->setEnvelopeSealer([](const QByteArray&, const EnvelopeMetadata&, const QByteArray&) -> QByteArray {
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    });
    AgentHTTPRequest missing;
    missing.method = QStringLiteral("GET");
    missing.path = QStringLiteral("/api/v2/nothing");
    missing.query = {{"x", "1"}};
    missing.headers = {{"x-request-id", "r404"}};
    EXPECT_EQ(handle(missing).statusCode, 404);

    const Sent sent = enveloped("x");
    const AgentHTTPResponse failed = handle(sent.request);
    EXPECT_EQ(failed.statusCode, 500);
    // Compared byte for byte. The failure is reported in plain JSON, since the sealed form is what
    // could not be made, and it still carries the request's id.
    EXPECT_EQ(failed.body, R"({"data":null,"error":{"code":"ENVELOPE_INVALID","message":"Encrypted response could not be produced."},"ok":false,"requestId":")"
                               + sent.metadata.requestID.toUtf8() + "\"}");
    EXPECT_FALSE(failed.headers.contains("X-Ostrel-Envelope"));

    const QList<AgentDiagnosticView> events = agent.services.diagnosticsService->events(500);
    ASSERT_EQ(events.size(), 2);
    // Newest first; the sealing failure still shows the router's 200.
    EXPECT_EQ(events[0].statusCode, 200);
    EXPECT_EQ(events[0].path, "/api/v2/echo");
    EXPECT_EQ(events[1].statusCode, 404);
    EXPECT_EQ(events[1].method, "GET");
    // The request had the query x=1, which is not part of the recorded path.
    EXPECT_EQ(events[1].path, "/api/v2/nothing");
    EXPECT_EQ(events[1].type, "http.request");
}

TEST(EnvelopeSealing, SealsAJSONStringOfBase64AndOpensOnlyTheBodyObject)
{
    const QByteArray key(32, '\x07');
    const EnvelopeMetadata metadata{"d", "r", 3, "GET", "/a", "http.response"};
    const EncryptedEnvelopePayload sealed = sealEnvelope("abc", metadata, key);
    // The bytes of "abc" are YWJj in base64, and the quotes belong to the plaintext: what is
    // sealed is a complete JSON string of six bytes.
    EXPECT_EQ(EnvelopeCipher::open(sealed, metadata, key), "\"YWJj\"");
    // Sealing the same input twice must give different nonces, because AES-GCM loses its
    // protection when a nonce repeats under one key.
    EXPECT_NE(sealEnvelope("abc", metadata, key).nonce, sealed.nonce);
    try {
        // Key and metadata match, so decryption itself succeeds. What is refused is the content, a
        // bare JSON string where an object with "body" is required, and it is reported with the
        // same kind as a failed authentication.
        openEnvelope(sealed, metadata, key);
        FAIL() << "the Agent's own seal is not a request body";
    } catch (const EnvelopeCryptoError& error) {
        EXPECT_EQ(error.kind(), EnvelopeCryptoError::Kind::authenticationFailed);
    }

    struct Case {
        const char* name;
        QByteArray plaintext;
        // No value means that opening must throw. An empty body is a value of its own: {"body":""}
        // opens to zero bytes, while a missing "body" is an error.
        std::optional<QByteArray> body;
    };
    const Case cases[] = {
        {"body object", R"({"body":"YWJj","other":1})", QByteArray("abc")},
        {"empty body", R"({"body":""})", QByteArray()},
        {"no body", R"({"data":"YWJj"})", std::nullopt},
        {"body not base64", R"({"body":"***"})", std::nullopt},
        {"not JSON", "YWJj", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seals each plaintext as it stands, without the wrapping a phone adds, so that malformed
        // contents arrive under a valid seal.
        const EncryptedEnvelopePayload payload = EnvelopeCipher::seal(c.plaintext, metadata, key);
        if (c.body) {
            EXPECT_EQ(openEnvelope(payload, metadata, key), *c.body);
        } else {
            EXPECT_THROW(openEnvelope(payload, metadata, key), EnvelopeCryptoError);
        }
    }
    EXPECT_EQ(keyDerivationInfo(), "ostrel.agent.v2");
}

} // namespace

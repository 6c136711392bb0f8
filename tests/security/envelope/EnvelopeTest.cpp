// Envelope metadata bytes, the wire payload and the AES-256-GCM envelope: fixed vectors, every
// tampered part refused, wrong-sized device keys refused, and an independent phone (Python's
// cryptography package) opening what the Agent seals and the other way round.

#include "support/PhoneClient.h"

#include "core/json/JSONObjectReader.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/CryptoError.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeCipher.h"
#include "security/envelope/EnvelopeCryptoError.h"
#include "security/envelope/EnvelopeMetadata.h"
#include "security/envelope/EnvelopeTextSealer.h"
#include "platform/memory/RecycledBuffers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

// Unlike first, to is left out: range(0, 32) gives the 32 bytes 0 to 31.
QByteArray range(int from, int to)
{
    QByteArray bytes;
    for (int i = from; i < to; ++i)
        bytes.append(char(i));
    return bytes;
}

// Thirty-two bytes, the key length of AES-256.
const QByteArray key = range(0, 32);
// Twelve bytes, 100 to 111. Fixing the nonce makes the sealed bytes repeatable; outside tests,
// using one nonce twice under a key breaks the protection GCM gives.
const QByteArray nonce = range(100, 112);

// The common starting point: tests that need other metadata alter one member of a copy, so a
// changed result can be traced to that member.
EnvelopeMetadata responseMetadata()
{
    return {"dev-1", "req-1", 42, "POST", "/api/v2/devices", "http.response"};
}

// Turns the metadata into an object that can be nested in a request to the phone client. The
// sequence passes through Qt's JSON numbers, which are not exact for values past the signed 64-bit
// range, so use this with small sequences only.
QJsonObject metadataJSON(const EnvelopeMetadata& m)
{
    return QJsonDocument::fromJson(m.authenticatedData()).object();
}

// Gives the kind of failure, or nothing when the payload opens. Only EnvelopeCryptoError is
// caught: another exception type leaves the function and fails the test, so the type of the error
// is checked as well as its kind.
std::optional<EnvelopeCryptoError::Kind> openError(const EncryptedEnvelopePayload& payload,
                                                   const EnvelopeMetadata& metadata, const QByteArray& withKey = key)
{
    try {
        EnvelopeCipher::open(payload, metadata, withKey);
    } catch (const EnvelopeCryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

// These bytes go into the GCM tag, so both sides must build them identically: a different key
// order, an unescaped slash or an added space would make opening fail.
TEST(EnvelopeMetadata, AuthenticatedDataIsCompactSortedAndEscaped)
{
    struct Case {
        const char* name;
        EnvelopeMetadata metadata;
        QByteArray expected;
    };
    // The keys come out in alphabetical order, not in the order of the initialisers. Slashes are
    // escaped, non-ASCII characters stay as raw UTF-8, and the greatest sequence is written with
    // all its digits.
    const Case cases[] = {
        {"short request", {"d", "r", 7, "GET", "/a", "http.request"},
         R"({"deviceID":"d","method":"GET","path":"\/a","payloadType":"http.request","requestID":"r","sequence":7})"},
        {"greatest sequence", {"d", "r", std::numeric_limits<quint64>::max(), "SSE", "/api/v2/events", "message"},
         R"({"deviceID":"d","method":"SSE","path":"\/api\/v2\/events","payloadType":"message","requestID":"r","sequence":18446744073709551615})"},
        {"quotes, backslash and non-ASCII", {"d\"\\", "r", 0, "GET", "/caf\u00e9", "x"},
         "{\"deviceID\":\"d\\\"\\\\\",\"method\":\"GET\",\"path\":\"\\/caf\xc3\xa9\",\"payloadType\":\"x\","
         "\"requestID\":\"r\",\"sequence\":0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.metadata.authenticatedData(), c.expected);
    }
}

TEST(EnvelopeMetadata, AnIndependentEncoderWritesTheSameBytes)
{
    // The keys are out of order and the slashes unescaped, so the client has to sort and escape by
    // itself. The literal is split because a hex escape inside a raw string would remain plain
    // text.
    const QByteArray request = R"({"metadata":{"sequence":18446744073709551615,"requestID":"r/1","path":"/api/v2/sessions/caf)"
                               "\xc3\xa9"
                               R"(?b=2&a=1","payloadType":"http.request","method":"PUT","deviceID":"D-1"}})";
    const EnvelopeMetadata metadata{"D-1", "r/1", std::numeric_limits<quint64>::max(), "PUT",
                                    QString::fromUtf8("/api/v2/sessions/caf\xc3\xa9?b=2&a=1"), "http.request"};
    // The client answers in hex, which keeps the bytes intact on their way back.
    EXPECT_EQ(QByteArray::fromHex(runPhoneClient("aad", request)), metadata.authenticatedData());
}

TEST(EnvelopeMetadata, ReadsAllSixKeysAndRefusesMissingOrMistyped)
{
    const EnvelopeMetadata metadata = responseMetadata();
    EXPECT_EQ(EnvelopeMetadata::fromJSON(metadata.authenticatedData()), metadata);

    // The whole unsigned 64-bit range is read exactly, also past 2^63 where the parser's own
    // numbers are only approximate.
    struct Read {
        const char* name;
        quint64 sequence;
    };
    // 2^63 is the first value outside the signed range. A double would round 2^63 + 1 down to 2^63
    // and 2^64 - 1 up to 2^64, so reading through one would show here.
    const Read exact[] = {
        {"2^63", quint64(1) << 63},
        {"2^63 + 1", (quint64(1) << 63) + 1},
        {"2^64 - 1", std::numeric_limits<quint64>::max()},
    };
    for (const auto& c : exact) {
        SCOPED_TRACE(c.name);
        EnvelopeMetadata large = metadata;
        large.sequence = c.sequence;
        EXPECT_EQ(EnvelopeMetadata::fromJSON(large.authenticatedData()), large);
    }

    struct Case {
        const char* name;
        QByteArray json;
    };
    // The sequence must be written as plain digits: 1e3 is refused although its value is the whole
    // number 1000. The nested case shows that finding the key somewhere in the text is not enough;
    // it must belong to the outer object.
    const Case refused[] = {
        {"missing path", R"({"deviceID":"d","method":"GET","payloadType":"x","requestID":"r","sequence":1})"},
        {"negative sequence", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":-1})"},
        {"fractional sequence", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":1.5})"},
        {"sequence as text", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":"1"})"},
        {"number as device", R"({"deviceID":1,"method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":1})"},
        {"2^64", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":18446744073709551616})"},
        {"exponent sequence", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":1e3})"},
        {"sequence in a nested object only",
         R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","inner":{"sequence":1}})"},
        {"not an object", "[]"},
        {"not JSON", "{"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Any kind of decoding error passes here; the kinds are told apart in the next table.
        EXPECT_THROW(EnvelopeMetadata::fromJSON(c.json), JSONDecodeError);
    }

    // A null sequence is a number of the wrong type, not a missing one.
    struct Kind {
        const char* name;
        QByteArray json;
        JSONDecodeError::Kind kind;
    };
    const Kind kinds[] = {
        {"missing", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r"})",
         JSONDecodeError::Kind::keyNotFound},
        {"null", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":null})",
         JSONDecodeError::Kind::typeMismatch},
        {"text", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":"1"})",
         JSONDecodeError::Kind::typeMismatch},
        {"negative", R"({"deviceID":"d","method":"GET","path":"/","payloadType":"x","requestID":"r","sequence":-1})",
         JSONDecodeError::Kind::typeMismatch},
    };
    for (const auto& c : kinds) {
        SCOPED_TRACE(c.name);
        try {
            EnvelopeMetadata::fromJSON(c.json);
            // Reached only when nothing was thrown. ADD_FAILURE records the failure without
            // throwing, so the handler below does not run for it.
            ADD_FAILURE() << "read";
        } catch (const JSONDecodeError& error) {
            EXPECT_EQ(error.kind, c.kind);
        }
    }
}

TEST(EncryptedEnvelopePayload, WritesItsMembersInDeclarationOrderAndReadsThemInAnyOrder)
{
    // The slash is there to show escaping. It also makes the ciphertext nine characters long, a
    // length base64 cannot have, and yet the payload is read back: fromJSON takes the fields as
    // text and leaves decoding for later.
    const EncryptedEnvelopePayload payload{"A256GCM", "bm9uY2U", "Y2lwaGVy/", "dGFn"};
    // The nonce comes before the ciphertext, which is not alphabetical. A QJsonObject would sort
    // its keys, so the writer cannot be replaced by one without changing this text.
    EXPECT_EQ(payload.toJSON().toJSON(), R"({"algorithm":"A256GCM","nonce":"bm9uY2U","ciphertext":"Y2lwaGVy\/","tag":"dGFn"})");
    // The direct text form must match the one made through the JSON value, byte for byte.
    EXPECT_EQ(payload.toJSONText(), payload.toJSON().toJSON());

    // Qt's own parser supplies the object, with the keys in another order and an unknown one that
    // must be ignored.
    const auto read = EncryptedEnvelopePayload::fromJSON(QJsonDocument::fromJson(
        R"({"tag":"dGFn","ciphertext":"Y2lwaGVy/","extra":1,"nonce":"bm9uY2U","algorithm":"A256GCM"})").object());
    EXPECT_EQ(read, payload);
    // The tag is missing here and a number in the next check; both must be reported as decoding
    // errors.
    EXPECT_THROW(EncryptedEnvelopePayload::fromJSON(parseJSON(R"({"algorithm":"A256GCM","nonce":"a","ciphertext":"b"})")),
                 JSONDecodeError);
    EXPECT_THROW(
        EncryptedEnvelopePayload::fromJSON(parseJSON(R"({"algorithm":"A256GCM","nonce":"a","ciphertext":"b","tag":5})")),
        JSONDecodeError);
}

TEST(EncryptedEnvelopePayload, FieldsAreReadWithOrWithoutPadding)
{
    struct Case {
        const char* name;
        QString field;
        std::optional<QByteArray> expected;
    };
    // Both alphabets are accepted. The characters of "-_8" stand for 62, 63 and 60, which is 18
    // bits: the bytes fb and ff with two zero bits left over. Five characters are refused because
    // the fifth brings only 6 bits, less than a byte. An empty field is valid and gives no bytes,
    // which is distinct from the empty optional of a failure.
    const Case cases[] = {
        {"unpadded url alphabet", "-_8", QByteArray::fromHex("fbff")},
        {"padded url alphabet", "-_8=", QByteArray::fromHex("fbff")},
        {"standard alphabet", "+/8=", QByteArray::fromHex("fbff")},
        {"two padding characters missing", "Zg", QByteArray("f")},
        {"empty", "", QByteArray()},
        {"impossible length", "Zm9vY", std::nullopt},
        {"stray character", "Zm9*", std::nullopt},
        {"white space", "Zm 9v", std::nullopt},
        {"non-ASCII", QString::fromUtf8("Zm9\xc3\xa9"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncryptedEnvelopePayload::decodeField(c.field), c.expected);
    }
}

TEST(EnvelopeCipher, AKnownKeyAndNonceGiveKnownBytes)
{
    // A round trip alone would pass if sealing and opening shared the same mistake; the fixed
    // result also holds the wire format in place. GCM keeps the length, so the 6 bytes of
    // plaintext become 8 characters, and the 16-byte tag becomes 22.
    const auto payload = EnvelopeCipher::seal("\"YWJj\"", responseMetadata(), key, nonce);
    EXPECT_EQ(payload, (EncryptedEnvelopePayload{"A256GCM", "ZGVmZ2hpamtsbW5v", "akKJLBPL", "7HZfSl4n8meeEiV4D6VAiA"}));
    EXPECT_EQ(EnvelopeCipher::open(payload, responseMetadata(), key), "\"YWJj\"");
}

// The text sealed piece by piece is the text of the whole seal, however the plaintext is cut:
// the ciphertext's base64url carries over groups split between pieces.
TEST(EnvelopeTextSealer, WritesTheTextOfTheWholeSealHoweverThePlaintextIsCut)
{
    struct Case {
        qsizetype bytes;
        qsizetype piece; // 0: the whole plaintext at once
    };
    // Base64 encodes three bytes at a time, so pieces of 1, 2 or 7 bytes keep leaving a group
    // unfinished. With pieces of 2, for example, the second append completes one group and leaves
    // one byte over. Pieces of 3 always end on a group.
    const Case cases[] = {{0, 0},     {1, 0},     {2, 1},      {3, 2},      {4, 3},       {5, 1},       {64, 7},
                          {64, 0},    {1000, 1},  {1000, 2},   {4099, 4096}, {65537, 4096}, {200003, 65536},
                          {200003, 0}};
    // A fixed start value gives the same plaintext on every run, so a failure can be repeated. The
    // state runs on from case to case; moving a case changes the bytes of those after it.
    quint32 state = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes in pieces of " << c.piece);
        QByteArray plaintext(c.bytes, Qt::Uninitialized);
        for (char& byte : plaintext) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte, since the low bits of this kind of generator repeat after short
            // cycles.
            byte = char(state >> 24);
        }
        // The reference is sealed in one call with the same key, nonce and metadata, so the
        // cutting is the only difference.
        const QByteArray whole =
            EnvelopeCipher::sealToBytes(plaintext, responseMetadata(), key, nonce).payload().toJSONText();
        // The size given ahead is a guess; a wrong one changes nothing.
        EnvelopeTextSealer sealer(responseMetadata(), key, c.bytes / 2, nonce);
        // Never zero, even for an empty plaintext, so the loop below always moves forward. With no
        // bytes it appends nothing and finish is called on an untouched sealer.
        const qsizetype piece = c.piece > 0 ? c.piece : std::max<qsizetype>(c.bytes, 1);
        // The last piece is cut to what remains: 4099 bytes in pieces of 4096 are appended as 4096
        // and then 3.
        for (qsizetype at = 0; at < c.bytes; at += piece)
            sealer.append(QByteArrayView(plaintext).sliced(at, std::min(piece, c.bytes - at)));
        EXPECT_EQ(sealer.finish(), whole);
    }
    EXPECT_EQ(EnvelopeTextSealer(responseMetadata(), key, 0, nonce).finish(),
              EnvelopeCipher::seal("", responseMetadata(), key, nonce).toJSONText());

    try {
        // The constructor itself must refuse the nonce, before any plaintext is given.
        EnvelopeTextSealer(responseMetadata(), key, 1, nonce.left(11));
        ADD_FAILURE() << "an eleven-byte nonce was taken";
    } catch (const EnvelopeCryptoError& error) {
        EXPECT_EQ(error.kind(), EnvelopeCryptoError::Kind::invalidNonce);
    }
    // A wrong key length is reported as a CryptoError, not as the EnvelopeCryptoError used for the
    // nonce, so a caller that handles both needs two handlers.
    for (int length : {0, 31, 33}) {
        SCOPED_TRACE(length);
        try {
            EnvelopeTextSealer(responseMetadata(), QByteArray(length, 'k'), 1);
            ADD_FAILURE() << "a key of the wrong length was taken";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Kind::incorrectKeySize);
        }
    }
}

// Sealed in parts side by side, the text is the text of the whole seal, however the plaintext
// is cut into parts and however many helpers write its encoding; each part's memory is kept
// for the next seal, within the scratch's bound.
TEST(EnvelopeTextSealer, PartsSealedSideBySideGiveTheTextOfTheWholeSeal)
{
    struct Case {
        std::vector<qsizetype> parts;
        int helpers;
    };
    // The sizes leave groups open between parts: 400001 bytes are 133333 groups and 2 bytes, so
    // the next part has to complete the group. No parts at all, a single empty part and an empty
    // part between others must also give the text of the whole.
    const Case cases[] = {{{}, 2},
                          {{0}, 1},
                          {{1}, 3},
                          {{1, 0, 2}, 2},
                          {{400001, 7, 1}, 3},
                          {{3 * 128 * 1024 * 4 + 2}, 4},
                          {{1000000, 1000001, 999999, 5}, 4},
                          {{2500000}, 1}};
    quint32 state = 11;
    // Made once for all cases, so that later seals run with whatever memory the earlier ones left
    // in it.
    RecycledBuffers scratch(4 * 1024 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parts.size() << " parts on " << c.helpers << " helpers");
        std::vector<QByteArray> parts;
        QByteArray whole;
        for (const qsizetype bytes : c.parts) {
            QByteArray part(bytes, Qt::Uninitialized);
            for (char& byte : part) {
                state = state * 1664525u + 1013904223u;
                byte = char(state >> 24);
            }
            // Joined in the order of the parts, because this is the plaintext the sealed parts
            // must amount to.
            whole += part;
            parts.push_back(part);
        }
        QThreadPool helpers;
        // Limits how many threads the pool runs at once; the result must not depend on it, even
        // with a single helper.
        helpers.setMaxThreadCount(c.helpers);
        const QByteArray expected =
            EnvelopeCipher::sealToBytes(whole, responseMetadata(), key, nonce).payload().toJSONText();
        // The parts are handed over and must not be used afterwards; the expected text comes from
        // the joined copy.
        EXPECT_EQ(EnvelopeTextSealer::sealParts(responseMetadata(), key, std::move(parts), helpers, scratch, nonce),
                  expected);
        EXPECT_LE(scratch.keptBytes(), 4 * 1024 * 1024);
    }
    // The bound would also hold if nothing were ever kept, so this checks that some memory really
    // stays for the next seal.
    EXPECT_GT(scratch.keptBytes(), 0);

    QThreadPool helpers;
    try {
        EnvelopeTextSealer::sealParts(responseMetadata(), key, {QByteArray("x")}, helpers, scratch, nonce.left(11));
        ADD_FAILURE() << "an eleven-byte nonce was taken";
    } catch (const EnvelopeCryptoError& error) {
        EXPECT_EQ(error.kind(), EnvelopeCryptoError::Kind::invalidNonce);
    }
}

TEST(EnvelopeCipher, FreshSealsDrawFreshNonces)
{
    const auto first = EnvelopeCipher::seal("same", responseMetadata(), key);
    const auto second = EnvelopeCipher::seal("same", responseMetadata(), key);
    // Twelve nonce bytes take 16 characters and sixteen tag bytes take 22, both without padding.
    EXPECT_EQ(first.nonce.size(), 16);
    EXPECT_EQ(first.tag.size(), 22);
    EXPECT_NE(first.nonce, second.nonce);
    // Key, text and metadata are equal, so only the nonce can make these differ. At four bytes,
    // two ciphertexts could still coincide by chance, about once in 2^32 runs.
    EXPECT_NE(first.ciphertext, second.ciphertext);
}

TEST(EnvelopeCipher, EveryAlteredPartIsRefused)
{
    const EnvelopeMetadata metadata = responseMetadata();
    const auto sealed = EnvelopeCipher::seal("{\"body\":\"aGVsbG8=\"}", metadata, key, nonce);
    // Copies the intact payload and replaces the one field chosen by a member pointer, so each
    // case differs from it in a single place.
    auto withField = [&](QString EncryptedEnvelopePayload::*field, const QString& value) {
        EncryptedEnvelopePayload changed = sealed;
        changed.*field = value;
        return changed;
    };
    // Flips the lowest bit of one decoded byte and encodes the result again. Altering a character
    // of the text instead might make it invalid base64, and the case would then fail in decoding
    // and never reach authentication. The index must lie within the decoded field: up to 11 for
    // the nonce and 15 for the tag.
    auto flipped = [](const QString& field, int at) {
        QByteArray bytes = *EncryptedEnvelopePayload::decodeField(field);
        bytes[at] = char(bytes[at] ^ 0x01);
        return base64URLEncode(bytes);
    };
    auto withMetadata = [&](auto change) {
        EnvelopeMetadata m = metadata;
        change(m);
        return m;
    };
    using K = EnvelopeCryptoError::Kind;
    constexpr auto P = &EncryptedEnvelopePayload::nonce;
    constexpr auto C = &EncryptedEnvelopePayload::ciphertext;
    constexpr auto T = &EncryptedEnvelopePayload::tag;
    constexpr auto A = &EncryptedEnvelopePayload::algorithm;

    struct Case {
        const char* name;
        EncryptedEnvelopePayload payload;
        EnvelopeMetadata metadata;
        QByteArray key;
        // Nothing here means that the payload must open.
        std::optional<K> expected;
    };
    // Some kinds are less obvious than others. A wrong key length gives authenticationFailed when
    // opening, although sealing throws a CryptoError for it, and an unexpected algorithm name
    // gives invalidBase64. The fifteen-byte tag must be refused for its length, since GCM as such
    // also allows shorter tags. The eleven characters of the short nonce are valid base64 for
    // eight bytes, so its length is what fails.
    const Case cases[] = {
        {"untouched", sealed, metadata, key, std::nullopt},
        {"fields padded", withField(T, sealed.tag + "=="), metadata, key, std::nullopt},
        {"ciphertext bit", withField(C, flipped(sealed.ciphertext, 0)), metadata, key, K::authenticationFailed},
        {"tag bit", withField(T, flipped(sealed.tag, 15)), metadata, key, K::authenticationFailed},
        {"tag one byte short", withField(T, base64URLEncode(EncryptedEnvelopePayload::decodeField(sealed.tag)->chopped(1))), metadata, key,
         K::authenticationFailed},
        {"nonce bit", withField(P, flipped(sealed.nonce, 11)), metadata, key, K::authenticationFailed},
        {"nonce of eight bytes", withField(P, "AAAAAAAAAAA"), metadata, key, K::invalidNonce},
        {"device changed", sealed, withMetadata([](auto& m) { m.deviceID = "dev-2"; }), key, K::authenticationFailed},
        {"request changed", sealed, withMetadata([](auto& m) { m.requestID = "req-2"; }), key, K::authenticationFailed},
        {"sequence changed", sealed, withMetadata([](auto& m) { m.sequence = 43; }), key, K::authenticationFailed},
        {"method changed", sealed, withMetadata([](auto& m) { m.method = "GET"; }), key, K::authenticationFailed},
        {"path changed", sealed, withMetadata([](auto& m) { m.path = "/api/v2/devices?"; }), key,
         K::authenticationFailed},
        {"payload type changed", sealed, withMetadata([](auto& m) { m.payloadType = "http.request"; }), key,
         K::authenticationFailed},
        {"other key", sealed, metadata, range(1, 33), K::authenticationFailed},
        {"key of sixteen bytes", sealed, metadata, key.left(16), K::authenticationFailed},
        {"key of thirty-one bytes", sealed, metadata, key.left(31), K::authenticationFailed},
        {"key of thirty-three bytes", sealed, metadata, key + "!", K::authenticationFailed},
        {"algorithm lower case", withField(A, "a256gcm"), metadata, key, K::invalidBase64},
        {"algorithm other", withField(A, "A128GCM"), metadata, key, K::invalidBase64},
        {"ciphertext not base64", withField(C, "***"), metadata, key, K::invalidBase64},
        {"tag impossible length", withField(T, "AAAAA"), metadata, key, K::invalidBase64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openError(c.payload, c.metadata, c.key), c.expected);
    }
}

TEST(EnvelopeCipher, SealingRefusesAKeyThatIsNotThirtyTwoBytesAndAShortNonce)
{
    // Sixteen bytes would be a valid AES-128 key, but it must be refused too and not lead to a
    // weaker cipher.
    for (int length : {0, 16, 31, 33}) {
        SCOPED_TRACE(length);
        try {
            // No nonce is passed, so only the key can be at fault.
            EnvelopeCipher::seal("x", responseMetadata(), QByteArray(length, 'k'));
            ADD_FAILURE() << "sealed with a wrong-sized key";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Kind::incorrectKeySize);
        }
    }
    try {
        EnvelopeCipher::seal("x", responseMetadata(), key, range(0, 8));
        ADD_FAILURE() << "sealed with a short nonce";
    } catch (const EnvelopeCryptoError& error) {
        EXPECT_EQ(error.kind(), EnvelopeCryptoError::Kind::invalidNonce);
    }
}

TEST(EnvelopeCipher, AnIndependentPhoneOpensWhatTheAgentSealsAndTheOtherWayRound)
{
    // The path carries a query and further slashes, so the two sides must agree on escaping before
    // the tag can match.
    const EnvelopeMetadata metadata{"5D0C6A8E-1B7B-4C5F-9F5E-0D1E2F3A4B5C", "ws", 9, "WS", "/api/v2/stream?x=/y",
                                    "session.updated"};
    const QByteArray plaintext = "\"eyJrIjoidiJ9\"";
    const auto sealed = EnvelopeCipher::seal(plaintext, metadata, key);
    // The key travels as hex and the metadata as an object, not as ready bytes: the client has to
    // build the authenticated data itself. Its answer is the plaintext in hex.
    const QByteArray opened = runPhoneClient(
        "open", QJsonObject{{"key", QString::fromLatin1(key.toHex())},
                            {"metadata", metadataJSON(metadata)},
                            {"payload", QJsonDocument::fromJson(sealed.toJSON().toJSON()).object()}});
    EXPECT_EQ(QByteArray::fromHex(opened), plaintext);

    const QByteArray request = "{\"body\":\"aGVsbG8=\"}";
    // In this direction the plaintext and the nonce, bytes 7 to 18, are sent as hex, while the
    // answer is the payload's JSON and is parsed as a received envelope would be.
    const QByteArray phoneSealed = runPhoneClient(
        "seal", QJsonObject{{"key", QString::fromLatin1(key.toHex())},
                            {"metadata", metadataJSON(metadata)},
                            {"plaintext", QString::fromLatin1(request.toHex())},
                            {"nonce", QString::fromLatin1(range(7, 19).toHex())}});
    const auto payload = EncryptedEnvelopePayload::fromJSON(parseJSON(phoneSealed));
    EXPECT_EQ(EnvelopeCipher::open(payload, metadata, key), request);
}

// The texts are compared in full, so rewording a message means changing it here as well.
TEST(EnvelopeCryptoError, TextsAndEquality)
{
    using K = EnvelopeCryptoError::Kind;
    EXPECT_EQ(EnvelopeCryptoError(K::invalidBase64).message(), "Encrypted envelope contains invalid base64 data.");
    EXPECT_EQ(EnvelopeCryptoError(K::invalidNonce).message(), "Encrypted envelope contains an invalid nonce.");
    EXPECT_EQ(EnvelopeCryptoError(K::authenticationFailed).message(), "Encrypted envelope authentication failed.");
    EXPECT_EQ(EnvelopeCryptoError(K::encodingFailed).message(), "Encrypted envelope payload could not be encoded.");
    // Two separate objects of one kind are equal: the comparison goes by kind, not by identity.
    EXPECT_EQ(EnvelopeCryptoError(K::invalidNonce), EnvelopeCryptoError(K::invalidNonce));
    EXPECT_FALSE(EnvelopeCryptoError(K::invalidNonce) == EnvelopeCryptoError(K::invalidBase64));
}

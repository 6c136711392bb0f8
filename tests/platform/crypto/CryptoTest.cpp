// The crypto layer against published vectors (RFC 8032, RFC 7748, RFC 5869) and AES-GCM vectors
// made by an independent implementation (Python's cryptography package), plus the refusals that
// keep wrong-sized keys and altered data from ever being used.

#include "platform/crypto/AESGCM.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/crypto/Ed25519PublicKey.h"
#include "platform/crypto/HKDF.h"
#include "platform/crypto/X25519PrivateKey.h"

#include <QList>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The end is left out: range(0, 32) gives 32 bytes, 00 to 1f, and range(0xf0, 0xfa) gives ten, f0
// to f9.
QByteArray range(int from, int to)
{
    QByteArray bytes;
    for (int i = from; i < to; ++i)
        bytes.append(char(i));
    return bytes;
}

// Runs the call and returns the kind of the CryptoError it throws, so a table row can compare
// kinds directly. An exception of another type is not caught here and fails the test through
// gtest.
template<typename Call>
CryptoError::Kind thrownKind(Call call)
{
    try {
        call();
    } catch (const CryptoError& error) {
        return error.kind();
    }
    // The failure has to be recorded here, because the kind returned below is one that a test
    // expects. Without it, a call that throws nothing would pass the small-order test.
    ADD_FAILURE() << "no CryptoError thrown";
    return CryptoError::Kind::underlyingFailure;
}

} // namespace

TEST(Ed25519, Rfc8032TestOneGivesThePublishedKeyAndSignature)
{
    const auto key = Ed25519PrivateKey::fromRawRepresentation(
        hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(key.publicKey(), hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    // Ed25519 draws no random value while signing, so the same key and message give the same 64
    // bytes and can be compared exactly. An empty message is valid input.
    EXPECT_EQ(key.signature(QByteArray()),
              hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
                  "b46bd25bf5f0595bbe24655141438e7a100b"));
}

TEST(Ed25519, SignaturesVerifyOnlyForTheirKeyAndMessage)
{
    const auto key = Ed25519PrivateKey::fromRawRepresentation(range(0, 32));
    const QByteArray signature = key.signature("abc");
    EXPECT_EQ(signature, hex("cc46d62d3754f41754b27b6ea2cb2c272bafa7a5a1f6062bd060f414e50caaeac2da66ad39cef4424a9023"
                             "6ea907b7d8057e3443dc5abfc9986967ee7213a407"));

    const auto publicKey = Ed25519PublicKey::fromRawRepresentation(key.publicKey());
    EXPECT_TRUE(publicKey.isValidSignature(signature, "abc"));
    EXPECT_FALSE(publicKey.isValidSignature(signature, "abd"));
    QByteArray flipped = signature;
    // One flipped bit in the first half of the signature is enough to make it invalid.
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(publicKey.isValidSignature(flipped, "abc"));
    // A signature of the wrong length is answered with false, unlike a key of the wrong length,
    // which throws.
    EXPECT_FALSE(publicKey.isValidSignature(signature.left(63), "abc"));
    const auto other = Ed25519PublicKey::fromRawRepresentation(Ed25519PrivateKey::generate().publicKey());
    EXPECT_FALSE(other.isValidSignature(signature, "abc"));
}

TEST(Ed25519, GeneratedKeysAreDistinctAndRoundTripThroughTheirRawBytes)
{
    const auto a = Ed25519PrivateKey::generate();
    const auto b = Ed25519PrivateKey::generate();
    EXPECT_NE(a.rawRepresentation(), b.rawRepresentation());
    EXPECT_EQ(a.rawRepresentation().size(), 32);
    EXPECT_EQ(Ed25519PrivateKey::fromRawRepresentation(a.rawRepresentation()), a);
}

// The lengths sit on both sides of 32, with the empty key and a doubled one added. Private and
// public keys are refused with the same kind.
TEST(Curve25519, KeysOfAnyLengthButThirtyTwoAreRefused)
{
    for (int length : {0, 31, 33, 64}) {
        SCOPED_TRACE(length);
        const QByteArray bytes(length, 'k');
        EXPECT_EQ(thrownKind([&] { Ed25519PrivateKey::fromRawRepresentation(bytes); }),
                  CryptoError::Kind::incorrectKeySize);
        EXPECT_EQ(thrownKind([&] { Ed25519PublicKey::fromRawRepresentation(bytes); }),
                  CryptoError::Kind::incorrectKeySize);
        EXPECT_EQ(thrownKind([&] { X25519PrivateKey::fromRawRepresentation(bytes); }),
                  CryptoError::Kind::incorrectKeySize);
        // The peer's key arrives as raw bytes, so its length is checked when the secret is made.
        // The private key is freshly generated and valid, which leaves the peer's bytes as the
        // cause of the error.
        EXPECT_EQ(thrownKind([&] { X25519PrivateKey::generate().sharedSecret(bytes); }),
                  CryptoError::Kind::incorrectKeySize);
    }
}

TEST(X25519, Rfc7748SectionSixOneAgreesOnThePublishedSecret)
{
    const auto alice = X25519PrivateKey::fromRawRepresentation(
        hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519PrivateKey::fromRawRepresentation(
        hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(alice.publicKey(), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(bob.publicKey(), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    const QByteArray shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key, and both must arrive at
    // the same bytes.
    EXPECT_EQ(alice.sharedSecret(bob.publicKey()), shared);
    EXPECT_EQ(bob.sharedSecret(alice.publicKey()), shared);
}

// A small-order point gives a secret that does not depend on the private key, so anyone could
// compute it. The peer key here has the right length, which is why the kind differs from that of a
// size error.
TEST(X25519, ASmallOrderPeerKeyIsRefusedInsteadOfGivingAnAllZeroSecret)
{
    EXPECT_EQ(thrownKind([] { X25519PrivateKey::generate().sharedSecret(QByteArray(32, '\0')); }),
              CryptoError::Kind::underlyingFailure);
}

TEST(HKDF, Rfc5869Vectors)
{
    // Test case 1: salt and info given.
    EXPECT_EQ(hkdfSHA256(QByteArray(22, '\x0b'), range(0, 13), range(0xf0, 0xfa), 42),
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // Test case 3: empty salt and info.
    EXPECT_EQ(hkdfSHA256(QByteArray(22, '\x0b'), QByteArray(), QByteArray(), 42),
              hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
    EXPECT_EQ(thrownKind([] { hkdfSHA256("k", {}, {}, 0); }), CryptoError::Kind::incorrectParameterSize);
    // HKDF numbers its output blocks with a single byte, so SHA-256 can give at most 255 * 32 =
    // 8160 bytes. The requests for 0 and 8161 bytes fall just outside the accepted range at either
    // end.
    EXPECT_EQ(thrownKind([] { hkdfSHA256("k", {}, {}, 255 * 32 + 1); }), CryptoError::Kind::incorrectParameterSize);
}

namespace {

// Rows fill these fields by position, and five of them share one type, so swapped values would
// still compile. Keep the order of nonce, plaintext, additional data, ciphertext and tag.
struct GCMVector {
    const char* name;
    QByteArray nonce;
    QByteArray plaintext;
    QByteArray additionalData;
    QByteArray ciphertext;
    QByteArray tag;
};

} // namespace

TEST(AESGCM, SealsToTheBytesOfAnIndependentImplementationAndOpensThem)
{
    const QByteArray key = range(0, 32);
    const GCMVector vectors[] = {
        {"text with additional data", range(100, 112), "The quick brown fox", "{\"a\":1}",
         hex("1c73bb46089c3ffd55423d9ab51204dd24ad7e"), hex("b0ef93d770d10e347df7178a93acf5b4")},
        {"empty plaintext and data", range(100, 112), "", "", "", hex("609bd50f6ad76df665f048ba8c5fd706")},
        {"sixteen-byte nonce", range(0, 16), "longer nonce", "aad", hex("0b03ce115c966a46f291b84c"),
         hex("d1250ed9d37730e0361c4f9a38ad5b06")},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        // The nonce is passed in rather than drawn inside seal, which makes the output repeatable
        // and comparable with fixed bytes.
        const auto box = AESGCM::seal(key, v.nonce, v.plaintext, v.additionalData);
        EXPECT_EQ(box.ciphertext, v.ciphertext);
        EXPECT_EQ(box.tag, v.tag);
        // Opening takes the vector's ciphertext and tag, not those of the box, so it is checked on
        // its own and not merely as the reverse of seal.
        EXPECT_EQ(AESGCM::open(key, v.nonce, v.ciphertext, v.tag, v.additionalData), v.plaintext);
    }
}

TEST(AESGCM, AnyAlteredInputIsRefused)
{
    const QByteArray key = range(0, 32);
    const QByteArray nonce = range(100, 112);
    const QByteArray aad = "{\"a\":1}";
    const auto box = AESGCM::seal(key, nonce, "The quick brown fox", aad);
    // The bytes are taken by value, so the sealed box, key and nonce stay intact for the other
    // rows.
    auto flip = [](QByteArray bytes, int at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };

    struct Case {
        const char* name;
        QByteArray key, nonce, ciphertext, tag, aad;
        CryptoError::Kind expected;
    };
    // Each row changes one input of a call that would otherwise succeed, so the refusal can be put
    // down to that input. Sizes have their own kinds: a 15-byte tag is a parameter error, while a
    // 16-byte tag with one bit changed fails authentication. A shortened ciphertext also fails
    // authentication, since a ciphertext may have any length and only the tag shows the loss.
    const Case cases[] = {
        {"ciphertext bit", key, nonce, flip(box.ciphertext, 3), box.tag, aad, CryptoError::Kind::authenticationFailure},
        {"ciphertext cut", key, nonce, box.ciphertext.chopped(1), box.tag, aad,
         CryptoError::Kind::authenticationFailure},
        {"tag bit", key, nonce, box.ciphertext, flip(box.tag, 15), aad, CryptoError::Kind::authenticationFailure},
        {"nonce bit", key, flip(nonce, 0), box.ciphertext, box.tag, aad, CryptoError::Kind::authenticationFailure},
        {"additional data", key, nonce, box.ciphertext, box.tag, "{\"a\":2}", CryptoError::Kind::authenticationFailure},
        {"additional data missing", key, nonce, box.ciphertext, box.tag, "", CryptoError::Kind::authenticationFailure},
        {"other key", flip(key, 31), nonce, box.ciphertext, box.tag, aad, CryptoError::Kind::authenticationFailure},
        {"tag one byte short", key, nonce, box.ciphertext, box.tag.chopped(1), aad,
         CryptoError::Kind::incorrectParameterSize},
        {"nonce of eight bytes", key, nonce.left(8), box.ciphertext, box.tag, aad,
         CryptoError::Kind::incorrectParameterSize},
        {"key of sixteen bytes", key.left(16), nonce, box.ciphertext, box.tag, aad, CryptoError::Kind::incorrectKeySize},
        {"key of thirty-one bytes", key.left(31), nonce, box.ciphertext, box.tag, aad,
         CryptoError::Kind::incorrectKeySize},
        {"key of thirty-three bytes", key + "x", nonce, box.ciphertext, box.tag, aad,
         CryptoError::Kind::incorrectKeySize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownKind([&] { AESGCM::open(c.key, c.nonce, c.ciphertext, c.tag, c.aad); }), c.expected);
    }
}

// Sixteen bytes would be a valid AES-128 key, yet it is refused too: this layer takes 256-bit keys
// only.
TEST(AESGCM, SealingRefusesAKeyThatIsNotThirtyTwoBytes)
{
    for (int length : {0, 16, 31, 33}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(thrownKind([&] { AESGCM::seal(QByteArray(length, 'k'), range(0, 12), "x", ""); }),
                  CryptoError::Kind::incorrectKeySize);
    }
}

TEST(ConstantTime, ComparesWholeContentsAndLengths)
{
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_TRUE(constantTimeEquals("secret", "secret"));
    EXPECT_FALSE(constantTimeEquals("secret", "secreT"));
    // The _qba literal keeps the written NUL, so this compares six bytes with seven. A comparison
    // that stopped at the first NUL would call them equal.
    EXPECT_FALSE(constantTimeEquals("secret", "secret\0"_qba));
    EXPECT_FALSE(constantTimeEquals("", "a"));
}

TEST(Base64URL, EncodesWithoutPaddingInTheUrlAlphabet)
{
    EXPECT_EQ(base64URLEncode(""), "");
    EXPECT_EQ(base64URLEncode("f"), "Zg");
    EXPECT_EQ(base64URLEncode("fo"), "Zm8");
    EXPECT_EQ(base64URLEncode("foo"), "Zm9v");
    // The bits of fb ff split into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and
    // 60. The first two are the values where the URL alphabet has "-" and "_" in place of "+" and
    // "/".
    EXPECT_EQ(base64URLEncode(hex("fbff")), "-_8");
    // 32 bytes are 256 bits; at six bits a character that takes 43 characters, with no "=" after
    // them.
    EXPECT_EQ(base64URLEncode(QByteArray(32, '\xff')).size(), 43);
}

TEST(Base64URL, StrictDecodingTakesOnlyTheCanonicalForm)
{
    struct Case {
        const char* name;
        QString text;
        // nullopt means the text was refused, while an empty array means it was accepted and held
        // no bytes. The "empty" row depends on that difference.
        std::optional<QByteArray> expected;
    };
    // In "Zh" the last character is 33, or 100001, and only its top two bits belong to the byte.
    // Ignoring the other four would let "Zh" and "Zg" both decode to "f", giving one value two
    // spellings. "Zm9vY" leaves a single character over, whose six bits cannot fill a byte.
    const Case cases[] = {
        {"empty", "", QByteArray()},
        {"one byte", "Zg", QByteArray("f")},
        {"url alphabet", "-_8", hex("fbff")},
        {"padding", "Zg==", std::nullopt},
        {"standard alphabet", "+/8", std::nullopt},
        {"white space", "Zm 9v", std::nullopt},
        {"impossible length", "Zm9vY", std::nullopt},
        {"non-zero unused bits", "Zh", std::nullopt},
        {"non-ASCII", QString::fromUtf8("Zm9\xc3\xa9"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64URLDecode(c.text), c.expected);
    }
}

namespace {

TEST(SHA256, PiecesGiveTheDigestOfTheWholeAgainstPublishedVectors)
{
    struct Case {
        const char* name;
        QByteArray input;
        QList<qsizetype> pieceSizes;
        const char* digest;
    };
    // These 56 bytes fit in one 64-byte block, but the padding needs at least nine more, so the
    // digest runs over two blocks.
    const QByteArray twoBlocks("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    const Case cases[] = {
        {"empty, never fed", QByteArray(), {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"empty pieces", QByteArray(), {0, 0}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc in one piece", QByteArray("abc"), {3}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc a byte at a time", QByteArray("abc"), {1, 1, 1},
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks split off the block edge", twoBlocks, {1, 54, 1},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a in uneven pieces", QByteArray(1000000, 'a'), {1, 63, 65, 1048576 - 129, 0, 1000000},
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SHA256 digest;
        qsizetype at = 0;
        for (const qsizetype size : c.pieceSizes) {
            // Sizes in a row may exceed what is left and are cut to fit. For the million bytes, 1
            // + 63 + 65 = 129 are taken first, the fourth piece is cut from 1048447 to 999871, and
            // the last two feed nothing.
            const qsizetype take = std::min(size, c.input.size() - at);
            digest.update(QByteArrayView(c.input).sliced(at, take));
            at += take;
        }
        // Pieces that stop short of the end would give the digest of a prefix; this reports the
        // row itself as wrong before any digest is compared.
        ASSERT_EQ(at, c.input.size()) << c.name;
        const QByteArray result = digest.finalize();
        EXPECT_EQ(result, hex(c.digest)) << c.name;
        // The one-call function must agree with the piecewise digest.
        EXPECT_EQ(result, sha256(c.input)) << c.name;
    }
}

TEST(SHA256, ASpentDigestIsNeverReused)
{
    SHA256 digest;
    digest.update("abc");
    // Called for its effect: finalizing spends the object, after which both feeding it and
    // finalizing it again must throw.
    digest.finalize();
    EXPECT_THROW(digest.update("more"), AgentError);
    EXPECT_THROW(digest.finalize(), AgentError);
}

} // namespace

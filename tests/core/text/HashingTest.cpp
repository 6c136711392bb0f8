/*
 * Checks the SHA-256 helpers against fixed digests and the random token helper against the
 * arithmetic of unpadded base64url. The tests share no state and call the helpers directly, so
 * they can run in any order.
 */
#include "core/text/Hashing.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(Hashing, Sha256HexMatchesKnownVectors)
{
    struct Case {
        const char* name;
        QByteArray input;
        const char* hex;
    };
    const Case cases[] = {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"precomposed e-acute", QStringLiteral("\u00e9").toUtf8(),
         "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
        {"e and combining acute, not normalised", QStringLiteral("e\u0301").toUtf8(),
         "bf12767b0f2a56b2190075bae8169f656e3ce8d6357d4aff184bc6c7ea48f9f6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sha256Hex(c.input), QLatin1String(c.hex)) << c.name;
}

TEST(Hashing, DigestBytesAreTwoLowerCaseDigitsEach)
{
    // Bytes 0, 1 and 31 cover a value that needs a leading zero, the largest byte and the last
    // position; the untouched zeros show that a zero byte still takes two digits.
    QByteArray digest(32, '\0');
    digest[0] = 10;
    // Where char is signed this is stored as -1, so a conversion that widened it with its sign
    // would not give "ff".
    digest[1] = static_cast<char>(0xff);
    digest[31] = 1;
    const QStringList pairs = sha256HexBytes(digest);
    ASSERT_EQ(pairs.size(), 32);
    EXPECT_EQ(pairs[0], QStringLiteral("0a"));
    EXPECT_EQ(pairs[1], QStringLiteral("ff"));
    EXPECT_EQ(pairs[2], QStringLiteral("00"));
    EXPECT_EQ(pairs[31], QStringLiteral("01"));
    EXPECT_EQ(pairs.join(QString()).size(), 64);
}

TEST(Hashing, RandomTokensAreUnpaddedBase64URL)
{
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    struct Case {
        int bytes;
        int characters;
    };
    // Without padding n bytes take 4n/3 characters, rounded up: 32 give 43 and 1 gives 2, while 24
    // divide evenly into 32. Zero bytes give an empty token, which the pattern's * lets through.
    for (const Case c : {Case{32, 43}, Case{24, 32}, Case{1, 2}, Case{0, 0}}) {
        const QString token = randomBase64URLString(c.bytes);
        EXPECT_EQ(token.size(), c.characters) << c.bytes;
        EXPECT_TRUE(alphabet.match(token).hasMatch()) << qPrintable(token);
        EXPECT_EQ(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(), c.bytes);
    }
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i)
        seen.insert(randomBase64URLString(32));
    EXPECT_EQ(seen.size(), 100);
}

} // namespace

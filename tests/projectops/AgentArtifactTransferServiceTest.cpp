// Download tickets on an injected clock: what an issued ticket holds, which presentations the
// check accepts, when tickets leave the table, and payloads that open with the digest of the
// key text.

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/text/Hashing.h"
#include "platform/crypto/AESGCM.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Digest.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

namespace {

// A fixed UTC instant on a whole second, so sums such as 300 seconds later are exact and the
// expiry prints in JSON without a fraction.
const QDateTime issuedAt = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0), Qt::UTC);

// Varies nothing but the id. The tests repeat the size, name and checksum set here as literals, so
// a change to one of these values has to be made in their expectations too.
AgentArtifact artifactNamed(const QString& id)
{
    AgentArtifact artifact;
    artifact.artifactId = id;
    artifact.projectId = QStringLiteral("0f3c2a9e-5b1d-4c8e-9a7f-2d6b1e4c8a30");
    artifact.name = QStringLiteral("app.apk");
    artifact.path = QStringLiteral("/p/app/app.apk");
    artifact.size = 3000000;
    artifact.checksum = QString(64, u'c');
    return artifact;
}

// The service gets a lambda that reads the fixture's clock at each call, so assigning to the clock
// moves time for the service without any waiting. The clock is declared first and is therefore
// initialised before the service that refers to it.
struct Tickets : ::testing::Test {
    QDateTime now = issuedAt;
    AgentArtifactTransferService service{[this] { return now; }};
};

TEST_F(Tickets, AnIssuedTicketCarriesFreshSecretsAndTheArtifactAndIsStoredAsDigestsOnly)
{
    const AgentArtifactDownloadTicket ticket = service.issueTicket(artifactNamed("art_1"), "dev_a");
    // Four characters of prefix and 36 of a hyphenated UUID make 40.
    EXPECT_EQ(ticket.ticketId.size(), 40);
    EXPECT_TRUE(QRegularExpression("^dlt_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(ticket.ticketId)
                    .hasMatch())
        << ticket.ticketId.toStdString();
    // 32 bytes are 256 bits, and at six bits a character they take 43 characters of base64url
    // without padding.
    const QRegularExpression base64url("^[A-Za-z0-9_-]{43}$");
    EXPECT_TRUE(base64url.match(ticket.token).hasMatch());
    EXPECT_TRUE(base64url.match(ticket.encryptionKey).hasMatch());
    EXPECT_NE(ticket.token, ticket.encryptionKey);
    EXPECT_EQ(ticket.algorithm, "A256GCM");
    EXPECT_EQ(ticket.expiresAt, issuedAt.addSecs(300));
    EXPECT_EQ(ticket.size, 3000000);
    EXPECT_EQ(ticket.checksum, QString(64, u'c'));

    ASSERT_EQ(service.tickets().size(), 1);
    // The map hands out a copy, which the reference keeps alive. An id it does not hold would give
    // a default-built ticket, and the field checks below would then fail.
    const AgentArtifactTransferService::Ticket& stored = service.tickets().value(ticket.ticketId);
    EXPECT_EQ(stored.artifactId, "art_1");
    EXPECT_EQ(stored.deviceID, "dev_a");
    // The digest covers the characters of the token as the phone receives them, not the bytes they
    // decode to. The key digest below follows the same rule.
    EXPECT_EQ(stored.tokenHash, sha256Hex(ticket.token.toUtf8()));
    EXPECT_EQ(stored.encryptionKeyHash, sha256Hex(ticket.encryptionKey.toUtf8()));
    EXPECT_EQ(stored.expiresAt, issuedAt.addSecs(300));

    // A second request for the same artifact and device neither reuses the first ticket's secrets
    // nor replaces that ticket, so both stay in the table.
    const AgentArtifactDownloadTicket second = service.issueTicket(artifactNamed("art_1"), "dev_a");
    EXPECT_NE(second.ticketId, ticket.ticketId);
    EXPECT_NE(second.token, ticket.token);
    EXPECT_NE(second.encryptionKey, ticket.encryptionKey);
    EXPECT_EQ(service.tickets().size(), 2);
}

TEST_F(Tickets, TheTicketRoundTripsThroughJSONWithOptionalSizeAndChecksum)
{
    const AgentArtifactDownloadTicket ticket = service.issueTicket(artifactNamed("art_1"), "dev_a");
    const QJsonObject json = ticket.toJSON();
    // A QJsonObject returns its keys sorted, so this list has to stay in alphabetical order
    // whatever order the fields are written in.
    EXPECT_EQ(json.keys(), (QStringList{"algorithm", "artifactId", "checksum", "encryptionKey", "expiresAt", "size",
                                        "ticketId", "token"}));
    EXPECT_EQ(json["expiresAt"].toString(), "2026-12-14T10:05:00Z");
    EXPECT_EQ(AgentArtifactDownloadTicket::fromJSON(json), ticket);

    // Size and checksum may be missing: they read back as empty optionals, and a missing size
    // stays missing when the ticket is written again. A required key such as the encryption key
    // makes decoding throw instead.
    QJsonObject bare = json;
    bare.remove("size");
    bare.remove("checksum");
    const AgentArtifactDownloadTicket read = AgentArtifactDownloadTicket::fromJSON(bare);
    EXPECT_FALSE(read.size);
    EXPECT_FALSE(read.checksum);
    EXPECT_FALSE(read.toJSON().contains("size"));
    QJsonObject noKey = json;
    noKey.remove("encryptionKey");
    EXPECT_THROW(AgentArtifactDownloadTicket::fromJSON(noKey), JSONDecodeError);
}

TEST_F(Tickets, TheCheckAcceptsOnlyTheExactTicketForItsArtifactAndDeviceBeforeItsExpiry)
{
    // The defaults describe the presentation that is accepted, so each row sets just what it
    // changes and the outcome it expects. The two functions turn the issued token and key into the
    // text that is presented.
    struct Case {
        const char* name;
        QString artifact = "art_1";
        QString device = "dev_a";
        std::function<QString(const QString&)> token = [](const QString& t) { return t; };
        std::function<QString(const QString&)> key = [](const QString& k) { return k; };
        qint64 secondsLater = 0;
        bool accepted = true;
    };
    const auto upper = [](const QString& text) { return text.toUpper(); };
    const auto trailing = [](const QString& text) { return text + "A"; };
    const auto chopped = [](const QString& text) { return text.chopped(1); };
    // The count has to cover the highest index used below. The name has no default, and the loop
    // builds a string from it, so a new row must set one.
    std::vector<Case> cases(11);
    cases[0].name = "as issued";
    cases[1].name = "one second before expiry";
    // This row and the next pin the boundary: a ticket issued at 10:00:00 is good at 10:04:59 and
    // refused at 10:05:00, so the expiry instant itself is already too late.
    cases[1].secondsLater = 299;
    cases[2].name = "exactly at expiry";
    cases[2].secondsLater = 300;
    cases[2].accepted = false;
    cases[3].name = "another device";
    cases[3].device = "dev_b";
    cases[3].accepted = false;
    cases[4].name = "another artifact";
    cases[4].artifact = "art_2";
    cases[4].accepted = false;
    cases[5].name = "token in upper case";
    // Letter case is part of the secret, so a comparison that ignored it would wrongly accept this
    // row and the one for the key.
    cases[5].token = upper;
    cases[5].accepted = false;
    cases[6].name = "token with a trailing character";
    cases[6].token = trailing;
    cases[6].accepted = false;
    cases[7].name = "key in upper case";
    cases[7].key = upper;
    cases[7].accepted = false;
    cases[8].name = "key with a trailing character";
    // Together with the shortened key below, this shows that the whole text has to match: neither
    // a correct beginning with something added nor a correct beginning alone is enough.
    cases[8].key = trailing;
    cases[8].accepted = false;
    cases[9].name = "key one character short";
    cases[9].key = chopped;
    cases[9].accepted = false;
    // This row sets no functions, because each of them sees one secret and cannot produce the
    // other. The loop recognises the row by its name, so the two strings must stay equal.
    cases[10].name = "token and key swapped";
    cases[10].accepted = false;

    for (const Case& c : cases) {
        // The clock goes back before issuing, so every row's ticket expires at the same instant
        // whatever the row before did. A new service per row keeps the table count at the end of
        // the loop to that row's single ticket.
        now = issuedAt;
        AgentArtifactTransferService fresh([this] { return now; });
        const AgentArtifactDownloadTicket ticket = fresh.issueTicket(artifactNamed("art_1"), "dev_a");
        now = issuedAt.addSecs(c.secondsLater);
        const bool swapped = std::string(c.name) == "token and key swapped";
        const QString token = swapped ? ticket.encryptionKey : c.token(ticket.token);
        const QString key = swapped ? ticket.token : c.key(ticket.encryptionKey);
        // The check returns the ticket it found, or nothing. The row at 300 seconds also leaves
        // the table empty, so the check itself drops an expired ticket without a separate purge.
        const auto found = fresh.validTicket(ticket.ticketId, c.artifact, c.device, token, key);
        EXPECT_EQ(found.has_value(), c.accepted) << c.name;
        if (found) {
            EXPECT_EQ(found->artifactId, "art_1");
            EXPECT_EQ(found->size, 3000000);
        }
        // A refusal removes nothing but what expired.
        EXPECT_EQ(fresh.tickets().size(), c.secondsLater >= 300 ? 0 : 1) << c.name;
    }
    // The loop used services of its own, so this table is still empty and the id cannot be found.
    EXPECT_FALSE(service.validTicket("dlt_unknown", "art_1", "dev_a", "t", "k"));
}

// The first ticket expires at 300 seconds and the second, issued 100 seconds later, at 400. The
// clock is stepped to just before and exactly onto these instants.
TEST_F(Tickets, PurgesRemoveExactlyTheTicketsWhoseExpiryHasComeAndCountThem)
{
    EXPECT_EQ(service.purgeExpiredTickets(), 0);
    const auto first = service.issueTicket(artifactNamed("art_1"), "dev_a");
    now = issuedAt.addSecs(100);
    const auto second = service.issueTicket(artifactNamed("art_2"), "dev_a");
    now = issuedAt.addSecs(299);
    EXPECT_EQ(service.purgeExpiredTickets(), 0);
    EXPECT_EQ(service.tickets().size(), 2);
    now = issuedAt.addSecs(300);
    EXPECT_EQ(service.purgeExpiredTickets(), 1);
    EXPECT_FALSE(service.tickets().contains(first.ticketId));
    EXPECT_TRUE(service.tickets().contains(second.ticketId));
    // The count belongs to the one call, so a repeat at the same instant reports nothing.
    EXPECT_EQ(service.purgeExpiredTickets(), 0);
    // Issuing purges too.
    now = issuedAt.addSecs(400);
    // At 400 seconds the second ticket has just expired, and issuing the third clears it out
    // without a call to purge.
    const auto third = service.issueTicket(artifactNamed("art_3"), "dev_a");
    EXPECT_EQ(service.tickets().keys(), QStringList{third.ticketId});

    EXPECT_TRUE(service.removeTicket(third.ticketId));
    // The result tells whether a ticket was there to remove, so removing it again is harmless and
    // returns false.
    EXPECT_FALSE(service.removeTicket(third.ticketId));
    EXPECT_TRUE(service.tickets().isEmpty());
}

// However fast tickets are asked for, the table holds at most its limit: a new ticket takes the
// place of the oldest one no phone has presented, so a download under way keeps its ticket.
// Purges follow the expiry even when the clock went back between two tickets.
TEST_F(Tickets, TheTableIsBoundedAndTheOldestUnusedTicketMakesRoom)
{
    // The clock stands still while the table fills, so all these tickets share one expiry and the
    // order of issue has to decide which is oldest. The indices used below need a limit of at
    // least four.
    const qsizetype limit = AgentArtifactTransferService::ticketLimit;
    QList<AgentArtifactDownloadTicket> issued;
    for (qsizetype i = 0; i < limit; ++i)
        issued.append(service.issueTicket(artifactNamed("art_1"), "dev_a"));
    // A successful check marks the ticket as used. Tickets 0 and 2 are marked, which leaves 1 and
    // then 3 as the oldest unused ones.
    ASSERT_TRUE(service.validTicket(issued[0].ticketId, "art_1", "dev_a", issued[0].token, issued[0].encryptionKey));
    ASSERT_TRUE(service.validTicket(issued[2].ticketId, "art_1", "dev_a", issued[2].token, issued[2].encryptionKey));

    const auto next = service.issueTicket(artifactNamed("art_1"), "dev_a");
    EXPECT_EQ(service.tickets().size(), limit);
    EXPECT_TRUE(service.tickets().contains(issued[0].ticketId));
    EXPECT_FALSE(service.tickets().contains(issued[1].ticketId));
    EXPECT_TRUE(service.tickets().contains(issued[2].ticketId));
    // The next ticket to go is 3, because 2 is in use and 1 has already left. The ticket issued
    // just before is unused as well but newer, so it stays.
    service.issueTicket(artifactNamed("art_1"), "dev_a");
    EXPECT_FALSE(service.tickets().contains(issued[3].ticketId));
    EXPECT_TRUE(service.tickets().contains(next.ticketId));

    // With every ticket in use, the oldest of all goes.
    AgentArtifactTransferService busy([this] { return now; });
    QList<AgentArtifactDownloadTicket> used;
    for (qsizetype i = 0; i < limit; ++i) {
        used.append(busy.issueTicket(artifactNamed("art_1"), "dev_a"));
        ASSERT_TRUE(busy.validTicket(used.last().ticketId, "art_1", "dev_a", used.last().token, used.last().encryptionKey));
    }
    busy.issueTicket(artifactNamed("art_1"), "dev_a");
    EXPECT_EQ(busy.tickets().size(), limit);
    EXPECT_FALSE(busy.tickets().contains(used[0].ticketId));
    EXPECT_TRUE(busy.tickets().contains(used[1].ticketId));

    // A ticket issued after the clock went back expires first and is purged first.
    AgentArtifactTransferService shifted([this] { return now; });
    // The ticket issued first expires at 400 seconds and the one issued second at 300. A purge
    // that stopped at the first unexpired ticket in order of issue would miss the second.
    now = issuedAt.addSecs(100);
    const auto later = shifted.issueTicket(artifactNamed("art_1"), "dev_a");
    now = issuedAt;
    const auto earlier = shifted.issueTicket(artifactNamed("art_1"), "dev_a");
    now = issuedAt.addSecs(300);
    EXPECT_EQ(shifted.purgeExpiredTickets(), 1);
    EXPECT_EQ(shifted.tickets().keys(), QStringList{later.ticketId});
    EXPECT_FALSE(shifted.removeTicket(earlier.ticketId));
    now = issuedAt.addSecs(400);
    EXPECT_EQ(shifted.purgeExpiredTickets(), 1);
    EXPECT_TRUE(shifted.tickets().isEmpty());
}

// Text that does not decode becomes an empty array, so a malformed field shows up as a wrong size
// or a failed opening instead of reading an empty optional.
QByteArray decoded(const QByteArray& text)
{
    return base64URLDecode(QString::fromLatin1(text)).value_or(QByteArray());
}

// Opens a payload as its receiver would, with the SHA-256 of the key text as the 32-byte key. The
// parameters follow the payload's order of tag before ciphertext, while the call below takes the
// ciphertext first, so take care not to swap them.
QByteArray openSealed(const QString& keyText, const QByteArray& iv, const QByteArray& tag, const QByteArray& ciphertext)
{
    return AESGCM::open(sha256(keyText.toUtf8()), decoded(iv), decoded(ciphertext), decoded(tag), QByteArray());
}

// The payload's text, checked to be the sorted form every reply takes; its members.
QJsonObject sortedJSON(const QByteArray& text)
{
    // Text that does not parse yields an empty object, whose written form differs from the text,
    // so the comparison catches broken JSON as well as unsorted keys.
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(text, writeJSON(object));
    return object;
}

TEST_F(Tickets, PayloadsAreSealedUnderTheDigestOfTheKeyTextWithAFreshNonceEachTime)
{
    const AgentArtifact artifact = artifactNamed("art_1");
    const AgentArtifactDownloadTicket ticket = service.issueTicket(artifact, "dev_a");
    const QByteArray plain("the artifact's bytes");

    const AgentEncryptedArtifactPayload whole = service.encryptArtifact(artifact, plain, ticket.encryptionKey);
    EXPECT_EQ(whole.artifactId, "art_1");
    EXPECT_EQ(whole.name, "app.apk");
    EXPECT_EQ(whole.algorithm, "A256GCM");
    EXPECT_EQ(whole.checksum, artifact.checksum);
    // The sizes are those of the decoded bytes: a 96-bit nonce and a full 128-bit tag. The payload
    // itself carries both as base64url text.
    EXPECT_EQ(decoded(whole.iv).size(), 12);
    EXPECT_EQ(decoded(whole.tag).size(), 16);
    EXPECT_EQ(openSealed(ticket.encryptionKey, whole.iv, whole.tag, whole.ciphertext), plain);
    const QJsonObject wholeJSON = sortedJSON(whole.toJSONText());
    EXPECT_EQ(wholeJSON.keys(), (QStringList{"algorithm", "artifactId", "checksum", "ciphertext", "iv", "name", "tag"}));
    EXPECT_EQ(wholeJSON.value("ciphertext").toString().toLatin1(), whole.ciphertext);
    EXPECT_EQ(wholeJSON.value("name"), "app.apk");
    // The decoded key bytes are not the key.
    EXPECT_THROW(AESGCM::open(*base64URLDecode(ticket.encryptionKey), decoded(whole.iv), decoded(whole.ciphertext),
                              decoded(whole.tag), QByteArray()),
                 CryptoError);

    // Both calls seal the same bytes under the same key, so the different ciphertexts come from
    // the fresh nonce. The final flag differs too, yet both open with the same arguments.
    const auto first = service.encryptArtifactChunk(artifact, plain, ticket.encryptionKey, 1048576, false);
    const auto again = service.encryptArtifactChunk(artifact, plain, ticket.encryptionKey, 1048576, true);
    EXPECT_NE(first.iv, again.iv);
    EXPECT_NE(first.ciphertext, again.ciphertext);
    EXPECT_EQ(openSealed(ticket.encryptionKey, first.iv, first.tag, first.ciphertext), plain);
    EXPECT_EQ(openSealed(ticket.encryptionKey, again.iv, again.tag, again.ciphertext), plain);
    EXPECT_EQ(first.offset, 1048576);
    EXPECT_EQ(first.totalSize, 3000000);
    // The flag is the caller's word and is not worked out from the sizes: the same 20 bytes at the
    // same offset are reported once as not final and once as final.
    EXPECT_FALSE(first.isFinal);
    EXPECT_TRUE(again.isFinal);
    const QJsonObject chunk = sortedJSON(first.toJSONText());
    EXPECT_EQ(chunk.keys(), (QStringList{"algorithm", "artifactId", "checksum", "ciphertext", "isFinal", "iv", "offset",
                                         "tag", "totalSize"}));
    EXPECT_EQ(chunk.value("offset"), 1048576);
    EXPECT_EQ(chunk.value("totalSize"), 3000000);
    EXPECT_EQ(chunk.value("isFinal"), false);
    EXPECT_EQ(chunk.value("iv").toString().toLatin1(), first.iv);
}

// What the Agent writes for a range, a phone reads back field for field; every key is required
// and the integers keep their whole 64-bit range.
TEST_F(Tickets, AChunkPayloadDecodesToWhatWasEncoded)
{
    // The text is 14 bytes long, so an offset of the maximum less 14 ends the range exactly at the
    // total size. A double cannot hold these values exactly, so a detour through one would change
    // them.
    AgentArtifact artifact = artifactNamed("art_2");
    artifact.size = std::numeric_limits<qint64>::max();
    const AgentArtifactDownloadTicket ticket = service.issueTicket(artifact, "dev_a");
    const auto sealed = service.encryptArtifactChunk(artifact, "the last range", ticket.encryptionKey,
                                                     std::numeric_limits<qint64>::max() - 14, true);
    const QByteArray text = sealed.toJSONText();
    const auto read = AgentEncryptedArtifactChunkPayload::fromJSON(parseJSON(text));
    EXPECT_EQ(read.artifactId, sealed.artifactId);
    EXPECT_EQ(read.offset, sealed.offset);
    EXPECT_EQ(read.totalSize, sealed.totalSize);
    EXPECT_EQ(read.isFinal, sealed.isFinal);
    EXPECT_EQ(read.algorithm, sealed.algorithm);
    EXPECT_EQ(read.iv, sealed.iv);
    EXPECT_EQ(read.tag, sealed.tag);
    EXPECT_EQ(read.ciphertext, sealed.ciphertext);
    EXPECT_EQ(read.checksum, sealed.checksum);
    // Writing the decoded payload again has to give the same bytes, which also covers any field
    // the checks above leave out.
    EXPECT_EQ(read.toJSONText(), text);
    EXPECT_EQ(openSealed(ticket.encryptionKey, read.iv, read.tag, read.ciphertext), "the last range");

    const QJsonObject object = parseJSON(text).toObject();
    for (const QString& key : object.keys()) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = object;
        missing.remove(key);
        EXPECT_THROW(AgentEncryptedArtifactChunkPayload::fromJSON(missing), JSONDecodeError);
        QJsonObject wrongType = object;
        // A string becomes the number 1, and anything else, here the integers and the flag,
        // becomes the string "1". So each key is tried with a type it must not have, and a lenient
        // conversion would be noticed.
        wrongType.insert(key, object.value(key).isString() ? QJsonValue(1) : QJsonValue(QStringLiteral("1")));
        EXPECT_THROW(AgentEncryptedArtifactChunkPayload::fromJSON(wrongType), JSONDecodeError);
    }
}

} // namespace

// Ticket downloads over the real server: whole files and ranges, plain and sealed, with the
// sealed payloads opened by an independent Python implementation.

#include "api/front/AgentPoolWorkQueue.h"
#include "core/json/JSONObjectReader.h"
#include "core/text/Hashing.h"
#include "platform/logging/AppLogger.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"

#include "support/ArtifactDownloadFixture.h"
#include "support/PhoneClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryFile>
#include <QThreadPool>

#include <unistd.h>

namespace {

// Adds the phone's side of a ticket download to the fixture: POST for a ticket, put its id, token
// and key in the query of one of four routes, fetch, then ask the agent whether it still holds the
// ticket. Two routes serve the whole file, plain or sealed, and two serve ranges. A whole download
// or the range that reaches the recorded end spends the ticket; HEAD requests, refusals and
// earlier ranges leave it, and several tests lean on that by using one ticket for many requests.
struct TicketDownload : ArtifactDownloadFixture {
    AgentArtifactDownloadTicket issue(const AgentArtifact& artifact)
    {
        const Exchange reply =
            exchange("POST", artifactPath(artifact, "/download-ticket"), {"Authorization: " + bearer(phone)});
        // ASSERT cannot be used in a function that returns a value, so a refused POST is recorded
        // as a failure and the ticket is then read from whatever the reply held.
        EXPECT_EQ(reply.status, 200);
        return AgentArtifactDownloadTicket::fromJSON(parseJSON(reply.body).toObject()["data"]);
    }

    // The target of a ticket route, with the ticket's three items and any others ("" leaves
    // an item out).
    QString ticketTarget(const AgentArtifact& artifact, const QString& suffix, const AgentArtifactDownloadTicket& ticket,
                         const QList<std::pair<QString, QString>>& extra = {}, const QStringList& without = {})
    {
        QStringList items;
        const QList<std::pair<QString, QString>> base{
            {"ticketId", ticket.ticketId}, {"token", ticket.token}, {"key", ticket.encryptionKey}};
        for (const auto& [name, value] : base + extra) {
            if (!without.contains(name))
                items.append(name + "=" + value);
        }
        // Values go in as they are, without percent-encoding, so a test must write the encoded
        // form itself: %205 stands for a space and a 5.
        return artifactPath(artifact, suffix) + "?" + items.join(u'&');
    }

    // Sends the phone's bearer credential along with the ticket, as the routes refuse a ticket
    // that comes without it or with another device's.
    Exchange fetch(const AgentArtifact& artifact, const QString& suffix, const AgentArtifactDownloadTicket& ticket,
                   const QList<std::pair<QString, QString>>& extra = {}, const QStringList& without = {})
    {
        return exchange("GET", ticketTarget(artifact, suffix, ticket, extra, without), {"Authorization: " + bearer(phone)});
    }

    // Looks the id up in the service inside this process, so no request is made and the ticket's
    // state is seen directly after a reply.
    bool ticketLive(const AgentArtifactDownloadTicket& ticket) const
    {
        return agent.services.artifactTransferService->tickets().contains(ticket.ticketId);
    }

    // Opens the payloads, in order, with tests/support/artifact_payload.py; the joined plain
    // bytes, which the script has checked against the payloads' checksum.
    std::optional<QByteArray> openWithPython(const QString& key, const QList<QByteArray>& payloads)
    {
        // A QTemporaryFile cannot be copied and deletes its file when destroyed, so shared
        // pointers keep the files in place until Python has read them.
        QList<std::shared_ptr<QTemporaryFile>> files;
        QStringList arguments{QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/artifact_payload.py"), key};
        for (const QByteArray& payload : payloads) {
            auto file = std::make_shared<QTemporaryFile>();
            EXPECT_TRUE(file->open());
            file->write(payload);
            // Python opens the file by name, so buffered bytes must be written out first, or it
            // would read a short payload.
            file->flush();
            arguments.append(file->fileName());
            files.append(file);
        }
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), arguments);
        EXPECT_TRUE(python.waitForFinished(60000));
        // The script's error text goes into the test's failure message. The empty optional
        // returned then differs from any expected content, so the caller's comparison fails as
        // well.
        if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
            ADD_FAILURE() << python.readAllStandardError().toStdString();
            return std::nullopt;
        }
        return python.readAllStandardOutput();
    }
};

// The same text answers a missing id, token or key and a ticket already spent, so the reply does
// not tell which was wrong.
const char* const wholeRefused = "Download ticket is invalid or expired.";
// The range routes use this one text for an unusable ticket and for an unusable offset alike.
const char* const rangeRefused = "Download ticket or range is invalid.";

TEST_F(TicketDownload, AWholeFileTicketServesOneDownload)
{
    const QByteArray content = patterned(200000);
    const AgentArtifact artifact = this->artifact("out/app.apk", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);

    const Exchange first = fetch(artifact, "/ticket-download", ticket);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, content);
    EXPECT_EQ(first.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(first.headers["content-disposition"], "attachment; filename=\"app.apk\"");
    EXPECT_EQ(first.headers["x-artifact-checksum"], sha256Hex(content));
    EXPECT_FALSE(ticketLive(ticket));

    const Exchange second = fetch(artifact, "/ticket-download", ticket);
    EXPECT_EQ(second.status, 403);
    EXPECT_EQ(second.error()["code"].toString(), "FORBIDDEN");
    EXPECT_EQ(second.error()["message"].toString(), wholeRefused);
}

// A download client may ask HEAD first: on every ticket route it gets the head of the GET's
// reply without a body, and the ticket stays for the GET, which then downloads. The head gives
// the length of a plain body; a sealed one's is not known before it is made.
TEST_F(TicketDownload, AHeadLeavesTheTicketForTheGet)
{
    const QByteArray content = patterned(200000);
    const AgentArtifact artifact = this->artifact("out/app.apk", content);
    struct Case {
        const char* suffix;
        QList<std::pair<QString, QString>> extra;
        int status;
        std::optional<qint64> length;
    };
    // At 200000 bytes the file fits in one range of at most 1 MiB, so offset 0 already reaches the
    // end. The GET on a range route therefore spends the ticket just as a whole download does, and
    // the plain one's body equals the whole content.
    const Case cases[] = {
        {"/ticket-download", {}, 200, content.size()},
        {"/encrypted-download", {}, 200, std::nullopt},
        {"/ticket-download-chunk", {{"offset", "0"}}, 206, content.size()},
        {"/encrypted-download-chunk", {{"offset", "0"}}, 206, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const AgentArtifactDownloadTicket ticket = issue(artifact);
        const Exchange head =
            exchange("HEAD", ticketTarget(artifact, c.suffix, ticket, c.extra), {"Authorization: " + bearer(phone)});
        EXPECT_EQ(head.status, c.status);
        EXPECT_TRUE(head.body.isEmpty());
        EXPECT_TRUE(ticketLive(ticket));
        const Exchange get = fetch(artifact, c.suffix, ticket, c.extra);
        EXPECT_EQ(get.status, c.status) << get.body.left(200).toStdString();
        EXPECT_FALSE(ticketLive(ticket));
        if (c.length) {
            EXPECT_EQ(get.body, content);
            EXPECT_EQ(head.headers, get.headers);
        } else {
            EXPECT_FALSE(head.headers.contains("content-length"));
            EXPECT_EQ(head.headers["content-type"], get.headers["content-type"]);
        }
    }
}

// An enveloped HEAD opens with the method it was sealed with, and spends no ticket either.
TEST_F(TicketDownload, AnEnvelopedHeadOpensAndLeavesTheTicket)
{
    const QByteArray content = patterned(1000);
    const AgentArtifact artifact = this->artifact("out/app.bin", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    const QJsonObject query{{"ticketId", ticket.ticketId}, {"token", ticket.token}, {"key", ticket.encryptionKey}};
    // Raised before each use, so the HEAD goes out with sequence 1 and the GET with 2, though both
    // carry the same request id.
    qint64 sequence = 0;
    const auto request = [&](const char* method) {
        return parseJSON(runPhoneClient("request", QJsonObject{{"port", server->boundPort()},
                                                               {"method", method},
                                                               {"path", artifactPath(artifact, "/ticket-download")},
                                                               {"query", query},
                                                               {"deviceId", phone.id},
                                                               {"accessToken", phone.accessToken},
                                                               {"key", QString::fromLatin1(phone.key.toHex())},
                                                               {"sequence", ++sequence},
                                                               {"requestId", "r-head"}}))
            .toObject();
    };
    const QJsonObject head = request("HEAD");
    EXPECT_EQ(head["status"].toInt(), 200) << QJsonDocument(head).toJson().toStdString();
    EXPECT_TRUE(head["sealed"].toBool());
    EXPECT_EQ(head["body"].toString(), "");
    EXPECT_TRUE(ticketLive(ticket));
    const QJsonObject get = request("GET");
    EXPECT_EQ(get["status"].toInt(), 200);
    EXPECT_EQ(QByteArray::fromBase64(get["bodyBase64"].toString().toLatin1()), content);
    EXPECT_FALSE(ticketLive(ticket));
}

TEST_F(TicketDownload, ASealedWholeFileOpensWithTheDigestOfTheKeyAndSpendsTheTicketForEveryRoute)
{
    // 300001 is 18750 * 16 + 1, so the last AES block holds one byte, which GCM seals without
    // padding.
    const QByteArray content = patterned(300001);
    const AgentArtifact artifact = this->artifact("out/app.apk", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);

    const Exchange sealed = fetch(artifact, "/encrypted-download", ticket);
    ASSERT_EQ(sealed.status, 200);
    EXPECT_EQ(sealed.headers["content-type"], "application/vnd.ostrel.encrypted-artifact+json; charset=utf-8");
    EXPECT_EQ(sealed.headers["content-disposition"], "attachment; filename=\"app.apk.otencrypted\"");
    // The header would describe the plain file, not this body; the sealed payload carries the
    // checksum in a field of its own.
    EXPECT_FALSE(sealed.headers.contains("x-artifact-checksum"));
    const QJsonObject payload = parseJSON(sealed.body).toObject();
    // QJsonObject gives its keys sorted, so this checks which fields are there but not how they
    // were sent. The raw start of the body, checked below, shows the order of the first two and
    // that no spaces are written between them.
    EXPECT_EQ(payload.keys(), (QStringList{"algorithm", "artifactId", "checksum", "ciphertext", "iv", "name", "tag"}));
    EXPECT_EQ(payload["name"].toString(), "app.apk");
    EXPECT_EQ(payload["artifactId"].toString(), artifact.artifactId);
    EXPECT_EQ(payload["checksum"].toString(), artifact.checksum);
    EXPECT_TRUE(sealed.body.startsWith(R"({"algorithm":"A256GCM","artifactId":")"));
    EXPECT_EQ(openWithPython(ticket.encryptionKey, {sealed.body}), content);

    // One ticket is shared by the four routes: spending it on the sealed one closes the plain one
    // and both range routes too. Offset 0 is valid for this file, so those refusals come from the
    // ticket.
    for (const char* suffix : {"/ticket-download", "/encrypted-download"})
        EXPECT_EQ(fetch(artifact, suffix, ticket).status, 403) << suffix;
    for (const char* suffix : {"/ticket-download-chunk", "/encrypted-download-chunk"}) {
        const Exchange refused = fetch(artifact, suffix, ticket, {{"offset", "0"}});
        EXPECT_EQ(refused.status, 403) << suffix;
        EXPECT_EQ(refused.error()["message"].toString(), rangeRefused) << suffix;
    }
}

// A whole file is read and sealed on a pool thread through the phone's queue, the main thread
// answering meanwhile. A phone whose queue is full is refused with 503 and "Retry-After" and
// keeps its ticket, which serves the download once the queue has room.
TEST_F(TicketDownload, AWholeFileIsReadAndSealedThroughThePhonesQueue)
{
    const QByteArray content = patterned(300001);
    const AgentArtifact artifact = this->artifact("out/app.apk", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    AgentPoolWorkQueue& queue = agent.application->poolWork();
    // This name must be the one the server queues the phone's work under: the bound is counted for
    // each requester, and pieces under another name would leave the phone's queue empty.
    const AgentPoolWorkQueue::Requester requester{QStringLiteral("device:") + phone.id, nullptr};
    QSemaphore released;
    // Declared after the semaphore, so it runs before the semaphore is destroyed, also when an
    // ASSERT leaves the test early. It frees the held pieces and waits for the pool, since a piece
    // still in acquire would otherwise use a semaphore that no longer exists.
    const auto letGo = qScopeGuard([&released] {
        released.release(1000);
        QThreadPool::globalInstance()->waitForDone();
    });
    const int bound = AgentPoolWorkQueue::kPendingPerRequester;
    // Each piece blocks until it gets a permit and still counts as pending, so exactly the bound
    // fills the queue and the next download is refused.
    for (int index = 0; index < bound; ++index)
        queue.run(requester, [&released] { released.acquire(); });

    for (const char* suffix : {"/encrypted-download", "/ticket-download"}) {
        const Exchange refused = fetch(artifact, suffix, ticket);
        EXPECT_EQ(refused.status, 503) << suffix;
        EXPECT_EQ(refused.headers["retry-after"], "1") << suffix;
        EXPECT_EQ(refused.error()["code"].toString(), "SERVICE_UNAVAILABLE") << suffix;
        // The lack of room is found before the ticket is spent, so the client can try again with
        // the same ticket after the second named in the header.
        EXPECT_TRUE(ticketLive(ticket)) << suffix;
    }

    // All but one of the held pieces end: the download waits behind that one, and the phone's
    // other requests are answered meanwhile.
    released.release(bound - 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return queue.pendingCount() == 1; }));
    QTemporaryFile body;
    ASSERT_TRUE(body.open());
    // curl runs as its own process so that this thread is free to watch the queue and release the
    // last piece while the download waits. The body goes to the file and only the status code to
    // standard output.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {"-sS", "-o", body.fileName(), "-w", "%{http_code}", "-H", "Authorization: " + bearer(phone),
                QStringLiteral("http://127.0.0.1:%1%2")
                    .arg(server->boundPort())
                    .arg(ticketTarget(artifact, "/encrypted-download", ticket))});
    ASSERT_TRUE(curl.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil([&] { return queue.pendingCount() == 2; }));
    // The ticket is spent when the work is accepted, not when the bytes are sent, so a second
    // download cannot start with it meanwhile.
    EXPECT_FALSE(ticketLive(ticket));
    EXPECT_EQ(issue(artifact).artifactId, artifact.artifactId);
    // The ticket request just above was answered while curl still waits, so the download holds up
    // only itself.
    EXPECT_EQ(curl.state(), QProcess::Running);

    released.release(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(curl.readAllStandardOutput(), "200");
    // This handle was opened before curl wrote and has read nothing, so readAll starts at the
    // first byte.
    EXPECT_EQ(openWithPython(ticket.encryptionKey, {body.readAll()}), content);
}

TEST_F(TicketDownload, RefusesAWholeFileAbove8MiBByTheSizeRuleAndKeepsTheTicketForRanges)
{
    // 8 MiB is 8388608 bytes, so this file is one byte over the limit.
    const QByteArray content = patterned(8388609);
    const AgentArtifact artifact = this->artifact("out/big.bin", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    // Without a valid ticket the size is never told: a caller learns nothing of the artifact,
    // not even that it exists and is large, and the real ticket is left as it was.
    AgentArtifactDownloadTicket otherArtifacts = issue(this->artifact("out/small.bin", patterned(10)));
    otherArtifacts.artifactId = artifact.artifactId;
    struct Bogus {
        const char* name;
        QList<std::pair<QString, QString>> extra;
        QStringList without;
        const char* method;
    };
    const Bogus bogus[] = {
        {"a made-up token", {{"token", "bogus"}}, {"token"}, "GET"},
        {"a made-up ticket id", {{"ticketId", "tk_bogus"}}, {"ticketId"}, "GET"},
        {"a wrong key", {{"key", "x"}}, {"key"}, "GET"},
        {"no ticket at all", {}, {"ticketId", "token", "key"}, "GET"},
        {"a made-up token, head only", {{"token", "bogus"}}, {"token"}, "HEAD"},
    };
    for (const char* suffix : {"/ticket-download", "/encrypted-download"}) {
        for (const Bogus& c : bogus) {
            SCOPED_TRACE(std::string(suffix) + ": " + c.name);
            const Exchange refused = exchange(c.method, ticketTarget(artifact, suffix, ticket, c.extra, c.without),
                                              {"Authorization: " + bearer(phone)});
            EXPECT_EQ(refused.status, 403);
            // A HEAD reply has no body, so there is no message to compare.
            if (QByteArray(c.method) == "GET")
                EXPECT_EQ(refused.error()["message"].toString(), wholeRefused);
        }
        SCOPED_TRACE(std::string(suffix) + ": another artifact's ticket");
        const Exchange refused = fetch(artifact, suffix, otherArtifacts);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.error()["message"].toString(), wholeRefused);
    }
    // The next part needs a ticket that is still good: only then can a refusal be due to the size
    // alone.
    ASSERT_TRUE(ticketLive(ticket));
    ASSERT_TRUE(ticketLive(otherArtifacts));
    // The refusal names the rule, not the ticket: the ticket is good and stays so.
    for (const char* suffix : {"/ticket-download", "/encrypted-download"}) {
        const Exchange refused = fetch(artifact, suffix, ticket);
        // The ticket is checked first and the size second: the same routes answered 403 above, and
        // 413 comes only with a valid ticket.
        EXPECT_EQ(refused.status, 413) << suffix;
        EXPECT_EQ(refused.error()["code"].toString(), "PAYLOAD_TOO_LARGE") << suffix;
        EXPECT_EQ(refused.error()["message"].toString(), "Artifact is larger than 8 MiB; fetch it by range.") << suffix;
    }
    ASSERT_TRUE(ticketLive(ticket));

    QByteArray joined;
    // Offsets run from 0 to 8388608 in steps of 1 MiB, the length served when none is asked. That
    // makes nine ranges, the ninth a single byte, and it is this last one that spends the ticket.
    for (qint64 offset = 0; offset < content.size(); offset += 1048576) {
        const Exchange range = fetch(artifact, "/ticket-download-chunk", ticket, {{"offset", QString::number(offset)}});
        ASSERT_EQ(range.status, 206) << offset;
        joined += range.body;
    }
    EXPECT_EQ(joined, content);
    EXPECT_FALSE(ticketLive(ticket));
}

TEST_F(TicketDownload, TheKeyIsRequiredEvenOnThePlainRoutes)
{
    const AgentArtifact artifact = this->artifact("out/app.apk", patterned(5000));
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    struct Case {
        const char* name;
        const char* suffix;
        QList<std::pair<QString, QString>> extra;
        QStringList without;
        const char* message;
    };
    const Case cases[] = {
        {"whole file without key", "/ticket-download", {}, {"key"}, wholeRefused},
        {"whole file with a wrong key", "/ticket-download", {{"key", "x"}}, {"key"}, wholeRefused},
        {"whole file without token", "/ticket-download", {}, {"token"}, wholeRefused},
        {"whole file without ticket id", "/ticket-download", {}, {"ticketId"}, wholeRefused},
        {"range without key", "/ticket-download-chunk", {{"offset", "0"}}, {"key"}, rangeRefused},
        {"range with a wrong key", "/ticket-download-chunk", {{"offset", "0"}, {"key", "x"}}, {"key"}, rangeRefused},
        {"range with the key in upper case",
         "/ticket-download-chunk",
         {{"offset", "0"}, {"key", ticket.encryptionKey.toUpper()}},
         {"key"},
         rangeRefused},
    };
    // The rows share one ticket, so each refusal must leave it as it was for the next row and for
    // the fetch at the end.
    for (const Case& c : cases) {
        const Exchange refused = fetch(artifact, c.suffix, ticket, c.extra, c.without);
        EXPECT_EQ(refused.status, 403) << c.name;
        EXPECT_EQ(refused.error()["message"].toString(), c.message) << c.name;
        EXPECT_TRUE(ticketLive(ticket)) << c.name;
    }
    // Another device's credential and another artifact's path are refused too.
    const APITestAgent::Device other = agent.seedDevice(QStringLiteral("dev_other"));
    EXPECT_EQ(exchange("GET", ticketTarget(artifact, "/ticket-download", ticket), {"Authorization: " + bearer(other)}).status,
              403);
    const AgentArtifact second = this->artifact("out/second.apk", "second");
    // The ticket belongs to the first artifact, so it does not open another one's path even for
    // the same phone.
    EXPECT_EQ(fetch(second, "/ticket-download", ticket).status, 403);
    // No Authorization header at all: holding the ticket's three items is not enough.
    EXPECT_EQ(exchange("GET", ticketTarget(artifact, "/ticket-download", ticket)).status, 403);
    EXPECT_TRUE(ticketLive(ticket));
    // Sent last, since it spends the ticket; it succeeds with the very ticket the requests above
    // could not use.
    EXPECT_EQ(fetch(artifact, "/ticket-download", ticket).status, 200);
}

TEST_F(TicketDownload, A3MBArtifactComesInThreeRangesAndTheLastSpendsTheTicket)
{
    const QByteArray content = patterned(3000000);
    const AgentArtifact artifact = this->artifact("out/app.bin", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    struct Expected {
        qint64 offset;
        qint64 size;
        const char* range;
        const char* final;
    };
    // 3000000 is 2 * 1048576 + 902848. Content-Range names the last byte, not the one after it, so
    // the first range ends at 1048576 - 1 = 1048575 and the third at 2999999.
    const Expected ranges[] = {
        {0, 1048576, "bytes 0-1048575/3000000", "0"},
        {1048576, 1048576, "bytes 1048576-2097151/3000000", "0"},
        {2097152, 902848, "bytes 2097152-2999999/3000000", "1"},
    };
    for (const Expected& expected : ranges) {
        const Exchange range = fetch(artifact, "/ticket-download-chunk", ticket, {{"offset", QString::number(expected.offset)}});
        ASSERT_EQ(range.status, 206) << expected.offset;
        EXPECT_EQ(range.headLines.value(0), "HTTP/1.1 206 Partial Content");
        EXPECT_EQ(range.body, content.mid(expected.offset, expected.size));
        EXPECT_EQ(range.headers["content-type"], "application/octet-stream");
        EXPECT_EQ(range.headers["content-range"], expected.range);
        EXPECT_EQ(range.headers["accept-ranges"], "bytes");
        // The checksum is that of the whole file in every range, so it can be checked only after
        // joining them.
        EXPECT_EQ(range.headers["x-artifact-checksum"], artifact.checksum);
        EXPECT_EQ(range.headers["x-artifact-offset"], QString::number(expected.offset));
        EXPECT_EQ(range.headers["x-artifact-final"], expected.final);
        EXPECT_EQ(ticketLive(ticket), std::string(expected.final) == "0");
    }
    const Exchange after = fetch(artifact, "/ticket-download-chunk", ticket, {{"offset", "0"}});
    EXPECT_EQ(after.status, 403);
    EXPECT_EQ(after.error()["message"].toString(), rangeRefused);
}

TEST_F(TicketDownload, TheLengthIsRaisedToOneAndCutToOneMiB)
{
    const QByteArray content = patterned(3000000);
    const AgentArtifact artifact = this->artifact("out/app.bin", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    struct Case {
        const char* name;
        std::optional<QString> length;
        qint64 served;
    };
    // Unlike a bad offset, a bad length is not refused. A number is brought into 1 to 1048576, and
    // a negative, unreadable or missing one gives the full 1048576. In the last row the plus sign
    // must arrive as a plus, since a space before the digits would not count as a number.
    const Case cases[] = {
        {"zero", "0", 1},
        {"five million", "5000000", 1048576},
        {"negative", "-1", 1048576},
        {"not a number", "x", 1048576},
        {"missing", std::nullopt, 1048576},
        {"a few", "+10", 10},
    };
    for (const Case& c : cases) {
        // From offset 7 even the longest range ends at 7 + 1048576 = 1048583, short of 3000000, so
        // no row is final and one ticket serves them all.
        QList<std::pair<QString, QString>> extra{{"offset", "7"}};
        if (c.length)
            extra.append({"length", *c.length});
        const Exchange range = fetch(artifact, "/ticket-download-chunk", ticket, extra);
        ASSERT_EQ(range.status, 206) << c.name;
        EXPECT_EQ(range.body, content.mid(7, c.served)) << c.name;
        EXPECT_EQ(range.headers["content-range"], QStringLiteral("bytes 7-%1/3000000").arg(7 + c.served - 1)) << c.name;
    }
}

TEST_F(TicketDownload, AnOffsetMustBeANumberBelowTheRecordedSize)
{
    const AgentArtifact artifact = this->artifact("out/app.bin", patterned(1000));
    const AgentArtifact empty = this->artifact("out/empty.bin", QByteArray());
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    const AgentArtifactDownloadTicket emptyTicket = issue(empty);
    struct Case {
        const char* name;
        std::optional<QString> offset;
    };
    // The last offset allowed would be 999. The encoded space reaches the server as a space before
    // the 5, which the number reader does not accept.
    const Case cases[] = {
        {"missing", std::nullopt}, {"not a number", "x"}, {"negative", "-1"}, {"equal to the size", "1000"},
        {"past the size", "5000"}, {"with a space", "%205"},
    };
    for (const char* suffix : {"/ticket-download-chunk", "/encrypted-download-chunk"}) {
        for (const Case& c : cases) {
            QList<std::pair<QString, QString>> extra;
            if (c.offset)
                extra.append({"offset", *c.offset});
            const Exchange refused = fetch(artifact, suffix, ticket, extra);
            EXPECT_EQ(refused.status, 403) << suffix << " " << c.name;
            EXPECT_EQ(refused.error()["message"].toString(), rangeRefused) << suffix << " " << c.name;
        }
        // A zero-byte artifact has no range at all.
        EXPECT_EQ(fetch(empty, suffix, emptyTicket, {{"offset", "0"}}).status, 403) << suffix;
    }
    EXPECT_TRUE(ticketLive(ticket));
    EXPECT_TRUE(ticketLive(emptyTicket));
}

TEST_F(TicketDownload, FetchingTheLastRangeFirstSpendsTheTicket)
{
    const AgentArtifact artifact = this->artifact("out/app.bin", patterned(3000000));
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    // 2097152 + 1048576 passes 3000000, so this range reaches the end. Being final depends on
    // where the range ends, not on whether the earlier ones were fetched.
    const Exchange last = fetch(artifact, "/encrypted-download-chunk", ticket, {{"offset", "2097152"}});
    ASSERT_EQ(last.status, 206);
    EXPECT_TRUE(parseJSON(last.body).toObject()["isFinal"].toBool());
    EXPECT_EQ(fetch(artifact, "/ticket-download-chunk", ticket, {{"offset", "0"}}).status, 403);
}

TEST_F(TicketDownload, ServesNothingPastTheRecordedSizeAndNoticesAFileThatShrank)
{
    const QByteArray content = patterned(5000);
    const AgentArtifact grown = this->artifact("out/grown.bin", content);
    // The record keeps 5000 bytes while the file now has 12000. From offset 1000 the reply is cut
    // to 5000 - 1000 = 4000 bytes, and the range counts as final at the recorded end.
    write("out/grown.bin", content + patterned(7000));
    const AgentArtifactDownloadTicket grownTicket = issue(grown);
    const Exchange whole = fetch(grown, "/ticket-download-chunk", grownTicket, {{"offset", "1000"}});
    ASSERT_EQ(whole.status, 206);
    EXPECT_EQ(whole.body, content.mid(1000));
    EXPECT_EQ(whole.headers["content-range"], "bytes 1000-4999/5000");
    EXPECT_EQ(whole.headers["x-artifact-final"], "1");
    EXPECT_FALSE(ticketLive(grownTicket));

    const AgentArtifact shrunk = this->artifact("out/shrunk.bin", content);
    // The record still says 5000, so offset 500 passes the check on the offset, but the file ends
    // at 100 and the read gives no bytes. The plain route answers that with 409, the sealed one
    // with 404.
    ASSERT_EQ(::truncate(QFile::encodeName(shrunk.path).constData(), 100), 0);
    const AgentArtifactDownloadTicket shrunkTicket = issue(shrunk);
    const Exchange plain = fetch(shrunk, "/ticket-download-chunk", shrunkTicket, {{"offset", "500"}});
    EXPECT_EQ(plain.status, 409);
    EXPECT_EQ(plain.error()["code"].toString(), "ARTIFACT_CHANGED");
    EXPECT_EQ(plain.error()["message"].toString(), "Artifact changed while it was being downloaded.");
    const Exchange sealed = fetch(shrunk, "/encrypted-download-chunk", shrunkTicket, {{"offset", "500"}});
    EXPECT_EQ(sealed.status, 404);
    EXPECT_EQ(sealed.error()["code"].toString(), "NOT_FOUND");
    EXPECT_EQ(sealed.error()["message"].toString(), "Artifact chunk could not be read.");
    // A short read before the recorded end is served and is not final.
    const Exchange shortRange = fetch(shrunk, "/ticket-download-chunk", shrunkTicket, {{"offset", "40"}});
    EXPECT_EQ(shortRange.status, 206);
    // Bytes 40 to 99 are all that is left, 60 of them. They end at 100, not at the recorded 5000,
    // so the ticket stays live.
    EXPECT_EQ(shortRange.body, content.mid(40, 60));
    EXPECT_EQ(shortRange.headers["x-artifact-final"], "0");
    EXPECT_TRUE(ticketLive(shrunkTicket));
}

TEST_F(TicketDownload, SealedRangesCarryTheirOwnNonceAndJoinToTheFile)
{
    const QByteArray content = patterned(3000000);
    const AgentArtifact artifact = this->artifact("out/app.bin", content);
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    QList<QByteArray> payloads;
    // Offset 0 is fetched twice to compare two sealings of the same bytes; the final offset must
    // come last, since it spends the ticket.
    for (const char* offset : {"0", "0", "1048576", "2097152"}) {
        const Exchange range = fetch(artifact, "/encrypted-download-chunk", ticket, {{"offset", offset}});
        ASSERT_EQ(range.status, 206) << offset;
        EXPECT_EQ(range.headers["content-type"], "application/vnd.ostrel.encrypted-artifact-chunk+json; charset=utf-8");
        // What the plain route says in these headers is inside the payload here, as offset,
        // totalSize and isFinal.
        EXPECT_FALSE(range.headers.contains("content-range"));
        EXPECT_FALSE(range.headers.contains("x-artifact-final"));
        payloads.append(range.body);
    }
    const QJsonObject first = parseJSON(payloads.at(0)).toObject();
    const QJsonObject again = parseJSON(payloads.at(1)).toObject();
    const QJsonObject last = parseJSON(payloads.at(3)).toObject();
    EXPECT_EQ(first.keys(), (QStringList{"algorithm", "artifactId", "checksum", "ciphertext", "isFinal", "iv", "offset",
                                         "tag", "totalSize"}));
    // The payloads of a ticket share its key, and GCM loses its secrecy when a nonce repeats under
    // one key, so even the same range needs a new one.
    EXPECT_NE(first["iv"], again["iv"]);
    EXPECT_NE(first["ciphertext"], again["ciphertext"]);
    EXPECT_EQ(first["totalSize"].toInteger(), 3000000);
    EXPECT_FALSE(first["isFinal"].toBool());
    EXPECT_EQ(last["offset"].toInteger(), 2097152);
    EXPECT_TRUE(last["isFinal"].toBool());
    EXPECT_FALSE(ticketLive(ticket));

    EXPECT_EQ(openWithPython(ticket.encryptionKey, {payloads.at(0), payloads.at(2), payloads.at(3)}), content);
    EXPECT_EQ(openWithPython(ticket.encryptionKey, {payloads.at(1), payloads.at(2), payloads.at(3)}), content);
}

// With encrypted payloads required, a phone behind a relay fetches by ticket without an
// envelope, while the direct download and the ticket issue need one.
TEST_F(TicketDownload, WithEncryptionRequiredOnlyTheFourTicketRoutesGoWithoutAnEnvelope)
{
    const QByteArray content = patterned(3000);
    const AgentArtifact artifact = this->artifact("out/app.bin", content);
    // The tickets are issued before encryption is enforced, as a plain request for one gets 426
    // afterwards. The two whole downloads need one each, while the two ranges share the third:
    // bytes 0 to 9 and 10 to 19 of 3000 are not final.
    const AgentArtifactDownloadTicket whole = issue(artifact);
    const AgentArtifactDownloadTicket sealedWhole = issue(artifact);
    const AgentArtifactDownloadTicket ranges = issue(artifact);
    agent.enforceEncryption(true);
    const QStringList relayed{"Authorization: " + bearer(phone), "X-Forwarded-For: 192.168.1.40"};

    const Exchange direct = exchange("GET", artifactPath(artifact, "/download"), relayed);
    EXPECT_EQ(direct.status, 426);
    EXPECT_EQ(direct.error()["code"].toString(), "ENCRYPTED_ENVELOPE_REQUIRED");
    EXPECT_EQ(exchange("POST", artifactPath(artifact, "/download-ticket"), relayed).status, 426);

    EXPECT_EQ(exchange("GET", ticketTarget(artifact, "/ticket-download", whole), relayed).body, content);
    const Exchange sealed = exchange("GET", ticketTarget(artifact, "/encrypted-download", sealedWhole), relayed);
    EXPECT_EQ(sealed.status, 200);
    EXPECT_EQ(openWithPython(sealedWhole.encryptionKey, {sealed.body}), content);
    const Exchange plainRange =
        exchange("GET", ticketTarget(artifact, "/ticket-download-chunk", ranges, {{"offset", "0"}, {"length", "10"}}), relayed);
    EXPECT_EQ(plainRange.status, 206);
    const Exchange sealedRange = exchange(
        "GET", ticketTarget(artifact, "/encrypted-download-chunk", ranges, {{"offset", "10"}, {"length", "10"}}), relayed);
    EXPECT_EQ(sealedRange.status, 206);
}

TEST_F(TicketDownload, NeitherTheLogNorTheDiagnosticsHoldTheTokenOrTheKey)
{
    // Messages may be logged from pool threads too, so the sink and the checks take the same lock.
    QMutex mutex;
    QStringList lines;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        const QMutexLocker locker(&mutex);
        lines.append(entry.message);
    });
    const AgentArtifact artifact = this->artifact("out/app.bin", patterned(2000000));
    QList<AgentArtifactDownloadTicket> tickets;
    for (int i = 0; i < 3; ++i)
        tickets.append(issue(artifact));
    fetch(artifact, "/ticket-download", tickets.at(0));
    fetch(artifact, "/encrypted-download", tickets.at(1));
    // At 2000000 bytes the file has two ranges; one ticket is used for the plain first and the
    // sealed second, so all four routes leave their traces.
    fetch(artifact, "/ticket-download-chunk", tickets.at(2), {{"offset", "0"}});
    fetch(artifact, "/encrypted-download-chunk", tickets.at(2), {{"offset", "1048576"}});
    // A spent ticket is sent again so that a refusal is recorded too.
    fetch(artifact, "/ticket-download", tickets.at(0));
    // The sink holds references to local variables, so it must be removed before they go out of
    // scope.
    AppLogger::setSink(nullptr);

    // Events still waiting to be written could be missing from the list read below.
    agent.services.diagnosticsService->flush();
    QStringList recorded;
    for (const AgentDiagnosticView& event : agent.services.diagnosticsService->events(1000))
        recorded.append(QString::fromUtf8(writeJSON(event.toJSON())));
    const QMutexLocker locker(&mutex);
    // Without lines the search for secrets would pass whatever the log did.
    ASSERT_FALSE(lines.isEmpty());
    // Three tickets issued and five downloads tried make eight requests.
    EXPECT_GE(recorded.size(), 8);
    for (const AgentArtifactDownloadTicket& ticket : tickets) {
        for (const QString& secret : {ticket.token, ticket.encryptionKey}) {
            EXPECT_FALSE(lines.join(u'\n').contains(secret));
            EXPECT_FALSE(recorded.join(u'\n').contains(secret));
        }
    }
}

// Inside the envelope the request's target, query and all, is what the envelope names; the
// log still names the path alone.
TEST_F(TicketDownload, ATicketDownloadInsideTheEnvelopeLeavesNoTokenOrKeyInTheLog)
{
    QMutex mutex;
    QStringList lines;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        const QMutexLocker locker(&mutex);
        lines.append(entry.message);
    });
    const AgentArtifact artifact = this->artifact("out/app.bin", patterned(1000));
    const AgentArtifactDownloadTicket ticket = issue(artifact);
    qint64 sequence = 0;
    // The first route spends the ticket, so the second request goes out with a spent one, and its
    // log lines are searched as well.
    for (const QString& suffix : {QStringLiteral("/ticket-download"), QStringLiteral("/ticket-download-chunk")}) {
        QJsonObject query{{"ticketId", ticket.ticketId}, {"token", ticket.token}, {"key", ticket.encryptionKey}};
        if (suffix.endsWith(QStringLiteral("chunk")))
            query.insert("offset", "0");
        runPhoneClient("request", QJsonObject{{"port", server->boundPort()},
                                              {"method", "GET"},
                                              {"path", artifactPath(artifact, suffix)},
                                              {"query", query},
                                              {"deviceId", phone.id},
                                              {"accessToken", phone.accessToken},
                                              {"key", QString::fromLatin1(phone.key.toHex())},
                                              {"sequence", ++sequence},
                                              {"requestId", "r-ticket"}});
    }
    AppLogger::setSink(nullptr);
    const QMutexLocker locker(&mutex);
    const QString log = lines.join(u'\n');
    // This line shows that the enveloped request was logged at all, with its path, and that a
    // fixed mark stands in place of the query. Without it the search below could pass on an empty
    // log.
    EXPECT_TRUE(log.contains(QStringLiteral("http.envelope.metadata method=GET path=") + artifactPath(artifact, "/ticket-download")
                             + QStringLiteral(" query=[redacted]")));
    for (const QString& secret : {ticket.token, ticket.encryptionKey})
        EXPECT_FALSE(log.contains(secret));
}

} // namespace

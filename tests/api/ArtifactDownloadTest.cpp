// The direct download and the ticket issue over the real server, with artifacts recorded from
// files a run left in a project folder.

#include "core/json/JSONObjectReader.h"
#include "core/text/Hashing.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"

#include "support/ArtifactDownloadFixture.h"

#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ArtifactDownload = ArtifactDownloadFixture;

// The checksum header is compared with a digest computed here from the content and with the one
// recorded for the artifact, so header, record and body must all agree. The file name in the
// header is the last part of "out/app.bin", without its folder.
TEST_F(ArtifactDownload, SendsTheRecordedFileAsRawBytesWithItsChecksum)
{
    const QByteArray content = patterned(300000);
    const AgentArtifact artifact = this->artifact("out/app.bin", content);
    const Exchange reply = exchange("GET", artifactPath(artifact, "/download"), {"Authorization: " + bearer(phone)});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, content);
    EXPECT_EQ(reply.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(reply.headers["content-disposition"], "attachment; filename=\"app.bin\"");
    EXPECT_EQ(reply.headers["x-artifact-checksum"], sha256Hex(content));
    EXPECT_EQ(reply.headers["x-artifact-checksum"], artifact.checksum);
}

// The two routes treat a missing credential differently: the direct download says 401, while the
// ticket route gives the same 404 as for an id it does not know. A client therefore cannot tell
// from the ticket route's 404 whether the artifact exists.
TEST_F(ArtifactDownload, AnswersAMissingCredential401AndAnUnknownArtifact404)
{
    const AgentArtifact artifact = this->artifact("out/app.bin", "bytes");
    const Exchange anonymous = exchange("GET", artifactPath(artifact, "/download"));
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.error()["code"].toString(), "UNAUTHORIZED");
    EXPECT_EQ(anonymous.error()["message"].toString(), "Missing or invalid device credential.");
    const Exchange wrongToken = exchange("GET", artifactPath(artifact, "/download"), {"Authorization: Bearer nope"});
    EXPECT_EQ(wrongToken.status, 401);

    // The ticket route answers a missing credential like an unknown artifact.
    const Exchange anonymousTicket = exchange("POST", artifactPath(artifact, "/download-ticket"));
    EXPECT_EQ(anonymousTicket.status, 404);
    EXPECT_EQ(anonymousTicket.error()["code"].toString(), "NOT_FOUND");
    EXPECT_EQ(anonymousTicket.error()["message"].toString(), "Artifact not found.");
    // A refused request must leave no entry behind in the ticket table.
    EXPECT_TRUE(agent.services.artifactTransferService->tickets().isEmpty());

    // The second target uses a real id followed by "/x", which makes the whole "<id>/x" the id to
    // look up and so matches nothing. The third has no id at all.
    for (const QString& target : {QStringLiteral("/api/v2/artifacts/art_unknown/download"),
                                  // The direct download's id is everything between prefix and suffix.
                                  "/api/v2/artifacts/" + artifact.artifactId + "/x/download",
                                  QStringLiteral("/api/v2/artifacts/download")}) {
        const Exchange reply = exchange("GET", target, {"Authorization: " + bearer(phone)});
        EXPECT_EQ(reply.status, 404) << target.toStdString();
        EXPECT_EQ(reply.error()["message"].toString(), "Artifact not found.") << target.toStdString();
    }
    // The second target has an empty id between its two slashes, which is answered like an unknown
    // one.
    for (const QString& target :
         {QStringLiteral("/api/v2/artifacts/art_unknown/download-ticket"), QStringLiteral("/api/v2/artifacts//download-ticket")}) {
        const Exchange reply = exchange("POST", target, {"Authorization: " + bearer(phone)});
        EXPECT_EQ(reply.status, 404) << target.toStdString();
        EXPECT_EQ(reply.error()["message"].toString(), "Artifact not found.") << target.toStdString();
    }
}

// The limit is inclusive: 8 * 1024 * 1024 = 8,388,608 bytes are served, and one byte more is
// refused. The limit belongs to the direct download only, so the larger artifact still gets a
// ticket that states its full size and checksum.
TEST_F(ArtifactDownload, ServesUpTo8MiBWholeAndStillIssuesATicketForALargerArtifact)
{
    write("out/exact.bin", patterned(8388608));
    write("out/over.bin", patterned(8388609));
    // One pattern records both files. The test does not rely on the order in which they come back
    // and picks each by its name.
    const QList<AgentArtifact> recorded = record({"out/*.bin"});
    ASSERT_EQ(recorded.size(), 2);
    const AgentArtifact exact = recorded.at(0).name == "exact.bin" ? recorded.at(0) : recorded.at(1);
    const AgentArtifact over = recorded.at(0).name == "over.bin" ? recorded.at(0) : recorded.at(1);

    const Exchange whole = exchange("GET", artifactPath(exact, "/download"), {"Authorization: " + bearer(phone)});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 8388608);
    EXPECT_EQ(sha256Hex(whole.body), exact.checksum);

    // Too large a file gets the same answer as an unknown artifact, so the reply does not name the
    // size as the reason.
    const Exchange refused = exchange("GET", artifactPath(over, "/download"), {"Authorization: " + bearer(phone)});
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.error()["message"].toString(), "Artifact not found.");

    const Exchange ticket = exchange("POST", artifactPath(over, "/download-ticket"), {"Authorization: " + bearer(phone)});
    EXPECT_EQ(ticket.status, 200);
    const QJsonObject data = parseJSON(ticket.body).toObject()["data"].toObject();
    EXPECT_EQ(data["artifactId"].toString(), over.artifactId);
    EXPECT_EQ(data["size"].toInteger(), 8388609);
    EXPECT_EQ(data["checksum"].toString(), over.checksum);
}

// Two tickets for one artifact must share no id, token or key, and the table must hold digests in
// place of the token and the key.
TEST_F(ArtifactDownload, IssuesTicketsWithFreshSecretsThatOnlyTheirDigestsStay)
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    // Cuts the time to a whole second, for example 12:00:00.750 to 12:00:00.000, because the
    // expiry is compared exactly after its trip through JSON.
    now = now.addMSecs(-now.time().msec());
    // The clock reads the local variable by reference, so assigning to "now" further down moves
    // the service's time without any waiting.
    agent.services.artifactTransferService->setClock([&now] { return now; });
    const AgentArtifact artifact = this->artifact("out/app.bin", "bytes");

    const Exchange first = exchange("POST", artifactPath(artifact, "/download-ticket"),
                                    {"Authorization: " + bearer(phone), "X-Request-Id: r-1"});
    const Exchange second = exchange("POST", artifactPath(artifact, "/download-ticket"), {"Authorization: " + bearer(phone)});
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(first.headers["content-type"], "application/json; charset=utf-8");
    const QJsonObject reply = parseJSON(first.body).toObject();
    EXPECT_TRUE(reply["ok"].toBool());
    EXPECT_EQ(reply["requestId"].toString(), "r-1");
    const AgentArtifactDownloadTicket ticket = AgentArtifactDownloadTicket::fromJSON(reply["data"]);
    const AgentArtifactDownloadTicket other =
        AgentArtifactDownloadTicket::fromJSON(parseJSON(second.body).toObject()["data"]);
    EXPECT_EQ(ticket.ticketId.size(), 40);
    EXPECT_EQ(ticket.token.size(), 43);
    EXPECT_EQ(ticket.encryptionKey.size(), 43);
    EXPECT_EQ(ticket.algorithm, "A256GCM");
    EXPECT_EQ(ticket.expiresAt, now.addSecs(300));
    // The content "bytes" is five bytes long.
    EXPECT_EQ(ticket.size, 5);
    EXPECT_EQ(ticket.checksum, artifact.checksum);
    EXPECT_NE(ticket.ticketId, other.ticketId);
    EXPECT_NE(ticket.token, other.token);
    EXPECT_NE(ticket.encryptionKey, other.encryptionKey);

    // Held by reference, so the last check of this test sees the service's own table after the
    // purge and not an earlier copy.
    const auto& table = agent.services.artifactTransferService->tickets();
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.value(ticket.ticketId).deviceID, phone.id);
    // The digest is taken over the text of the token as the client receives it, not over any
    // decoded form; the key is handled the same way. A change to either side of this would make
    // valid tickets fail to match.
    EXPECT_EQ(table.value(ticket.ticketId).tokenHash, sha256Hex(ticket.token.toUtf8()));
    EXPECT_EQ(table.value(ticket.ticketId).encryptionKeyHash, sha256Hex(ticket.encryptionKey.toUtf8()));

    // The retention count sees the live tickets and purges the expired ones.
    EXPECT_EQ(agent.application->retentionStatus().downloadTickets, 2);
    // Moves the clock exactly to the expiry of both tickets: a ticket is already expired at that
    // moment, not just after it.
    now = now.addSecs(300);
    EXPECT_EQ(agent.application->retentionStatus().downloadTickets, 0);
    EXPECT_TRUE(table.isEmpty());
}

// Which artifacts may be served: every condition of the lookup, on both routes.
TEST_F(ArtifactDownload, RefusesArtifactsThatMayNotBeServed)
{
    // The time stands still for the whole test, so "exactly now" and "one second ahead" mean the
    // same to the test and to the service.
    QDateTime now = QDateTime::currentDateTimeUtc();
    agent.services.artifactTransferService->setClock([&now] { return now; });
    // This file exists and can be read, so where it lies is the only reason left to refuse it.
    QDir().mkpath(agent.folder.filePath("outside"));
    QFile outside(agent.folder.filePath("outside/secret.bin"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();

    // "change" edits the recorded artifact in place, or the file behind it, and "served" tells
    // whether both routes must then answer 200 or 404.
    struct Case {
        const char* name;
        std::function<void(AgentArtifact&)> change;
        bool served;
    };
    // The first case changes nothing and must be served, which shows that each refusal below comes
    // from its own change. The two expiry cases mark the border: an artifact may be served while
    // its expiry lies ahead, and no longer once the clock reaches it.
    const Case cases[] = {
        {"as recorded", [](AgentArtifact&) {}, true},
        {"no expiry", [](AgentArtifact& a) { a.expiresAt.reset(); }, true},
        {"expiry one second ahead", [&](AgentArtifact& a) { a.expiresAt = now.addSecs(1); }, true},
        {"expiry exactly now", [&](AgentArtifact& a) { a.expiresAt = now; }, false},
        {"project id that is no UUID", [](AgentArtifact& a) { a.projectId = "project-1"; }, false},
        {"project not in the catalogue", [](AgentArtifact& a) { a.projectId = QUuid::createUuid().toString(QUuid::WithoutBraces); }, false},
        {"file removed", [](AgentArtifact& a) { QFile::remove(a.path); }, false},
        {"path outside the project", [&](AgentArtifact& a) { a.path = agent.folder.filePath("outside/secret.bin"); }, false},
        {"through a link leading out",
         [&](AgentArtifact& a) {
             // The path starts with the project folder as text, yet the link takes it to the file
             // outside. A check that compared only the text of the paths would let it pass.
             QFile::link(agent.folder.filePath("outside"), projectPath + "/leak");
             a.path = projectPath + "/leak/secret.bin";
         },
         false},
    };
    for (const Case& c : cases) {
        // Clears the link a former case may have made; this removes the link itself and not the
        // folder it points to.
        QFile::remove(projectPath + "/leak");
        // Recorded anew for each case, since a former one may have edited the record or deleted
        // the file.
        AgentArtifact artifact = this->artifact("out/app.bin", "bytes");
        c.change(artifact);
        // The case edited only a local copy. Putting it in as the sole artifact of the first run
        // is what makes the routes find the changed record.
        agent.services.taskService->state().runs.first().artifacts = {artifact};
        const Exchange direct = exchange("GET", artifactPath(artifact, "/download"), {"Authorization: " + bearer(phone)});
        const Exchange ticket =
            exchange("POST", artifactPath(artifact, "/download-ticket"), {"Authorization: " + bearer(phone)});
        EXPECT_EQ(direct.status, c.served ? 200 : 404) << c.name;
        EXPECT_EQ(ticket.status, c.served ? 200 : 404) << c.name;
    }

    // A project that left the catalogue.
    const AgentArtifact artifact = this->artifact("out/app.bin", "bytes");
    // The artifact is freshly recorded and its file is in place, so the 404 can come only from the
    // project's absence from the catalogue.
    agent.workspaceRepository->deactivateProject(projectID);
    EXPECT_EQ(exchange("GET", artifactPath(artifact, "/download"), {"Authorization: " + bearer(phone)}).status, 404);
}

// File names may hold quotes and line breaks, which have a meaning of their own in a header. They
// must be dropped from the name that is sent, while the file itself is still served.
TEST_F(ArtifactDownload, KeepsTheNameInContentDispositionWithoutQuotesOrLineBreaks)
{
    write("out/plain.bin", "p");
    write("out/say \"hi\".bin", "q");
    // Copied as it is, the line break in this name would end the header line and turn the rest
    // into a header called X-Injected.
    write("out/evil\r\nX-Injected: 1.bin", "e");
    QMap<QString, AgentArtifact> byName;
    // A star stops at a line break, so the last name is selected as it is.
    for (const AgentArtifact& artifact : record({"out/*.bin", "out/evil\r\nX-Injected: 1.bin"}))
        byName.insert(artifact.name, artifact);
    // All three files must have been recorded under their exact names, or the lookups by name
    // below would yield empty artifacts.
    ASSERT_EQ(byName.size(), 3);

    const Exchange plain =
        exchange("GET", artifactPath(byName["plain.bin"], "/download"), {"Authorization: " + bearer(phone)});
    const Exchange quoted =
        exchange("GET", artifactPath(byName["say \"hi\".bin"], "/download"), {"Authorization: " + bearer(phone)});
    const Exchange evil =
        exchange("GET", artifactPath(byName["evil\r\nX-Injected: 1.bin"], "/download"), {"Authorization: " + bearer(phone)});
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(quoted.headers["content-disposition"], "attachment; filename=\"say hi.bin\"");
    EXPECT_EQ(evil.status, 200);
    // The plain reply is the measure: the same number of header lines means that the name added
    // none. The text after the line break stays, but only as part of the one quoted name.
    EXPECT_EQ(evil.headLines.size(), plain.headLines.size());
    EXPECT_FALSE(evil.headers.contains("x-injected"));
    EXPECT_EQ(evil.headers["content-disposition"], "attachment; filename=\"evilX-Injected: 1.bin\"");
    EXPECT_EQ(evil.body, "e");
}

// The size and kind of the file are those found at download time, not those of the record: both
// files were plain and 1,000 bytes long when the run recorded them.
TEST_F(ArtifactDownload, RefusesAFileGrownPast8MiBOrReplacedByANamedPipeAtOnce)
{
    const AgentArtifact grown = this->artifact("out/grown.bin", patterned(1000));
    // 64 GiB, sparse, since the run recorded 1,000 bytes: reading it whole could never work.
    ASSERT_EQ(::truncate(QFile::encodeName(grown.path).constData(), Q_INT64_C(1) << 36), 0);
    const Exchange refusedGrown = exchange("GET", artifactPath(grown, "/download"), {"Authorization: " + bearer(phone)});
    EXPECT_EQ(refusedGrown.status, 404);
    EXPECT_EQ(refusedGrown.error()["message"].toString(), "Artifact not found.");

    // A pipe nobody writes to: a read that waited on it would never answer.
    const AgentArtifact piped = this->artifact("out/piped.bin", patterned(1000));
    // The pipe takes over the exact path of the recorded file, so the record still points at
    // something that exists. Mode 0600 lets the owner read and write it, which rules out
    // permissions as the cause of the refusal.
    ASSERT_TRUE(QFile::remove(piped.path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped.path).constData(), 0600), 0);
    const Exchange refusedPipe = exchange("GET", artifactPath(piped, "/download"), {"Authorization: " + bearer(phone)});
    EXPECT_EQ(refusedPipe.status, 404);
    EXPECT_EQ(refusedPipe.error()["message"].toString(), "Artifact not found.");
}

} // namespace

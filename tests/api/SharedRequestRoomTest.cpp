// How the room for reading requests is shared, over a real socket: whatever one client holds
// while its request is read, every other client is answered as if it were not there. A phone's
// four uploads of 16 MiB held after their heads (plain, sealed, and waiting for "100 Continue")
// take no more than that phone's share: its uploads past it are told to come back (503 with
// "Retry-After"), and health, another phone's requests with and without a body (plain and
// sealed) and a new phone's pairing request get their routes' own answers; once the phone's own
// requests have ended, the upload it was told to bring back is read. A stranger's hundreds of
// heads that never end fill only their own connections' room, and paired phones' uploads still
// get their routes' own answers. A phone's WebSocket frames that never end take no more than that
// phone's share too, shared with its uploads.

#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONWriter.h"
#include "transport/http/AgentHTTPConnectionLimits.h"
#include "transport/http/AgentHTTPRequestParser.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include "projectops/ProjectFilesFixture.h"
#include "support/APITestAgent.h"
#include "support/RawHTTPClient.h"
#include "support/RunningServer.h"
#include "support/SealedRequests.h"
#include "support/TestRoutes.h"
#include "support/TestSupport.h"
#include "transport/realtime/WebSocketClientFrame.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace shared_request_room_test {

using testsupport::waitUntil;

using Clients = RawHTTPClients;

struct SharedRequestRoom : ::testing::Test {
    APITestAgent agent;
    ProjectFilesFixture files;
    QString projectID = files.project.id.toString(QUuid::WithoutBraces);
    const QString echo = QStringLiteral("/api/v2/test/long-body");
    std::unique_ptr<AgentHTTPServer> server;
    int pairings = 0;

    void SetUp() override
    {
        agent.workspaceRepository->saveProject(files.project);
        addTextLengthRoute(agent.application->routes(), echo);
        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(agent.application));
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }

    quint16 port() const { return server->boundPort(); }
    QString filesPath() const { return QStringLiteral("/api/v2/projects/") + projectID + QStringLiteral("/files"); }

    RawHTTPClient& connect(Clients& clients) { return connectRawClient(clients, port()); }
    static bool sendAll(Clients& clients) { return sendAllSideBySide(clients); }
    static int answered(const Clients& clients) { return answeredClients(clients); }
    WireReply exchange(const QByteArray& request)
    {
        RawHTTPClient client(port());
        EXPECT_TRUE(client.send(request));
        EXPECT_TRUE(waitUntil([&] { return client.readArrived(); }, 120000));
        return WireReply::of(client.received());
    }

    // Health, a new phone's pairing request, and `other`'s requests without a body and with one of
    // 1 MB, plain and sealed (numbered from `sequence` on): each gets its route's own answer.
    void expectAnsweredAsUsual(const APITestAgent::Device& other, quint64 sequence)
    {
        const WireReply health = exchange("GET /api/v2/agent/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(health.status, 200) << health.body.toStdString();

        const QByteArray pairing = writeJSON(QJsonObject{
            {"deviceName", "Tablet"},
            {"platform", "android"},
            {"appVersion", "1.0"},
            {"deviceSigningPublicKey", QStringLiteral("a2V5") + QString::number(++pairings).rightJustified(4, QLatin1Char('0'))},
            {"deviceKeyAgreementPublicKey", "YWdyZWU"},
            {"clientChallenge", "Y2hhbGxlbmdl"}});
        const WireReply paired = exchange("POST /api/v2/pairing/requests HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                                          + QByteArray::number(pairing.size()) + "\r\n\r\n" + pairing);
        EXPECT_EQ(paired.status, 200) << paired.body.toStdString();
        EXPECT_FALSE(QJsonDocument::fromJson(paired.body)["data"]["pairingRequestId"].toString().isEmpty());

        const WireReply sessions = exchange(requestHead(other, QStringLiteral("GET"), QStringLiteral("/api/v2/sessions"), 0));
        EXPECT_EQ(sessions.status, 200) << sessions.body.toStdString();
        const QString settings = QStringLiteral("/api/v2/settings");
        const WireReply sealedRead = exchange(sealedGet(other, settings, sequence));
        ASSERT_EQ(sealedRead.status, 200) << sealedRead.body.toStdString();
        EXPECT_TRUE(openedReply(sealedRead, other, settings, sequence, QStringLiteral("GET")).contains("data"));

        const WireReply plain = exchange(bodyRequest(other, echo, 1'000'000));
        ASSERT_EQ(plain.status, 200) << plain.body.left(300).toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(plain.body)["data"]["textLength"].toInt(), 1'000'000);
        const WireReply sealed = exchange(bodyRequest(other, echo, 1'000'000, sequence + 1));
        ASSERT_EQ(sealed.status, 200) << sealed.body.left(300).toStdString();
        EXPECT_EQ(openedReply(sealed, other, echo, sequence + 1).value("data")["textLength"].toInt(), 1'000'000);
    }
};

// A 503 that says when to come back.
void expectToldToComeBack(const WireReply& reply)
{
    EXPECT_EQ(reply.status, 503) << reply.body.toStdString();
    EXPECT_TRUE(reply.headLines.contains("Retry-After: 1")) << reply.headLines.join('|').toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(reply.body)["error"]["code"].toString(), "SERVICE_UNAVAILABLE");
}

TEST_F(SharedRequestRoom, OnePhonesHeldUploadsShutNoOtherClientOut)
{
    struct Case {
        const char* name;
        bool sealed;
        bool waitsToContinue;
    };
    const Case cases[] = {
        {"plain", false, false},
        {"sealed", true, false},
        {"plain, waiting for 100 Continue", false, true},
        {"sealed, waiting for 100 Continue", true, true},
    };
    const QByteArray goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    int caseIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++caseIndex;
        const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_uploads_%1").arg(caseIndex));
        const APITestAgent::Device other = agent.seedDevice(QStringLiteral("dev_other_%1").arg(caseIndex));
        const QByteArray expect = c.waitsToContinue ? "Expect: 100-continue\r\n" : "";
        const auto head = [&](qsizetype bodyBytes, quint64 sequence) {
            return requestHead(phone, QStringLiteral("POST"), filesPath(), bodyBytes,
                               c.sealed ? std::optional<quint64>(sequence) : std::nullopt, expect);
        };
        // Four heads that declare as long a request as the server takes, and then no body.
        const qsizetype requestBytes = kMaxHTTPRequestBytes;
        const qsizetype bodyBytes = requestBytes - head(10'000'000, 1).size();
        Clients uploads;
        for (quint64 sequence = 1; sequence <= 4; ++sequence)
            connect(uploads).queue(head(bodyBytes, sequence));
        ASSERT_TRUE(sendAll(uploads));

        // As many as the phone's share holds are read, the others told to come back.
        const qsizetype share = AgentHTTPConnectionLimits().deviceRequestBytes;
        const int held = int(share / requestBytes);
        ASSERT_EQ(held, 2);
        // The held ones waiting to continue are told to, once their room is taken.
        const auto toldToGoOn = [&] {
            return int(std::count_if(uploads.begin(), uploads.end(),
                                     [&](const auto& upload) { return upload->received() == goOn; }));
        };
        ASSERT_TRUE(waitUntil([&] {
            return answered(uploads) == 4 - held && server->bufferedRequestBytes() == held * requestBytes
                && toldToGoOn() == (c.waitsToContinue ? held : 0);
        }, 60000)) << answered(uploads) << " answered, " << server->bufferedRequestBytes() << " bytes held";
        std::optional<quint64> toldToComeBack;
        for (std::size_t index = 0; index < uploads.size(); ++index) {
            const QByteArray& received = uploads[index]->received();
            if (uploads[index]->readArrived()) {
                expectToldToComeBack(WireReply::of(received));
                EXPECT_FALSE(uploads[index]->wasReset());
                toldToComeBack = quint64(index + 1);
            } else {
                EXPECT_EQ(received, c.waitsToContinue ? goOn : QByteArray());
            }
        }
        ASSERT_TRUE(toldToComeBack);

        expectAnsweredAsUsual(other, 1);
        EXPECT_EQ(answered(uploads), 4 - held);

        // The phone's own requests end; the upload it was told to bring back is read then, under
        // the same number when sealed.
        uploads.clear();
        ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0; }));
        const QByteArray content(1'000'000, 'r');
        const QString name = QStringLiteral("retried-%1.txt").arg(caseIndex);
        const QByteArray json =
            writeJSON(QJsonObject{{"path", name}, {"type", "file"}, {"content", QString::fromLatin1(content)}});
        const QByteArray body =
            c.sealed ? sealedBody(phone, QStringLiteral("POST"), filesPath(), *toldToComeBack, json) : json;
        RawHTTPClient retry(port());
        ASSERT_TRUE(retry.send(head(body.size(), *toldToComeBack)));
        if (c.waitsToContinue) {
            ASSERT_TRUE(waitUntil([&] { return retry.readArrived() || retry.received() == goOn; }));
            ASSERT_EQ(retry.received(), goOn);
        }
        ASSERT_TRUE(retry.send(body));
        ASSERT_TRUE(waitUntil([&] { return retry.readArrived(); }, 60000));
        WireReply saved = WireReply::of(retry.received().mid(c.waitsToContinue ? goOn.size() : 0));
        ASSERT_EQ(saved.status, 200) << saved.body.left(300).toStdString();
        if (c.sealed) {
            EXPECT_FALSE(openedReply(saved, phone, filesPath(), *toldToComeBack).isEmpty());
        }
        EXPECT_EQ(files.read(files.inProject(name)), content);
    }
}

TEST_F(SharedRequestRoom, AStrangersUnfinishedHeadsLeavePairedPhonesUploadsTheirRoutesAnswers)
{
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    const APITestAgent::Device other = agent.seedDevice(QStringLiteral("dev_other"));
    // 260 heads of 65,000 bytes each that never end: more than 16 MiB together, each within the
    // bound of one head.
    const int strangers = 260;
    const qsizetype headBytes = 65'000;
    static_assert(headBytes < kMaxHTTPHeadBytes);
    QByteArray unfinished = "GET /api/v2/agent/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    unfinished += QByteArray(headBytes - unfinished.size(), 'p');
    Clients held;
    for (int index = 0; index < strangers; ++index)
        connect(held).queue(unfinished);
    ASSERT_TRUE(sendAll(held));
    ASSERT_TRUE(waitUntil([&] {
        return answered(held) > 0 || server->bufferedRequestBytes() >= strangers * headBytes;
    }, 60000)) << server->bufferedRequestBytes();
    ASSERT_EQ(answered(held), 0);

    const WireReply plain = exchange(bodyRequest(phone, echo, 1'000'000));
    ASSERT_EQ(plain.status, 200) << plain.body.left(300).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(plain.body)["data"]["textLength"].toInt(), 1'000'000);
    expectAnsweredAsUsual(other, 1);
    EXPECT_EQ(answered(held), 0);

    held.clear();
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0; }));
}

// One phone opens 17 of a session's WebSockets and on each sends all but 16 bytes of a 4 MiB
// frame, then nothing. Its frames take no more than its share: as many as it holds are read, its
// sockets past it are closed with 1013 (try again later), and its own upload longer than what they
// leave of the share is told to come back; health, a new phone's pairing request and another
// phone's requests, its plain and sealed 1 MB uploads among them, get their routes' own answers
// from the first try. Revoking the phone gives its room back.
TEST_F(SharedRequestRoom, OnePhonesUnfinishedFramesShutNoOtherPhoneOut)
{
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_frames"));
    const APITestAgent::Device other = agent.seedDevice(QStringLiteral("dev_other"));
    const auto [project, session] = agent.seedProjectWithSession(agent.folder.path(), QStringLiteral("thread-1"));
    const QByteArray upgrade = "GET /api/v2/sessions/" + session.id.toString(QUuid::WithoutBraces).toUtf8()
        + "/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + phone.accessToken.toUtf8()
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const QByteArray frame = webSocketClientFrame(0x81, QByteArray(AgentWebSocketFraming::kMaxPayloadBytes, 'f'));
    constexpr int sockets = 17;
    Clients frames;
    for (int index = 0; index < sockets; ++index)
        connect(frames).queue(upgrade);
    ASSERT_TRUE(sendAll(frames));
    // A client sends frames once it has been answered with the handshake.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(frames.begin(), frames.end(), [](const auto& socket) {
            return !socket->readArrived() && socket->received().contains("HTTP/1.1 101 Switching Protocols\r\n");
        });
    }));
    for (const auto& socket : frames)
        socket->queue(frame.chopped(16));
    ASSERT_TRUE(sendAll(frames));

    // Each frame's room is its whole length, taken once its length is in.
    const qsizetype share = AgentHTTPConnectionLimits().deviceRequestBytes;
    const int held = int(share / frame.size());
    ASSERT_EQ(held, 7);
    ASSERT_TRUE(waitUntil([&] {
        return answered(frames) == sockets - held && server->bufferedRequestBytes() == held * frame.size();
    }, 60000)) << answered(frames) << " closed, " << server->bufferedRequestBytes() << " bytes held";
    for (const auto& socket : frames) {
        if (socket->readArrived()) {
            EXPECT_TRUE(socket->received().contains(QByteArray("\x88\x02\x03\xf5", 4))) << "closed with 1013";
        }
    }

    // Its frames and its uploads share its one share: an upload longer than what the frames left
    // of it is told to come back.
    ASSERT_LT(share - held * frame.size(), 5'000'000);
    expectToldToComeBack(exchange(bodyRequest(phone, echo, 5'000'000)));
    expectAnsweredAsUsual(other, 1);
    EXPECT_EQ(answered(frames), sockets - held);

    agent.services.realtimeHub->revokeDevice(phone.id);
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0; }));
}

} // namespace shared_request_room_test

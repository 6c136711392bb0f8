// "Expect: 100-continue" on the API over a real socket: a request whose head alone settles its
// refusal (no credential, a credential that is not valid, a body longer than its route takes,
// plain or sealed, a path no route serves) gets that refusal at once and is never asked for its
// body; one whose body will be read is told to go on. The early refusal is the reply the whole
// request gets.

#include "core/json/JSONObjectReader.h"

#include "support/APITestAgent.h"
#include "support/LoopbackAPIServer.h"
#include "support/TestSupport.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace expect_continue_test {

const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";

// One connection to the server, read as it answers.
struct RawConnection {
    explicit RawConnection(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(10000));
    }

    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // Waits until the server has sent the interim reply alone, a final reply with its whole body,
    // or has closed the connection.
    bool waitForAnswer()
    {
        return waitUntil([this] {
            received += socket.readAll();
            return received == interim || wholeReply(received)
                   || socket.state() == QAbstractSocket::UnconnectedState;
        });
    }

    // After the interim reply: until the final one is whole, or the connection closed.
    bool waitForFinalAnswer()
    {
        return waitUntil([this] {
            received += socket.readAll();
            return wholeReply(received.mid(interim.size())) || socket.state() == QAbstractSocket::UnconnectedState;
        });
    }

    // A final reply whose Content-Length worth of body has arrived.
    static bool wholeReply(const QByteArray& bytes)
    {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const qsizetype length = bytes.indexOf("Content-Length: ");
        if (length < 0 || length > end)
            return true;
        const qsizetype lineEnd = bytes.indexOf("\r\n", length);
        const qint64 bodyBytes = bytes.mid(length + 16, lineEnd - length - 16).toLongLong();
        return bytes.size() >= end + 4 + bodyBytes;
    }

    QTcpSocket socket;
    QByteArray received;
};

struct ExpectContinue : ::testing::Test {
    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    APITestAgent::Device revoked = agent.seedDevice(QStringLiteral("dev_revoked"), AgentDeviceStatus::revoked);
    LoopbackAPIServer server{agent.application};

    static QByteArray head(const QByteArray& requestLine, const QByteArrayList& headers, qint64 bodyBytes,
                           bool expectContinue)
    {
        QByteArray bytes = requestLine + "\r\nHost: 127.0.0.1\r\nX-Request-Id: req-expect\r\n";
        for (const QByteArray& header : headers)
            bytes += header + "\r\n";
        if (expectContinue)
            bytes += "Expect: 100-continue\r\n";
        return bytes + "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
    }

    // The reply to the whole request sent at once, without asking first.
    QByteArray wholeReply(const QByteArray& requestLine, const QByteArrayList& headers, const QByteArray& body)
    {
        RawConnection connection(server.port());
        connection.send(head(requestLine, headers, body.size(), false) + body);
        EXPECT_TRUE(connection.waitForAnswer());
        return connection.received;
    }
};

TEST_F(ExpectContinue, AHeadThatSettlesTheRefusalIsAnsweredWithItAndNeverAskedForItsBody)
{
    const QByteArray uuid = "6a1f0c3e-2b4d-4e8f-9c7a-5d3b1e0f2a4c";
    struct Case {
        const char* name;
        QByteArray requestLine;
        QByteArrayList headers;
        QByteArray body;
        QByteArray statusLine;
    };
    const QByteArray quickReply = R"({"title":"Hi","content":"Hello there"})";
    const Case cases[] = {
        {"a quick reply without a credential", "POST /api/v2/quick-replies HTTP/1.1", {}, quickReply,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"a quick reply with a credential that is not valid", "POST /api/v2/quick-replies HTTP/1.1",
         {"Authorization: Bearer not-a-token"}, quickReply, "HTTP/1.1 400 Bad Request\r\n"},
        {"a task definition without a credential", "POST /api/v2/projects/" + uuid + "/tasks HTTP/1.1", {},
         R"({"name":"Build"})", "HTTP/1.1 401 Unauthorized\r\n"},
        {"a session message with a revoked device's credential", "POST /api/v2/sessions/" + uuid + "/messages HTTP/1.1",
         {"Authorization: Bearer " + revoked.accessToken.toUtf8()}, R"({"content":"hi"})",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"a command without a credential", "POST /api/v2/commands HTTP/1.1", {}, R"({"command":"build"})",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"a pairing request longer than pairing requests are", "POST /api/v2/pairing/requests HTTP/1.1", {},
         QByteArray(64 * 1024 + 1, ' '), "HTTP/1.1 413 Payload Too Large\r\n"},
        {"a path no route serves", "POST /api/v2/nowhere HTTP/1.1", {"Authorization: Bearer " + phone.accessToken.toUtf8()},
         "{}", "HTTP/1.1 404 Not Found\r\n"},
        {"an envelope longer than its route takes sealed", "POST /api/v2/quick-replies HTTP/1.1",
         {"Authorization: Bearer " + phone.accessToken.toUtf8(), "X-Ostrel-Envelope: 1", "X-Ostrel-Envelope-Sequence: 2"},
         QByteArray(2 * 1024 * 1024, ' '), "HTTP/1.1 413 Payload Too Large\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        connection.send(head(c.requestLine, c.headers, c.body.size(), true));
        ASSERT_TRUE(connection.waitForAnswer());
        EXPECT_TRUE(connection.received.startsWith(c.statusLine)) << connection.received.toStdString();
        // The same reply, to the byte, as the whole request gets.
        EXPECT_EQ(connection.received, wholeReply(c.requestLine, c.headers, c.body));
    }
}

TEST_F(ExpectContinue, ARequestWhoseBodyWillBeReadIsToldToGoOn)
{
    struct Case {
        const char* name;
        QByteArray requestLine;
        QByteArrayList headers;
        QByteArray body;
        QByteArray statusLine;
    };
    const Case cases[] = {
        {"a quick reply with the device's credential", "POST /api/v2/quick-replies HTTP/1.1",
         {"Authorization: Bearer " + phone.accessToken.toUtf8()}, R"({"title":"Hi","content":"Hello there"})",
         "HTTP/1.1 200 OK\r\n"},
        // The credential is the route's to check, so a pairing request of a fitting length is read.
        {"a pairing request", "POST /api/v2/pairing/requests HTTP/1.1", {}, "{}", "HTTP/1.1 400 Bad Request\r\n"},
        // An envelope within what its route takes sealed: the route answers once it opens.
        {"an envelope", "POST /api/v2/quick-replies HTTP/1.1",
         {"Authorization: Bearer " + phone.accessToken.toUtf8(), "X-Ostrel-Envelope: 1",
          "X-Ostrel-Envelope-Sequence: 1"},
         R"({"not":"an envelope"})", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        connection.send(head(c.requestLine, c.headers, c.body.size(), true));
        ASSERT_TRUE(connection.waitForAnswer());
        ASSERT_EQ(connection.received, interim);
        connection.send(c.body);
        ASSERT_TRUE(connection.waitForFinalAnswer());
        EXPECT_TRUE(connection.received.startsWith(interim + c.statusLine)) << connection.received.toStdString();
    }
}

} // namespace expect_continue_test

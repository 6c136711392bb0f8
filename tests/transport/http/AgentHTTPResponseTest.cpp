/*
 * Checks the exact bytes of a reply's head, the text before the body: status line, Content-Length,
 * Connection: close, then the response's own headers and a blank line. The tests vary the status,
 * the body and the headers, and compare nearly all heads in full, so a change in header order
 * fails here. The last test covers the status phrases on their own.
 */
#include "transport/http/AgentHTTPResponse.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentHTTPResponse, PlainTextReplyGoesOutAsDocumented)
{
    const AgentHTTPResponse response = AgentHTTPResponse::text(QStringLiteral("Invalid request line"), 400);
    EXPECT_EQ(response.head() + response.body,
              QByteArray("HTTP/1.1 400 Bad Request\r\n"
                         "Content-Length: 20\r\n"
                         "Connection: close\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "\r\n"
                         "Invalid request line"));
}

TEST(AgentHTTPResponse, StatusWithoutItsOwnPhraseSaysResponse)
{
    // A response left at its defaults has status 200 and an empty body, which still gives
    // Content-Length: 0.
    AgentHTTPResponse response;
    response.statusCode = 201;
    EXPECT_EQ(response.head(), QByteArray("HTTP/1.1 201 Response\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
}

// A reply to HEAD made without its body gives the length that body would have, or none.
TEST(AgentHTTPResponse, AnOmittedBodyGivesItsLengthOnlyWhenKnown)
{
    AgentHTTPResponse response;
    response.omittedBody = AgentHTTPResponse::OmittedBody{8388608};
    EXPECT_EQ(response.head(), QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\nConnection: close\r\n\r\n"));
    // With no length given, Content-Length is left out altogether rather than sent as 0, which
    // would be a false statement about the body.
    response.omittedBody = AgentHTTPResponse::OmittedBody{};
    EXPECT_EQ(response.head(), QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
}

TEST(AgentHTTPResponse, ContentLengthCountsBytesNotCharacters)
{
    // The last letter takes two bytes in UTF-8, so four characters make 3 + 2 = 5 bytes.
    const AgentHTTPResponse response = AgentHTTPResponse::text(QString::fromUtf8("caf\xc3\xa9"), 200);
    EXPECT_TRUE(response.head().contains("Content-Length: 5\r\n"));
}

TEST(AgentHTTPResponse, LineBreaksInHeaderTextCannotAddHeaders)
{
    AgentHTTPResponse response;
    response.statusCode = 200;
    response.headers.insert(QStringLiteral("Content-Disposition"),
                            QStringLiteral("attachment; filename=\"a.txt\"\r\nSet-Cookie: x=1\r\n\r\nbody"));
    // The CR and LF characters are removed and the rest is kept, so the would-be cookie header
    // stays part of the one value.
    EXPECT_EQ(response.head(), QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n"
                                          "Content-Disposition: attachment; filename=\"a.txt\"Set-Cookie: x=1body\r\n"
                                          "\r\n"));
}

TEST(ReasonPhrase, CoversEveryStatusTheAgentSends)
{
    // The rows expecting "Response" pin the fallback for statuses without a phrase.
    const std::vector<std::pair<std::int64_t, const char*>> table = {
        {200, "OK"},          {206, "Partial Content"},    {400, "Bad Request"},
        {401, "Unauthorized"}, {403, "Forbidden"},         {404, "Not Found"},
        {405, "Method Not Allowed"}, {409, "Conflict"},    {410, "Gone"},
        {413, "Payload Too Large"}, {426, "Upgrade Required"}, {500, "Internal Server Error"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {201, "Response"},
        {204, "Response"},    {101, "Response"},
    };
    for (const auto& [status, phrase] : table)
        EXPECT_EQ(reasonPhrase(status), QString::fromLatin1(phrase)) << status;
}

} // namespace

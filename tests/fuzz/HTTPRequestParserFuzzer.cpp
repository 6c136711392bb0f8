// Feeds arbitrary bytes to the HTTP request parser as one connection's buffer, whole and cut
// at a point the input chooses, as the connection parses it while bytes arrive. Besides the
// sanitizers' findings it checks what the connection relies on: a request never claims bytes
// it was not given, a shorter buffer never asks for fewer bytes than it has, and the request's
// path and method log as one bounded line.
#include "platform/logging/AppLogger.h"
#include "transport/http/AgentHTTPRequestParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkLoggable(const QString& text)
{
    const QString line = AppLogger::escapedValue(text);
    for (QChar c : line) {
        const char16_t u = c.unicode();
        require(u >= 0x20 && !(u >= 0x7f && u < 0xa0) && u != 0x2028 && u != 0x2029 && !(u >= 0x202a && u <= 0x202e)
                && !(u >= 0x2066 && u <= 0x2069));
    }
    // At most six characters for each one kept ("\uNNNN"), and the marker after a cut.
    require(line.size() <= AppLogger::kValueLimit * 6 + 32);
}

void parse(const QByteArray& buffer)
{
    const AgentHTTPParseResult result = parseHTTPRequest(buffer, QStringLiteral("127.0.0.1:40000"));
    switch (result.kind) {
    case AgentHTTPParseResult::Kind::NeedMoreBytes:
        require(!result.refusal);
        // Once the head is in, the head alone, for the server to have it judged.
        require(result.request.has_value() == (result.bytesNeeded > 0));
        require(!result.request || result.request->body.isEmpty());
        require(result.bytesNeeded == 0 || result.bytesNeeded > buffer.size());
        require(result.bytesNeeded <= buffer.size() + kMaxHTTPRequestBytes);
        // A head over its bound is refused, never waited for.
        require(result.bytesNeeded > 0 || buffer.size() < kMaxHTTPHeadBytes + 4);
        break;
    case AgentHTTPParseResult::Kind::Refused:
        require(result.refusal.has_value() && !result.request);
        require(result.refusal->statusCode == 400 || result.refusal->statusCode == 413
                || result.refusal->statusCode == 414 || result.refusal->statusCode == 431);
        break;
    case AgentHTTPParseResult::Kind::Complete:
        require(result.request.has_value() && !result.refusal);
        require(result.request->body.size() <= buffer.size());
        require(result.request->path.startsWith(QLatin1Char('/')));
        checkLoggable(result.request->path);
        checkLoggable(result.request->method);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray buffer = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    parse(buffer);
    if (size > 1) {
        // The first byte picks where an earlier read would have ended.
        parse(buffer.mid(1, static_cast<qsizetype>(data[0]) * static_cast<qsizetype>(size - 1) / 255));
    }
    return 0;
}

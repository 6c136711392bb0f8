/*
 * Builds the bytes of an SSE response: the HTTP head, the text block of an event, and the chunk
 * wrapper each block needs because the head announces chunked transfer.
 */
#include "transport/realtime/AgentSSEFraming.h"

namespace AgentSSEFraming {

QByteArray responseHead()
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                             "Content-Type: text/event-stream; charset=utf-8\r\n"
                             "Cache-Control: no-cache\r\n"
                             "Connection: keep-alive\r\n"
                             "Transfer-Encoding: chunked\r\n"
                             "X-Accel-Buffering: no\r\n"
                             "\r\n");
}

// Each payload line gets its own data field: "a\nb" becomes "data: a" and "data: b". An empty
// payload still gives one empty data line.
QByteArray eventBlock(const QString& event, const QByteArray& data, const std::optional<QString>& id)
{
    QByteArray block;
    if (id)
        block += "id: " + id->toUtf8() + '\n';
    block += "event: " + event.toUtf8() + '\n';
    // The round trip replaces invalid UTF-8 with replacement characters.
    const QByteArray text = QString::fromUtf8(data).toUtf8();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A CR LF pair is one line end of the payload's own and stays inside its line.
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r'))
            continue;
        block += "data: " + text.sliced(start, i - start) + '\n';
        start = i + 1;
    }
    block += "data: " + text.sliced(start) + '\n';
    block += '\n';
    return block;
}

// The hexadecimal size counts the block alone: 13 bytes give "d". An empty block would read as the
// end of the response.
QByteArray chunk(const QByteArray& block)
{
    return QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n";
}

QByteArray heartbeatChunk()
{
    return chunk(QByteArrayLiteral(": heartbeat\n\n"));
}

} // namespace AgentSSEFraming

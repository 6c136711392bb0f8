#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The bytes of a Server-Sent Events response: a fixed head, then one HTTP/1.1 chunk per event
// or heartbeat, and no final chunk (the stream ends when the connection does). Pure functions.
namespace AgentSSEFraming {

// The 167-byte head: 200, the event-stream content type, no caching, keep-alive, chunked, and
// no proxy buffering.
QByteArray responseHead();

// One event: "id: " line when an id is given, "event: " line, one "data: " line per piece of
// the data split at LF (empty pieces kept; CR LF is not a split point), then a blank line.
// The data is read as UTF-8 with every invalid sequence replaced by U+FFFD. The id and the
// event name are written as given.
QByteArray eventBlock(const QString& event, const QByteArray& data, const std::optional<QString>& id);

// The block as one chunk: its length in lower-case hexadecimal, CR LF, the block, CR LF.
QByteArray chunk(const QByteArray& block);

// The 18-byte chunk of the heartbeat comment ": heartbeat" LF LF.
QByteArray heartbeatChunk();

} // namespace AgentSSEFraming

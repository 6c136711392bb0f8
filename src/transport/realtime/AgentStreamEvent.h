#pragma once

#include "platform/logging/AppLogger.h"
#include "security/envelope/EncryptedEnvelopeBytes.h"
#include "security/envelope/EnvelopeMetadata.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Seals the payload bytes for a device: throws whatever sealing throws. Called on the stream
// threads, so it may keep no state of its own.
using AgentStreamSealer =
    std::function<EncryptedEnvelopeBytes(const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key)>;

// What a sealed follower's stream needs to seal for its device. `stream` and `owner` only name
// the subscription in the failure's log entry.
struct AgentStreamSealing {
    AgentStreamSealer seal;
    QString deviceID;
    QByteArray key;
    QString path;
    QString stream;
    QString owner;
};

// One event on its way to the followers of a stream, shared by all of them and never changed
// once made: the main thread makes it, the stream threads send it. Its JSON is written once, by
// whichever stream needs it first, and so are the plain frames built from it; a follower with
// a key seals the JSON for itself when its turn comes.
//
// An event with a merge key stands for the newest state of something (a message): while an
// older event with the same key waits unsent in a follower's queue, the newer one replaces it.
// A paced one (a long state, costly to send again) also replaces one still on its way to the
// follower's stream thread, and the stream sends such states at a bounded rate.
class AgentStreamEvent {
public:
    // Writes the JSON. Throws JSONWriteError when the value cannot be written.
    using Encoder = std::function<QByteArray()>;

    // `type` is the payload type (the SSE event name); the id and sequence are the event's stamp
    // (the SSE "id:" line and the number an SSE follower's seal carries). `sizeHint` is about
    // how many bytes the event takes in a queue before it is written.
    AgentStreamEvent(QString type, std::optional<QString> eventID, quint64 sequence, Encoder encode,
                     qsizetype sizeHint, QString mergeKey = {}, bool paced = false);

    // An event whose JSON is already written, or none when it could not be.
    static std::shared_ptr<const AgentStreamEvent> written(QString type, std::optional<QString> eventID,
                                                           quint64 sequence, std::optional<QByteArray> json,
                                                           QString mergeKey = {});

    const QString& type() const { return m_type; }
    const std::optional<QString>& eventID() const { return m_eventID; }
    quint64 sequence() const { return m_sequence; }
    const QString& mergeKey() const { return m_mergeKey; }
    bool paced() const { return m_paced; }
    // The key under which the event replaces one still on its way to a stream thread: a paced
    // event's merge key, else none.
    QString handOverKey() const { return m_paced ? m_mergeKey : QString(); }
    qsizetype sizeHint() const { return m_sizeHint; }

    // The JSON; none when it cannot be written. Any thread.
    const std::optional<QByteArray>& json() const;
    // The plain WebSocket message (one binary frame) and the plain SSE chunk. Any thread.
    const std::optional<QByteArray>& webSocketFrame() const;
    const std::optional<QByteArray>& sseChunk() const;

private:
    QString m_type;
    std::optional<QString> m_eventID;
    quint64 m_sequence = 0;
    QString m_mergeKey;
    bool m_paced = false;
    qsizetype m_sizeHint = 0;
    mutable Encoder m_encode;
    mutable std::once_flag m_jsonOnce;
    mutable std::optional<QByteArray> m_json;
    mutable std::once_flag m_frameOnce;
    mutable std::optional<QByteArray> m_frame;
    mutable std::once_flag m_chunkOnce;
    mutable std::optional<QByteArray> m_chunk;
};

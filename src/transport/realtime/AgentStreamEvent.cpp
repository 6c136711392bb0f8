/*
 * Builds each wire form of an event on first request and keeps it for later callers. The WebSocket
 * frame and the SSE chunk both draw on the JSON, so asking for either writes the JSON first. Each
 * form has its own once flag: one thread builds while others asking for it wait, then all read the
 * same stored bytes.
 */
#include "transport/realtime/AgentStreamEvent.h"

#include "core/json/JSONWriter.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketFraming.h"

// The pacing check reads m_mergeKey, not the moved-from parameter, so m_mergeKey must stay
// declared before m_paced.
AgentStreamEvent::AgentStreamEvent(QString type, std::optional<QString> eventID, quint64 sequence, Encoder encode,
                                   qsizetype sizeHint, QString mergeKey, bool paced)
    : m_type(std::move(type)),
      m_eventID(std::move(eventID)),
      m_sequence(sequence),
      m_mergeKey(std::move(mergeKey)),
      m_paced(paced && !m_mergeKey.isEmpty()),
      m_sizeHint(sizeHint),
      m_encode(std::move(encode))
{
}

std::shared_ptr<const AgentStreamEvent> AgentStreamEvent::written(QString type, std::optional<QString> eventID,
                                                                  quint64 sequence, std::optional<QByteArray> json,
                                                                  QString mergeKey)
{
    const qsizetype size = json ? json->size() : 0;
    auto event = std::make_shared<AgentStreamEvent>(std::move(type), std::move(eventID), sequence, nullptr, size,
                                                    std::move(mergeKey));
    // Spends the flag, so json() never calls the null encoder passed above.
    std::call_once(event->m_jsonOnce, [&] { event->m_json = std::move(json); });
    return event;
}

const std::optional<QByteArray>& AgentStreamEvent::json() const
{
    std::call_once(m_jsonOnce, [this] {
        try {
            // A JSONWriteError leaves m_json empty but still spends the flag, so there is no
            // second try; any other exception reaches the caller and leaves it unspent.
            m_json = m_encode();
        } catch (const JSONWriteError&) {
        }
        // What the encoder holds (the reply it writes) goes as soon as it is written.
        m_encode = nullptr;
    });
    return m_json;
}

const std::optional<QByteArray>& AgentStreamEvent::webSocketFrame() const
{
    std::call_once(m_frameOnce, [this] {
        if (const std::optional<QByteArray>& bytes = json())
            m_frame = AgentWebSocketFraming::makeFrame(AgentWebSocketFraming::binary, *bytes);
    });
    return m_frame;
}

const std::optional<QByteArray>& AgentStreamEvent::sseChunk() const
{
    std::call_once(m_chunkOnce, [this] {
        if (const std::optional<QByteArray>& bytes = json())
            m_chunk = AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(m_type, *bytes, m_eventID));
    });
    return m_chunk;
}

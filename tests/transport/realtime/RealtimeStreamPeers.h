#pragma once

#include "core/json/JSONObjectReader.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/StreamTestPeer.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <vector>

// Stands in for the cipher with a pure function of what it is given, so that a stream's bytes
// can be compared across runs.
inline EncryptedEnvelopeBytes recordableSeal(const QByteArray& payload, const EnvelopeMetadata& metadata,
                                             const QByteArray& key)
{
    return EncryptedEnvelopeBytes{"A256GCM", metadata.authenticatedData().toBase64(), payload.toBase64(), key.toHex()};
}

// The plaintext a recordable seal carries, from a sealed message's JSON.
inline QJsonObject opened(const QByteArray& sealedJSON)
{
    const QJsonObject sealed = parseJSON(sealedJSON).toObject();
    return parseJSON(QByteArray::fromBase64(sealed.value(QStringLiteral("ciphertext")).toString().toLatin1())).toObject();
}

// Phones' ends of a realtime WebSocket and an SSE stream on loopback, recording what the Agent
// sends them.
struct WebSocketPeer {
    StreamTestPeer peer;
    std::shared_ptr<AgentWebSocketConnection> connection;

    WebSocketPeer() : connection(AgentWebSocketConnection::open(peer.takeServerSocket(), AppLogger(QStringLiteral("HTTPServer"))))
    {
        connection->accept(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ=="));
    }

    std::vector<QJsonObject> messages(size_t count)
    {
        peer.waitForFrameCount(count);
        std::vector<QJsonObject> result;
        for (const auto& frame : peer.frames()) {
            if (frame.opcode == 2)
                result.push_back(parseJSON(frame.payload).toObject());
        }
        return result;
    }
    // Gives queued writes time to arrive, to show that nothing more did.
    size_t settledFrameCount()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        peer.waitForFrames([](const auto&) { return true; }, 0);
        return peer.frames().size();
    }
    quint16 closeCode()
    {
        peer.waitForFrames([](const auto& frames) { return !frames.empty() && frames.back().opcode == 8; });
        return peer.frames().empty() ? 0 : peer.frames().back().closeCode();
    }
};

struct SSEEvent {
    QString id;
    QString event;
    QByteArray data;
};

struct SSEPeer {
    StreamTestPeer peer;
    std::shared_ptr<AgentSSEConnection> connection;

    SSEPeer() : connection(AgentSSEConnection::open(peer.takeServerSocket(), AppLogger(QStringLiteral("HTTPServer"))))
    {
        connection->start();
    }

    std::vector<SSEEvent> events(size_t count)
    {
        testsupport::waitUntil([&] { return parse().size() >= count; }, 20000);
        return parse();
    }
    size_t settledEventCount()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        return parse().size();
    }

private:
    const std::vector<SSEEvent>& parse()
    {
        // Taken on from where the last call stopped: a replay of a long reply is megabytes.
        const QByteArray& bytes = peer.received();
        qsizetype& at = m_parsedTo;
        if (at == 0)
            at = AgentSSEFraming::responseHead().size();
        std::vector<SSEEvent>& result = m_parsed;
        while (at < bytes.size()) {
            const qsizetype lineEnd = bytes.indexOf("\r\n", at);
            if (lineEnd < 0)
                break;
            bool ok = false;
            const qsizetype length = bytes.mid(at, lineEnd - at).toLongLong(&ok, 16);
            if (!ok || bytes.size() < lineEnd + 2 + length + 2)
                break;
            const QByteArray block = bytes.mid(lineEnd + 2, length);
            at = lineEnd + 2 + length + 2;
            SSEEvent event;
            for (const QByteArray& line : block.split('\n')) {
                if (line.startsWith("id: "))
                    event.id = QString::fromUtf8(line.mid(4));
                else if (line.startsWith("event: "))
                    event.event = QString::fromUtf8(line.mid(7));
                else if (line.startsWith("data: "))
                    event.data += line.mid(6);
            }
            if (!event.event.isEmpty())
                result.push_back(event);
        }
        return result;
    }

    qsizetype m_parsedTo = 0;
    std::vector<SSEEvent> m_parsed;
};

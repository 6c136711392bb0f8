#pragma once

#include "core/json/JSONObjectReader.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/StreamTestPeer.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <vector>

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
        std::vector<SSEEvent> result;
        testsupport::waitUntil(
            [&] {
                result = parse();
                return result.size() >= count;
            },
            20000);
        return result;
    }
    size_t settledEventCount()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        return parse().size();
    }

private:
    std::vector<SSEEvent> parse()
    {
        std::vector<SSEEvent> result;
        QByteArray bytes = peer.received().mid(AgentSSEFraming::responseHead().size());
        while (true) {
            const qsizetype lineEnd = bytes.indexOf("\r\n");
            if (lineEnd < 0)
                break;
            bool ok = false;
            const qsizetype length = bytes.left(lineEnd).toLongLong(&ok, 16);
            if (!ok || bytes.size() < lineEnd + 2 + length + 2)
                break;
            const QByteArray block = bytes.mid(lineEnd + 2, length);
            bytes.remove(0, lineEnd + 2 + length + 2);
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
};

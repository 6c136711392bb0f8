#pragma once

#include "support/LoopbackSocket.h"
#include "support/TestSupport.h"
#include "transport/realtime/StreamTestPeer.h"

#include <QDir>
#include <QTcpSocket>

// A raw client of the HTTP server's live streams on loopback: it sends the opening request
// and collects what comes back, and can stop taking bytes from the system (so the server's
// writes back up) and start again. It notes when the server ends the connection, with an
// orderly end or a reset. Lives on the test's thread.
class LoopbackStreamClient {
public:
    static QByteArray eventStreamRequest()
    {
        return "GET /api/v2/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    }
    static QByteArray webSocketRequest(const QString& sessionID)
    {
        return "GET /api/v2/sessions/" + sessionID.toUtf8()
               + "/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    }

    // With `receiveBufferBytes`, the client's system holds that much for it from the start (a
    // client that will stop reading: the server's writes back up after as many bytes on any
    // machine, and the window it offered is never more than it can hold).
    LoopbackStreamClient(quint16 port, const QByteArray& request, int receiveBufferBytes = 0)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            if (m_reading)
                m_received += m_socket.readAll();
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_ended = true; });
        if (receiveBufferBytes > 0) {
            const int descriptor = connectToLoopback(port, receiveBufferBytes);
            if (descriptor >= 0)
                m_socket.setSocketDescriptor(descriptor);
            m_receiveBufferPreset = true;
        } else {
            m_socket.connectToHost(QHostAddress::LocalHost, port);
        }
        testsupport::waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
        m_socket.write(request);
    }

    bool waitFor(const QByteArray& text, int timeoutMs = 10000)
    {
        return testsupport::waitUntil([&] { return m_received.contains(text); }, timeoutMs);
    }
    bool waitForBytes(qsizetype count, int timeoutMs = 60000)
    {
        return testsupport::waitUntil([&] { return m_received.size() >= count; }, timeoutMs);
    }

    void stopReading()
    {
        m_reading = false;
        m_socket.setReadBufferSize(1024);
        // A small receive buffer makes the server's writes back up soon. Made smaller only now,
        // the window already offered stays larger than what the system holds, so the server's
        // bytes beyond it are dropped and sent again: a client given its size from the start
        // keeps it.
        if (!m_receiveBufferPreset)
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    }
    // From now on the client takes about that many bytes a second (PacedReading).
    void readAtRate(qint64 bytesPerSecond)
    {
        m_reading = false;
        m_paced = std::make_unique<PacedReading>(m_socket, m_received, bytesPerSecond);
    }
    void resumeReading()
    {
        m_paced.reset();
        m_reading = true;
        m_socket.setReadBufferSize(0);
        m_received += m_socket.readAll();
    }

    // The server ended the connection and the client read everything up to the end (a paced
    // client still takes what its socket holds when the end arrives).
    bool waitForEnd(int timeoutMs)
    {
        return testsupport::waitUntil([this] { return m_ended && (!m_paced || m_socket.bytesAvailable() == 0); },
                                      timeoutMs);
    }
    bool ended() const { return m_ended; }

    QByteArray& received() { return m_received; }
    // The WebSocket frames after the 101 reply.
    std::vector<StreamTestPeer::Frame> frames() const
    {
        QByteArray bytes = m_received;
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return {};
        bytes.remove(0, end + 4);
        return StreamTestPeer::takeFrames(bytes);
    }

    // Open descriptors of this process.
    static qsizetype openDescriptorCount()
    {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    std::unique_ptr<PacedReading> m_paced;
    bool m_reading = true;
    bool m_ended = false;
    bool m_receiveBufferPreset = false;
};

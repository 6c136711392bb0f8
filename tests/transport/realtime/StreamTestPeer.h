#pragma once

#include "platform/logging/AppLogger.h"
#include "support/TestSupport.h"
#include "transport/realtime/WebSocketClientFrame.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Takes bytes from a socket into `received` at about `bytesPerSecond`, as a phone on a slow link
// reads: the rest waits in the system's buffers, and the sender's writes back up behind them. The
// rate holds over time however late the checks (every 10 ms) come, and a pause with nothing to
// read is not made up for by more than a tenth of a second's worth. Lives on the socket's
// thread; stops when destroyed.
class PacedReading {
public:
    PacedReading(QTcpSocket& socket, QByteArray& received, qint64 bytesPerSecond)
    {
        const qint64 most = std::max<qint64>(4096, bytesPerSecond / 10);
        socket.setReadBufferSize(most);
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this, &socket, &received, bytesPerSecond, most] {
            const qint64 due = bytesPerSecond * m_clock.elapsed() / 1000;
            m_taken = std::max(m_taken, due - most);
            if (due <= m_taken)
                return;
            const QByteArray bytes = socket.read(due - m_taken);
            m_taken += bytes.size();
            received += bytes;
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_taken = 0;
};

// A raw TCP client on loopback and the server-side socket it connected to, for testing the
// stream connections byte by byte. Both live on the test's thread.
class StreamTestPeer {
public:
    StreamTestPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        testsupport::waitUntil([this] { return m_server.hasPendingConnections(); });
        m_accepted = m_server.nextPendingConnection();
        m_accepted->setParent(nullptr);
        QObject::connect(&m_client, &QTcpSocket::readyRead, [this] {
            if (m_reading)
                m_received += m_client.readAll();
        });
        QObject::connect(&m_client, &QTcpSocket::disconnected, [this] { m_disconnected = true; });
        testsupport::waitUntil([this] { return m_client.state() == QAbstractSocket::ConnectedState; });
    }

    // The server side, to hand to a connection (which takes it over).
    QTcpSocket* takeServerSocket() { return std::exchange(m_accepted, nullptr); }
    ~StreamTestPeer() { delete m_accepted; }

    QTcpSocket& client() { return m_client; }
    // From now on the client takes nothing more from the system: the server's writes back up.
    void stopReading()
    {
        m_reading = false;
        m_client.setReadBufferSize(1024);
    }
    // From now on the client takes about that many bytes a second (PacedReading).
    void readAtRate(qint64 bytesPerSecond)
    {
        m_reading = false;
        m_paced = std::make_unique<PacedReading>(m_client, m_received, bytesPerSecond);
    }
    // Takes what the server sends again, starting with what waits.
    void resumeReading()
    {
        m_paced.reset();
        m_reading = true;
        m_client.setReadBufferSize(0);
        m_received += m_client.readAll();
    }
    QByteArray& received() { return m_received; }
    bool disconnected() const { return m_disconnected; }

    void write(const QByteArray& bytes)
    {
        m_client.write(bytes);
        m_client.flush();
    }
    bool waitForBytes(qsizetype count, int timeoutMs = 5000)
    {
        return testsupport::waitUntil([&] { return m_received.size() >= count; }, timeoutMs);
    }
    bool waitForDisconnect(int timeoutMs = 5000)
    {
        return testsupport::waitUntil([this] { return m_disconnected; }, timeoutMs);
    }

    // A frame as the server sends it: unmasked, final.
    struct Frame {
        quint8 opcode = 0;
        QByteArray payload;
        quint16 closeCode() const { return payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 0; }
    };

    // Takes the complete server frames from the front of `bytes`.
    static std::vector<Frame> takeFrames(QByteArray& bytes)
    {
        std::vector<Frame> frames;
        while (bytes.size() >= 2) {
            const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
            quint64 length = data[1] & 0x7F;
            qsizetype header = 2;
            if (length == 126) {
                if (bytes.size() < 4)
                    break;
                length = qFromBigEndian<quint16>(data + 2);
                header = 4;
            } else if (length == 127) {
                if (bytes.size() < 10)
                    break;
                length = qFromBigEndian<quint64>(data + 2);
                header = 10;
            }
            if (bytes.size() < header + qsizetype(length))
                break;
            frames.push_back({quint8(data[0] & 0x0F), bytes.mid(header, qsizetype(length))});
            bytes.remove(0, header + qsizetype(length));
        }
        return frames;
    }

    // Waits for the 101 reply, then collects frames until the predicate holds on them.
    std::vector<Frame>& frames() { return m_frames; }
    bool waitForFrames(const std::function<bool(const std::vector<Frame>&)>& done, int timeoutMs = 5000)
    {
        return testsupport::waitUntil(
            [&] {
                if (!m_handshakeSeen) {
                    const qsizetype end = m_received.indexOf("\r\n\r\n");
                    if (end < 0)
                        return false;
                    m_handshake = m_received.left(end + 4);
                    m_received.remove(0, end + 4);
                    m_handshakeSeen = true;
                }
                for (Frame& frame : takeFrames(m_received))
                    m_frames.push_back(std::move(frame));
                return done(m_frames);
            },
            timeoutMs);
    }
    bool waitForFrameCount(size_t count, int timeoutMs = 5000)
    {
        return waitForFrames([count](const std::vector<Frame>& frames) { return frames.size() >= count; }, timeoutMs);
    }
    const QByteArray& handshake() const { return m_handshake; }

    // A client frame, masked with a fixed key.
    static QByteArray clientFrame(quint8 firstByte, const QByteArray& payload, bool masked = true)
    {
        return webSocketClientFrame(firstByte, payload, 0, masked);
    }

private:
    QTcpServer m_server;
    QTcpSocket m_client;
    QTcpSocket* m_accepted = nullptr;
    QByteArray m_received;
    std::unique_ptr<PacedReading> m_paced;
    bool m_disconnected = false;
    bool m_reading = true;
    bool m_handshakeSeen = false;
    QByteArray m_handshake;
    std::vector<Frame> m_frames;
};

// Every log entry written while it lives, from any thread.
class LogCapture {
public:
    LogCapture()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(entry);
        });
    }
    ~LogCapture() { AppLogger::setSink(nullptr); }

    int count(const QString& message) const
    {
        return countWhere([&](const QString& text) { return text == message; });
    }
    int countStartingWith(const QString& prefix) const
    {
        return countWhere([&](const QString& text) { return text.startsWith(prefix); });
    }

private:
    int countWhere(const std::function<bool(const QString&)>& matches) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_entries.begin(), m_entries.end(),
                                 [&](const AppLogger::Entry& entry) { return matches(entry.message); }));
    }

    mutable std::mutex m_mutex;
    std::vector<AppLogger::Entry> m_entries;
};

#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// A client on a plain socket to 127.0.0.1:port that sends exactly the bytes it is given, as much
// or as little of a request as a test wants, and may then end its sending side or reset the
// connection.
class RawHTTPClient {
public:
    explicit RawHTTPClient(quint16 port)
    {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawHTTPClient()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    RawHTTPClient(const RawHTTPClient&) = delete;
    RawHTTPClient& operator=(const RawHTTPClient&) = delete;

    // Sends it all, the event loop running while the system has no room for more (the server may
    // need the main thread before it reads on); false when the connection failed first.
    bool send(const QByteArray& bytes)
    {
        queue(bytes);
        return testsupport::waitUntil([this] { return pump(); }, 60000) && !m_failed;
    }
    // Sends on its own: queue() what to send, then pump() as often as it takes, as many clients
    // side by side as a test likes.
    void queue(const QByteArray& bytes) { m_unsent += bytes; }
    // Hands the system what it takes now; true once all is sent or the connection failed.
    bool pump()
    {
        m_failed = m_failed || !m_connected;
        while (!m_failed && m_sent < m_unsent.size()) {
            const ssize_t written = ::send(m_descriptor, m_unsent.constData() + m_sent, size_t(m_unsent.size() - m_sent),
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0)
                m_sent += written;
            else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            else
                m_failed = true;
        }
        if (m_sent == m_unsent.size()) {
            m_unsent = QByteArray();
            m_sent = 0;
        }
        return true;
    }
    // Ends its sending side (FIN), as a phone app that gives up on a request may: it can still
    // read the reply.
    void endSending() const { ::shutdown(m_descriptor, SHUT_WR); }
    // Takes what has arrived without waiting for more; true once the server has ended the
    // connection.
    bool readArrived()
    {
        char piece[65536];
        for (;;) {
            const ssize_t got = ::recv(m_descriptor, piece, sizeof piece, MSG_DONTWAIT);
            if (got > 0) {
                m_received.append(piece, qsizetype(got));
                continue;
            }
            if (got < 0 && errno == ECONNRESET)
                m_wasReset = true;
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    // Waits, without an event loop, until something arrives or the connection ends, at most
    // `timeoutMs`: for a client on a thread of its own. True when either happened.
    bool waitUntilReadable(int timeoutMs) const
    {
        pollfd readable{m_descriptor, POLLIN, 0};
        return ::poll(&readable, 1, timeoutMs) > 0;
    }
    const QByteArray& received() const { return m_received; }
    // Whether the server reset the connection rather than ending it in order.
    bool wasReset() const { return m_wasReset; }
    // Closes with a reset (RST), as a phone's network stack does when its app gives up.
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_descriptor);
        m_descriptor = -1;
    }

private:
    int m_descriptor = -1;
    bool m_connected = false;
    bool m_failed = false;
    QByteArray m_unsent;
    qsizetype m_sent = 0;
    bool m_wasReset = false;
    QByteArray m_received;
};

// The status of a reply read off the wire, its head's lines and its body.
struct WireReply {
    int status = 0;
    QList<QByteArray> headLines;
    QByteArray body;

    static WireReply of(const QByteArray& bytes)
    {
        WireReply reply;
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return reply;
        reply.headLines = bytes.left(end).split('\n');
        for (QByteArray& line : reply.headLines)
            line = line.trimmed();
        reply.status = reply.headLines.value(0).split(' ').value(1).toInt();
        reply.body = bytes.mid(end + 4);
        return reply;
    }
};

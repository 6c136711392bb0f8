#pragma once

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// A client on a plain socket that sends its request whole and may then end its sending side or
// reset the connection.
class ResettingClient {
public:
    explicit ResettingClient(quint16 port)
    {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ResettingClient()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    ResettingClient(const ResettingClient&) = delete;
    ResettingClient& operator=(const ResettingClient&) = delete;

    bool send(const QByteArray& bytes) const
    {
        return m_connected && ::send(m_descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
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
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    const QByteArray& received() const { return m_received; }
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

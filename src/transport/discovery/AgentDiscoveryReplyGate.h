#pragma once

#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <functional>

// Decides which discovery datagrams get a reply. The reply is many times the size of the
// request and goes to whatever source address the datagram claims, so an open responder
// would let anyone aim it at a third party. Replies go only to sources a phone on the same
// network can have (loopback, the private IPv4 ranges, link-local), at most a few a second to one
// source and a few dozen a second in all. Loopback sources are held to the same rates: a process
// on this machine that floods the responder would otherwise keep the discovery thread replying
// for as long as it likes. A source flooding its own share leaves the overall share to the
// others. Lives on the discovery thread.
class AgentDiscoveryReplyGate {
public:
    using Clock = std::chrono::steady_clock;

    struct Rates {
        int perSource = 5;
        int overall = 50;
        std::chrono::milliseconds window{1000};
    };

    AgentDiscoveryReplyGate();
    explicit AgentDiscoveryReplyGate(Rates rates, std::function<Clock::time_point()> now = &Clock::now);

    // Loopback, 10/8, 172.16/12, 192.168/16, 169.254/16, and IPv6 loopback and link-local
    // (fe80::/10); an IPv4 address mapped into IPv6 counts as the IPv4 address.
    static bool isLocalSource(const QHostAddress& source);

    // Whether this datagram from `source` is answered; every answer is counted against both
    // rates.
    bool admits(const QHostAddress& source);

private:
    struct Window {
        Clock::time_point start;
        int replies = 0;
    };

    bool roomIn(Window& window, int limit, Clock::time_point now) const;

    const Rates m_rates;
    const std::function<Clock::time_point()> m_now;
    Window m_overall;
    QHash<QHostAddress, Window> m_sources;
};

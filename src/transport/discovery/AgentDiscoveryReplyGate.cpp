#include "transport/discovery/AgentDiscoveryReplyGate.h"

#include "core/settings/LANAddresses.h"

AgentDiscoveryReplyGate::AgentDiscoveryReplyGate() : AgentDiscoveryReplyGate(Rates{}) {}

AgentDiscoveryReplyGate::AgentDiscoveryReplyGate(Rates rates, std::function<Clock::time_point()> now)
    : m_rates(rates), m_now(std::move(now))
{
}

bool AgentDiscoveryReplyGate::isLocalSource(const QHostAddress& source)
{
    bool isIPv4 = false;
    const quint32 ipv4 = source.toIPv4Address(&isIPv4);
    if (isIPv4) {
        const QHostAddress address(ipv4);
        return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16)
            || isPrivateIPv4(address.toString());
    }
    return source.isLoopback() || source.isInSubnet(QHostAddress(QStringLiteral("fe80::")), 10);
}

bool AgentDiscoveryReplyGate::roomIn(Window& window, int limit, Clock::time_point now) const
{
    if (window.replies == 0 || now - window.start >= m_rates.window) {
        window.start = now;
        window.replies = 0;
    }
    return window.replies < limit;
}

bool AgentDiscoveryReplyGate::admits(const QHostAddress& source)
{
    if (!isLocalSource(source))
        return false;
    bool isIPv4 = false;
    const quint32 ipv4 = source.toIPv4Address(&isIPv4);
    const QHostAddress key = isIPv4 ? QHostAddress(ipv4) : source;
    const Clock::time_point now = m_now();

    // A source's window is looked at before the overall one is touched, so one source over its
    // share takes nothing from the others.
    Window* window = nullptr;
    const auto found = m_sources.find(key);
    if (found != m_sources.end()) {
        window = &found.value();
        if (!roomIn(*window, m_rates.perSource, now))
            return false;
    }
    if (!roomIn(m_overall, m_rates.overall, now))
        return false;
    if (!window) {
        // Entries are made only for answered sources, at most `overall` a window, and those
        // whose window has ended are dropped now and then, so the table stays small.
        if (m_sources.size() >= 4 * m_rates.overall)
            m_sources.removeIf([&](const auto& entry) { return now - entry.value().start >= m_rates.window; });
        window = &m_sources.insert(key, Window{now, 0}).value();
    }
    ++window->replies;
    ++m_overall.replies;
    return true;
}

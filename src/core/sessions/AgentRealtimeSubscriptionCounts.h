#pragma once

// What the diagnostics read of the realtime hub: how many WebSocket subscriptions follow
// session streams and task-run streams (SSE subscribers are not counted). The hub lives in the
// transport layer, above this one, and implements this view of itself.
class AgentRealtimeSubscriptionCounts {
public:
    virtual ~AgentRealtimeSubscriptionCounts() = default;
    virtual qint64 sessionSubscriptionCount() const = 0;
    virtual qint64 taskSubscriptionCount() const = 0;
};

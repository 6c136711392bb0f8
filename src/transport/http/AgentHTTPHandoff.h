#pragma once

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

// Items passed from any thread to the thread of one receiver, in batches: the first item put
// into an empty batch posts one call to the receiver, which takes every item gathered by the
// time it runs. Under load many items share one wake-up of the receiving thread instead of
// paying one each. Items arrive in the order they were put.
//
// Belongs to its receiver (usually a member of it), so that calls still queued when the
// receiver goes are discarded with it.
template <class Item>
class AgentHTTPHandoff {
public:
    using Drain = std::function<void(std::vector<Item>&)>;

    AgentHTTPHandoff(QObject* receiver, Drain drain) : m_receiver(receiver), m_drain(std::move(drain)) {}
    AgentHTTPHandoff(const AgentHTTPHandoff&) = delete;
    AgentHTTPHandoff& operator=(const AgentHTTPHandoff&) = delete;

    void put(Item item)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
            wake = m_items.size() == 1;
        }
        if (wake)
            QMetaObject::invokeMethod(m_receiver, [this] { drain(); }, Qt::QueuedConnection);
    }

    // Several items at once, in their order, for at most one wake-up.
    void putAll(std::vector<Item>& items)
    {
        if (items.empty())
            return;
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            wake = m_items.empty();
            if (wake)
                m_items.swap(items);
            else
                std::move(items.begin(), items.end(), std::back_inserter(m_items));
        }
        items.clear();
        if (wake)
            QMetaObject::invokeMethod(m_receiver, [this] { drain(); }, Qt::QueuedConnection);
    }

private:
    void drain()
    {
        std::vector<Item> items;
        {
            std::lock_guard lock(m_mutex);
            items.swap(m_items);
            // The next batch gathers in room an earlier one left, not in a new allocation.
            m_items.swap(m_spare);
        }
        if (!items.empty())
            m_drain(items);
        items.clear();
        if (items.capacity() > kSpareItems)
            return;
        std::lock_guard lock(m_mutex);
        if (items.capacity() > m_spare.capacity())
            m_spare.swap(items);
    }

    // What a burst left is not kept past this.
    static constexpr std::size_t kSpareItems = 256;

    QObject* const m_receiver;
    const Drain m_drain;
    std::mutex m_mutex;
    std::vector<Item> m_items;
    // Empty; only drain() takes it or gives it back.
    std::vector<Item> m_spare;
};

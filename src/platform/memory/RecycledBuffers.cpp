#include "platform/memory/RecycledBuffers.h"

#include "platform/memory/LargeBuffer.h"

QByteArray RecycledBuffers::take(qsizetype capacity)
{
    if (capacity >= m_smallest) {
        std::lock_guard lock(m_mutex);
        // The smallest that is large enough, so that a long buffer stays for a long need.
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->capacity() >= capacity && (best == m_kept.end() || it->capacity() < best->capacity()))
                best = it;
        }
        if (best != m_kept.end()) {
            QByteArray buffer = std::move(*best);
            m_kept.erase(best);
            m_keptBytes -= buffer.capacity();
            return buffer;
        }
    }
    QByteArray buffer;
    buffer.reserve(capacity);
    prepareLargeBuffer(buffer.data(), std::size_t(buffer.capacity()));
    return buffer;
}

void RecycledBuffers::giveBack(QByteArray buffer)
{
    // Let go outside the lock: handing a long buffer back to the system takes a moment.
    std::vector<QByteArray> letGo;
    if (buffer.isDetached() && buffer.capacity() > 0 && buffer.capacity() >= m_smallest
        && buffer.capacity() <= m_limit) {
        buffer.resize(0);
        std::lock_guard lock(m_mutex);
        // The buffers given back longest ago make room: the latest reply's are the likeliest
        // to be needed again, so a mix of sizes never keeps out the longest replies' buffers.
        std::size_t dropped = 0;
        while (m_keptBytes + buffer.capacity() > m_limit) {
            m_keptBytes -= m_kept[dropped].capacity();
            letGo.push_back(std::move(m_kept[dropped++]));
        }
        m_kept.erase(m_kept.begin(), m_kept.begin() + std::ptrdiff_t(dropped));
        m_keptBytes += buffer.capacity();
        m_kept.push_back(std::move(buffer));
    }
}

RecycledBuffers& RecycledBuffers::forReplies()
{
    // A few long replies' worth and no more: what is kept stays in the process for good, so one
    // reply far longer than the usual (a whole artifact sealed) is given back once it is sent
    // rather than kept. A buffer shorter than a large one's is not worth keeping, the system's
    // own allocator serves it well.
    static RecycledBuffers* const buffers = new RecycledBuffers(16 * 1024 * 1024, 256 * 1024);
    return *buffers;
}

qsizetype RecycledBuffers::keptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_keptBytes;
}

/*
 * Keeps a growing text in blocks that its snapshots share by reference count. Appending writes
 * only behind a block's used bytes, and a snapshot copies pointers and sizes, not text.
 */
#include "transport/realtime/AgentGrowingText.h"

#include <algorithm>
#include <cstring>

void AgentGrowingText::Snapshot::appendTo(QByteArray& out) const
{
    out.reserve(out.size() + m_size);
    for (const Part& part : m_parts)
        out.append(part.data.get(), part.size);
}

void AgentGrowingText::append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().capacity) {
            // Reached once the last block is full: after 4096 bytes in small pieces comes a block
            // of 4096, then one of 8192.
            const qsizetype capacity = std::max({kFirstBlock, m_size, bytes.size()});
            m_blocks.push_back({std::shared_ptr<char[]>(new char[size_t(capacity)]), capacity, 0});
        }
        Block& block = m_blocks.back();
        const qsizetype taken = std::min(bytes.size(), block.capacity - block.used);
        std::memcpy(block.data.get() + block.used, bytes.data(), size_t(taken));
        block.used += taken;
        m_size += taken;
        bytes = bytes.sliced(taken);
    }
}

void AgentGrowingText::assign(QByteArrayView bytes)
{
    // Drops only this object's references; a block lives on while a snapshot holds it.
    m_blocks.clear();
    m_size = 0;
    append(bytes);
}

AgentGrowingText::Snapshot AgentGrowingText::snapshot() const
{
    Snapshot snapshot;
    snapshot.m_parts.reserve(m_blocks.size());
    for (const Block& block : m_blocks)
        snapshot.m_parts.push_back({block.data, block.used});
    snapshot.m_size = m_size;
    return snapshot;
}

#include "transport/realtime/AgentGrowingText.h"

#include <algorithm>
#include <cstring>

QString AgentGrowingText::Snapshot::toString() const
{
    QString text;
    text.reserve(m_size);
    for (const Part& part : m_parts)
        text.append(QStringView(part.data.get(), part.size));
    return text;
}

void AgentGrowingText::append(QStringView text)
{
    while (!text.isEmpty()) {
        if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().capacity) {
            const qsizetype capacity = std::max({kFirstBlock, m_size, text.size()});
            m_blocks.push_back({std::shared_ptr<QChar[]>(new QChar[size_t(capacity)]), capacity, 0});
        }
        Block& block = m_blocks.back();
        const qsizetype taken = std::min(text.size(), block.capacity - block.used);
        std::memcpy(static_cast<void*>(block.data.get() + block.used), text.data(), size_t(taken) * sizeof(QChar));
        block.used += taken;
        m_size += taken;
        text = text.sliced(taken);
    }
}

void AgentGrowingText::assign(QStringView text)
{
    m_blocks.clear();
    m_size = 0;
    append(text);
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

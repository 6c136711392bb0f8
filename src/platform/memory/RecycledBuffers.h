#pragma once

#include <QByteArray>

#include <mutex>
#include <vector>

// Large buffers kept between the uses that need them only for a while (a long reply, the parts
// of its seal), so that their memory is not handed back to the system and taken, and cleared by
// it, anew each time: on a virtual machine that costs more than the work written into them. At
// most `keptBytes` of capacity are kept: a buffer given back makes room by letting go of those
// given back longest ago, and one larger than the whole bound is let go. Any thread.
class RecycledBuffers {
public:
    // Buffers of less than `smallestKeptBytes` of capacity are let go when given back.
    explicit RecycledBuffers(qsizetype keptBytes, qsizetype smallestKeptBytes = 0)
        : m_limit(keptBytes), m_smallest(smallestKeptBytes)
    {
    }
    RecycledBuffers(const RecycledBuffers&) = delete;
    RecycledBuffers& operator=(const RecycledBuffers&) = delete;

    // The process's long buffers that live for one reply: a reply's bytes and their seal, the
    // scratch a long seal needs. A reply's buffer is given back once it has been sent.
    static RecycledBuffers& forReplies();

    // An empty buffer with room for at least `capacity` bytes, its own (shared with nothing). A
    // capacity below the smallest kept one is always a new buffer.
    QByteArray take(qsizetype capacity);
    // Keeps `buffer` for a later take when there is room for it.
    void giveBack(QByteArray buffer);

    qsizetype keptBytes() const;

private:
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_kept;
    qsizetype m_keptBytes = 0;
    const qsizetype m_limit;
    const qsizetype m_smallest;
};

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

// The bytes of a text that only grows (a streamed reply as it is written into JSON), kept so
// that other threads can read them while they grow: a snapshot is the bytes as they were when
// taken, and appending never moves or changes what a snapshot sees (new bytes go behind it, or
// into a new block). Taking a snapshot and appending cost what the appended piece costs, not
// what the whole text does, so a streamed reply can be handed to the stream threads with every
// piece without being copied.
//
// Appending and taking snapshots on one thread; a snapshot may be read on any thread once it
// has been handed over (a queued call orders the hand-over).
class AgentGrowingText {
public:
    class Snapshot {
    public:
        qsizetype size() const { return m_size; }
        void appendTo(QByteArray& out) const;

    private:
        friend class AgentGrowingText;
        struct Part {
            std::shared_ptr<const char[]> data;
            qsizetype size = 0;
        };
        std::vector<Part> m_parts;
        qsizetype m_size = 0;
    };

    qsizetype size() const { return m_size; }
    void append(QByteArrayView bytes);
    // Starts over with these bytes; snapshots taken before keep theirs.
    void assign(QByteArrayView bytes);
    Snapshot snapshot() const;

private:
    // Blocks double with the text, so a long text has few of them.
    static constexpr qsizetype kFirstBlock = 4096;
    struct Block {
        std::shared_ptr<char[]> data;
        qsizetype capacity = 0;
        qsizetype used = 0;
    };
    std::vector<Block> m_blocks;
    qsizetype m_size = 0;
};

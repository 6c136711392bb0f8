#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// A text that only grows, kept so that other threads can read it while it grows: a snapshot is
// the text as it was when taken, and appending never moves or changes what a snapshot sees (the
// new characters go behind it, or into a new block). Taking a snapshot and appending cost what
// the appended piece costs, not what the whole text does, so a streamed reply can be handed to
// the stream threads with every piece without being copied.
//
// Appending and taking snapshots on one thread; a snapshot may be read on any thread once it
// has been handed over (a queued call orders the hand-over).
class AgentGrowingText {
public:
    class Snapshot {
    public:
        qsizetype size() const { return m_size; }
        QString toString() const;

    private:
        friend class AgentGrowingText;
        struct Part {
            std::shared_ptr<const QChar[]> data;
            qsizetype size = 0;
        };
        std::vector<Part> m_parts;
        qsizetype m_size = 0;
    };

    qsizetype size() const { return m_size; }
    void append(QStringView text);
    // Starts over with this text; snapshots taken before keep theirs.
    void assign(QStringView text);
    Snapshot snapshot() const;

private:
    // Blocks double with the text, so a long text has few of them.
    static constexpr qsizetype kFirstBlock = 4096;
    struct Block {
        std::shared_ptr<QChar[]> data;
        qsizetype capacity = 0;
        qsizetype used = 0;
    };
    std::vector<Block> m_blocks;
    qsizetype m_size = 0;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A small file that keeps one document of at most `capacity` bytes and can still be rewritten
// once the disk is full: reserve() takes all of its space at once, while there is space, and
// every write goes in place into that space (never a new file or a longer one), synced before
// it returns. It holds two copies that writes take turns on, each with its generation and a
// checksum, so that a write cut short (a crash, a power loss) leaves the other copy whole and
// read() gives the newest whole one.
//
// Blocking (the writes wait for the disk): for a thread other than the main one, unless they are
// made with Sync::later. Such a reservation or write is in place once it returns, for a crash of
// the process as for every later read, without waiting for the disk; sync() brings it to disk,
// and may run on another thread meanwhile. One object is otherwise used by one thread at a time;
// two objects on one path must not write at once.
class ReservedDocumentFile {
public:
    // Whether a reservation or a write waits until the disk holds it (now), or leaves that to a
    // later sync().
    enum class Sync { now, later };

    ReservedDocumentFile(QString path, qint64 capacity);

    const QString& path() const { return m_path; }
    qint64 capacity() const { return m_capacity; }

    // Creates the file and takes its whole space on the disk, unless it already has it. False,
    // with the system's reason in `error`, when it cannot.
    bool reserve(QString* error = nullptr, Sync sync = Sync::now);
    // The newest whole document; nothing when the file is missing or holds none.
    std::optional<QByteArray> read() const;
    // Replaces the document, in the space reserve() took. False, with the reason in `error`,
    // when the document is larger than the capacity or the file cannot be written.
    bool write(const QByteArray& document, QString* error = nullptr, Sync sync = Sync::now);
    // Waits until the disk holds what was reserved and written before it began. False, with the
    // reason in `error`, when the file cannot be synced.
    bool sync(QString* error = nullptr) const;
    // Leaves the file holding no document and no reserved space (it is cut to nothing), which
    // needs no space on the disk: for a document that can no longer be kept up to date, so that
    // no later read takes an older one for it. False, with the reason, when it cannot.
    bool discard(QString* error = nullptr);

private:
    struct Copy {
        quint64 generation = 0;
        QByteArray document;
    };
    std::optional<Copy> readCopy(int fd, int slot) const;
    qint64 slotSize() const;

    QString m_path;
    qint64 m_capacity;
    // The generation of the newest copy, and which slot holds it; read at the first write.
    std::optional<Copy> m_newest;
    int m_newestSlot = -1;
};

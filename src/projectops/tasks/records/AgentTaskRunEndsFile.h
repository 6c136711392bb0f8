#pragma once

#include "platform/files/ReservedDocumentFile.h"
#include "platform/logging/AppLogger.h"
#include "projectops/tasks/values/AgentTaskRun.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

// The ends of runs that the object store could not save, kept beside its file ("task-run-ends"
// in the store's folder) until it does, so that a start after a stop that still could not save
// them finishes each run as it ended, not as one the stop cut short. The file's space is taken
// when this object is made (ReservedDocumentFile), so a full disk still takes the ends. It holds
// the runs as they ended while they fit in its space, and past that only their ids ("unkept"):
// a run the next start finds among those is said to have an end that could not be saved.
//
// keep() is called on the main thread and returns at once: the writes, which wait for the disk,
// run on a thread of their own, each writing the newest list asked for. A failed write is logged
// ("task-store.run-ends.failed error="). read() is for the start, before any keep().
class AgentTaskRunEndsFile {
public:
    static constexpr qint64 capacity = 128 * 1024;
    // At most this many ids of ends that did not fit.
    static constexpr qsizetype unkeptLimit = 1000;

    struct Kept {
        QList<AgentTaskRun> ends;
        QStringList unkept;
    };

    AgentTaskRunEndsFile(QString path, AppLogger logger, qint64 capacity = AgentTaskRunEndsFile::capacity);
    // Waits for the writes asked for.
    ~AgentTaskRunEndsFile();
    AgentTaskRunEndsFile(const AgentTaskRunEndsFile&) = delete;
    AgentTaskRunEndsFile& operator=(const AgentTaskRunEndsFile&) = delete;

    // What the file keeps; nothing kept when it is missing or unreadable.
    Kept read() const;
    // The file is to keep these ends, in place of what it kept (none: it keeps nothing).
    void keep(const QList<AgentTaskRun>& ends);
    // Waits until the writes asked for so far are done.
    void flush();

    // The document for these ends within `capacity` bytes: the runs while they fit, the ids of
    // the rest after them.
    static QByteArray document(const QList<AgentTaskRun>& ends, qint64 capacity);

private:
    struct Writes {
        QMutex mutex;
        std::optional<QByteArray> next;
        bool queued = false;
    };

    std::shared_ptr<ReservedDocumentFile> m_file;
    AppLogger m_logger;
    std::shared_ptr<Writes> m_writes = std::make_shared<Writes>();
    QThreadPool m_writer;
};

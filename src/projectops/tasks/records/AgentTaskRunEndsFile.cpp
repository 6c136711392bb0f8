#include "projectops/tasks/records/AgentTaskRunEndsFile.h"

#include "core/json/JSONWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString endsKey = QStringLiteral("ends");
const QString unkeptKey = QStringLiteral("unkept");

} // namespace

AgentTaskRunEndsFile::AgentTaskRunEndsFile(QString path, AppLogger logger, qint64 capacity)
    : m_file(std::make_shared<ReservedDocumentFile>(std::move(path), capacity)), m_logger(std::move(logger))
{
    m_writer.setMaxThreadCount(1);
    // Taken now, while the disk most likely has room: the ends come when it may have none.
    m_writer.start([file = m_file, logger = m_logger] {
        QString error;
        if (!file->reserve(&error))
            logger.error("task-store.run-ends.failed", {{"error", error}});
    });
}

AgentTaskRunEndsFile::~AgentTaskRunEndsFile()
{
    flush();
}

void AgentTaskRunEndsFile::flush()
{
    m_writer.waitForDone();
}

AgentTaskRunEndsFile::Kept AgentTaskRunEndsFile::read() const
{
    Kept kept;
    const std::optional<QByteArray> bytes = m_file->read();
    if (!bytes)
        return kept;
    const QJsonObject document = QJsonDocument::fromJson(*bytes).object();
    for (const QJsonValue end : document.value(endsKey).toArray()) {
        try {
            kept.ends.append(AgentTaskRun::fromJSON(end));
        } catch (const std::exception&) {
            // Written by this code and checked by its checksum: a run that does not decode is
            // one a later version wrote, and its run is left to the usual start-up.
        }
    }
    for (const QJsonValue id : document.value(unkeptKey).toArray())
        if (id.isString() && kept.unkept.size() < unkeptLimit)
            kept.unkept.append(id.toString());
    return kept;
}

QByteArray AgentTaskRunEndsFile::document(const QList<AgentTaskRun>& ends, qint64 capacity)
{
    // A quarter of the space is left for the ids of the ends that do not fit whole.
    const qint64 runBudget = capacity - capacity / 4;
    QJsonArray kept;
    QJsonArray unkept;
    qint64 keptBytes = 0;
    for (const AgentTaskRun& end : ends) {
        if (unkept.isEmpty()) {
            const QJsonObject run = end.toJSON();
            const qint64 bytes = writeJSON(run).size() + 1;
            if (keptBytes + bytes <= runBudget) {
                kept.append(run);
                keptBytes += bytes;
                continue;
            }
        }
        if (unkept.size() == unkeptLimit)
            break;
        unkept.append(end.taskRunId);
    }
    QByteArray document = writeJSON(QJsonObject{{endsKey, kept}, {unkeptKey, unkept}});
    // Ids longer than usual could still overflow: the last ones go until it fits.
    while (document.size() > capacity && !unkept.isEmpty()) {
        unkept.removeLast();
        document = writeJSON(QJsonObject{{endsKey, kept}, {unkeptKey, unkept}});
    }
    return document;
}

void AgentTaskRunEndsFile::keep(const QList<AgentTaskRun>& ends)
{
    const QByteArray bytes = document(ends, m_file->capacity());
    const QMutexLocker locker(&m_writes->mutex);
    m_writes->next = bytes;
    if (m_writes->queued)
        return;
    m_writes->queued = true;
    m_writer.start([file = m_file, writes = m_writes, logger = m_logger] {
        std::optional<QByteArray> next;
        {
            const QMutexLocker locker(&writes->mutex);
            next = std::exchange(writes->next, std::nullopt);
            writes->queued = false;
        }
        QString error;
        if (next && !file->write(*next, &error))
            logger.error("task-store.run-ends.failed", {{"error", error}});
    });
}

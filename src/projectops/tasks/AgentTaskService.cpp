#include "projectops/tasks/AgentTaskService.h"

#include "platform/process/GroupedProcess.h"
#include "platform/process/HeapTuning.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/records/AgentTaskRecordStore.h"
#include "projectops/tasks/records/AgentTaskRunEndsFile.h"
#include "projectops/tasks/records/AgentTaskStateFile.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

AgentTaskService::AgentTaskService(std::shared_ptr<ModelContainer> modelContainer, QObject* parent)
    : QObject(parent), m_storeBacked(true),
      m_storage(std::make_unique<AgentTaskRecordStore>(modelContainer, m_logger))
{
    m_artifactCollector.setMaxThreadCount(1);
    if (!modelContainer->isInMemory())
        m_runEnds = std::make_unique<AgentTaskRunEndsFile>(
            QFileInfo(modelContainer->filePath()).dir().filePath(QStringLiteral("task-run-ends")), m_logger);
    m_state = m_storage->load();
    if (m_storage->definitionsReadable())
        definitionIndex();
}

AgentTaskService::AgentTaskService(std::optional<QString> fileURL, QObject* parent)
    : QObject(parent), m_fileURL(fileURL ? std::move(fileURL) : defaultFileURL()),
      m_storage(std::make_unique<AgentTaskStateFile>(m_fileURL, m_logger))
{
    m_artifactCollector.setMaxThreadCount(1);
    m_state = m_storage->load();
    definitionIndex();
}

AgentTaskService::~AgentTaskService()
{
    // A run's end still waiting for its retry, and output still waiting for its batch, are
    // written before the service goes.
    if (m_saveRetryTimer && m_saveRetryTimer->isActive())
        save();
    else if (m_outputSaveTimer && m_outputSaveTimer->isActive())
        saveOutput(false);
}

std::optional<QString> AgentTaskService::defaultFileURL()
{
    return AgentTaskStateFile::defaultPath();
}

AgentTaskService::State& AgentTaskService::state()
{
    m_definitionIndex.reset();
    m_storage->definitionsReplaced();
    return m_state;
}

qint64 AgentTaskService::definitionsExamined() const
{
    return m_storage->definitionsExamined();
}

bool AgentTaskService::save()
{
    // A whole save takes the waiting output along.
    if (m_outputSaveTimer)
        m_outputSaveTimer->stop();
    const bool saved = m_storage->save(m_state);
    // The store holds the kept ends now; the file beside it need not.
    if (saved && !m_unsavedRunEnds.isEmpty()) {
        m_unsavedRunEnds.clear();
        keepRunEnds();
    }
    releaseStoredOutput();
    return saved;
}

void AgentTaskService::keepUnsavedRunEnd(const QString& runID)
{
    // A run ends once, so it is not listed yet.
    m_unsavedRunEnds.append(runID);
    keepRunEnds();
}

void AgentTaskService::keepRunEnds()
{
    if (!m_runEnds)
        return;
    // In the order the runs ended in.
    QHash<QString, qsizetype> order;
    for (qsizetype i = 0; i < m_unsavedRunEnds.size(); ++i)
        order.insert(m_unsavedRunEnds[i], i);
    QList<std::pair<qsizetype, const AgentTaskRun*>> found;
    for (const AgentTaskRun& run : std::as_const(m_state.runs))
        if (const auto at = order.constFind(run.taskRunId); at != order.cend())
            found.append({*at, &run});
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<AgentTaskRun> ends;
    for (const auto& [position, run] : std::as_const(found))
        ends.append(*run);
    // Written off the main thread.
    m_runEnds->keep(ends);
}

void AgentTaskService::retryFailedSave()
{
    if (!m_saveRetryTimer) {
        m_saveRetryTimer = std::make_unique<QTimer>();
        m_saveRetryTimer->setSingleShot(true);
        m_saveRetryTimer->setInterval(firstSaveRetry);
        connect(m_saveRetryTimer.get(), &QTimer::timeout, this, [this] {
            // The storage writes whatever still differs from what it holds: the failed save's
            // changes and any later ones.
            if (save()) {
                m_saveRetryTimer->setInterval(firstSaveRetry);
                return;
            }
            m_saveRetryTimer->setInterval(std::min(m_saveRetryTimer->intervalAsDuration() * 2, longestSaveRetry));
            m_saveRetryTimer->start();
        });
    }
    if (!m_saveRetryTimer->isActive())
        m_saveRetryTimer->start();
}

const QList<AgentTaskRun>& AgentTaskService::readableRuns() const
{
    if (!m_storage->runsReadable()) {
        m_logger.error("task-store.runs.unreadable", {{"table", QStringLiteral("AgentTaskRunRecord")}});
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("AgentTaskRunRecord could not be read"));
    }
    return m_state.runs;
}

void AgentTaskService::scheduleOutputSave()
{
    if (!m_outputSaveTimer) {
        m_outputSaveTimer = std::make_unique<QTimer>();
        m_outputSaveTimer->setSingleShot(true);
        m_outputSaveTimer->setInterval(outputSaveInterval);
        connect(m_outputSaveTimer.get(), &QTimer::timeout, this, [this] { saveOutput(); });
    }
    if (!m_outputSaveTimer->isActive())
        m_outputSaveTimer->start();
}

void AgentTaskService::saveOutput(bool mayWait)
{
    if (m_storage->saveOutput(m_state, mayWait) == AgentTaskStateStorage::OutputSave::later)
        scheduleOutputSave();
    releaseStoredOutput();
}

bool AgentTaskService::isLive(const QString& runID) const
{
    if (m_children.count(runID) || m_processes.contains(runID) || m_artifactCollections.contains(runID))
        return true;
    return std::any_of(m_state.runs.cbegin(), m_state.runs.cend(), [&](const AgentTaskRun& run) {
        return run.taskRunId == runID && run.status == QLatin1String("running");
    });
}

void AgentTaskService::releaseStoredOutput()
{
    if (!m_storage->keepsOutput())
        return;
    qsizetype released = 0;
    for (auto it = m_state.logs.begin(); it != m_state.logs.end();) {
        const qint64 last = it->isEmpty() ? 0 : it->constLast().sequence;
        if (isLive(it.key()) || !m_storage->isStored(it.key(), last)) {
            ++it;
            continue;
        }
        // A finished run's output is read back from the store when asked for; the memory it
        // held, up to a few MiB a run, goes now.
        for (const AgentTaskLogLine& line : std::as_const(*it))
            released += line.text.size();
        m_storage->forget(it.key());
        m_sequenceByRun.remove(it.key());
        m_projectPaths.remove(it.key());
        it = m_state.logs.erase(it);
    }
    // The lines were many small blocks, which the allocator would otherwise keep for good.
    if (released >= releasedOutputTrimCharacters)
        QThreadPool::globalInstance()->start([] { HeapTuning::returnFreedMemory(); });
}

AgentRealtimeHub* AgentTaskService::realtimeHub() const
{
    return m_realtimeHub.data();
}

void AgentTaskService::setRealtimeHub(AgentRealtimeHub* hub)
{
    m_realtimeHub = hub;
}

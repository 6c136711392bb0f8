// Runs that an earlier process of the Agent left "running": nothing will ever finish them, so
// they are finished at start-up instead. One whose end that process kept beside the store, since
// the store would not take it, ends as it did; one whose end it knew but could not keep says so.
// Their children normally went with that process (or were stopped with it), but one that was
// killed outright leaves its runs' process groups behind: those are ended first, off the main
// thread since ending one waits up to the grace period, and only a group that is still the one
// the run started is touched. A process killed while a cancel or a time-out waited for a group
// leaves that group behind under a run already stored as ended: it is ended the same way, and
// the run keeps its status.

#include "projectops/tasks/AgentTaskService.h"

#include "projectops/tasks/records/AgentTaskRunEndsFile.h"
#include "projectops/tasks/records/AgentTaskStateStorage.h"
#include "platform/process/ProcessGroup.h"
#include "platform/store/ModelStoreError.h"

#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <signal.h>

namespace {

const QString staleRunningStatus = QStringLiteral("running");

struct StaleGroup {
    QString runID;
    ProcessGroup::Identity identity;
};

// The termination signal to every group still led by the process that began it, the kill signal
// to what is left of them after the grace period; the runs whose groups were signalled. Blocks.
QStringList endStaleGroups(const QList<StaleGroup>& groups, std::chrono::milliseconds grace)
{
    QList<qint64> signalled;
    QStringList runs;
    for (const StaleGroup& group : groups) {
        // Checked here, right before the signal: the number may have gone to someone else.
        if (!ProcessGroup::isLeaderAlive(group.identity))
            continue;
        ::kill(-pid_t(group.identity.leaderID), SIGTERM);
        signalled.append(group.identity.leaderID);
        runs.append(group.runID);
    }
    const QDeadlineTimer deadline(grace);
    for (const qint64 groupID : std::as_const(signalled)) {
        if (!ProcessGroup::waitForEnd(groupID, std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()))))
            ProcessGroup::kill(groupID);
    }
    return runs;
}

} // namespace

void AgentTaskService::finishStaleRuns()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const AgentTaskRunEndsFile::Kept kept = m_runEnds ? m_runEnds->read() : AgentTaskRunEndsFile::Kept{};
    QHash<QString, AgentTaskRun> keptEnds;
    for (const AgentTaskRun& end : kept.ends)
        keptEnds.insert(end.taskRunId, end);
    const QSet<QString> unkept(kept.unkept.cbegin(), kept.unkept.cend());
    QList<StaleGroup> groups;
    qint64 finished = 0;
    for (AgentTaskRun& run : m_state.runs) {
        if (m_processes.contains(run.taskRunId) || m_children.count(run.taskRunId) > 0)
            continue;
        if (const auto end = keptEnds.constFind(run.taskRunId);
            run.status == staleRunningStatus && end != keptEnds.cend() && end->status != staleRunningStatus) {
            run.status = end->status;
            run.exitCode = end->exitCode;
            run.finishedAt = end->finishedAt;
            run.artifacts = end->artifacts;
            // Kept beside the store until a save takes it.
            m_unsavedRunEnds.append(run.taskRunId);
            ++finished;
            m_logger.info("task.finished.kept",
                          {{"id", run.taskRunId}, {"status", run.status},
                           {"exit", run.exitCode ? QString::number(*run.exitCode) : QStringLiteral("none")}});
        }
        if (run.status != staleRunningStatus) {
            // Looked at off the main thread: the runs that ended are many.
            if (run.processGroup)
                groups.append({run.taskRunId, *run.processGroup});
            continue;
        }
        if (run.processGroup && ProcessGroup::isLeaderAlive(*run.processGroup)) {
            groups.append({run.taskRunId, *run.processGroup});
            continue;
        }
        failStaleRun(run, now, unkept.contains(run.taskRunId));
        ++finished;
    }
    bool saved = true;
    if (finished > 0 && !(saved = save()))
        retryFailedSave();
    // What the file kept that the store now holds (or never needed) goes from it; until then it
    // stays for the next start.
    if (saved && (!kept.ends.isEmpty() || !kept.unkept.isEmpty()))
        keepRunEnds();
    if (groups.isEmpty())
        return;

    // A "running" run stays so until its group is gone; the watcher goes with the service, so
    // nothing is finished by a service that no longer exists.
    auto* watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, groups, unkept] {
        watcher->deleteLater();
        const QStringList signalledRuns = watcher->result();
        const QSet<QString> signalled(signalledRuns.cbegin(), signalledRuns.cend());
        QHash<QString, qint64> groupOfRun;
        for (const StaleGroup& group : groups)
            groupOfRun.insert(group.runID, group.identity.leaderID);
        const QDateTime ended = QDateTime::currentDateTimeUtc();
        qint64 failed = 0;
        for (AgentTaskRun& run : m_state.runs) {
            const auto group = groupOfRun.constFind(run.taskRunId);
            if (group == groupOfRun.cend())
                continue;
            if (signalled.contains(run.taskRunId))
                m_logger.info("task.stale.group-ended", {{"id", run.taskRunId}, {"group", *group}});
            // Its group is gone now, whether it was ended here or went by itself meanwhile.
            if (run.status == staleRunningStatus && !m_processes.contains(run.taskRunId)) {
                failStaleRun(run, ended, unkept.contains(run.taskRunId));
                ++failed;
            }
        }
        if (failed > 0)
            save();
    });
    watcher->setFuture(QtConcurrent::run([groups, grace = m_terminationGrace] { return endStaleGroups(groups, grace); }));
}

void AgentTaskService::failStaleRun(AgentTaskRun& run, const QDateTime& now, bool endUnsaved)
{
    run.status = QStringLiteral("failed");
    run.exitCode = std::nullopt;
    run.finishedAt = now;
    // Its lines are in the store; the new one follows them.
    std::optional<qint64> last;
    if (const auto held = m_state.logs.constFind(run.taskRunId); held != m_state.logs.cend() && !held->isEmpty()) {
        last = held->constLast().sequence;
    } else {
        try {
            last = m_storage->lastStoredSequence(run.taskRunId);
        } catch (const ModelStoreError&) {
            // Lines that cannot be read cannot be followed: the run still ends as failed, and
            // reading its lines fails as it would have, only without this line saying why.
        }
    }
    if (last) {
        // A run whose end was known is never said to have been cut short by the stop.
        m_state.logs[run.taskRunId].append(AgentTaskLogLine{
            *last + 1,
            endUnsaved ? QStringLiteral("The Agent could not save how this run ended.\n")
                       : QStringLiteral("The Agent stopped before this run ended.\n"),
            QStringLiteral("stderr"), now});
    }
    m_logger.info("task.finished.stale", {{"id", run.taskRunId}, {"status", QStringLiteral("failed")}, {"exit", QStringLiteral("none")}});
}

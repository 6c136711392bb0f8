// Runs that an earlier process of the Agent left "running": nothing will ever finish them, so
// they are finished at start-up instead. Their children normally went with that process (or
// were stopped with it), but one that was killed outright leaves its runs' process groups
// behind: those are ended first, off the main thread since ending one waits up to the grace
// period, and only a group that is still the one the run started is touched.

#include "projectops/tasks/AgentTaskService.h"

#include "projectops/tasks/records/AgentTaskStateStorage.h"
#include "platform/process/ProcessGroup.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <signal.h>

namespace {

const QString staleRunningStatus = QStringLiteral("running");

struct StaleGroup {
    QString runID;
    ProcessGroup::Identity identity;
};

// The termination signal to every group still led by the process that began it, the kill signal
// to what is left of them after the grace period. Blocks.
void endStaleGroups(const QList<StaleGroup>& groups, std::chrono::milliseconds grace)
{
    QList<qint64> signalled;
    for (const StaleGroup& group : groups) {
        // Checked again right before the signal: the number may have gone to someone else since.
        if (!ProcessGroup::isLeaderAlive(group.identity))
            continue;
        ::kill(-pid_t(group.identity.leaderID), SIGTERM);
        signalled.append(group.identity.leaderID);
    }
    const QDeadlineTimer deadline(grace);
    for (const qint64 groupID : std::as_const(signalled)) {
        if (!ProcessGroup::waitForEnd(groupID, std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()))))
            ProcessGroup::kill(groupID);
    }
}

} // namespace

void AgentTaskService::finishStaleRuns()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<StaleGroup> groups;
    qint64 finished = 0;
    for (AgentTaskRun& run : m_state.runs) {
        if (run.status != staleRunningStatus || m_processes.contains(run.taskRunId))
            continue;
        if (run.processGroup && ProcessGroup::isLeaderAlive(*run.processGroup)) {
            groups.append({run.taskRunId, *run.processGroup});
            continue;
        }
        failStaleRun(run, now);
        ++finished;
    }
    if (finished > 0)
        save();
    if (groups.isEmpty())
        return;

    // The runs stay "running" until their groups are gone; the watcher goes with the service, so
    // nothing is finished by a service that no longer exists.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, groups] {
        watcher->deleteLater();
        const QDateTime ended = QDateTime::currentDateTimeUtc();
        qint64 failed = 0;
        for (const StaleGroup& group : groups) {
            for (AgentTaskRun& run : m_state.runs) {
                if (run.taskRunId != group.runID || run.status != staleRunningStatus || m_processes.contains(run.taskRunId))
                    continue;
                m_logger.info("task.stale.group-ended", {{"id", run.taskRunId}, {"group", group.identity.leaderID}});
                failStaleRun(run, ended);
                ++failed;
                break;
            }
        }
        if (failed > 0)
            save();
    });
    watcher->setFuture(QtConcurrent::run([groups, grace = m_terminationGrace] { endStaleGroups(groups, grace); }));
}

void AgentTaskService::failStaleRun(AgentTaskRun& run, const QDateTime& now)
{
    run.status = QStringLiteral("failed");
    run.exitCode = std::nullopt;
    run.finishedAt = now;
    // Its lines are in the store; the new one follows them.
    QList<AgentTaskLogLine>& lines = m_state.logs[run.taskRunId];
    const qint64 sequence =
        (lines.isEmpty() ? m_storage->lastStoredSequence(run.taskRunId) : lines.constLast().sequence) + 1;
    lines.append(AgentTaskLogLine{sequence, QStringLiteral("The Agent stopped before this run ended.\n"),
                                  QStringLiteral("stderr"), now});
    m_logger.info("task.finished.stale", {{"id", run.taskRunId}, {"status", QStringLiteral("failed")}, {"exit", QStringLiteral("none")}});
}

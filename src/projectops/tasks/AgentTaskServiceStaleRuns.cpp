// Runs that an earlier process of the Agent left "running": their children went with it (or were
// stopped with it), so nothing will ever finish them. They are finished at start-up instead.

#include "projectops/tasks/AgentTaskService.h"

#include "projectops/tasks/records/AgentTaskStateStorage.h"

namespace {

const QString staleRunningStatus = QStringLiteral("running");

} // namespace

void AgentTaskService::finishStaleRuns()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 finished = 0;
    for (AgentTaskRun& run : m_state.runs) {
        if (run.status != staleRunningStatus || m_processes.contains(run.taskRunId))
            continue;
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
        ++finished;
    }
    if (finished > 0)
        save();
}

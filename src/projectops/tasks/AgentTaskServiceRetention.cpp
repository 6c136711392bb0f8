// The retention pass and the error summary of AgentTaskService.

#include "projectops/tasks/AgentTaskService.h"

#include "projectops/tasks/records/AgentTaskStateStorage.h"

#include <QCoroFuture>

#include <algorithm>

namespace {

// The cut-off as milliseconds since 1970, in floating point: a day count far beyond any date
// (the retention route takes any JSON integer) puts it before every date instead of overflowing.
double cutOffMilliseconds(const QDateTime& now, qint64 days)
{
    return double(now.toMSecsSinceEpoch()) + double(days) * -24.0 * 60.0 * 60.0 * 1000.0;
}

bool createdAtOrAfter(const QDateTime& createdAt, double cutOff)
{
    return double(createdAt.toMSecsSinceEpoch()) >= cutOff;
}

} // namespace

AgentTaskService::RetentionPlan AgentTaskService::planRetention(qint64 logRetentionDays, qint64 artifactRetentionDays,
                                                               const QDateTime& now)
{
    RetentionPlan plan;
    RetentionResult& result = plan.result;
    result.logRetentionDays = std::max<qint64>(logRetentionDays, 1);
    result.artifactRetentionDays = std::max<qint64>(artifactRetentionDays, 1);
    plan.logCutOff = cutOffMilliseconds(now, result.logRetentionDays);
    const double artifactCutOff = cutOffMilliseconds(now, result.artifactRetentionDays);

    // Lines the state lets go of are counted here unless the storage holds them, which counts
    // them as it removes them.
    const auto unstored = [this](const QString& runID, const QList<AgentTaskLogLine>& lines, auto which) {
        return std::count_if(lines.cbegin(), lines.cend(), [&](const AgentTaskLogLine& line) {
            return which(line) && !m_storage->isStored(runID, line.sequence);
        });
    };
    const auto every = [](const AgentTaskLogLine&) { return true; };
    const auto aged = [&plan](const AgentTaskLogLine& line) { return !createdAtOrAfter(line.createdAt, plan.logCutOff); };

    // A finished run older than the log days goes whole: its lines and its artifacts with it.
    const auto staleRun = [&](const AgentTaskRun& run) {
        return run.status != QLatin1String("running")
               && !createdAtOrAfter(run.finishedAt.value_or(run.startedAt), plan.logCutOff);
    };
    if (std::any_of(m_state.runs.cbegin(), m_state.runs.cend(), staleRun)) {
        for (const AgentTaskRun& run : std::as_const(m_state.runs)) {
            if (!staleRun(run))
                continue;
            plan.goneRuns.append(run.taskRunId);
            result.artifactsRemoved += run.artifacts.size();
            result.logLinesRemoved += unstored(run.taskRunId, m_state.logs.value(run.taskRunId), every);
            m_state.logs.remove(run.taskRunId);
            m_storage->forget(run.taskRunId);
            m_sequenceByRun.remove(run.taskRunId);
            m_projectPaths.remove(run.taskRunId);
        }
        result.runsRemoved = m_state.runs.removeIf(staleRun);
    }

    // The lines the state holds (a store's: those of live runs). Lists are changed only where
    // something goes, so an unchanged list keeps sharing its data.
    const QStringList runIDs = m_state.logs.keys();
    for (const QString& runID : runIDs) {
        const QList<AgentTaskLogLine> lines = m_state.logs.value(runID);
        const auto kept = lines.size() - std::count_if(lines.cbegin(), lines.cend(), aged);
        if (kept == lines.size())
            continue;
        result.logLinesRemoved += unstored(runID, lines, aged);
        if (kept == 0) {
            m_state.logs.remove(runID);
            m_storage->forget(runID);
            continue;
        }
        m_state.logs[runID].removeIf(aged);
    }

    const auto expired = [&](const AgentArtifact& artifact) {
        return (artifact.expiresAt && *artifact.expiresAt <= now)
               || !createdAtOrAfter(artifact.createdAt, artifactCutOff);
    };
    for (qsizetype i = 0; i < m_state.runs.size(); ++i) {
        const QList<AgentArtifact>& artifacts = std::as_const(m_state.runs).at(i).artifacts;
        if (std::none_of(artifacts.cbegin(), artifacts.cend(), expired))
            continue;
        result.artifactsRemoved += m_state.runs[i].artifacts.removeIf(expired);
    }

    save();
    return plan;
}

AgentTaskService::RetentionResult AgentTaskService::applyRetention(qint64 logRetentionDays,
                                                                   qint64 artifactRetentionDays,
                                                                   const QDateTime& now)
{
    RetentionPlan plan = planRetention(logRetentionDays, artifactRetentionDays, now);
    if (m_storage->keepsOutput())
        plan.result.logLinesRemoved += m_storage->pruneOutput(plan.logCutOff, plan.goneRuns);
    return plan.result;
}

QCoro::Task<AgentTaskService::RetentionResult> AgentTaskService::applyRetentionOffMainThread(
    qint64 logRetentionDays, qint64 artifactRetentionDays, QDateTime now)
{
    RetentionPlan plan = planRetention(logRetentionDays, artifactRetentionDays, now);
    // Removing a long history of lines costs time that grows with it: the store does it on
    // its own connection, off the main thread.
    if (m_storage->keepsOutput()) {
        // Named, not a temporary of the co_await: GCC destroys such temporaries twice when the
        // coroutine resumes.
        QFuture<qint64> pruning = m_storage->pruneOutputOffMainThread(plan.logCutOff, plan.goneRuns);
        plan.result.logLinesRemoved += co_await pruning;
    }
    co_return plan.result;
}

std::optional<AgentErrorSummary> AgentTaskService::errorSummary(const QString& runID, const QString& language) const
{
    const std::optional<AgentTaskRun> run = taskRun(runID);
    if (!run)
        return std::nullopt;
    return summarize(*run, logLines(runID), language);
}

QCoro::Task<std::optional<AgentErrorSummary>> AgentTaskService::readErrorSummary(QString runID, QString language)
{
    const std::optional<AgentTaskRun> run = taskRun(runID);
    if (!run)
        co_return std::nullopt;
    const QList<AgentTaskLogLine> lines = co_await readLogLines(runID);
    co_return summarize(*run, lines, language);
}

AgentErrorSummary AgentTaskService::summarize(const AgentTaskRun& run, const QList<AgentTaskLogLine>& lines,
                                              const QString& language)
{
    // The last thing the task said on its error stream is usually what made it fail.
    QString keyError;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->stream != QLatin1String("stderr"))
            continue;
        keyError = line->text.trimmed();
        if (!keyError.isEmpty())
            break;
    }
    if (keyError.isEmpty()) {
        keyError = run.status == QLatin1String("succeeded")
                       ? QStringLiteral("No error.")
                       : QStringLiteral("Task exited with status ") + run.status + QLatin1Char('.');
    }

    AgentErrorSummary summary;
    summary.keyError = keyError;
    summary.language = language;
    if (language.toLower().startsWith(QLatin1String("zh"))) {
        summary.explanation = QStringLiteral("错误来自任务执行过程中的最后一条错误输出。");
        summary.suggestion = QStringLiteral("将该摘要和日志片段发送到当前会话，请 Codex 分析并修复。");
    } else {
        summary.explanation = QStringLiteral("The summary is based on the last error output emitted by the task.");
        summary.suggestion =
            QStringLiteral("Send this summary and the log excerpt to the current session for Codex to analyze and fix.");
    }
    return summary;
}

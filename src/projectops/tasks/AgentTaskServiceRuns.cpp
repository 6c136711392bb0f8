// The run engine of AgentTaskService: starting a run, capturing its output, its time-out,
// finishing, cancelling, the queries and the live events.

#include "projectops/tasks/AgentTaskService.h"

#include "core/text/ShellWords.h"
#include "platform/process/GroupedProcess.h"
#include "platform/process/ProcessGroup.h"
#include "platform/process/LoginShell.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskServiceError.h"
#include "projectops/tasks/records/AgentTaskStateStorage.h"
#include "projectops/tasks/values/AgentTaskStreamEnvelope.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "workspace/catalogue/CodexProject.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcessEnvironment>
#include <QCoroFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

const QString running = QStringLiteral("running");
const QString succeeded = QStringLiteral("succeeded");
const QString failed = QStringLiteral("failed");
const QString cancelled = QStringLiteral("cancelled");
const QString stdoutStream = QStringLiteral("stdout");
const QString stderrStream = QStringLiteral("stderr");
const QString runUpdated = QStringLiteral("task.run.updated");
const QString logEvent = QStringLiteral("task.log");

// Dropping "." and ".." steps, then resolving links where the path exists.
QString resolvedPath(const QString& path)
{
    const QString standardised = QDir::cleanPath(path);
    const QString canonical = QFileInfo(standardised).canonicalFilePath();
    return canonical.isEmpty() ? standardised : canonical;
}

// The folder the definition's `cwd` names inside the project, or nothing when it lies outside
// or is no folder. `cwd` is one more component of the root, so "/etc" is the project's "etc".
std::optional<QString> workingDirectory(const QString& projectPath, const QString& cwd)
{
    // The system calls would end the path at a NUL and run somewhere else.
    if (cwd.contains(QChar(0)) || projectPath.contains(QChar(0)))
        return std::nullopt;
    const QString root = resolvedPath(projectPath);
    const QString candidate = resolvedPath(root + QLatin1Char('/') + cwd);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (candidate != root && !candidate.startsWith(prefix))
        return std::nullopt;
    if (!QFileInfo(candidate).isDir())
        return std::nullopt;
    return candidate;
}

} // namespace

QString AgentTaskService::shellPath() const
{
    return m_shellPath.isEmpty() ? loginShellPath() : m_shellPath;
}

QString AgentTaskService::shellCommandLine(const AgentTaskDefinition& task)
{
    return ::shellCommandLine(QStringList{task.command} + task.args);
}

AgentTaskRun AgentTaskService::run(const AgentTaskDefinition& task, const CodexProject& project,
                                   const std::optional<QString>& sessionID)
{
    if (!task.enabled)
        throw AgentTaskServiceError::disabled();
    // A run the phone could not list afterwards is not started.
    readableRuns();
    releaseDoneChildren();

    AgentTaskRun run;
    run.taskRunId = QStringLiteral("run_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.taskId = task.taskId;
    run.projectId = task.projectId;
    run.sessionId = sessionID;
    run.status = running;
    run.startedAt = QDateTime::currentDateTimeUtc();
    const QString runID = run.taskRunId;

    m_state.runs.prepend(run);
    m_state.logs.insert(runID, {});
    m_projectPaths.insert(runID, project.canonicalPath);
    m_sequenceByRun.insert(runID, 1);
    if (!save()) {
        // Nothing runs that the store does not hold: the phone is told the run failed rather
        // than see it run and then vanish with the next start.
        m_state.runs.removeFirst();
        m_state.logs.remove(runID);
        m_projectPaths.remove(runID);
        m_sequenceByRun.remove(runID);
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("AgentTaskRunRecord was not saved"));
    }
    // The phone sees the run before its folder is looked at.
    publishRunUpdate(run);

    const std::optional<QString> folder = workingDirectory(project.canonicalPath, task.cwd);
    if (!folder) {
        finishRun(runID, failed, std::nullopt);
        throw AgentTaskServiceError::invalidWorkingDirectory();
    }

    auto child = std::make_unique<GroupedProcess>();
    QProcess& process = child->process();
    process.setProgram(shellPath());
    process.setArguments({QStringLiteral("-lc"), shellCommandLine(task)});
    process.setWorkingDirectory(*folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto entry = task.env.cbegin(); entry != task.env.cend(); ++entry)
        environment.insert(entry.key(), entry.value());
    process.setProcessEnvironment(environment);

    // Each read of a pipe is one line, decoded on its own (invalid UTF-8 becomes U+FFFD).
    GroupedProcess* handle = child.get();
    connect(&process, &QProcess::readyReadStandardOutput, this, [this, runID, handle] {
        captureOutput(runID, handle->process().readAllStandardOutput(), stdoutStream);
    });
    connect(&process, &QProcess::readyReadStandardError, this, [this, runID, handle] {
        captureOutput(runID, handle->process().readAllStandardError(), stderrStream);
    });
    connect(&process, &QProcess::finished, this, [this, runID, handle] { handleTermination(runID, *handle); });
    // Let go of the child on the next turn of the event loop, never inside its own signal.
    connect(handle, &GroupedProcess::done, this, [this] {
        QTimer::singleShot(0, this, [this] { releaseDoneChildren(); });
    });

    if (const std::optional<QString> error = child->start()) {
        finishRun(runID, failed, std::nullopt);
        throw AgentTaskServiceError::launchFailed(*error);
    }

    // What a later process needs to end this group should this one end without its stop: written
    // now, not with the next output, for a stop that begins at once holds the main thread through
    // its grace and may be cut short by a kill. A crash of ours leaves the write to the system, so
    // no disk sync is waited for.
    for (AgentTaskRun& stored : m_state.runs) {
        if (stored.taskRunId == runID) {
            stored.processGroup = ProcessGroup::identityOfLeader(child->groupID());
            break;
        }
    }
    saveOutput(false);

    // Both entries are in place before anything of the child can be handled.
    m_processes.insert(runID, handle);
    m_children[runID] = std::move(child);
    auto timeout = std::make_unique<QTimer>();
    timeout->setSingleShot(true);
    timeout->setTimerType(Qt::PreciseTimer);
    const qint64 seconds = std::max<qint64>(task.timeoutSeconds, 1);
    // Beyond what a timer can hold the run simply never times out.
    timeout->setInterval(int(std::min<qint64>(seconds, INT_MAX / 1000) * 1000));
    connect(timeout.get(), &QTimer::timeout, this,
            [this, runID, timeoutSeconds = task.timeoutSeconds] { handleTimeout(runID, timeoutSeconds); });
    timeout->start();
    m_timeoutTasks[runID] = std::move(timeout);

    m_logger.info("task.started", {{"id", runID}, {"task", task.taskId}, {"cwd", *folder}});
    return run;
}

QString AgentTaskService::droppedOutputMarker(qint64 count, qsizetype lineLimit, qsizetype textLimit)
{
    return QStringLiteral("[%1 more lines of output were not kept: a run keeps at most %2 lines and %3 characters.]\n")
        .arg(count)
        .arg(lineLimit)
        .arg(textLimit);
}

void AgentTaskService::captureOutput(const QString& runID, const QByteArray& bytes, const QString& stream)
{
    if (bytes.isEmpty())
        return;
    OutputBudget& budget = m_outputBudgets[runID];
    // Once a run drops a line it keeps none after it, so what is kept has no holes.
    if (budget.droppedLines == 0) {
        const QString text = QString::fromUtf8(bytes);
        if (m_state.logs.value(runID).size() < m_storedLineLimit && budget.keptText + text.size() <= m_storedTextLimit) {
            budget.keptText += text.size();
            appendLog(runID, text, stream);
            return;
        }
    }
    // What a stopped group still says after its run ended is counted too late for the marker.
    ++budget.droppedLines;
}

void AgentTaskService::writeDroppedOutputMarker(const QString& runID)
{
    const auto found = m_outputBudgets.find(runID);
    if (found == m_outputBudgets.end() || found->droppedLines == 0 || found->markerWritten)
        return;
    found->markerWritten = true;
    appendLog(runID, droppedOutputMarker(found->droppedLines, m_storedLineLimit, m_storedTextLimit), stdoutStream);
}

void AgentTaskService::appendLog(const QString& runID, const QString& text, const QString& stream)
{
    if (text.isEmpty())
        return;
    const qint64 sequence = m_sequenceByRun.value(runID, 1);
    const AgentTaskLogLine line{sequence, text, stream, QDateTime::currentDateTimeUtc()};
    m_sequenceByRun.insert(runID, sequence + 1);
    m_state.logs[runID].append(line);
    scheduleOutputSave();
    publishLogLine(runID, line);
}

void AgentTaskService::handleTermination(const QString& runID, GroupedProcess& child)
{
    QProcess& process = child.process();
    // Whatever the reads have not taken yet, standard output first.
    captureOutput(runID, process.readAllStandardOutput(), stdoutStream);
    captureOutput(runID, process.readAllStandardError(), stderrStream);

    // After a signal the exit code is the signal's number.
    const bool bySignal = process.exitStatus() == QProcess::CrashExit;
    const int status = process.exitCode();
    finishRun(runID, !bySignal && status == 0 ? succeeded : failed, status);
}

void AgentTaskService::handleTimeout(const QString& runID, qint64 timeoutSeconds)
{
    m_timeoutTasks.erase(runID);
    GroupedProcess* child = m_processes.value(runID);
    if (!child || !child->isRunning())
        return;
    child->terminate(m_terminationGrace);
    appendLog(runID, QStringLiteral("Task timed out after %1 seconds.\n").arg(timeoutSeconds), stderrStream);
    finishRun(runID, failed, std::nullopt);
}

void AgentTaskService::finishRun(const QString& runID, const QString& status, std::optional<qint32> exitCode)
{
    const auto found = std::find_if(m_state.runs.begin(), m_state.runs.end(),
                                    [&](const AgentTaskRun& run) { return run.taskRunId == runID; });
    if (found == m_state.runs.end() || found->status != running || m_artifactCollections.contains(runID))
        return;
    if (status == succeeded) {
        // The definition as it is now: one deleted meanwhile, or one the store cannot read,
        // leaves the run without artifacts.
        std::optional<AgentTaskDefinition> task;
        try {
            task = this->task(found->taskId);
        } catch (const ModelStoreError&) {
            // The run still ends, and is saved, as it did; only artifacts it would have named
            // are not collected.
        }
        if (task && !task->artifactGlobs.isEmpty() && m_projectPaths.contains(runID)) {
            // The walk and the hashing grow with the project and its files, so they run off the
            // main thread; the run stays "running" until its artifacts are known, and then
            // ends exactly as it would have.
            const QString projectID = found->projectId;
            const QString projectPath = m_projectPaths.value(runID);
            QFuture<QList<AgentArtifact>> collecting =
                QtConcurrent::run(&m_artifactCollector, [this, task = *task, projectID, runID, projectPath] {
                    return collectArtifacts(task, projectID, runID, projectPath);
                });
            m_artifactCollections.insert(runID, collecting);
            auto* watcher = new QFutureWatcher<QList<AgentArtifact>>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, runID, exitCode] {
                watcher->deleteLater();
                // Already ended by the Agent's stop, which waited for the collection itself.
                if (!m_artifactCollections.contains(runID))
                    return;
                const QList<AgentArtifact> artifacts = m_artifactCollections.take(runID).result();
                completeRun(runID, succeeded, exitCode, artifacts);
            });
            watcher->setFuture(collecting);
            return;
        }
    }
    completeRun(runID, status, exitCode, {});
}

void AgentTaskService::completeRun(const QString& runID, const QString& status, std::optional<qint32> exitCode,
                                   const QList<AgentArtifact>& artifacts)
{
    const auto found = std::find_if(m_state.runs.begin(), m_state.runs.end(),
                                    [&](const AgentTaskRun& run) { return run.taskRunId == runID; });
    if (found == m_state.runs.end() || found->status != running)
        return;
    AgentTaskRun finished = *found;
    finished.status = status;
    finished.exitCode = exitCode;
    finished.finishedAt = QDateTime::currentDateTimeUtc();
    finished.artifacts = artifacts;
    *found = finished;
    writeDroppedOutputMarker(runID);

    m_processes.remove(runID);
    m_timeoutTasks.erase(runID);
    if (!save()) {
        keepUnsavedRunEnd(runID);
        retryFailedSave();
    }
    publishRunUpdate(finished);
    m_logger.info("task.finished",
                  {{"id", runID}, {"status", status}, {"exit", exitCode ? QString::number(*exitCode) : QStringLiteral("none")}});
}

bool AgentTaskService::cancelRun(const QString& runID)
{
    GroupedProcess* child = m_processes.value(runID);
    if (!child || !child->isRunning())
        return false;
    child->terminate(m_terminationGrace);
    finishRun(runID, cancelled, std::nullopt);
    return true;
}

void AgentTaskService::cancelAllRuns()
{
    m_timeoutTasks.clear();
    // A run whose process succeeded keeps its success: the stop waits for its artifacts.
    const QHash<QString, QFuture<QList<AgentArtifact>>> collections = std::exchange(m_artifactCollections, {});
    for (auto collection = collections.constBegin(); collection != collections.constEnd(); ++collection) {
        QFuture<QList<AgentArtifact>> future = collection.value();
        future.waitForFinished();
        completeRun(collection.key(), succeeded, 0, future.result());
    }
    const QStringList runIDs = m_processes.keys();
    QList<GroupedProcess*> stopped;
    for (const QString& runID : runIDs) {
        GroupedProcess* child = m_processes.value(runID);
        if (child->isRunning()) {
            child->terminate(m_terminationGrace);
            stopped.append(child);
        }
    }
    // Nothing of a cancelled run outlives the Agent's stop. The groups are waited for before any
    // run is stored as ended: should the Agent be killed meanwhile, its runs are still "running"
    // and the next start ends what is left of their groups.
    const QDeadlineTimer deadline(m_terminationGrace);
    for (GroupedProcess* child : stopped)
        child->waitForGroupEnd(deadline);
    for (const QString& runID : runIDs)
        finishRun(runID, cancelled, std::nullopt);
    m_processes.clear();
}

void AgentTaskService::releaseDoneChildren()
{
    for (auto child = m_children.begin(); child != m_children.end();) {
        if (child->second->isDone() && !m_processes.contains(child->first)) {
            m_outputBudgets.remove(child->first);
            child = m_children.erase(child);
        }
        else
            ++child;
    }
    releaseStoredOutput();
}

std::optional<AgentTaskRun> AgentTaskService::taskRun(const QString& runID) const
{
    for (const AgentTaskRun& run : readableRuns()) {
        if (run.taskRunId == runID)
            return run;
    }
    return std::nullopt;
}

QList<AgentTaskRun> AgentTaskService::taskRuns(const std::optional<QUuid>& projectID) const
{
    if (!projectID)
        return readableRuns();
    const QString project = projectID->toString(QUuid::WithoutBraces);
    QList<AgentTaskRun> runs;
    for (const AgentTaskRun& run : readableRuns()) {
        if (run.projectId == project)
            runs.append(run);
    }
    return runs;
}

QList<AgentTaskLogLine> AgentTaskService::logLines(const QString& runID) const
{
    if (const auto held = m_state.logs.constFind(runID); held != m_state.logs.cend() || !m_storage->keepsOutput())
        return held == m_state.logs.cend() ? QList<AgentTaskLogLine>() : *held;
    return m_storage->storedLines(runID);
}

QCoro::Task<QList<AgentTaskLogLine>> AgentTaskService::readLogLines(QString runID)
{
    if (const auto held = m_state.logs.constFind(runID); held != m_state.logs.cend() || !m_storage->keepsOutput())
        co_return held == m_state.logs.cend() ? QList<AgentTaskLogLine>() : *held;
    // Named, not a temporary of the co_await: GCC destroys such temporaries twice when the
    // coroutine resumes.
    QFuture<QList<AgentTaskLogLine>> reading = m_storage->readStoredLines(runID);
    co_return co_await reading;
}

void AgentTaskService::publishRunUpdate(const AgentTaskRun& run)
{
    AgentRealtimeHub* hub = m_realtimeHub.data();
    if (!hub)
        return;
    const AgentEventMetadata stamp = hub->makeEventMetadata();
    const AgentTaskRunView view = AgentTaskRunView::from(run);
    hub->broadcastRealtimeEvent(runUpdated, view, stamp);
    const AgentTaskStreamEnvelope envelope{runUpdated,           stamp.eventID, stamp.sequence, stamp.protocolVersion,
                                           stamp.createdAt,      view,          std::nullopt};
    hub->publish(envelope, QStringLiteral("task"), run.taskRunId, runUpdated);
}

void AgentTaskService::publishLogLine(const QString& runID, const AgentTaskLogLine& line)
{
    AgentRealtimeHub* hub = m_realtimeHub.data();
    if (!hub)
        return;
    const AgentEventMetadata stamp = hub->makeEventMetadata();
    hub->broadcastRealtimeEvent(logEvent, line, stamp);
    const AgentTaskStreamEnvelope envelope{logEvent,        stamp.eventID, stamp.sequence, stamp.protocolVersion,
                                           stamp.createdAt, std::nullopt,  line};
    hub->publish(envelope, QStringLiteral("task"), runID, logEvent);
}

#pragma once

#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContainer.h"
#include "projectops/tasks/values/AgentErrorSummary.h"
#include "projectops/tasks/values/AgentTaskState.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class AgentRealtimeHub;
class GroupedProcess;
class QTimer;
class AgentTaskStateStorage;
class AgentTaskRunEndsFile;
struct CodexProject;

// The one service that knows the projects' build tasks, their runs and the runs' log lines.
// There is one for the life of the process, built by the composition root and held by the API
// application; it lives on the main thread and is only touched there.
//
// The state lives in memory and is read from storage once, by the constructor. Every
// operation that changes `state()` calls save() right after, which writes what changed:
// - store-backed (the application): the task records on a context of its own on the shared
//   object store;
// - file-backed (a runtime built without a task service): "OstrelAgent/task-state.json" in
//   the data folder, or the file given.
// A definition is saved alone: upsertTask and deleteTask have the store write that one record,
// and other saves (a run's, its output's) touch no definition. A change made through the
// mutable state() has the next save compare every definition with the store. The kind never
// changes after construction. The store keeps a run's output itself: once a run
// has finished (and its child has ended) and its lines are stored, the state lets go of them, a
// restart loads runs without lines, and readers get them back from the store (off the main
// thread through readLogLines and readErrorSummary). The file keeps every line in the state. A
// failed save is logged ("task-store.save.failed error=" for the file,
// "task-store.swiftdata-save.failed error=" for the store), and what it did not write is written
// by the next save. A run's end that the store does not take is also kept beside the store's file
// (AgentTaskRunEndsFile) until a save does, so that a start after a stop that still could not
// save it finishes the run as it ended. Definitions are the phone's own records: while the store cannot read them,
// every operation on definitions throws ModelStoreError rather than show none (the listings try
// the store again first), and a definition whose save fails is taken back in memory too and
// ModelStoreError is thrown, so that nothing kept only in memory looks saved. Runs the store
// could not read at start are refused the same way for the life of the service (their queries,
// the artifacts and new runs throw ModelStoreError); a finished run's lines that the store cannot
// read throw it too, never read as none. Neither the constructors nor save() throw.
//
// The realtime hub is not owned: the runtime sets it after building the API application, and
// without it nothing is published.
//
// Runs: each run is a child of the login shell ("-lc" and the quoted command line) in a folder
// inside its project, leading a process group of its own. Every read of its standard output or
// standard error becomes one numbered log line that is published ("task.log") at once and saved
// with the other lines of a short interval (saveOutput: one write per interval, not per read,
// and none of them waits for a disk sync); every change of the run is saved and published
// ("task.run.updated"), and a run's end saves its last lines with it. A run keeps at most
// storedLogLineLimit lines and storedLogTextLimit characters of output: past either, further
// output is counted, neither stored nor published, and when the run finishes one marker line
// (standard output, the next sequence) says how many lines were dropped, published like any
// other line. So the logs route, a stream's replay and the error summary never read more. A run finishes once: on its
// child's end, its time-out, a cancel or cancelAllRuns(); a cancel or a time-out stops the
// whole group (the termination signal, then the kill signal to what is left after a grace
// period). The child's callbacks arrive on the main thread.
class AgentTaskService : public QObject {
    Q_OBJECT
public:
    using State = AgentTaskState;

    // The most output lines, and characters of them, one run keeps (the marker line aside).
    static constexpr qsizetype storedLogLineLimit = 20'000;
    static constexpr qsizetype storedLogTextLimit = 2 * 1024 * 1024;
    // Output let go of from this many characters on gives the memory it freed back to the system.
    static constexpr qsizetype releasedOutputTrimCharacters = 256 * 1024;
    // How long captured output waits for the save that takes it with what came meanwhile.
    static constexpr std::chrono::milliseconds outputSaveInterval{50};
    // The marker line's text for a run that dropped `count` lines past these bounds.
    static QString droppedOutputMarker(qint64 count, qsizetype lineLimit = storedLogLineLimit,
                                       qsizetype textLimit = storedLogTextLimit);

    // Store-backed, on a context of its own on `modelContainer`.
    explicit AgentTaskService(std::shared_ptr<ModelContainer> modelContainer, QObject* parent = nullptr);
    // File-backed, at `fileURL`, or at defaultFileURL() when none is given. Without a data folder
    // nothing is read or written.
    explicit AgentTaskService(std::optional<QString> fileURL, QObject* parent = nullptr);
    ~AgentTaskService() override;

    // "OstrelAgent/task-state.json" in the data folder; nothing when the system has none.
    static std::optional<QString> defaultFileURL();

    // The mutable state: the next save compares every definition with what is stored, for the
    // list may be changed anywhere through it.
    State& state();
    const State& state() const { return m_state; }

    // Writes what changed; false when the write failed (logged). Never throws.
    bool save();
    // How many definitions the saves so far have compared with what is stored, or written. For
    // measuring.
    qint64 definitionsExamined() const;

    bool isStoreBacked() const { return m_storeBacked; }
    // The task-state file of a file-backed service; nothing when store-backed or without a
    // data folder.
    const std::optional<QString>& fileURL() const { return m_fileURL; }

    AgentRealtimeHub* realtimeHub() const;
    void setRealtimeHub(AgentRealtimeHub* hub);

    // Category "Tasks".
    const AppLogger& logger() const { return m_logger; }

    // --- Runs ---

    // The shell that runs every task: the login shell by default (see LoginShell.h).
    void setShellPath(const QString& path) { m_shellPath = path; }
    QString shellPath() const;
    // Bounds of a run's kept output other than storedLogLineLimit and storedLogTextLimit.
    void setStoredOutputLimits(qsizetype lines, qsizetype text)
    {
        m_storedLineLimit = lines;
        m_storedTextLimit = text;
    }
    // How long a stopped run's process group has to end before it is killed.
    void setTerminationGrace(std::chrono::milliseconds grace) { m_terminationGrace = grace; }

    // Stores, saves and publishes the run as "running" (also when its folder then proves
    // invalid), then starts the child in the definition's `cwd` inside `project`. Throws
    // AgentTaskServiceError: disabled (nothing stored), invalidWorkingDirectory or launchFailed
    // (the run stored as "failed" without exit code); ModelStoreError, with nothing started or
    // kept, when the runs cannot be read or the run's record cannot be saved. A run's end that
    // the store does not take is saved again, at growing intervals, until it does.
    AgentTaskRun run(const AgentTaskDefinition& task, const CodexProject& project,
                     const std::optional<QString>& sessionID = std::nullopt);
    // Finishes every run stored as "running" that has no child of this process: one whose end
    // an earlier process kept beside the store, because the store would not take it, as it
    // ended; one whose end that process knew but could not keep at all as "failed", without
    // exit code, with one log line saying that its end could not be saved; any other (one an
    // earlier process left behind when it ended without its stop) as "failed", without exit
    // code, with one log line saying that the Agent stopped before it ended. The live composition root calls it once, at start-up. A run
    // whose process group is still alive, and still led by the process that began it, is
    // finished once that group has been ended (the termination signal, then the kill signal
    // after the grace period), which happens off the main thread. The recorded group of a run
    // of any other status is ended the same way when its leader is still that same process (an
    // earlier process was killed while a cancel or a time-out waited for it); the run is left as
    // it is.
    void finishStaleRuns();
    // True when the run's child was running: its group is stopped and the run is "cancelled".
    bool cancelRun(const QString& runID);
    // Stops the group of every run that has a child, waits (up to the grace period, then
    // killing) until none of those groups is left, and only then stores the runs "cancelled", so
    // a stop cut short leaves them "running" for finishStaleRuns(). The runtime calls it when it
    // stops.
    void cancelAllRuns();
    // The first run with this id. This and the other queries of runs and artifacts throw
    // ModelStoreError while the runs cannot be read.
    std::optional<AgentTaskRun> taskRun(const QString& runID) const;
    // Every run, newest first, or those whose projectId is the UUID's lower-case text.
    QList<AgentTaskRun> taskRuns(const std::optional<QUuid>& projectID = std::nullopt) const;
    // The run's lines in the order they were appended: a run still running (or whose child is
    // still ending), or one whose lines are not all stored yet, from memory, a finished one from
    // the store, read on the main thread. Throws ModelStoreError when the store cannot read them.
    QList<AgentTaskLogLine> logLines(const QString& runID) const;
    // The same, with a finished run's lines read off the main thread.
    QCoro::Task<QList<AgentTaskLogLine>> readLogLines(QString runID);
    // The definition's command and arguments as one line of quoted words (see ShellWords.h).
    static QString shellCommandLine(const AgentTaskDefinition& task);
    // Whether a run still has a child in its group (the runtime's stop waits for none).
    bool hasRunningProcess(const QString& runID) const { return m_processes.contains(runID); }

    // --- Artifacts: the files a successful run produced ---

    // Walks `projectPath` (entering hidden folders, never following a link to a folder) and
    // makes an artifact, expiring in seven days, of each regular file whose path relative to
    // the folder one of the task's `artifactGlobs` selects (see ArtifactGlob), in the order the
    // walk meets them, at most 100. Links to files and anything unreadable are left out. Never
    // fails and changes nothing: the caller puts the list on the run and saves.
    QList<AgentArtifact> collectArtifacts(const AgentTaskDefinition& task, const QString& projectID,
                                          const QString& runID, const QString& projectPath) const;
    static bool matchesArtifactGlob(const QString& relativePath, const QString& pattern);

    struct SizeAndChecksum {
        qint64 size = 0;
        // SHA-256, 64 lower-case hexadecimal digits.
        QString checksum;
    };
    // Read in pieces of 1 MiB, so a large file is never held whole. Nothing when the file
    // cannot be opened or a read fails.
    static std::optional<SizeAndChecksum> sizeAndChecksum(const QString& filePath);

    // The artifacts of the project's runs, run by run as the runs are listed (newest first).
    QList<AgentArtifact> artifacts(const QUuid& projectID) const;
    // Every run's artifacts, the latest `createdAt` first; equal times keep their run order.
    QList<AgentArtifact> allArtifacts() const;
    // The artifact whose id is exactly `artifactID` (letter case counts).
    std::optional<AgentArtifact> artifact(const QString& artifactID) const;

    // --- Retention and the error summary ---

    struct RetentionResult {
        qint64 logRetentionDays = 0;
        qint64 artifactRetentionDays = 0;
        qint64 logLinesRemoved = 0;
        qint64 artifactsRemoved = 0;
        qint64 runsRemoved = 0;
    };
    // Drops log lines created before `now` less the log days, artifacts that expired by `now` or
    // were created before `now` less the artifact days, and finished runs (with their lines and
    // artifacts) that ended before `now` less the log days, so the run list stays bounded; day
    // counts below 1 count as 1 and any larger count is taken as given. Running runs,
    // definitions and the artifacts' files stay. Saves, also when nothing was dropped.
    // The store's lines are removed on the calling thread here, and off the main thread by
    // applyRetentionOffMainThread, which is otherwise the same.
    RetentionResult applyRetention(qint64 logRetentionDays, qint64 artifactRetentionDays, const QDateTime& now);
    QCoro::Task<RetentionResult> applyRetentionOffMainThread(qint64 logRetentionDays, qint64 artifactRetentionDays,
                                                             QDateTime now);

    // The run's last non-blank "stderr" line with an explanation and a suggestion, in Chinese
    // when `language` starts with "zh" in any letter case and in English otherwise; `language`
    // is echoed as given. Nothing when no run has the id.
    std::optional<AgentErrorSummary> errorSummary(const QString& runID, const QString& language) const;
    // The same, with a finished run's lines read off the main thread.
    QCoro::Task<std::optional<AgentErrorSummary>> readErrorSummary(QString runID, QString language);
    // The summary of the run from these lines of it.
    static AgentErrorSummary summarize(const AgentTaskRun& run, const QList<AgentTaskLogLine>& lines,
                                       const QString& language);

    // Definitions: one list for every project, keyed by the exact taskId, in insertion order.
    // A definition belongs to a project when its projectId is the project's lower-case UUID.
    // Each throws ModelStoreError while the store cannot read the definitions, and upsertTask
    // and deleteTask when their save fails (the change undone). Each looks at the definitions it
    // is about only: the one with an id, or the project's.

    // The most definitions, and bytes of them (their texts as UTF-8), kept for all projects
    // together: far more than hundreds of projects' worth of ordinary definitions, so no real
    // user meets it, while what a phone can have stored stays bounded.
    static constexpr qsizetype maxDefinitions = 4096;
    static constexpr qint64 maxDefinitionBytes = 16 * 1024 * 1024;
    static qint64 definitionBytes(const AgentTaskDefinition& definition);
    // Bounds other than maxDefinitions and maxDefinitionBytes.
    void setDefinitionLimits(qsizetype count, qint64 bytes)
    {
        m_definitionLimit = count;
        m_definitionByteLimit = bytes;
    }
    qsizetype definitionLimit() const { return m_definitionLimit; }
    qint64 definitionByteLimit() const { return m_definitionByteLimit; }
    // Whether the definitions of all projects stay within those bounds with this one added, or
    // in place of the one with its id. One that neither adds a definition nor grows the bytes
    // always fits.
    enum class DefinitionFit { fits, tooMany, tooManyBytes };
    DefinitionFit fit(const AgentTaskDefinition& definition) const;

    // The project's definitions in store order, after adding the default ones its folder calls
    // for that no definition has the id of yet (saving once per added one), as far as the bounds
    // of all projects allow. A stored id is never overwritten, so edits to a default last and a
    // deleted default returns.
    QList<AgentTaskDefinition> tasks(const CodexProject& project);
    // The same, with the project's folder inspected off the main thread (its files are the
    // person's and may be anything); the defaults are merged here afterwards.
    QCoro::Task<QList<AgentTaskDefinition>> readTasks(CodexProject project);
    // The project's definitions in store order, nothing added.
    QList<AgentTaskDefinition> storedTasks(const CodexProject& project) const;
    // How many definitions the project has, nothing added.
    qsizetype storedTaskCount(const CodexProject& project) const;
    // The first definition with this id.
    std::optional<AgentTaskDefinition> task(const QString& taskId) const;
    // Replaces the first definition with the same id in place, or appends; then saves. Past
    // the bounds of all projects (fit()) nothing changes and it returns false.
    bool upsertTask(const AgentTaskDefinition& definition);
    // Removes every definition with this id; saves and returns true only when one was removed.
    bool deleteTask(const QString& taskId);
    // The definition a phone command names: "install-to-phone", "mini-program-preview" and
    // "mini-program-upload" (exactly, after lower-casing) pick among the enabled, phone-runnable
    // definitions; any other command goes to matchingTask().
    std::optional<AgentTaskDefinition> preauthorizedTask(const CodexProject& project, const QString& command) const;
    // The first of the project's definitions (disabled ones too) whose name, command or type is
    // the trimmed, lower-cased command, or its start followed by a blank or ":".
    std::optional<AgentTaskDefinition> matchingTask(const CodexProject& project, const QString& command) const;
    // The "scripts" of `folder`/package.json, a file of `projectFolder` (see PackageManifest).
    static std::optional<QMap<QString, QString>> packageScripts(const QString& folder, const QString& projectFolder);

private:
    // Adds each default no definition has the id of yet.
    void addMissingDefaults(const QList<AgentTaskDefinition>& defaults);

    // Where the definitions sit in the state's list: the first with each id, each project's in
    // list order, and the bytes they hold in all. Built from the list when first needed, kept up
    // by upsertTask and deleteTask, built again after a change through the mutable state().
    struct DefinitionIndex {
        QHash<QString, qsizetype> byId;
        QHash<QString, QList<qsizetype>> byProject;
        qint64 bytes = 0;
        // Some id is held twice (only a change through state() can do that).
        bool repeatsAnId = false;
    };
    // Throws ModelStoreError while the definitions cannot be read.
    const DefinitionIndex& definitionIndex() const;
    // Reads the definitions again when the load could not (the listings call it first).
    void readUnreadDefinitions();
    // The runs; throws ModelStoreError (logged with the table) while they cannot be read.
    const QList<AgentTaskRun>& readableRuns() const;
    // Saves again, at growing intervals, until a save takes what an earlier one did not.
    void retryFailedSave();
    // After a definition change whose save failed and whose list was put back as it was: the
    // index is built again, the storage told that the definition is `kept` again, and
    // ModelStoreError thrown.
    [[noreturn]] void definitionChangeFailed(const QString& taskId, const std::optional<AgentTaskDefinition>& kept);

    // What a retention pass decided on the main thread; the store's lines follow.
    struct RetentionPlan {
        RetentionResult result;
        double logCutOff = 0;
        QStringList goneRuns;
    };
    RetentionPlan planRetention(qint64 logRetentionDays, qint64 artifactRetentionDays, const QDateTime& now);
    // Whether more output of the run may still come: it runs, its child is still ending, or its
    // artifacts are being collected.
    bool isLive(const QString& runID) const;
    // Lets go of the lines of every run that is no longer live once the storage holds them all
    // (a storage that keeps output); they are read back from it.
    void releaseStoredOutput();

    // What a run has kept of its output, and what it dropped past the bounds.
    struct OutputBudget {
        qsizetype keptText = 0;
        qint64 droppedLines = 0;
        bool markerWritten = false;
    };

    // One read of a pipe: kept as a line while the run's bounds allow, counted otherwise.
    void captureOutput(const QString& runID, const QByteArray& bytes, const QString& stream);
    void appendLog(const QString& runID, const QString& text, const QString& stream);
    // Writes the marker of a run that dropped output, once, when the run finishes.
    void writeDroppedOutputMarker(const QString& runID);
    // Saves captured output within outputSaveInterval.
    void scheduleOutputSave();
    // Writes captured output now; where `mayWait`, the store may ask for it again a moment later
    // (it is then scheduled again).
    void saveOutput(bool mayWait = true);
    // The only way a run leaves "running"; a run that already left it stays as it is. A
    // successful run of a task with artifact patterns leaves it once its artifacts are collected
    // off the main thread.
    void finishRun(const QString& runID, const QString& status, std::optional<qint32> exitCode);
    // finishRun's end: the run's final state saved and published.
    void completeRun(const QString& runID, const QString& status, std::optional<qint32> exitCode,
                     const QList<AgentArtifact>& artifacts);
    void publishRunUpdate(const AgentTaskRun& run);
    void publishLogLine(const QString& runID, const AgentTaskLogLine& line);
    void handleTermination(const QString& runID, GroupedProcess& child);
    void handleTimeout(const QString& runID, qint64 timeoutSeconds);
    // Frees the children whose groups have nothing more to do.
    void releaseDoneChildren();
    // `endUnsaved`: an earlier process knew the run's end but could not keep it.
    void failStaleRun(AgentTaskRun& run, const QDateTime& now, bool endUnsaved);
    // The store did not take the run's end: it is kept beside it until a save does.
    void keepUnsavedRunEnd(const QString& runID);
    // Has the file beside the store keep the ends the store has not taken.
    void keepRunEnds();

    State m_state;
    mutable std::optional<DefinitionIndex> m_definitionIndex;
    qsizetype m_definitionLimit = maxDefinitions;
    qint64 m_definitionByteLimit = maxDefinitionBytes;
    bool m_storeBacked = false;
    std::optional<QString> m_fileURL;
    QPointer<AgentRealtimeHub> m_realtimeHub;
    AppLogger m_logger{QStringLiteral("Tasks")};
    std::unique_ptr<AgentTaskStateStorage> m_storage;
    // Store-backed on a file only.
    std::unique_ptr<AgentTaskRunEndsFile> m_runEnds;
    // The runs whose end no save has stored yet, in the order they ended.
    QStringList m_unsavedRunEnds;

    QString m_shellPath;
    std::chrono::milliseconds m_terminationGrace{3000};
    // Every child until its group has nothing more to do; a finished run's child may still be
    // ending (its leftover output is still appended) or within its grace period.
    std::map<QString, std::unique_ptr<GroupedProcess>> m_children;
    // The runs still "running" with a child.
    QHash<QString, GroupedProcess*> m_processes;
    std::map<QString, std::unique_ptr<QTimer>> m_timeoutTasks;
    QHash<QString, qint64> m_sequenceByRun;
    QHash<QString, OutputBudget> m_outputBudgets;
    qsizetype m_storedLineLimit = storedLogLineLimit;
    qsizetype m_storedTextLimit = storedLogTextLimit;
    std::unique_ptr<QTimer> m_outputSaveTimer;
    std::unique_ptr<QTimer> m_saveRetryTimer;
    static constexpr std::chrono::milliseconds firstSaveRetry{1000};
    static constexpr std::chrono::milliseconds longestSaveRetry{60'000};
    QHash<QString, QString> m_projectPaths;
    // The artifact collections under way, by run, on a thread of their own.
    QHash<QString, QFuture<QList<AgentArtifact>>> m_artifactCollections;
    QThreadPool m_artifactCollector;
};

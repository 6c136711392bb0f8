#pragma once

#include "platform/AppLogger.h"
#include "platform/ModelContainer.h"
#include "projectops/tasks/AgentErrorSummary.h"
#include "projectops/tasks/AgentTaskState.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class AgentRealtimeHub;
class AgentTaskStateStorage;
struct CodexProject;

// The one service that knows the projects' build tasks, their runs and the runs' log lines.
// There is one for the life of the process, built by the composition root and held by the API
// application; it lives on the main thread and is only touched there.
//
// The state lives in memory and is read from storage once, by the constructor. Every
// operation that changes `state()` calls save() right after, which writes the whole state:
// - store-backed (the application): the task records on a context of its own on the shared
//   object store;
// - file-backed (a runtime built without a task service): "OstrelAgent/task-state.json" in
//   the data folder, or the file given.
// The kind never changes after construction. Nothing of the store reaches the callers: what
// cannot be read loads as empty, and a failed save is logged ("task-store.save.failed error="
// for the file, "task-store.swiftdata-save.failed error=" for the store) and written again,
// whole, by the next save. Neither the constructors nor save() throw.
//
// The realtime hub is not owned: the runtime sets it after building the API application, and
// without it nothing is published.
class AgentTaskService : public QObject {
    Q_OBJECT
public:
    using State = AgentTaskState;

    // Store-backed, on a context of its own on `modelContainer`.
    explicit AgentTaskService(std::shared_ptr<ModelContainer> modelContainer, QObject* parent = nullptr);
    // File-backed, at `fileURL`, or at defaultFileURL() when none is given. Without a data folder
    // nothing is read or written.
    explicit AgentTaskService(std::optional<QString> fileURL, QObject* parent = nullptr);
    ~AgentTaskService() override;

    // "OstrelAgent/task-state.json" in the data folder; nothing when the system has none.
    static std::optional<QString> defaultFileURL();

    State& state() { return m_state; }
    const State& state() const { return m_state; }

    // Writes the whole state. Never throws.
    void save();

    bool isStoreBacked() const { return m_storeBacked; }
    // The task-state file of a file-backed service; nothing when store-backed or without a
    // data folder.
    const std::optional<QString>& fileURL() const { return m_fileURL; }

    AgentRealtimeHub* realtimeHub() const;
    void setRealtimeHub(AgentRealtimeHub* hub);

    // Category "Tasks".
    const AppLogger& logger() const { return m_logger; }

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
    };
    // Drops log lines created before `now` less the log days, and artifacts that expired by
    // `now` or were created before `now` less the artifact days; day counts below 1 count as 1
    // and any larger count is taken as given. Runs, definitions and the artifacts' files stay.
    // Saves, also when nothing was dropped.
    RetentionResult applyRetention(qint64 logRetentionDays, qint64 artifactRetentionDays, const QDateTime& now);

    // The run's last non-blank "stderr" line with an explanation and a suggestion, in Chinese
    // when `language` starts with "zh" in any letter case and in English otherwise; `language`
    // is echoed as given. Nothing when no run has the id.
    std::optional<AgentErrorSummary> errorSummary(const QString& runID, const QString& language) const;

    // Definitions: one list for every project, keyed by the exact taskId, in insertion order.
    // A definition belongs to a project when its projectId is the project's lower-case UUID.
    // None of these throws.

    // The project's definitions in store order, after adding the default ones its folder calls
    // for that no definition has the id of yet (saving once per added one). A stored id is never
    // overwritten, so edits to a default last and a deleted default returns.
    QList<AgentTaskDefinition> tasks(const CodexProject& project);
    // The project's definitions in store order, nothing added.
    QList<AgentTaskDefinition> storedTasks(const CodexProject& project) const;
    // The first definition with this id.
    std::optional<AgentTaskDefinition> task(const QString& taskId) const;
    // Replaces the first definition with the same id in place, or appends; then saves.
    void upsertTask(const AgentTaskDefinition& definition);
    // Removes every definition with this id; saves and returns true only when one was removed.
    bool deleteTask(const QString& taskId);
    // The definition a phone command names: "install-to-phone", "mini-program-preview" and
    // "mini-program-upload" (exactly, after lower-casing) pick among the enabled, phone-runnable
    // definitions; any other command goes to matchingTask().
    std::optional<AgentTaskDefinition> preauthorizedTask(const CodexProject& project, const QString& command) const;
    // The first of the project's definitions (disabled ones too) whose name, command or type is
    // the trimmed, lower-cased command, or its start followed by a blank or ":".
    std::optional<AgentTaskDefinition> matchingTask(const CodexProject& project, const QString& command) const;
    // The "scripts" of `folder`/package.json (see PackageManifest).
    static std::optional<QMap<QString, QString>> packageScripts(const QString& folder);

private:
    State m_state;
    bool m_storeBacked = false;
    std::optional<QString> m_fileURL;
    QPointer<AgentRealtimeHub> m_realtimeHub;
    AppLogger m_logger{QStringLiteral("Tasks")};
    std::unique_ptr<AgentTaskStateStorage> m_storage;
};

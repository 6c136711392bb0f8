#pragma once

#include "platform/AppLogger.h"
#include "platform/ModelContainer.h"
#include "projectops/tasks/AgentTaskState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class AgentRealtimeHub;
class AgentTaskStateStorage;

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

private:
    State m_state;
    bool m_storeBacked = false;
    std::optional<QString> m_fileURL;
    QPointer<AgentRealtimeHub> m_realtimeHub;
    AppLogger m_logger{QStringLiteral("Tasks")};
    std::unique_ptr<AgentTaskStateStorage> m_storage;
};

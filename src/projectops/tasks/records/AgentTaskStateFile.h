#pragma once

#include "platform/logging/AppLogger.h"
#include "projectops/tasks/records/AgentTaskStateStorage.h"

#include <QString>

#include <optional>

// The task state as one JSON document, rewritten whole and atomically by every save. Without
// a path (no data folder) nothing is read or written and the state lives in memory only.
//
// A file that exists but cannot be read or decoded loads as an empty state and is moved aside
// ("<file>.bad", "<file>.bad.1", ...) before the first save writes a new one, so the user's
// runs survive for inspection. When that move fails, the save writes nothing.
class AgentTaskStateFile final : public AgentTaskStateStorage {
public:
    AgentTaskStateFile(std::optional<QString> path, AppLogger logger);

    // "OstrelAgent/task-state.json" in the data folder; nothing when the system has none.
    static std::optional<QString> defaultPath();

    const std::optional<QString>& path() const { return m_path; }

    AgentTaskState load() override;
    bool save(const AgentTaskState& state) override;
    // Every save writes every definition.
    qint64 definitionsExamined() const override { return m_definitionsWritten; }

private:
    void logFailure(const QString& description) const;

    std::optional<QString> m_path;
    AppLogger m_logger;
    bool m_unreadable = false;
    qint64 m_definitionsWritten = 0;
};

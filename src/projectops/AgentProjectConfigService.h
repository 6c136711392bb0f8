#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "projectops/AgentProjectConfig.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// Keeps each project's settings (AgentProjectConfig) under the project's lower-case UUID text.
// Store mode keeps them as AgentProjectConfigRecord in the service's own context on the shared
// store; file mode keeps them in memory and in "project-config.json" in the data folder, read
// once at construction (later edits on disk are not noticed) and rewritten whole, atomically,
// on every update. Both remember the order settings were written in (the store by putting a
// written record last), so limitOthers can let the oldest go first.
//
// A configuration file that cannot be read or decoded loads as no settings and is moved aside
// before the first update writes a new one, so the user's settings survive for inspection.
// Nothing is logged. Main thread only.
class AgentProjectConfigService {
public:
    // The most bytes (UTF-8) of notes a phone may store for one project.
    static constexpr qsizetype notesByteLimit = 64 * 1024;
    // The most ids naming no project that keep settings: any well-formed id may be written, so
    // without a bound a phone could fill the store with them.
    static constexpr qsizetype unknownProjectLimit = 64;

    // File mode at `filePath`; with none (no data folder) the settings live in memory only.
    explicit AgentProjectConfigService(std::optional<QString> filePath = defaultFilePath());
    // Store mode on `container`.
    explicit AgentProjectConfigService(std::shared_ptr<ModelContainer> container);

    // "project-config.json" in the data folder, or nothing when the system has none.
    static std::optional<QString> defaultFilePath();

    // The stored settings, all absent when none are stored. Throws ModelStoreError when the store
    // cannot be read.
    AgentProjectConfig config(const QUuid& projectID);
    // Replaces the project's settings whole (all absent keeps an empty entry). False when they
    // could not be stored (a failed save, folder, encoding, write or move aside); nothing is
    // changed then.
    [[nodiscard]] bool update(const AgentProjectConfig& config, const QUuid& projectID);
    // Removes the settings of every project not among `projectIDs`, which a phone could
    // otherwise write for any id without end; how many it removed. Nothing is removed when they
    // cannot be read or the removal cannot be stored.
    qint64 removeAllExcept(const QList<QUuid>& projectIDs);
    // Keeps the settings of at most `limit` ids not among `projectIDs`, removing those written
    // longest ago first; how many it removed. Nothing is removed when the settings cannot be
    // read or the removal cannot be stored.
    qint64 limitOthers(const QList<QUuid>& projectIDs, qsizetype limit = unknownProjectLimit);

    bool isStoreBacked() const { return m_modelContext.has_value(); }
    const std::optional<QString>& fileURL() const { return m_fileURL; }

private:
    void loadFile();
    bool writeFile();

    std::optional<ModelContext> m_modelContext;
    std::optional<QString> m_fileURL;
    QMap<QString, AgentProjectConfig> m_values;
    // The keys of `values`, written longest ago first (the file's own order after a start).
    QStringList m_writeOrder;
    // The file could not be read or decoded: it goes aside before it is written again.
    bool m_fileUnreadable = false;
};

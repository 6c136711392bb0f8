#pragma once

#include "environments/records/ProjectClock.h"
#include "platform/store/ModelContext.h"

#include <QString>
#include <QUuid>

#include <utility>
#include <vector>

// What the three store-backed project repositories share: records keyed by `id`, found for a
// save by `projectPath` compared as exact text, listed by `addedAt`, newest first. Each
// operation is one transaction: when the store fails, the error passes on unchanged and
// nothing of the operation is kept. Records with equal `addedAt` keep the store's order (first
// insertion first; a record updated in place keeps its place). Main thread only.
//
// `Record` has the members id (QUuid), codexProjectName, projectPath (QString) and addedAt
// (QDateTime).
template <class Record>
class ProjectRecordStore {
public:
    ProjectRecordStore(ModelContext context, ProjectClock now) : m_context(std::move(context)), m_now(std::move(now)) {}

    std::vector<Record> fetchNewestFirst()
    {
        return m_context.fetch(FetchDescriptor<Record>(StorePredicate(), {StoreSort::reverse(QStringLiteral("addedAt"))}));
    }

    // Updates the first record stored under `path`, keeping its id and path, or inserts a new
    // one with a new id; `fill(record)` writes the name and the scanned content, and
    // `addedAt` becomes now either way. Other records under the same path are left alone.
    template <class Fill>
    void saveByPath(const QString& path, Fill&& fill)
    {
        m_context.perform([&] {
            std::optional<Record> stored =
                m_context.fetchFirst(FetchDescriptor<Record>(StorePredicate::equal(QStringLiteral("projectPath"), path)));
            Record record = stored ? std::move(*stored) : Record{};
            if (!stored) {
                record.id = QUuid::createUuid();
                record.projectPath = path;
            }
            fill(record);
            record.addedAt = m_now();
            m_context.insert(record);
        });
    }

    // Renames the association only; `addedAt`, and so the order, stays. An unknown id does
    // nothing.
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
    {
        std::optional<Record> record = m_context.find<Record>(id);
        if (!record)
            return;
        record->codexProjectName = codexProjectName;
        m_context.perform([&] { m_context.insert(*record); });
    }

    // An unknown id does nothing.
    void deleteProject(const QUuid& id)
    {
        const std::optional<Record> record = m_context.find<Record>(id);
        if (!record)
            return;
        m_context.perform([&] { m_context.remove(*record); });
    }

private:
    ModelContext m_context;
    ProjectClock m_now;
};

/*
 * Keeps settings per project, either in a record store or in a map that may be backed by a JSON
 * file. The constructor picks the mode: with m_modelContext set, changes go to the store;
 * otherwise they go to m_values and m_writeOrder, and the file is rewritten whole from the map. A
 * map change whose file write fails is undone, and the caller gets false or 0. The order of
 * writing is kept in both modes, because limitOthers() drops the oldest entries first.
 */
#include "projectops/AgentProjectConfigService.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/store/StateFileAside.h"
#include "platform/files/AppDataLocation.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/AgentProjectConfigRecord.h"

#include <QSet>

#include <algorithm>

namespace {

QString projectKey(const QUuid& id)
{
    // Lookups compare this text exactly, so file keys, record keys and the sets of kept projects
    // must all be spelled this way to match.
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

AgentProjectConfigService::AgentProjectConfigService(std::optional<QString> filePath) : m_fileURL(std::move(filePath))
{
    loadFile();
}

AgentProjectConfigService::AgentProjectConfigService(std::shared_ptr<ModelContainer> container)
    : m_modelContext(ModelContext(std::move(container)))
{
}

std::optional<QString> AgentProjectConfigService::defaultFilePath()
{
    return AppDataLocation::pathWithoutCreating(QStringLiteral("project-config.json"));
}

void AgentProjectConfigService::loadFile()
{
    if (!m_fileURL)
        return;
    const StateFileContent content = readStateFile(*m_fileURL);
    if (!content.found)
        return;
    // Set before the content is judged, so that each early return below and the catch leave it
    // set; only a complete load clears it. writeFile() hands it to writeStateFile().
    m_fileUnreadable = true;
    if (!content.bytes)
        return;
    try {
        const QJsonValue document = parseJSON(*content.bytes);
        if (!document.isObject())
            return;
        QMap<QString, AgentProjectConfig> values;
        const QJsonObject object = document.toObject();
        for (auto member = object.begin(); member != object.end(); ++member)
            values.insert(member.key(), AgentProjectConfig::fromJSON(member.value()));
        m_values = std::move(values);
        // The file does not hold the order of writing, so after a load the map's sorted key order
        // stands in for it. With a and c loaded and b updated afterwards, the order is a, c, b.
        m_writeOrder = m_values.keys();
        m_fileUnreadable = false;
    } catch (const JSONDecodeError&) {
        // One bad entry makes the whole file unreadable: it is kept aside, not half-loaded.
    }
}

AgentProjectConfig AgentProjectConfigService::config(const QUuid& projectID)
{
    const QString key = projectKey(projectID);
    // A store that cannot be read throws on: its failure is not an empty configuration.
    if (m_modelContext) {
        if (const auto record = m_modelContext->find<AgentProjectConfigRecord>(key))
            return record->config();
    }
    // Also reached in store mode when the project has no record; a missing key gives settings with
    // nothing set.
    return m_values.value(key);
}

bool AgentProjectConfigService::update(const AgentProjectConfig& config, const QUuid& projectID)
{
    const QString key = projectKey(projectID);
    if (m_modelContext) {
        try {
            // Removed and inserted again, so the record stands last in store order: the order of
            // writing, which limitOthers goes by.
            m_modelContext->perform([&] {
                m_modelContext->remove(AgentProjectConfigRecord::from(key, {}));
                m_modelContext->insert(AgentProjectConfigRecord::from(key, config));
            });
            return true;
        } catch (const ModelStoreError&) {
            return false;
        }
    }
    // Tells a replaced entry from a new one, so that a failed write can put the old value back or
    // take the key out again.
    const std::optional<AgentProjectConfig> previous =
        m_values.contains(key) ? std::optional(m_values.value(key)) : std::nullopt;
    m_values.insert(key, config);
    const QStringList previousOrder = m_writeOrder;
    m_writeOrder.removeAll(key);
    m_writeOrder.append(key);
    // Without a file path the map is the only storage, and the change counts as done.
    if (!m_fileURL || writeFile())
        return true;
    m_writeOrder = previousOrder;
    if (previous)
        m_values.insert(key, *previous);
    else
        m_values.remove(key);
    return false;
}

qint64 AgentProjectConfigService::removeAllExcept(const QList<QUuid>& projectIDs)
{
    // An empty list keeps nothing, so every entry is removed.
    QSet<QString> kept;
    for (const QUuid& id : projectIDs)
        kept.insert(projectKey(id));
    if (m_modelContext) {
        try {
            return m_modelContext->perform([&] {
                qint64 removed = 0;
                for (const AgentProjectConfigRecord& record : m_modelContext->fetch<AgentProjectConfigRecord>()) {
                    if (kept.contains(record.projectID))
                        continue;
                    m_modelContext->remove(record);
                    ++removed;
                }
                return removed;
            });
        } catch (const ModelStoreError&) {
            return 0;
        }
    }
    const QMap<QString, AgentProjectConfig> previous = m_values;
    const QStringList previousOrder = m_writeOrder;
    const qint64 removed = m_values.removeIf([&](const auto& entry) { return !kept.contains(entry.key()); });
    m_writeOrder.removeIf([&](const QString& key) { return !kept.contains(key); });
    // When nothing was removed the file is left as it is.
    if (removed == 0 || !m_fileURL || writeFile())
        return removed;
    // Map and order go back together, since both must hold the same keys.
    m_values = previous;
    m_writeOrder = previousOrder;
    return 0;
}

qint64 AgentProjectConfigService::limitOthers(const QList<QUuid>& projectIDs, qsizetype limit)
{
    QSet<QString> projects;
    for (const QUuid& id : projectIDs)
        projects.insert(projectKey(id));
    if (m_modelContext) {
        try {
            return m_modelContext->perform([&] {
                // Counted by their keys and only the excess read, the oldest (store order is
                // the order of writing), so a write costs what it changes, not what is stored.
                const StorePredicate others =
                    StorePredicate::notIn(QStringLiteral("projectID"), QStringList(projects.begin(), projects.end()));
                // With 7 other records and a limit of 5 the excess is 2, and the two oldest go;
                // with 3 the difference is -2, which is raised to 0 and nothing is fetched.
                const qint64 excess =
                    std::max<qint64>(0, m_modelContext->fetchCount<AgentProjectConfigRecord>(others) - limit);
                if (excess > 0)
                    for (const AgentProjectConfigRecord& record :
                         m_modelContext->fetch(FetchDescriptor<AgentProjectConfigRecord>(others, {}, excess)))
                        m_modelContext->remove(record);
                return excess;
            });
        } catch (const ModelStoreError&) {
            return 0;
        }
    }
    QStringList others;
    // Walked oldest first, so the entries to drop end up at the front of the list.
    for (const QString& key : std::as_const(m_writeOrder)) {
        if (!projects.contains(key))
            others.append(key);
    }
    const qint64 excess = std::max<qint64>(0, qint64(others.size()) - limit);
    if (excess == 0)
        return 0;
    const QMap<QString, AgentProjectConfig> previous = m_values;
    const QStringList previousOrder = m_writeOrder;
    // The list is separate from m_writeOrder, so removing there does not shift these indexes. For
    // the order a, b, c, d with b among the given projects and a limit of 1, the list is a, c, d,
    // the excess is 2, and a and c go.
    for (qint64 i = 0; i < excess; ++i) {
        m_values.remove(others.at(i));
        m_writeOrder.removeAll(others.at(i));
    }
    if (!m_fileURL || writeFile())
        return excess;
    m_values = previous;
    m_writeOrder = previousOrder;
    return 0;
}

bool AgentProjectConfigService::writeFile()
{
    QJsonObject object;
    for (auto value = m_values.cbegin(); value != m_values.cend(); ++value)
        object.insert(value.key(), value.value().toJSON());
    QByteArray bytes;
    try {
        bytes = writeJSON(object);
    } catch (const JSONWriteError&) {
        // Encoding finishes before the file is touched, so a failure here leaves it as it was, and
        // the caller undoes its change to the map.
        return false;
    }
    return writeStateFile(*m_fileURL, bytes, m_fileUnreadable);
}

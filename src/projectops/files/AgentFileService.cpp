#include "projectops/files/AgentFileService.h"

#include "core/json/AgentJSONEncoder.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/store/StateFileAside.h"
#include "platform/files/FileManager.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/files/AgentFileServiceError.h"
#include "projectops/files/AgentTrashRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace {

// Only "/" is trimmed: spaces and every other character belong to the name.
QString trimmedOfSlashes(const QString& path)
{
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && path.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.mid(start, end - start);
}

} // namespace

AgentFileService::AgentFileService(std::optional<QString> dataFolder, AgentClock clock)
    : m_logger(QStringLiteral("Files")), m_clock(std::move(clock)), m_dataFolder(std::move(dataFolder))
{
    if (m_dataFolder)
        m_trashStateURL = QDir(*m_dataFolder).filePath(QStringLiteral("trash.json"));
    loadTrashState();
}

AgentFileService::AgentFileService(std::shared_ptr<ModelContainer> container, std::optional<QString> dataFolder,
                                   AgentClock clock)
    : m_logger(QStringLiteral("Files")), m_clock(std::move(clock)), m_dataFolder(std::move(dataFolder)),
      m_modelContext(ModelContext(std::move(container)))
{
    loadTrashState();
}

std::optional<QString> AgentFileService::trashFolder() const
{
    if (!m_dataFolder)
        return std::nullopt;
    return QDir(*m_dataFolder).filePath(QStringLiteral("trash"));
}

// Path rules

QString AgentFileService::projectRoot(const CodexProject& project) const
{
    const std::optional<QString> root =
        FileManager::resolvingSymlinks(FileManager::standardizedPath(QLatin1Char('/') + project.canonicalPath));
    if (!root)
        throw AgentFileServiceError(AgentFileServiceError::Kind::forbidden);
    return *root;
}

QString AgentFileService::resolveURL(const CodexProject& project, const QString& path) const
{
    // File calls end a name at NUL, so such a path would name something else than it says.
    if (path.contains(QChar(u'\0')))
        throw AgentFileServiceError(AgentFileServiceError::Kind::forbidden);
    // A path the system could never take names nothing; refused before any file-system work,
    // so its length never turns into work.
    if (FileManager::exceedsPathLimit(path))
        throw AgentFileServiceError(AgentFileServiceError::Kind::invalidName);
    // The trimmed text is appended below the root, so a leading "/" never makes it absolute.
    const QString joined = projectRoot(project) + QLatin1Char('/') + trimmedOfSlashes(path);
    if (FileManager::exceedsPathLimit(joined))
        throw AgentFileServiceError(AgentFileServiceError::Kind::invalidName);
    const std::optional<QString> resolved = FileManager::resolvingSymlinks(FileManager::standardizedPath(joined));
    if (!resolved || !isInsideProject(*resolved, project))
        throw AgentFileServiceError(AgentFileServiceError::Kind::forbidden);
    return *resolved;
}

bool AgentFileService::isInsideProject(const QString& path, const CodexProject& project) const
{
    QString root;
    try {
        root = projectRoot(project);
    } catch (const AgentFileServiceError&) {
        return false;
    }
    const QString candidate = FileManager::standardizedPath(path);
    if (candidate == root)
        return true;
    // With the separator appended, a sibling "app2" is not inside "app".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return candidate.startsWith(prefix);
}

QString AgentFileService::relativePath(const QString& path, const CodexProject& project) const
{
    const QString root = FileManager::standardizedPath(QLatin1Char('/') + project.canonicalPath);
    return trimmedOfSlashes(FileManager::standardizedPath(path).mid(root.size()));
}

// Trash state

void AgentFileService::loadTrashState()
{
    if (m_modelContext) {
        QList<AgentTrashItem> items;
        try {
            for (const AgentTrashRecord& record : m_modelContext->fetch<AgentTrashRecord>())
                items.append(record.item());
        } catch (const ModelStoreError&) {
            // The store's log line names the table; the trash stays unknown rather than empty.
            m_trashStoreUnread = true;
            m_trashItems.clear();
            return;
        }
        m_trashStoreUnread = false;
        m_trashItems = std::move(items);
        return;
    }
    if (!m_trashStateURL)
        return;
    const StateFileContent content = readStateFile(*m_trashStateURL);
    if (!content.found)
        return;
    // Whatever cannot be read loads as an empty trash, and the file is kept aside: its entries
    // name items that still lie in the trash folder.
    m_trashStateUnreadable = true;
    if (!content.bytes)
        return;
    try {
        m_trashItems = JSONObjectReader(parseJSON(*content.bytes)).requiredList<AgentTrashItem>(QStringLiteral("items"));
        m_trashStateUnreadable = false;
    } catch (const JSONDecodeError&) {
        m_trashItems.clear();
    }
}

void AgentFileService::requireTrashRead()
{
    if (m_trashStoreUnread)
        loadTrashState();
    if (m_trashStoreUnread)
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("AgentTrashRecord could not be read"));
}

void AgentFileService::saveTrashState()
{
    writeTrashState();
}

bool AgentFileService::writeTrashState()
{
    if (m_modelContext)
        return writeTrashStateToStore();
    if (m_trashStateURL)
        return writeTrashStateToFile();
    // No data folder: the trash lives in memory only.
    return true;
}

bool AgentFileService::writeTrashStateToStore()
{
    try {
        m_modelContext->perform([&] {
            std::vector<AgentTrashRecord> stored;
            try {
                stored = m_modelContext->fetch<AgentTrashRecord>();
            } catch (const ModelStoreError&) {
                // Without the stored records every entry is written anew.
            }
            QSet<QString> listed;
            for (const AgentTrashItem& item : m_trashItems)
                listed.insert(item.trashId);
            for (const AgentTrashRecord& record : stored) {
                if (!listed.contains(record.trashID))
                    m_modelContext->remove(record);
            }
            // Writing a stored key updates that record in place.
            for (const AgentTrashItem& item : m_trashItems)
                m_modelContext->insert(AgentTrashRecord::from(item));
        });
        return true;
    } catch (const ModelStoreError&) {
        return false;
    }
}

bool AgentFileService::writeTrashStateToFile()
{
    QByteArray bytes;
    try {
        bytes = writeJSON(QJsonObject{{QStringLiteral("items"), jsonArrayOf(m_trashItems)}});
    } catch (const JSONWriteError&) {
        return false;
    }
    return writeStateFile(*m_trashStateURL, bytes, m_trashStateUnreadable);
}

/*
 * Keeps the whole task state as one JSON document, which load() reads and save() rewrites in full.
 * Without a path, load() gives an empty state and save() succeeds without writing. When load()
 * finds a file it cannot read or decode, it remembers that, and the next save() moves the file
 * aside before writing its own.
 */
#include "projectops/tasks/records/AgentTaskStateFile.h"
#include "platform/files/FileManager.h"
#include "platform/files/FileSystemError.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/store/StateFileAside.h"
#include "platform/files/AppDataLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

AgentTaskStateFile::AgentTaskStateFile(std::optional<QString> path, AppLogger logger)
    : m_path(std::move(path)), m_logger(std::move(logger))
{
}

std::optional<QString> AgentTaskStateFile::defaultPath()
{
    return AppDataLocation::pathWithoutCreating(QStringLiteral("task-state.json"));
}

AgentTaskState AgentTaskStateFile::load()
{
    m_unreadable = false;
    if (!m_path)
        return {};
    QFile file(*m_path);
    if (!file.exists())
        return {};
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // Checked after readAll(), which returns what it got even when reading fails midway, so a
    // partial document is not parsed.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return {};
    }
    try {
        return AgentTaskState::fromJSON(parseJSON(bytes));
    } catch (const JSONDecodeError&) {
        m_unreadable = true;
        return {};
    }
}

bool AgentTaskStateFile::save(const AgentTaskState& state)
{
    if (!m_path)
        return true;
    const QString folder = QFileInfo(*m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        logFailure(QStringLiteral("The folder %1 could not be created.").arg(folder));
        return false;
    }
    if (m_unreadable) {
        try {
            moveStateFileAside(*m_path);
        } catch (const StateFileAsideError& error) {
            logFailure(QString::fromUtf8(error.what()));
            return false;
        }
        // Cleared only once the move succeeded: after a failed one the next save tries it again
        // before writing.
        m_unreadable = false;
    }
    QByteArray bytes;
    // The file is written whole, so unchanged definitions count too: two saves of 10 add 20, even
    // if writing then fails.
    m_definitionsWritten += state.tasks.size();
    try {
        bytes = writeJSON(state.toJSON());
    } catch (const JSONWriteError& error) {
        logFailure(error.message());
        return false;
    }
    try {
        FileManager::writeFileAtomically(*m_path, bytes);
    } catch (const FileSystemError& error) {
        logFailure(error.message());
        return false;
    }
    return true;
}

void AgentTaskStateFile::logFailure(const QString& description) const
{
    m_logger.error("task-store.save.failed", {{"error", description}});
}

// The editing operations of AgentFileService: create, rename, update.

#include "projectops/files/AgentFileService.h"

#include "platform/files/FileManager.h"
#include "projectops/files/AgentFileServiceError.h"

#include <cerrno>

namespace {

// The first window a create or an update answers with.
constexpr qint64 firstWindowBytes = 65536;

} // namespace

bool AgentFileService::isValidFileName(const QString& name)
{
    // File calls end a name at NUL, so such a name would be another one than it says.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(u'\0'));
}

std::optional<AgentFileContentView> AgentFileService::createItem(const CodexProject& project,
                                                                 const AgentCreateFileBody& body)
{
    const QString target = resolveURL(project, body.path);
    // Converted before the place is held, so that another edit of it waits the shorter.
    const QByteArray bytes = body.type == QLatin1String("file") ? body.content.value_or(QString()).toUtf8() : QByteArray();
    const AgentFileEditLocks::Held held = m_editLocks.hold({target});
    if (FileManager::itemExists(target))
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);
    // Missing folders above the new item are never made.
    const std::optional<FileManager::ItemStatus> parent = FileManager::itemStatus(FileManager::parentPath(target));
    if (!parent || !parent->isDirectory())
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);

    if (body.type == QLatin1String("directory")) {
        FileManager::createDirectory(target, false);
        return std::nullopt;
    }
    if (body.type == QLatin1String("file")) {
        // Refused before writing: a file the service cannot read back is never made.
        if (bytes.size() > maximumFileBytes)
            throw AgentFileServiceError(AgentFileServiceError::Kind::tooLarge);
        FileManager::writeFileAtomically(target, bytes);
        return readFile(project, body.path, 0, firstWindowBytes);
    }
    throw AgentFileServiceError(AgentFileServiceError::Kind::invalidType);
}

AgentFileTreeEntry AgentFileService::renameItem(const CodexProject& project, const QString& path,
                                                const QString& newName)
{
    const QString source = resolveURL(project, path);
    if (!isValidFileName(newName))
        throw AgentFileServiceError(AgentFileServiceError::Kind::invalidName);
    const QString folder = FileManager::parentPath(source);
    const QString destination = folder.endsWith(QLatin1Char('/')) ? folder + newName : folder + QLatin1Char('/') + newName;
    const AgentFileEditLocks::Held held = m_editLocks.hold({source, destination});
    if (!FileManager::itemExists(source))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    // This is what refuses renaming the project folder itself.
    if (!isInsideProject(destination, project))
        throw AgentFileServiceError(AgentFileServiceError::Kind::forbidden);
    if (FileManager::itemExists(destination))
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);
    // The move itself refuses a destination that appeared since the test above.
    FileManager::moveItem(source, destination);

    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(destination);
    if (!status)
        throw FileSystemError(QStringLiteral("examine"), destination, ENOENT);
    return entryFor(newName, relativePath(destination, project), *status, m_clock());
}

AgentFileContentView AgentFileService::updateFile(const CodexProject& project, const AgentUpdateFileBody& body)
{
    const QString target = resolveURL(project, body.path);
    // Converted before the place is held, so that another edit of it waits the shorter.
    const QByteArray bytes = body.content.toUtf8();
    const AgentFileEditLocks::Held held = m_editLocks.hold({target});
    const AgentFileContentView current = readFile(project, body.path, 0, maximumFileBytes);
    if (current.baseHash != body.baseHash)
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);
    // Refused before writing, so the file keeps its content when the call fails.
    if (bytes.size() > maximumFileBytes)
        throw AgentFileServiceError(AgentFileServiceError::Kind::tooLarge);
    FileManager::writeFileAtomically(target, bytes);
    return readFile(project, body.path, 0, firstWindowBytes);
}

/*
 * Decides whether a path lies inside a root, parses the numbers of a range request and reads or
 * measures files for the download routes. A FileSystemError becomes an empty result here, so the
 * routes choose the refusal.
 */
#include "api/artifacts/ArtifactFileAccess.h"

#include "core/json/JSONNumberText.h"
#include "platform/files/FileManager.h"

namespace ArtifactFileAccess {

namespace {

// A relative path gives nothing, which makes isPath false whether it is the root or the candidate.
std::optional<QString> resolved(const QString& path)
{
    if (!path.startsWith(u'/'))
        return std::nullopt;
    return FileManager::resolvingSymlinks(FileManager::standardizedPath(path));
}

} // namespace

bool isPath(const QString& path, const QString& root)
{
    const std::optional<QString> rootText = resolved(root);
    const std::optional<QString> candidate = resolved(path);
    if (!rootText || !candidate)
        return false;
    if (*candidate == *rootText)
        return true;
    // The closing slash keeps root "/work/app" from matching "/work/app2/a.zip"; root "/" gets no
    // second one, as "//" would match no ordinary path.
    const QString folder = rootText->endsWith(u'/') ? *rootText : *rootText + u'/';
    return candidate->startsWith(folder);
}

std::optional<qint64> nonNegativeInteger(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const std::optional<qint64> value = parseSignedDecimal(*text);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> readFileRange(const QString& path, qint64 offset, qint64 length)
{
    try {
        return FileManager::readRegularFileRange(path, offset, length);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readWholeFile(const QString& path)
{
    try {
        // The limit goes with the read because callers compare only the recorded size, which the
        // file may have outgrown.
        return FileManager::readWholeRegularFile(path, maximumWholeFileBytes);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::optional<qint64> regularFileSize(const QString& path)
{
    try {
        const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(path);
        // A folder has no size here, so a HEAD for one is refused.
        if (!status || status->kind != FileManager::ItemStatus::Kind::regularFile)
            return std::nullopt;
        return status->size;
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

} // namespace ArtifactFileAccess

/*
 * Decides whether a path lies within one of the two session folders by resolving both sides the
 * same way and comparing their components.
 */
#include "workspace/scanner/CodexSessionFilePath.h"

#include "platform/files/FileManager.h"

#include <QDir>
#include <QStringList>

#include <optional>

namespace {

std::optional<QStringList> resolvedComponents(const QString& absolutePath)
{
    const std::optional<QString> resolved =
        FileManager::resolvingSymlinks(FileManager::standardizedPath(absolutePath));
    if (!resolved)
        return std::nullopt;
    return resolved->split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The size test comes first: it rules out the folder itself and keeps std::equal from reading past
// the end of a shorter path. Comparing components rather than characters keeps "/c/sessions-old/a"
// out of "/c/sessions", since "sessions-old" and "sessions" are different components.
bool isStrictlyInside(const QStringList& path, const QStringList& folder)
{
    return path.size() > folder.size() && std::equal(folder.cbegin(), folder.cend(), path.cbegin());
}

} // namespace

bool isCodexSessionFilePath(const QString& path, const QString& dataFolder)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QDir::isAbsolutePath(dataFolder))
        return false;
    const std::optional<QStringList> file = resolvedComponents(path);
    if (!file)
        return false;
    for (const QString& name : {QStringLiteral("sessions"), QStringLiteral("archived_sessions")}) {
        // The session folder is resolved too, because it may itself be a link; comparing a
        // resolved file with an unresolved folder would then fail.
        const std::optional<QStringList> folder = resolvedComponents(dataFolder + QLatin1Char('/') + name);
        if (folder && isStrictlyInside(*file, *folder))
            return true;
    }
    return false;
}

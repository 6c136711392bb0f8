/*
 * Tries the fixed candidates, then the name in each absolute search folder; the first hit wins.
 */
#include "platform/process/ExecutableLocator.h"

#include "platform/process/CapturedProcess.h"

#include <QDir>

std::optional<QString> ExecutableLocator::locate() const
{
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    // A slash could lead filePath() out of the search folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& folder : searchFolders) {
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString path = QDir(folder).filePath(name);
        if (isExecutableFile(path))
            return path;
    }
    return std::nullopt;
}

QStringList ExecutableLocator::processSearchFolders()
{
    // Drops empty PATH entries, which shells read as the working directory.
    return qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

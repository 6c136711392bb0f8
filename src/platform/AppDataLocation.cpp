/*
 * Builds paths in the data folder in two ways: folder() and filePath() create the folder as they
 * go, while folderPath() and pathWithoutCreating() only compute a path and leave the disk
 * untouched.
 */
#include "platform/AppDataLocation.h"

#include <QDir>
#include <QStandardPaths>

namespace AppDataLocation {

std::optional<QString> folderPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Qt gives an empty string when it cannot determine the location.
    if (base.isEmpty())
        return std::nullopt;
    return QDir(base).filePath(QStringLiteral("OstrelAgent"));
}

QString folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString path = QDir(base).filePath(QStringLiteral("OstrelAgent"));
    QDir().mkpath(path);
    return path;
}

QString filePath(const QString& name)
{
    return QDir(folder()).filePath(name);
}

std::optional<QString> pathWithoutCreating(const QString& name)
{
    const std::optional<QString> dataFolder = folderPath();
    if (!dataFolder)
        return std::nullopt;
    return QDir(*dataFolder).filePath(name);
}

} // namespace AppDataLocation

#include "platform/files/AppDataLocation.h"

#include "platform/keychain/OwnerOnlyAccess.h"
#include "platform/logging/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstring>

namespace AppDataLocation {

std::optional<QString> folderPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return QDir(base).filePath(QStringLiteral("OstrelAgent"));
}

QString folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString path = QDir(base).filePath(QStringLiteral("OstrelAgent"));
    // The folder holds the store (secret and token hashes, session messages) and the keychain:
    // only its owner may list or enter it, also when an earlier version made it with the umask.
    QDir().mkpath(base);
    const OwnerOnlyAccess::Outcome outcome = OwnerOnlyAccess::ensureFolder(QFile::encodeName(path));
    if (outcome.kind == OwnerOnlyAccess::Outcome::Kind::Tightened)
        AppLogger(QStringLiteral("Storage")).info("data-folder.tightened mode=0700", {{"path", path}});
    else if (outcome.failed())
        AppLogger(QStringLiteral("Storage"))
            .error("data-folder.private-failed", {{"error", QString::fromLocal8Bit(strerror(outcome.error))}, {"path", path}});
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

/*
 * Reads a project file through FileManager and turns a refusal or a FileSystemError into an empty
 * result with a log entry. logOnce and forgetFailures share one set of path and reason keys behind
 * failuresMutex: a new failure adds a key, and a successful read drops the keys of its path. A
 * missing file touches neither the log nor the set.
 */
#include "projectops/ProjectFileReader.h"

#include "platform/files/FileManager.h"
#include "platform/logging/AppLogger.h"

#include <QMutex>
#include <QSet>

namespace {

const AppLogger& logger()
{
    static const AppLogger instance(QStringLiteral("ProjectFiles"));
    return instance;
}

// The files whose failure was logged, with the reason; a file read again is forgotten, so a
// later failure is told again. Bounded: past the bound it starts afresh.
constexpr qsizetype rememberedFailures = 1024;
QMutex failuresMutex;
QSet<QString>& loggedFailures()
{
    static QSet<QString> failures;
    return failures;
}

void logOnce(const QString& path, const QString& reason)
{
    {
        // The lock guards the set alone and is released before the log is written, so logging does
        // not hold up other readers.
        QMutexLocker lock(&failuresMutex);
        QSet<QString>& failures = loggedFailures();
        const QString key = path + QChar(u'\0') + reason;
        if (failures.contains(key))
            return;
        if (failures.size() >= rememberedFailures)
            failures.clear();
        failures.insert(key);
    }
    logger().error("project-file.skipped", {{"path", path}, {"error", reason}});
}

void forgetFailures(const QString& path)
{
    QMutexLocker lock(&failuresMutex);
    QSet<QString>& failures = loggedFailures();
    if (failures.isEmpty())
        return;
    // The closing null character makes the prefix match one whole path: without it, forgetting
    // "/p/a" would also forget "/p/ab".
    const QString prefix = path + QChar(u'\0');
    failures.removeIf([&prefix](const QString& key) { return key.startsWith(prefix); });
}

} // namespace

namespace ProjectFileReader {

std::optional<QByteArray> read(const QString& path, const QString& projectFolder)
{
    try {
        FileManager::FileInsideFolder file = FileManager::readFileInsideFolder(path, projectFolder, maximumBytes);
        switch (file.outcome) {
        case FileManager::FileInsideFolder::Outcome::missing:
            return std::nullopt;
        case FileManager::FileInsideFolder::Outcome::outside:
            logOnce(path, QStringLiteral("The link leads outside the project folder."));
            return std::nullopt;
        case FileManager::FileInsideFolder::Outcome::read:
            forgetFailures(path);
            return std::move(file.bytes);
        }
    } catch (const FileSystemError& error) {
        logOnce(path, error.message());
    }
    return std::nullopt;
}

} // namespace ProjectFileReader

/*
 * Reads and writes state files whole, and renames an unreadable one before its path is reused. The
 * `unreadable` flag belongs to the caller and carries that need from one write attempt to the next
 * until a move succeeds.
 */
#include "core/store/StateFileAside.h"

#include "platform/files/FileManager.h"

#include <QFile>
#include <QFileInfo>

StateFileAsideError::StateFileAsideError(const QString& path)
    : std::runtime_error((path + QStringLiteral(": the unreadable file could not be moved aside")).toStdString())
{
}

std::optional<QString> moveStateFileAside(const QString& path)
{
    // exists() follows links and reports false for a dangling one, hence the separate link test.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    // Never over an earlier copy: each bad file keeps a name of its own.
    QString aside = path + QStringLiteral(".bad");
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".bad.") + QString::number(n);
    if (!QFile::rename(path, aside))
        throw StateFileAsideError(path);
    return aside;
}

bool writeStateFile(const QString& path, const QByteArray& bytes, bool& unreadable)
{
    try {
        FileManager::createDirectory(QFileInfo(path).absolutePath(), true);
    } catch (const FileSystemError&) {
        // A folder that cannot be made shows up as a failed write just below.
    }
    if (unreadable) {
        try {
            moveStateFileAside(path);
        } catch (const StateFileAsideError&) {
            // The flag stays set, so the next write tries the move again.
            return false;
        }
        unreadable = false;
    }
    try {
        FileManager::writeFileAtomically(path, bytes);
        return true;
    } catch (const FileSystemError&) {
        return false;
    }
}

StateFileContent readStateFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() && !FileManager::itemExists(path))
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {true, std::nullopt};
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error; without this check a partial read would
    // pass for the whole file.
    if (file.error() != QFileDevice::NoError)
        return {true, std::nullopt};
    return {true, bytes};
}

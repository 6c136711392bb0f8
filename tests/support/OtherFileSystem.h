#pragma once

#include "platform/files/FileManager.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <optional>

namespace testsupport {

// A writable folder on another file system than `folder`'s, or none: where a project lies so
// that a move between it and the Agent's data folder is a copy and a removal. /dev/shm is a
// memory file system on most Linux machines; a machine without one runs such tests once a
// memory file system is mounted there ("mount -t tmpfs tmpfs /dev/shm", as root).
inline QString otherFileSystemThan(const QString& folder)
{
    const auto deviceOf = [](const QString& path) -> std::optional<quint64> {
        const auto status = FileManager::itemStatus(path);
        return status ? std::optional<quint64>(status->device) : std::nullopt;
    };
    for (const QString& named : {QStringLiteral("/dev/shm"), QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                                 QStringLiteral("/run/shm"), QStringLiteral("/var/tmp")}) {
        // Looked at where it leads: "/run/shm" is often a link to "/dev/shm", and a link lies on
        // the file system of the folder that holds it.
        const QString candidate = named.isEmpty() ? QString() : QFileInfo(named).canonicalFilePath();
        if (candidate.isEmpty())
            continue;
        const auto device = deviceOf(candidate);
        if (device && device != deviceOf(folder) && QFileInfo(candidate).isWritable())
            return candidate;
    }
    return QString();
}

} // namespace testsupport

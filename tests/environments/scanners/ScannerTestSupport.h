#pragma once

#include "support/AwaitTask.h"

#include "platform/logging/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <unistd.h>

// Small trees and log capture for the project scanner tests.
namespace scannertest {

// Writes `bytes` at `path`, making the folders on the way.
inline void writeTreeFile(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Every line the scanners log while it lives, as "<category> <message>"; the scanners log
// from their own threads.
class ScannerLogCapture {
public:
    ScannerLogCapture()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            QMutexLocker locker(&m_mutex);
            // Debug lines carry the logger's own "[DEBUG] " marker; the tests read the text after it.
            m_lines.append(entry.message.startsWith(QLatin1String("[DEBUG] ")) ? entry.message.mid(8) : entry.message);
        });
    }
    ~ScannerLogCapture() { AppLogger::setSink(nullptr); }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    // The lines that start with `prefix`.
    QStringList startingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

inline bool runsAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace scannertest

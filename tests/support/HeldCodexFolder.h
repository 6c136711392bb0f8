#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A Codex folder whose session index is a named pipe: a scan of it waits in the pipe's opening
// until release() opens the writing end, so the catalogue stays loading meanwhile.
class HeldCodexFolder {
public:
    HeldCodexFolder() { ::mkfifo(pipePath().toLocal8Bit().constData(), 0600); }
    ~HeldCodexFolder() { release(); }
    HeldCodexFolder(const HeldCodexFolder&) = delete;
    HeldCodexFolder& operator=(const HeldCodexFolder&) = delete;

    QString path() const { return m_folder.path(); }
    // Lets every waiting scan go on (each reads an empty index).
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        const QByteArray pipe = pipePath().toLocal8Bit();
        // Opening for writing without blocking succeeds only while a reader waits.
        testsupport::waitUntil([&] {
            const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (writer < 0)
                return false;
            ::close(writer);
            return true;
        }, 10000);
    }

private:
    QString pipePath() const { return m_folder.filePath(QStringLiteral("session_index.jsonl")); }
    QTemporaryDir m_folder;
    bool m_released = false;
};

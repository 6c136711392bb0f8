#pragma once

#include "platform/AgentError.h"

#include <QString>

// A file-system call failed. `code` is the system's error number (errno); message() reads
// "<operation> <path>: <the system's text>", for the log. Callers that pass file-system failures
// on unchanged pass this.
class FileSystemError : public AgentError {
public:
    FileSystemError(const QString& operation, const QString& path, int code);

    int code() const noexcept { return m_code; }
    const QString& path() const noexcept { return m_path; }
    OSTREL_AGENT_ERROR(FileSystemError)

private:
    int m_code;
    QString m_path;
};

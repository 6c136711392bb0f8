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

// A move between file systems whose copy is whole at the destination, while the original could
// not be removed completely: part of it may be gone already, so the copy is the one whole
// version of the item. Carries the failed removal's call, path and error number.
class IncompleteMoveError : public FileSystemError {
public:
    explicit IncompleteMoveError(const FileSystemError& removal) : FileSystemError(removal) {}
    OSTREL_AGENT_ERROR(IncompleteMoveError)
};

#include "platform/files/FileSystemError.h"

#include <system_error>

namespace {

QString describe(const QString& operation, const QString& path, int code)
{
    // std::error_code's text is the system's own and safe to take from any thread.
    const std::string text = std::error_code(code, std::generic_category()).message();
    return operation + QLatin1Char(' ') + path + QStringLiteral(": ") + QString::fromStdString(text);
}

} // namespace

FileSystemError::FileSystemError(const QString& operation, const QString& path, int code)
    : AgentError(describe(operation, path, code)), m_code(code), m_path(path)
{
}

/*
 * Reads the real user's password entry, with a fixed shell as the fallback.
 */
#include "platform/process/LoginShell.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

QString loginShellPath()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    // A result of 0 with `found` still null means no matching entry.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_shell && *found->pw_shell)
        return QFile::decodeName(found->pw_shell);
    return QStringLiteral("/bin/sh");
}

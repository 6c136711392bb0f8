#pragma once

#include <QFile>
#include <QString>

#include <pwd.h>

#include <vector>

namespace testsupport {

// The user's home folder as the password database names it; empty when it names no such user.
inline QString passwordDatabaseHome(const char* user)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(65536);
    if (::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}

} // namespace testsupport

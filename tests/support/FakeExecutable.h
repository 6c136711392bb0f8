#pragma once

#include "core/text/ShellWords.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace testsupport {

// The text as one word of a shell command line, whatever it holds.
inline QString shellQuoted(const QString& text)
{
    return shellQuotedWord(text);
}

// Writes an executable shell script named `name` into `folder` and returns its path. The body
// follows a "#!/bin/sh" line.
inline QString writeFakeExecutable(const QString& folder, const QString& name, const QByteArray& body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace testsupport

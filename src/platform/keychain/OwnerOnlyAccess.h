#pragma once

#include <QByteArray>

// Folders and files only their owner may read: mode 0700 for a folder, 0600 for a file. Paths
// are in the file system's encoding (QFile::encodeName).
namespace OwnerOnlyAccess {

struct Outcome {
    enum class Kind { AlreadyPrivate, Created, Tightened, Missing, Failed };
    Kind kind;
    // The errno of a failure.
    int error = 0;
    bool failed() const { return kind == Kind::Failed; }
};

// Creates the folder with mode 0700, or tightens an existing one to it. A path that exists but
// is not a real folder (a file, or a link that could point anywhere) fails with ENOTDIR.
Outcome ensureFolder(const QByteArray& path);
// Tightens an existing file (a link is not followed) to mode 0600; with `create`, a missing
// one is created empty with that mode, otherwise it is reported Missing.
Outcome ensureFile(const QByteArray& path, bool create);

} // namespace OwnerOnlyAccess

#pragma once

#include <QString>

// Whether a session file path that came from outside may be read as a Codex session: it is
// absolute and, with "." and ".." folded and symbolic links resolved as far as the path exists
// (a dangling link followed to where it points), lies inside the "sessions" or
// "archived_sessions" folder of the Codex data folder `dataFolder`, resolved the same way and
// compared by whole path components. The file itself need not exist. Any thread.
bool isCodexSessionFilePath(const QString& path, const QString& dataFolder);

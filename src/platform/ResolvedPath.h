#pragma once

#include <QString>

// The absolute path standardised (".", ".." and repeated "/" removed, lexically, before any
// link is followed) and with its symbolic links resolved. Links are resolved in the longest
// part of the path that exists; the missing rest is appended unchanged, so a file that is
// about to be created or restored resolves as well as one that exists. A relative path is
// taken from the current working directory.
QString resolvedPath(const QString& path);

// True when `path` is `folder` itself or lies inside it, compared by whole path components.
bool pathIsInside(const QString& path, const QString& folder);

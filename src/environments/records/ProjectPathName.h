#pragma once

#include <QString>

// The name a project is listed under: the last component of its path, a trailing "/" ignored
// ("/a/App.xcodeproj/" gives "App.xcodeproj", "/" gives "/"). Pure; any thread.
QString projectPathName(const QString& path);

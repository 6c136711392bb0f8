#pragma once

#include <QString>

#include <optional>

// The Agent's data folder: "<generic data location>/OstrelAgent" (~/.local/share/OstrelAgent).
// The folder is created on first use with mode 0700, and an existing one is tightened to it.
namespace AppDataLocation {

QString folder();
// The data folder's path, without creating it; nothing when the system reports no data
// location.
std::optional<QString> folderPath();
// A path inside the data folder, e.g. filePath("store.sqlite").
QString filePath(const QString& name);
// The same path without creating anything, for state files written only on the first change;
// nothing when the system has no data folder.
std::optional<QString> pathWithoutCreating(const QString& name);

} // namespace AppDataLocation

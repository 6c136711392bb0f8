#pragma once

#include <QString>

// The Agent's data folder: "<generic data location>/OstrelAgent" (~/.local/share/OstrelAgent).
// The folder is created on first use.
namespace AppDataLocation {

QString folder();
// A path inside the data folder, e.g. filePath("store.sqlite").
QString filePath(const QString& name);

} // namespace AppDataLocation

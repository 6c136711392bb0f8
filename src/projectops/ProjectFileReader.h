#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the small files the Agent takes from a project's own folder: "package.json" for the
// default tasks and the web backends, ".tallowby.json" and "tallowby.json" for the explicit
// web backends. Such a file is read as the file service reads one: a regular file only, never
// waited on (a named pipe, a device), up to a size that fits any manifest. A link in the project
// folder is followed as long as it ends inside that folder; one that leads to nothing is no file.
//
// A file that cannot be taken is skipped, and the log says why once per file and reason, not
// at every listing that meets it. Blocking; any thread (the remembered reasons are locked).
namespace ProjectFileReader {

// More than any real manifest or configuration file holds. The one bound for a "package.json"
// wherever it is read: the task and project lists here, the Web tab's scanner too.
inline constexpr qint64 maximumBytes = 4 * 1024 * 1024;

// The contents of `path` inside `projectFolder`; nothing when it is missing or cannot be taken.
std::optional<QByteArray> read(const QString& path, const QString& projectFolder);

} // namespace ProjectFileReader

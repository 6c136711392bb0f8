#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What the Agent reads of a folder's "package.json": the package name and the scripts. Both the
// default build tasks and the web backends come from here, so a manifest counts the same way
// for both: the whole file must parse as a JSON object whose "scripts" is an object with a
// text value for every name; anything else means the folder has no scripts at all.
struct PackageManifest {
    // "name" when it is a text, as written.
    std::optional<QString> name;
    // Script name to command line.
    QMap<QString, QString> scripts;

    // Reads `folder`/package.json whole, as a file of `projectFolder` (ProjectFileReader);
    // nothing when it is missing, cannot be taken or does not qualify. Never throws. Blocking.
    static std::optional<PackageManifest> read(const QString& folder, const QString& projectFolder);
};

// The names sorted ascending by Unicode code point (not by UTF-16 unit, which differs above
// U+FFFF).
QStringList sortedByCodePoint(QStringList names);

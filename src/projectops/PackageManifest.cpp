/*
 * Loads a package manifest through a chain of checks and returns it only when all of them hold.
 * Each failure gives the same empty result, so callers cannot tell a missing file from a malformed
 * one. A separate helper orders names by code point.
 */
#include "projectops/PackageManifest.h"

#include "core/json/JSONObjectReader.h"
#include "projectops/ProjectFileReader.h"

#include <QDir>
#include <QJsonObject>

#include <algorithm>

std::optional<PackageManifest> PackageManifest::read(const QString& folder, const QString& projectFolder)
{
    const std::optional<QByteArray> bytes =
        ProjectFileReader::read(QDir(folder).filePath(QStringLiteral("package.json")), projectFolder);
    if (!bytes)
        return std::nullopt;
    QJsonValue document;
    try {
        document = parseJSON(*bytes);
    } catch (const JSONDecodeError&) {
        return std::nullopt;
    }
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.toObject();
    const QJsonValue scripts = object.value(QStringLiteral("scripts"));
    if (!scripts.isObject())
        return std::nullopt;
    PackageManifest manifest;
    const QJsonObject scriptObject = scripts.toObject();
    for (auto it = scriptObject.begin(); it != scriptObject.end(); ++it) {
        // One bad value discards the scripts gathered so far, so no caller sees a partial list.
        if (!it.value().isString())
            return std::nullopt;
        manifest.scripts.insert(it.key(), it.value().toString());
    }
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (name.isString())
        manifest.name = name.toString();
    return manifest;
}

QStringList sortedByCodePoint(QStringList names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Comparing UTF-16 units would put U+1F600, stored as D83D DE00, before U+FF21; whole code
        // points put it after.
        const QList<uint> x = a.toUcs4();
        const QList<uint> y = b.toUcs4();
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    });
    return names;
}

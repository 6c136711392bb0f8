/*
 * Decodes the manifest members the scanner uses and throws at the first one of the wrong type.
 * Absent scripts stay unset, whereas an empty object gives an empty list.
 */
#include "environments/web/WebPackageManifest.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonObject>

WebPackageManifest WebPackageManifest::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    WebPackageManifest manifest;
    manifest.packageManager = reader.optionalString(QStringLiteral("packageManager"));
    const QJsonValue scripts = value.toObject().value(QStringLiteral("scripts"));
    if (scripts.isUndefined() || scripts.isNull())
        return manifest;
    // Must come before toObject(), which turns an array or a string into an empty object and would
    // hide the error.
    if (!scripts.isObject())
        throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QStringLiteral("scripts"));
    QList<std::pair<QString, QString>> entries;
    const QJsonObject object = scripts.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QStringLiteral("scripts.") + it.key());
        entries.append({it.key(), it.value().toString()});
    }
    manifest.scripts = std::move(entries);
    return manifest;
}

#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The part of a "package.json" the Web scanner reads. Missing or null members are absent; a
// member of the wrong type ("packageManager" not a string, "scripts" not an object of strings),
// or a document that is no object, fails the whole manifest. Other members are ignored.
struct WebPackageManifest {
    std::optional<QString> packageManager;
    // Script name and command, in key order.
    std::optional<QList<std::pair<QString, QString>>> scripts;

    // Throws JSONDecodeError.
    static WebPackageManifest fromJSON(const QJsonValue& value);
};

#pragma once

#include "core/json/JSONWriter.h"

#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// One place an Xcode scheme can run, or, once summarised, one device family ("family-iphone",
// platform "iOS", name "iPhone", no architecture). Stored inside a registered Xcode project's
// scheme list, so its JSON form is the stored form: "id", "platform", "name", then
// "architecture" only when there is one.
struct XcodeDestination {
    QString id;
    QString platform;
    QString name;
    std::optional<QString> architecture;

    friend bool operator==(const XcodeDestination&, const XcodeDestination&) = default;

    OrderedJSONObject toJSON() const;
    // "id", "platform" and "name" are required strings; a missing or null "architecture" is
    // absent. Throws JSONDecodeError.
    static XcodeDestination fromJSON(const QJsonValue& value);

    // The ten family names in the order a summary lists them: devices first, then platforms.
    static const QStringList& familyOrder();
    // The ten family names a summary can produce. A stored scheme whose destinations all carry
    // one of these names has already been summarised. Built once; any thread.
    static const QSet<QString>& familyNames();
};

size_t qHash(const XcodeDestination& destination, size_t seed = 0);

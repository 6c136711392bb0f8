#pragma once

#include "core/json/JSONWriter.h"
#include "environments/xcode/XcodeDestination.h"

#include <QJsonValue>
#include <QList>
#include <QString>

// One scheme of an Xcode project with the device families it runs on (possibly none). Its JSON
// form, "name" then "destinations", is the stored form; both members are required.
struct XcodeScheme {
    QString name;
    QList<XcodeDestination> destinations;

    friend bool operator==(const XcodeScheme&, const XcodeScheme&) = default;

    OrderedJSONObject toJSON() const;
    // Throws JSONDecodeError.
    static XcodeScheme fromJSON(const QJsonValue& value);
};

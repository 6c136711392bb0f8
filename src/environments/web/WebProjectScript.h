#pragma once

#include "core/json/JSONWriter.h"

#include <QJsonValue>
#include <QString>

// One entry of the "scripts" object of a "package.json". Its JSON form, "name" then "command",
// is the stored form; both members are required, others are ignored.
struct WebProjectScript {
    QString name;
    // The command line as written in "package.json".
    QString command;

    friend bool operator==(const WebProjectScript&, const WebProjectScript&) = default;

    OrderedJSONObject toJSON() const;
    // Throws JSONDecodeError.
    static WebProjectScript fromJSON(const QJsonValue& value);
};

size_t qHash(const WebProjectScript& script, size_t seed = 0);

#pragma once

#include "core/json/JSONWriter.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

// One Gradle module of an Android project and its build tasks. Its JSON form, "name" then
// "buildTasks", is the stored form; both members are required, others are ignored.
struct AndroidBuildModule {
    // The module's Gradle path as the wrapper prints it (":app", ":feature:login").
    QString name;
    // The module's build task names, sorted.
    QStringList buildTasks;

    friend bool operator==(const AndroidBuildModule&, const AndroidBuildModule&) = default;

    OrderedJSONObject toJSON() const;
    // Throws JSONDecodeError.
    static AndroidBuildModule fromJSON(const QJsonValue& value);
};

size_t qHash(const AndroidBuildModule& module, size_t seed = 0);

/*
 * Writes a module as JSON and reads it back under the same two keys, and hashes the two members
 * that operator== compares, so that equal modules hash alike for the same seed.
 */
#include "environments/android/AndroidBuildModule.h"

#include "core/json/JSONObjectReader.h"

#include <QHashFunctions>
#include <QJsonArray>

OrderedJSONObject AndroidBuildModule::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("buildTasks"), QJsonArray::fromStringList(buildTasks));
    return object;
}

AndroidBuildModule AndroidBuildModule::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return AndroidBuildModule{reader.requiredString(QStringLiteral("name")),
                              reader.requiredStringList(QStringLiteral("buildTasks"))};
}

size_t qHash(const AndroidBuildModule& module, size_t seed)
{
    return qHashMulti(seed, module.name, module.buildTasks);
}

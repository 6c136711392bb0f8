/*
 * Converts a script entry to and from its stored JSON object and hashes it.
 */
#include "environments/web/WebProjectScript.h"

#include "core/json/JSONObjectReader.h"

#include <QHashFunctions>

OrderedJSONObject WebProjectScript::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("command"), command);
    return object;
}

WebProjectScript WebProjectScript::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return WebProjectScript{reader.requiredString(QStringLiteral("name")), reader.requiredString(QStringLiteral("command"))};
}

size_t qHash(const WebProjectScript& script, size_t seed)
{
    // Covers the same two fields as the defaulted equality, so equal scripts hash alike, as QHash
    // and QSet require.
    return qHashMulti(seed, script.name, script.command);
}

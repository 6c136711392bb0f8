/*
 * Converts a destination to and from its stored JSON and holds the fixed list of family names. The
 * set of names is built from the ordered list, so a family added there is known to both the
 * summary and the check for summarised schemes.
 */
#include "environments/xcode/XcodeDestination.h"

#include "core/json/JSONObjectReader.h"

#include <QHashFunctions>

OrderedJSONObject XcodeDestination::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("platform"), platform);
    object.insert(QStringLiteral("name"), name);
    // The key is left out rather than written as null.
    if (architecture)
        object.insert(QStringLiteral("architecture"), *architecture);
    return object;
}

XcodeDestination XcodeDestination::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // Braces evaluate from left to right, so with several keys missing, the first in this order is
    // the one reported.
    return XcodeDestination{reader.requiredString(QStringLiteral("id")), reader.requiredString(QStringLiteral("platform")),
                            reader.requiredString(QStringLiteral("name")),
                            reader.optionalString(QStringLiteral("architecture"))};
}

const QStringList& XcodeDestination::familyOrder()
{
    // Function-local statics are built exactly once, also when several threads ask first.
    static const QStringList order{
        QStringLiteral("iPhone"),   QStringLiteral("iPad"),        QStringLiteral("Mac"),
        QStringLiteral("Apple TV"), QStringLiteral("Apple Watch"), QStringLiteral("Apple Vision"),
        QStringLiteral("iOS"),      QStringLiteral("tvOS"),        QStringLiteral("watchOS"),
        QStringLiteral("visionOS"),
    };
    return order;
}

const QSet<QString>& XcodeDestination::familyNames()
{
    // Both iterators come from the same static list, which is why familyOrder returns a reference.
    static const QSet<QString> names(familyOrder().cbegin(), familyOrder().cend());
    return names;
}

// Uses the same four fields as equality; a field added to the struct must be added here for the
// hash to tell it apart.
size_t qHash(const XcodeDestination& destination, size_t seed)
{
    // An absent architecture hashes apart from an empty one, as equality tells them apart.
    return qHashMulti(seed, destination.id, destination.platform, destination.name,
                      destination.architecture.has_value(), destination.architecture.value_or(QString()));
}

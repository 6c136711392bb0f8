/*
 * Turns a scheme into its stored JSON object and back, leaving each destination to
 * XcodeDestination's own conversion.
 */
#include "environments/xcode/XcodeScheme.h"

#include "core/json/JSONObjectReader.h"

OrderedJSONObject XcodeScheme::toJSON() const
{
    QList<OrderedJSONObject> written;
    written.reserve(destinations.size());
    for (const XcodeDestination& destination : destinations)
        written.append(destination.toJSON());
    OrderedJSONObject object;
    object.insert(QStringLiteral("name"), name);
    // Written even when the list is empty, because fromJSON() requires the member to be there.
    object.insert(QStringLiteral("destinations"), written);
    return object;
}

XcodeScheme XcodeScheme::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return XcodeScheme{reader.requiredString(QStringLiteral("name")),
                       reader.requiredList<XcodeDestination>(QStringLiteral("destinations"))};
}

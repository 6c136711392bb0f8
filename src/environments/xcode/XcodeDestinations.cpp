/*
 * Turns the text lines of a destination listing into values and reduces these to one entry per
 * family. Parsing keeps platform, name, id and architecture; the summary then sorts each
 * destination by device family or, failing that, by platform family, and writes the result in the
 * fixed order. The functions share no changeable state, only constant tables.
 */
#include "environments/xcode/XcodeDestinations.h"

#include <QHash>
#include <QSet>

namespace XcodeDestinations {

std::optional<XcodeDestination> parseDestinationLine(QStringView line)
{
    const qsizetype open = line.indexOf(u'{');
    const qsizetype close = line.lastIndexOf(u'}');
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;

    QHash<QString, QString> pairs;
    const QStringView inner = line.mid(open + 1, close - open - 1);
    // A comma inside a value cuts it short: "name:My Mac, Office" gives the name "My Mac", and the
    // rest is dropped for want of a colon.
    for (QStringView piece : inner.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype colon = piece.indexOf(u':');
        if (colon < 0)
            continue;
        // Both sides must be there before trimming: "name:" and ":x" are not pairs.
        const QStringView key = piece.left(colon);
        const QStringView value = piece.mid(colon + 1);
        if (key.isEmpty() || value.isEmpty())
            continue;
        pairs.insert(key.trimmed().toString(), value.trimmed().toString());
    }

    const auto platform = pairs.constFind(QStringLiteral("platform"));
    if (platform == pairs.constEnd())
        return std::nullopt;
    XcodeDestination destination;
    destination.platform = *platform;
    // The name is settled before the id, whose fallback uses it. "{ platform:macOS }" gives the
    // name "macOS" and the id "macOS-macOS".
    destination.name = pairs.value(QStringLiteral("name"), destination.platform);
    destination.id = pairs.value(QStringLiteral("id"), destination.platform + u'-' + destination.name);
    if (const auto arch = pairs.constFind(QStringLiteral("arch")); arch != pairs.constEnd())
        destination.architecture = *arch;
    return destination;
}

// The name is tested before the platform, so a macOS destination whose name contains "iPad" counts
// as iPad. "Any iOS Device" matches nothing here, since an iOS platform alone does not tell an
// iPhone from an iPad.
std::optional<QString> deviceFamily(const XcodeDestination& destination)
{
    const QString name = destination.name.toLower();
    const QString platform = destination.platform.toLower();
    if (name.contains(QLatin1String("iphone")))
        return QStringLiteral("iPhone");
    if (name.contains(QLatin1String("ipad")))
        return QStringLiteral("iPad");
    if (platform.contains(QLatin1String("macos")))
        return QStringLiteral("Mac");
    if (platform.contains(QLatin1String("tvos")))
        return QStringLiteral("Apple TV");
    if (platform.contains(QLatin1String("watchos")))
        return QStringLiteral("Apple Watch");
    if (platform.contains(QLatin1String("visionos")) || platform.contains(QLatin1String("xros")))
        return QStringLiteral("Apple Vision");
    return std::nullopt;
}

// Matches parts of the text, so "iOS Simulator" gives "iOS". None of the other platform words
// tested here contains "ios", so testing it first takes nothing from them.
std::optional<QString> platformFamily(const QString& platform)
{
    const QString lower = platform.toLower();
    if (lower.contains(QLatin1String("ios")))
        return QStringLiteral("iOS");
    if (lower.contains(QLatin1String("macos")))
        return QStringLiteral("Mac");
    if (lower.contains(QLatin1String("tvos")))
        return QStringLiteral("tvOS");
    if (lower.contains(QLatin1String("watchos")))
        return QStringLiteral("watchOS");
    if (lower.contains(QLatin1String("visionos")) || lower.contains(QLatin1String("xros")))
        return QStringLiteral("visionOS");
    return std::nullopt;
}

QString familyPlatform(const QString& family)
{
    // Has an entry for each name in familyOrder. A family added there but not here would get its
    // own name as its platform.
    static const QHash<QString, QString> platforms{
        {QStringLiteral("iPhone"), QStringLiteral("iOS")},
        {QStringLiteral("iPad"), QStringLiteral("iOS")},
        {QStringLiteral("iOS"), QStringLiteral("iOS")},
        {QStringLiteral("Mac"), QStringLiteral("macOS")},
        {QStringLiteral("Apple TV"), QStringLiteral("tvOS")},
        {QStringLiteral("tvOS"), QStringLiteral("tvOS")},
        {QStringLiteral("Apple Watch"), QStringLiteral("watchOS")},
        {QStringLiteral("watchOS"), QStringLiteral("watchOS")},
        {QStringLiteral("Apple Vision"), QStringLiteral("visionOS")},
        {QStringLiteral("visionOS"), QStringLiteral("visionOS")},
    };
    return platforms.value(family, family);
}

QList<XcodeDestination> summarizeDestinations(const QList<XcodeDestination>& destinations)
{
    QSet<QString> devices;
    QSet<QString> platforms;
    for (const XcodeDestination& destination : destinations) {
        // Each destination goes into one set at most, and the sets absorb repeats: ten iPhone
        // simulators leave a single "iPhone".
        if (std::optional<QString> family = deviceFamily(destination))
            devices.insert(*family);
        else if (std::optional<QString> family = platformFamily(destination.platform))
            platforms.insert(*family);
    }
    // With "iPhone 15" and "Any iOS Device" the sets are {iPhone} and {iOS}; only iPhone is kept,
    // as the vaguer iOS entry would add nothing.
    const QSet<QString>& kept = devices.isEmpty() ? platforms : devices;

    QList<XcodeDestination> families;
    // Walking the fixed list instead of the set gives a stable order, since a QSet has none.
    for (const QString& family : XcodeDestination::familyOrder()) {
        if (!kept.contains(family))
            continue;
        // "Apple TV" becomes the id "family-apple-tv" with platform "tvOS".
        families.append(XcodeDestination{QStringLiteral("family-") + family.toLower().replace(u' ', u'-'),
                                         familyPlatform(family), family, std::nullopt});
    }
    return families;
}

} // namespace XcodeDestinations

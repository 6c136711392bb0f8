/*
 * Checks how text lines that describe destinations become a short list of device families, with
 * tables of cases and no call to Xcode. parseDestinationLine turns a line into a destination or
 * nothing, deviceFamily and platformFamily sort it, and summarizeDestinations makes one entry for
 * each family it keeps. The first tests take these steps one at a time; the summary test joins
 * them through xcodeDestinationsFromLines. The cases share no state, so a new one can go anywhere
 * in its table.
 */
#include "environments/xcode/XcodeDestinations.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Without the last argument the destination has no architecture, which is what a line without an
// arch pair has to give.
XcodeDestination xcodeDestinationOf(const char* id, const char* platform, const char* name,
                                    std::optional<QString> architecture = std::nullopt)
{
    return XcodeDestination{QString::fromUtf8(id), QString::fromUtf8(platform), QString::fromUtf8(name),
                            std::move(architecture)};
}

// A line needs a platform; the other parts have fallbacks. A missing or empty name becomes the
// platform, and a missing id becomes platform-name, so "{ platform:macOS, arch:arm64 }" gives the
// name "macOS" and the id "macOS-macOS". Keys without a field of their own, such as OS, are passed
// over.
TEST(XcodeDestinationsTest, ReadsOneDestinationLine)
{
    struct Case {
        const char* name;
        const char* line;
        std::optional<XcodeDestination> expected;
    };
    // A piece is split at its first colon, so the id "00:11:22:33" stays whole. The text read runs
    // from the first opening brace to the last closing one, which keeps "TV {x}" as a name and
    // finds nothing when the closing brace comes first.
    const Case cases[] = {
        {"macOS with every pair", "\t\t{ platform:macOS, arch:arm64, id:A1, name:My Mac }",
         xcodeDestinationOf("A1", "macOS", "My Mac", QStringLiteral("arm64"))},
        {"macOS without id and name", "{ platform:macOS, arch:arm64 }",
         xcodeDestinationOf("macOS-macOS", "macOS", "macOS", QStringLiteral("arm64"))},
        {"simulator", "{ platform:iOS Simulator, id:5E1C-77, OS:17.2, name:iPhone 15 }",
         xcodeDestinationOf("5E1C-77", "iOS Simulator", "iPhone 15")},
        {"no closing brace", "{ platform:iOS, name:iPhone", std::nullopt},
        {"last closing brace before the first opening one", "} platform:iOS, name:x {", std::nullopt},
        {"no platform pair", "{ id:A1, name:My Mac }", std::nullopt},
        {"no pairs at all", "{ , , }", std::nullopt},
        {"name: with nothing after it falls back to the platform", "{ platform:iOS,name:}",
         xcodeDestinationOf("iOS-iOS", "iOS", "iOS")},
        {"a piece starting with its colon is no pair", "{ platform:iOS,:Phone }", xcodeDestinationOf("iOS-iOS", "iOS", "iOS")},
        {"a key given twice takes the later value", "{ platform:iOS, name:First, name:Second }",
         xcodeDestinationOf("iOS-Second", "iOS", "Second")},
        {"an id holding colons stays whole", "{ platform:macOS, id:00:11:22:33, name:Mac }",
         xcodeDestinationOf("00:11:22:33", "macOS", "Mac")},
        {"keys are case-sensitive", "{ Platform:macOS }", std::nullopt},
        {"braces inside the line: first opening, last closing", "{ platform:tvOS, name:TV {x} }",
         xcodeDestinationOf("tvOS-TV {x}", "tvOS", "TV {x}")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XcodeDestinations::parseDestinationLine(QString::fromUtf8(c.line)), c.expected) << c.name;
}

// The device family depends on platform and name, the platform family on the platform alone. A
// destination can therefore have the second without the first.
TEST(XcodeDestinationsTest, MapsDestinationsAndPlatformsToFamilies)
{
    struct Case {
        const char* platform;
        const char* name;
        std::optional<QString> device;
        std::optional<QString> platformFamily;
    };
    // "Any iOS Device" names neither iPhone nor iPad, so it has just the platform family iOS. For
    // macOS both families are "Mac", and DriverKit has neither.
    const Case cases[] = {
        {"iOS Simulator", "iPhone 15", QStringLiteral("iPhone"), QStringLiteral("iOS")},
        {"iOS Simulator", "iPad Air", QStringLiteral("iPad"), QStringLiteral("iOS")},
        {"iOS", "Any iOS Device", std::nullopt, QStringLiteral("iOS")},
        {"macOS", "My Mac", QStringLiteral("Mac"), QStringLiteral("Mac")},
        {"tvOS Simulator", "Apple TV", QStringLiteral("Apple TV"), QStringLiteral("tvOS")},
        {"watchOS Simulator", "Apple Watch", QStringLiteral("Apple Watch"), QStringLiteral("watchOS")},
        {"visionOS Simulator", "Apple Vision Pro", QStringLiteral("Apple Vision"), QStringLiteral("visionOS")},
        {"xrOS", "Vision", QStringLiteral("Apple Vision"), QStringLiteral("visionOS")},
        {"DriverKit", "Any DriverKit", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The id is the same for each case because the family does not depend on it.
        const XcodeDestination destination = xcodeDestinationOf("x", c.platform, c.name);
        EXPECT_EQ(XcodeDestinations::deviceFamily(destination), c.device) << c.platform << " " << c.name;
        EXPECT_EQ(XcodeDestinations::platformFamily(destination.platform), c.platformFamily) << c.platform;
    }
    // The way back from a family to its platform: "Mac" gives "macOS", platform names give
    // themselves, and an unknown name such as "Other" comes back unchanged.
    const std::pair<const char*, const char*> platforms[] = {
        {"iPhone", "iOS"},         {"iPad", "iOS"},       {"iOS", "iOS"},           {"Mac", "macOS"},
        {"Apple TV", "tvOS"},      {"tvOS", "tvOS"},      {"Apple Watch", "watchOS"}, {"watchOS", "watchOS"},
        {"Apple Vision", "visionOS"}, {"visionOS", "visionOS"}, {"Other", "Other"},
    };
    for (const auto& [family, platform] : platforms)
        EXPECT_EQ(XcodeDestinations::familyPlatform(QString::fromUtf8(family)), QString::fromUtf8(platform)) << family;
}

// Lines that do not parse are dropped without a word. Order and repeats are kept, so merging and
// sorting are left to the summary under test.
QList<XcodeDestination> xcodeDestinationsFromLines(const QStringList& lines)
{
    QList<XcodeDestination> destinations;
    for (const QString& line : lines) {
        if (std::optional<XcodeDestination> destination = XcodeDestinations::parseDestinationLine(line))
            destinations.append(*destination);
    }
    return destinations;
}

// Device families win: once any destination has one, families known from the platform alone are
// dropped, even those of another platform. With none, the platform families are used. Either way a
// family appears once, in an order that does not follow the input.
TEST(XcodeDestinationsTest, SummarisesToFamiliesInTheFixedOrder)
{
    struct Case {
        const char* name;
        QStringList lines;
        QList<XcodeDestination> expected;
    };
    // Summary entries are made anew: the id is "family-" and the name in lower case with hyphens
    // for spaces, as in "family-apple-tv", and the platform is that of the family. Simulator ids
    // and architectures do not survive.
    const XcodeDestination iPhone = xcodeDestinationOf("family-iphone", "iOS", "iPhone");
    // Two examples: the My Mac lines for arm64 and x86_64 both map to "Mac" and leave one entry,
    // and input in the order TV, iPad, Watch comes out as iPad, TV, Watch.
    const Case cases[] = {
        {"simulator plus generic device gives one iPhone entry",
         {QStringLiteral("{ platform:iOS Simulator, id:S1, OS:17.2, name:iPhone 15 }"),
          QStringLiteral("{ platform:iOS, id:dvtdevice-DVTiPhonePlaceholder-iphoneos:placeholder, name:Any iOS Device }")},
         {iPhone}},
        {"generic device alone gives the iOS platform family",
         {QStringLiteral("{ platform:iOS, id:dvtdevice-DVTiPhonePlaceholder-iphoneos:placeholder, name:Any iOS Device }")},
         {xcodeDestinationOf("family-ios", "iOS", "iOS")}},
        {"two architectures give one family",
         {QStringLiteral("{ platform:macOS, arch:arm64, id:M1, name:My Mac }"),
          QStringLiteral("{ platform:macOS, arch:x86_64, id:M1, name:My Mac }")},
         {xcodeDestinationOf("family-mac", "macOS", "Mac")}},
        {"xrOS gives Apple Vision",
         {QStringLiteral("{ platform:xrOS Simulator, id:V1, name:Apple Vision Pro }")},
         {xcodeDestinationOf("family-apple-vision", "visionOS", "Apple Vision")}},
        {"fixed order whatever the output order",
         {QStringLiteral("{ platform:tvOS Simulator, id:T1, name:Apple TV 4K }"),
          QStringLiteral("{ platform:iOS Simulator, id:P1, name:iPad Pro }"),
          QStringLiteral("{ platform:watchOS Simulator, id:W1, name:Apple Watch Ultra }")},
         {xcodeDestinationOf("family-ipad", "iOS", "iPad"), xcodeDestinationOf("family-apple-tv", "tvOS", "Apple TV"),
          xcodeDestinationOf("family-apple-watch", "watchOS", "Apple Watch")}},
        {"platform families are dropped once any destination has a device family",
         {QStringLiteral("{ platform:iOS, name:Any iOS Device }"),
          QStringLiteral("{ platform:watchOS, name:Any watchOS Device }")},
         {xcodeDestinationOf("family-apple-watch", "watchOS", "Apple Watch")}},
        {"no usable line gives nothing",
         {QStringLiteral("{ platform:iOS, name:iPhone"), QStringLiteral("{ id:x }"),
          QStringLiteral("{ platform:DriverKit, name:Any DriverKit Host }")},
         {}},
        {"no lines give nothing", {}, {}},
    };
    // A destination may parse and still add nothing: the DriverKit line has a platform but no
    // family, so it leaves the summary empty just as the two unreadable lines do.
    for (const Case& c : cases)
        EXPECT_EQ(XcodeDestinations::summarizeDestinations(xcodeDestinationsFromLines(c.lines)), c.expected) << c.name;
}

// The set of names and the ordered list have to hold the same families, so a family added to one
// must be added to the other, and the count of 10 raised with them.
TEST(XcodeDestinationsTest, FamilyNamesAreTheSummaryNames)
{
    // Collected into a set, so the comparison looks at which names there are and not at their
    // order.
    QSet<QString> produced;
    for (const QString& family : XcodeDestination::familyOrder())
        produced.insert(family);
    EXPECT_EQ(XcodeDestination::familyNames(), produced);
    EXPECT_EQ(XcodeDestination::familyNames().size(), 10);
    EXPECT_TRUE(XcodeDestination::familyNames().contains(QStringLiteral("Apple Vision")));
    // A single device under its own name is not a family name, although its destination maps to
    // "iPhone".
    EXPECT_FALSE(XcodeDestination::familyNames().contains(QStringLiteral("iPhone 15")));
}

} // namespace

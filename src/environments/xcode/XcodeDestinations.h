#pragma once

#include "environments/xcode/XcodeDestination.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Reading xcodebuild's destination lines and reducing a scheme's destinations to device
// families. Pure functions; any thread.
namespace XcodeDestinations {

// One line of "-showdestinations" output such as
// "{ platform:macOS, arch:arm64, id:A1, name:My Mac }": the pairs between the first "{" and the
// last "}", split at commas and each at its first colon (a value may hold colons), later keys
// winning. Nothing without a closing brace after the opening one, or without a "platform" pair.
// The name falls back to the platform, the id to "<platform>-<name>"; "arch" becomes the
// architecture.
std::optional<XcodeDestination> parseDestinationLine(QStringView line);

// "iPhone", "iPad", "Mac", "Apple TV", "Apple Watch" or "Apple Vision" from the name or the
// platform; nothing for anything else.
std::optional<QString> deviceFamily(const XcodeDestination& destination);

// "iOS", "Mac", "tvOS", "watchOS" or "visionOS" from a platform text; nothing otherwise.
std::optional<QString> platformFamily(const QString& platform);

// The platform a family runs on ("iPad" gives "iOS"); any other text gives itself.
QString familyPlatform(const QString& family);

// One entry per family, in the fixed family order whatever the input order. Platform families
// count only when no destination has a device family. Ids are "family-" and the lower-cased
// name with spaces as "-"; entries carry no architecture.
QList<XcodeDestination> summarizeDestinations(const QList<XcodeDestination>& destinations);

} // namespace XcodeDestinations

#pragma once

#include "core/preferences/RawValueEnum.h"

#include <QString>

#include <utility>

// The targets the artifact root keeps a build folder for, in the order every list and every
// loop over them follows. A target's folder sits directly inside the root and is named by its
// raw value followed by "-build".
enum class ArtifactBuildTarget { xcode, android, web, weixin, windows };

template <>
struct RawValueCases<ArtifactBuildTarget> {
    static constexpr std::array<std::pair<ArtifactBuildTarget, const char*>, 5> table{{
        {ArtifactBuildTarget::xcode, "xcode"},
        {ArtifactBuildTarget::android, "android"},
        {ArtifactBuildTarget::web, "web"},
        {ArtifactBuildTarget::weixin, "weixin"},
        {ArtifactBuildTarget::windows, "windows"},
    }};
};

namespace ArtifactBuild {

// "xcode-build" and so on.
QString folderName(ArtifactBuildTarget target);

// The build folder of `target` inside `root`.
QString folderPath(const QString& root, ArtifactBuildTarget target);

// Makes the root, then each target's build folder in order, each with any missing parents, so
// folders that exist already are accepted. The first folder that cannot be made stops it with
// that FileSystemError; folders made before it stay, later ones are not tried. A few folder
// calls, whatever the root: fine on the main thread.
void createBuildDirectories(const QString& root);

} // namespace ArtifactBuild

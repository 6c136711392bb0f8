/*
 * Works out where each target's build folder lies under a root and creates those folders.
 */
#include "environments/artifacts/ArtifactBuildTarget.h"

#include "platform/files/FileManager.h"

#include <QDir>

namespace ArtifactBuild {

QString folderName(ArtifactBuildTarget target)
{
    return rawValue(target) + QStringLiteral("-build");
}

QString folderPath(const QString& root, ArtifactBuildTarget target)
{
    // Only joins the text: root "/out" with android gives "/out/android-build", whether or not it
    // exists.
    return QDir(root).filePath(folderName(target));
}

void createBuildDirectories(const QString& root)
{
    FileManager::createDirectory(root, true);
    for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>())
        FileManager::createDirectory(folderPath(root, target), true);
}

} // namespace ArtifactBuild

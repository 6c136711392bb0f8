/*
 * Turns a picked folder into the artifact root and reports which build folders it holds. A choice
 * is checked, its folders are made, and only then do the root, the preferences and the folder
 * states change, in that order. The setters compare before they write, so repeating a choice emits
 * nothing unless a folder's state has changed.
 */
#include "environments/artifacts/BasicConfigurationViewModel.h"

#include "core/preferences/AppPreferences.h"
#include "platform/files/FileSystemError.h"
#include "platform/files/SecurityScopedAccess.h"
#include "platform/files/SecurityScopedBookmark.h"

#include <QDir>
#include <QFileInfo>

BasicConfigurationViewModel::BasicConfigurationViewModel(AppPreferences& preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_rootPath(preferences.artifactRootPath())
{
    refreshDirectoryStates();
}

bool BasicConfigurationViewModel::directoryExists(ArtifactBuildTarget target) const
{
    const auto found = m_directoryStates.find(target);
    // A target without an entry, as when no root is set, counts as not existing.
    return found != m_directoryStates.end() && found->second;
}

void BasicConfigurationViewModel::setShowingError(bool showing)
{
    if (m_isShowingError == showing)
        return;
    m_isShowingError = showing;
    emit isShowingErrorChanged();
}

void BasicConfigurationViewModel::chooseArtifactRoot(const QString& path)
{
    // A relative path would be made and kept relative to wherever the process happens to run.
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        setShowingError(true);
        return;
    }
    // Held until the method returns, so it spans the folder creation, the bookmark and the state
    // check.
    const SecurityScopedAccess access(path);
    try {
        ArtifactBuild::createBuildDirectories(path);
    } catch (const FileSystemError&) {
        setShowingError(true);
        return;
    }
    // Must come before the refresh, which reads m_rootPath. Listeners to rootPathChanged still see
    // the previous folder states.
    setRootPath(path);
    persistArtifactRoot(path);
    refreshDirectoryStates();
}

void BasicConfigurationViewModel::refreshDirectoryStates()
{
    std::map<ArtifactBuildTarget, bool> states;
    // With an empty root the folder paths would be relative to the working directory, so the map
    // stays empty instead.
    if (!m_rootPath.isEmpty()) {
        for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>())
            states[target] = QFileInfo(ArtifactBuild::folderPath(m_rootPath, target)).isDir();
    }
    setDirectoryStates(states);
}

void BasicConfigurationViewModel::persistArtifactRoot(const QString& path)
{
    // Stored first, so a bookmark failure cannot keep the new path from being remembered.
    m_preferences.setArtifactRootPath(path);
    try {
        m_preferences.setArtifactRootBookmark(SecurityScopedBookmark::create(path));
    } catch (const SecurityScopedBookmarkError&) {
        // The path is what is read back; the bookmark only follows it where it can be made.
    }
}

void BasicConfigurationViewModel::setRootPath(const QString& path)
{
    if (m_rootPath == path)
        return;
    m_rootPath = path;
    emit rootPathChanged();
}

void BasicConfigurationViewModel::setDirectoryStates(const std::map<ArtifactBuildTarget, bool>& states)
{
    if (m_directoryStates == states)
        return;
    m_directoryStates = states;
    emit directoryStatesChanged();
}

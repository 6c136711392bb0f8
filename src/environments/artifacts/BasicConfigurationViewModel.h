#pragma once

#include "environments/artifacts/ArtifactBuildTarget.h"

#include <QObject>
#include <QString>

#include <map>

class AppPreferences;

// The artifact root the user picked and whether each target's build folder exists in it: the
// state behind the basic configuration pane. The root is remembered as "artifactRootPath" (read
// once, at construction) and as a bookmark under "artifactRootBookmark" (written, never read).
// The folder states are computed at construction and after each successful choice, never
// watched. Each field has a signal emitted only when a write changes it. Main thread; all of it
// is a handful of synchronous folder calls.
class BasicConfigurationViewModel : public QObject {
    Q_OBJECT
public:
    explicit BasicConfigurationViewModel(AppPreferences& preferences, QObject* parent = nullptr);

    // Empty while no root has been chosen.
    const QString& rootPath() const { return m_rootPath; }
    // Empty while rootPath() is empty, else all five targets: true when the target's build
    // folder exists inside the root and is a folder.
    const std::map<ArtifactBuildTarget, bool>& directoryStates() const { return m_directoryStates; }
    bool directoryExists(ArtifactBuildTarget target) const;
    // Raised by a failed choice; the pane lowers it when its alert closes.
    bool isShowingError() const { return m_isShowingError; }
    void setShowingError(bool showing);

    // Makes the folder (with missing parents) and its five build folders. On success the path
    // becomes the root, is stored with its bookmark (a bookmark that cannot be made leaves the
    // stored one as it was) and the states are computed again. On failure, or for a path that
    // is not absolute, only the error is raised: root, states and stored keys stay.
    void chooseArtifactRoot(const QString& path);
    void refreshDirectoryStates();

signals:
    void rootPathChanged();
    void directoryStatesChanged();
    void isShowingErrorChanged();

private:
    void persistArtifactRoot(const QString& path);
    void setRootPath(const QString& path);
    void setDirectoryStates(const std::map<ArtifactBuildTarget, bool>& states);

    AppPreferences& m_preferences;
    QString m_rootPath;
    std::map<ArtifactBuildTarget, bool> m_directoryStates;
    bool m_isShowingError = false;
};

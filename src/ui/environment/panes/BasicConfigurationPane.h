#pragma once

#include "environments/artifacts/ArtifactBuildTarget.h"

#include <QWidget>

#include <memory>

class ArtifactRootPathButton;
class BasicConfigurationViewModel;
class FlagPresenter;
class FolderChooser;
class QLabel;
class QVBoxLayout;

// The pane of the basic target: the artifact root's path field, which opens the folder chooser,
// and the five build folders with a mark for each that exists (or, while no root is chosen, a
// hint). It shows the view model and hands it the chosen folder; the view model's error flag
// shows the alert, and closing the alert lowers the flag. It keeps no state of its own.
class BasicConfigurationPane : public QWidget {
    Q_OBJECT
public:
    BasicConfigurationPane(BasicConfigurationViewModel& viewModel, std::shared_ptr<FolderChooser> chooser,
                           QWidget* parent = nullptr);

    ArtifactRootPathButton* pathButton() const { return m_pathButton; }
    FlagPresenter* alertPresenter() const { return m_alert; }
    // Opens the chooser, as pressing the path field does.
    void chooseRoot();

private:
    void showRootPath();
    void showDirectories();

    BasicConfigurationViewModel& m_viewModel;
    std::shared_ptr<FolderChooser> m_chooser;
    ArtifactRootPathButton* m_pathButton;
    QWidget* m_directories;
    QVBoxLayout* m_directoriesLayout;
    FlagPresenter* m_alert;
};

#pragma once

#include "ui/values/EnvironmentConfiguration.h"
#include "ui/values/EnvironmentTarget.h"

#include <QList>
#include <QWidget>

#include <memory>

class AndroidProjectsViewModel;
class BasicConfigurationViewModel;
class FolderChooser;
class MacProjectsViewModel;
class ProjectTab;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class ScreenHeader;
class QListWidget;
class WebProjectsViewModel;
class WorkspaceViewModel;

// The environment section's screen: the six targets in a list that always has one selected,
// and beside it the pane of the selected target, built anew at every switch. The basic target
// shows the artifact root; Xcode, Android and Web their project tabs, fed the workspace's Codex
// projects as they are now and again whenever they change; Weixin and Windows a three-field
// form over rows that live only here. The main window builds the screen anew each time the
// section is entered, so the selection, the rows and the artifact-root view model start
// afresh then; a language change redraws it in place and keeps them.
//
// Each showing starts the workspace's first load while nobody has loaded it; the panes are
// drawn at once, without waiting for it. Main thread.
class EnvironmentScreen : public QWidget {
    Q_OBJECT
public:
    EnvironmentScreen(WorkspaceViewModel& workspaceViewModel, MacProjectsViewModel& macProjectsViewModel,
                      AndroidProjectsViewModel& androidProjectsViewModel, WebProjectsViewModel& webProjectsViewModel,
                      std::shared_ptr<FolderChooser> folderChooser, QWidget* parent = nullptr);
    ~EnvironmentScreen() override;

    EnvironmentTarget selectedTarget() const { return m_selected; }
    void selectTarget(EnvironmentTarget target);
    const QList<EnvironmentConfiguration>& configurations() const { return m_configurations; }
    BasicConfigurationViewModel& basicConfigurationViewModel() const { return *m_basicConfigurationViewModel; }
    QListWidget* targetList() const { return m_list; }
    // The pane of the selected target.
    QWidget* pane() const { return m_pane; }

    // Looks every fixed text up again; the selection and the form's values stay.
    void retranslate();

    // The rows the form starts with, one per target that has a form.
    static QList<EnvironmentConfiguration> initialConfigurations();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitGroupToPane();
    // The one place a target's pane is made.
    QWidget* makeTargetPane(EnvironmentTarget target);
    // The Xcode, Android or Web tab over the main window's view model of its kind.
    ProjectTab* makeProjectTab(EnvironmentTarget target);
    void showPane();
    void drawListIcons();
    void followListSelection();
    EnvironmentConfiguration configuration(EnvironmentTarget target) const;
    void writeConfiguration(const EnvironmentConfiguration& configuration);
    void startFirstLoad();

    WorkspaceViewModel& m_workspaceViewModel;
    MacProjectsViewModel& m_macProjectsViewModel;
    AndroidProjectsViewModel& m_androidProjectsViewModel;
    WebProjectsViewModel& m_webProjectsViewModel;
    std::shared_ptr<FolderChooser> m_folderChooser;

    EnvironmentTarget m_selected = EnvironmentTarget::basic;
    QList<EnvironmentConfiguration> m_configurations;
    BasicConfigurationViewModel* m_basicConfigurationViewModel;
    bool m_loadStarted = false;

    ScreenHeader* m_header;
    QGroupBox* m_group;
    QListWidget* m_list;
    QHBoxLayout* m_paneLayout;
    QWidget* m_pane = nullptr;
};

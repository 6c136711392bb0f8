#pragma once

#include "environments/android/AndroidProject.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/web/WebProject.h"
#include "environments/web/WebProjectsViewModel.h"
#include "environments/xcode/MacProject.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "ui/environment/list/ProjectListColumns.h"
#include "ui/environment/list/ProjectRow.h"
#include "ui/environment/list/ProjectTab.h"

#include <QList>
#include <QString>

// The three project tabs are one design; each of these says what its tab differs in: the view
// model and project types, the texts and symbols, the columns and what a row shows in them, and
// the name the association edit sheet shows for a project.

struct MacProjectTabKind {
    using ViewModel = MacProjectsViewModel;
    using Project = MacProject;

    static ProjectTabTexts texts();
    static const QList<ProjectListColumn>& columns() { return macProjectListColumns(); }
    // Association, file name, destinations.
    static QList<ProjectRowCell> cells(const MacProject& project);
    static QString projectName(const MacProject& project) { return project.projectFileName; }
};

struct AndroidProjectTabKind {
    using ViewModel = AndroidProjectsViewModel;
    using Project = AndroidProject;

    static ProjectTabTexts texts();
    static const QList<ProjectListColumn>& columns() { return androidProjectListColumns(); }
    // Association, folder name, modules.
    static QList<ProjectRowCell> cells(const AndroidProject& project);
    static QString projectName(const AndroidProject& project) { return project.projectFolderName; }
};

struct WebProjectTabKind {
    using ViewModel = WebProjectsViewModel;
    using Project = WebProject;

    static ProjectTabTexts texts();
    static const QList<ProjectListColumn>& columns() { return webProjectListColumns(); }
    // Association, folder name, package manager (elided at its end), build commands.
    static QList<ProjectRowCell> cells(const WebProject& project);
    static QString projectName(const WebProject& project) { return project.projectFolderName; }
};

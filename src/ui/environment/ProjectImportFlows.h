#pragma once

#include "workspace/catalogue/CodexProject.h"

#include <QList>

class AndroidProjectsViewModel;
class FlagPresenter;
class FolderChooser;
class MacProjectsViewModel;
class QWidget;
class WebProjectsViewModel;

// What follows a press of a project tab's "Add Project" or "Scan Projects" and the "Confirm" of
// its association sheet, for each of the three tabs' view models.
//
// A chooser opens over `parent`; cancelling it does nothing. Its answer goes to the view model:
// an Xcode project (a folder whose extension is "xcodeproj", any case; another folder is
// dropped without a word) is offered at once, every other add, every scan and every import
// starts as a coroutine that nobody awaits and that holds only the view model, which the main
// window keeps for its lifetime: the tab that started it may be gone before it ends. What
// comes of it comes back through the view model's flags and list.
//
// Main thread.

void addProjectThroughChooser(QWidget* parent, FolderChooser& chooser, MacProjectsViewModel& viewModel);
void addProjectThroughChooser(QWidget* parent, FolderChooser& chooser, AndroidProjectsViewModel& viewModel);
void addProjectThroughChooser(QWidget* parent, FolderChooser& chooser, WebProjectsViewModel& viewModel);

void scanProjectsThroughChooser(QWidget* parent, FolderChooser& chooser, MacProjectsViewModel& viewModel);
void scanProjectsThroughChooser(QWidget* parent, FolderChooser& chooser, AndroidProjectsViewModel& viewModel);
void scanProjectsThroughChooser(QWidget* parent, FolderChooser& chooser, WebProjectsViewModel& viewModel);

// The association sheet's confirmation: imports the candidates with the Codex projects the
// sheet offered. The Xcode import needs the folder or bundle the candidates came from; without
// one nothing is imported.
void importConfirmedCandidates(MacProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects);
void importConfirmedCandidates(AndroidProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects);
void importConfirmedCandidates(WebProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects);

// Shows, over `tab` and for as long as the tab lives, the view model's association sheet while
// its flag is up, offering `codexProjects` and importing with them on "Confirm".
FlagPresenter* presentBatchAssociationSheet(QWidget* tab, MacProjectsViewModel& viewModel,
                                            const QList<CodexProject>& codexProjects);
FlagPresenter* presentBatchAssociationSheet(QWidget* tab, AndroidProjectsViewModel& viewModel,
                                            const QList<CodexProject>& codexProjects);
FlagPresenter* presentBatchAssociationSheet(QWidget* tab, WebProjectsViewModel& viewModel,
                                            const QList<CodexProject>& codexProjects);

// Shows the duplicate alert, then the tab's import-error alert, while their flags are up.
FlagPresenter* presentDuplicateProjectAlert(QWidget* tab, MacProjectsViewModel& viewModel);
FlagPresenter* presentDuplicateProjectAlert(QWidget* tab, AndroidProjectsViewModel& viewModel);
FlagPresenter* presentDuplicateProjectAlert(QWidget* tab, WebProjectsViewModel& viewModel);
FlagPresenter* presentImportErrorAlert(QWidget* tab, MacProjectsViewModel& viewModel);
FlagPresenter* presentImportErrorAlert(QWidget* tab, AndroidProjectsViewModel& viewModel);
FlagPresenter* presentImportErrorAlert(QWidget* tab, WebProjectsViewModel& viewModel);

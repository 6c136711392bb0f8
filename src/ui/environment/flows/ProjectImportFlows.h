#pragma once

#include "workspace/catalogue/CodexProject.h"

#include <QList>

class AndroidProjectsViewModel;
class BatchProjectAssociationSheet;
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

// The association sheet of the view model's candidates, not yet opened, offering
// `codexProjects`; its "Confirm" imports with that same list.
BatchProjectAssociationSheet* makeBatchAssociationSheet(MacProjectsViewModel& viewModel,
                                                        const QList<CodexProject>& codexProjects, QWidget* parent);
BatchProjectAssociationSheet* makeBatchAssociationSheet(AndroidProjectsViewModel& viewModel,
                                                        const QList<CodexProject>& codexProjects, QWidget* parent);
BatchProjectAssociationSheet* makeBatchAssociationSheet(WebProjectsViewModel& viewModel,
                                                        const QList<CodexProject>& codexProjects, QWidget* parent);

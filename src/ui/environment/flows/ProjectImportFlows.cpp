/*
 * Carries a chosen folder or a confirmed association sheet to the view model of the tab. The
 * public overloads differ only in the view model type and hand over to templates, which take the
 * matching environment target from TabKind. An add or scan goes through chooseThen(), which opens
 * the chooser and calls a small function with the answer; a confirmation goes through
 * importConfirmedCandidates(). Callbacks that may run later hold the view model through a QPointer
 * and check it first, because the chooser or sheet can stay open for any length of time.
 */
#include "ui/environment/flows/ProjectImportFlows.h"

#include "core/async/StartGuarded.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/web/WebProjectsViewModel.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/flows/ProjectChooser.h"
#include "ui/values/EnvironmentTarget.h"
#include "ui/widgets/FolderChooser.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace projectimportflows {

// Declared but not defined, so using these templates with a view model that has no specialisation
// below fails to compile instead of picking a wrong tab.
template <class ViewModel>
struct TabKind;
template <>
struct TabKind<MacProjectsViewModel> {
    static constexpr EnvironmentTarget value = EnvironmentTarget::xcode;
};
template <>
struct TabKind<AndroidProjectsViewModel> {
    static constexpr EnvironmentTarget value = EnvironmentTarget::android;
};
template <>
struct TabKind<WebProjectsViewModel> {
    static constexpr EnvironmentTarget value = EnvironmentTarget::web;
};

// Lets the view model's operation run on by itself; nothing waits for it or follows it.
void startUnawaited(QObject* viewModel, QCoro::Task<> operation)
{
    // A task can be moved but not copied, hence the move. The empty function is the completion
    // step: nothing is left to do here, as results show in the view model itself.
    startGuarded(viewModel, std::move(operation), [] {});
}

// Opens the tab's chooser and hands a chosen path to `then` while the view model lives. The
// answer holds the view model only, never the tab or the chooser's parent.
template <class ViewModel>
void chooseThen(QWidget* parent, FolderChooser& chooser, ViewModel& viewModel, ProjectChooserPurpose purpose,
                void (*then)(ViewModel&, const QString&))
{
    // Turns null by itself if the view model is destroyed while the chooser is open; a plain
    // reference would dangle.
    const QPointer<ViewModel> model(&viewModel);
    // `then` is a plain function pointer, which cannot capture anything, so no caller can slip the
    // tab or its widgets into the answer.
    chooser.choose(parent, projectChooserOptions(TabKind<ViewModel>::value, purpose),
                   [model, then](std::optional<QString> chosen) {
                       // No value means the chooser was cancelled.
                       if (!chosen || !model)
                           return;
                       then(*model, *chosen);
                   });
}

template <class ViewModel>
void addUnawaited(ViewModel& viewModel, const QString& folder)
{
    // The coroutine begins in the call to addProject() itself and runs to its first suspension
    // before startUnawaited() takes over the task. `folder` belongs to the chooser's answer and is
    // valid only until this function returns.
    startUnawaited(&viewModel, viewModel.addProject(folder));
}

template <class ViewModel>
void discoverUnawaited(ViewModel& viewModel, const QString& folder)
{
    startUnawaited(&viewModel, viewModel.discoverProjects(folder));
}

// Has the same signature as the templates above, so chooseThen() can take any of them. A choice of
// "/work/App.xcodeproj/" is added as "/work/App.xcodeproj", while "/work/App" ends here without a
// call.
void addXcodeProject(MacProjectsViewModel& viewModel, const QString& chosen)
{
    if (const std::optional<QString> bundle = acceptedXcodeProject(chosen))
        viewModel.addProject(*bundle);
}

template <class ViewModel>
BatchProjectAssociationSheet* makeSheet(ViewModel& viewModel, const QList<CodexProject>& codexProjects, QWidget* parent)
{
    const QPointer<ViewModel> model(&viewModel);
    // The lambda keeps its own copy of the list, so the import uses exactly the projects this
    // sheet was given, even if the tab's list is replaced while the sheet is open. Copying a QList
    // is cheap, as its data is shared until one side changes.
    return new BatchProjectAssociationSheet(
        TabKind<ViewModel>::value, viewModel, codexProjects,
        [model, codexProjects] {
            // The type of the view model selects the overload, so a Mac sheet takes the path that
            // needs a source and the other two do not.
            if (model)
                importConfirmedCandidates(*model, codexProjects);
        },
        parent);
}

} // namespace projectimportflows

void addProjectThroughChooser(QWidget* parent, FolderChooser& chooser, MacProjectsViewModel& viewModel)
{
    // The one add that asks no scanner: offered synchronously, in the chooser's answer.
    projectimportflows::chooseThen(parent, chooser, viewModel, ProjectChooserPurpose::add,
                                   &projectimportflows::addXcodeProject);
}

void addProjectThroughChooser(QWidget* parent, FolderChooser& chooser, AndroidProjectsViewModel& viewModel)
{
    // The folder goes on as chosen, with no check of its name; only the Xcode add filters here.
    projectimportflows::chooseThen(parent, chooser, viewModel, ProjectChooserPurpose::add,
                                   &projectimportflows::addUnawaited<AndroidProjectsViewModel>);
}

void addProjectThroughChooser(QWidget* parent, FolderChooser& chooser, WebProjectsViewModel& viewModel)
{
    projectimportflows::chooseThen(parent, chooser, viewModel, ProjectChooserPurpose::add,
                                   &projectimportflows::addUnawaited<WebProjectsViewModel>);
}

void scanProjectsThroughChooser(QWidget* parent, FolderChooser& chooser, MacProjectsViewModel& viewModel)
{
    // Unlike the Xcode add, the scan takes any folder and runs as a coroutine, so it does not pass
    // through acceptedXcodeProject().
    projectimportflows::chooseThen(parent, chooser, viewModel, ProjectChooserPurpose::scan,
                                   &projectimportflows::discoverUnawaited<MacProjectsViewModel>);
}

void scanProjectsThroughChooser(QWidget* parent, FolderChooser& chooser, AndroidProjectsViewModel& viewModel)
{
    projectimportflows::chooseThen(parent, chooser, viewModel, ProjectChooserPurpose::scan,
                                   &projectimportflows::discoverUnawaited<AndroidProjectsViewModel>);
}

void scanProjectsThroughChooser(QWidget* parent, FolderChooser& chooser, WebProjectsViewModel& viewModel)
{
    projectimportflows::chooseThen(parent, chooser, viewModel, ProjectChooserPurpose::scan,
                                   &projectimportflows::discoverUnawaited<WebProjectsViewModel>);
}

void importConfirmedCandidates(MacProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects)
{
    // Bundles are opened under access to what the candidates came from; without it, nothing.
    const std::optional<QString> source = viewModel.batchSourceURL();
    // Tested before importBatchCandidates() is called, so without a source no coroutine is started
    // and the candidates are left untouched.
    if (!source)
        return;
    projectimportflows::startUnawaited(&viewModel, viewModel.importBatchCandidates(*source, codexProjects));
}

void importConfirmedCandidates(AndroidProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects)
{
    // The candidates are not passed: the view model holds them already, and the list only gives
    // the Codex projects to associate them with.
    projectimportflows::startUnawaited(&viewModel, viewModel.importBatchCandidates(codexProjects));
}

void importConfirmedCandidates(WebProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects)
{
    projectimportflows::startUnawaited(&viewModel, viewModel.importBatchCandidates(codexProjects));
}

BatchProjectAssociationSheet* makeBatchAssociationSheet(MacProjectsViewModel& viewModel,
                                                        const QList<CodexProject>& codexProjects, QWidget* parent)
{
    // The template is known only in this source file; these three overloads are what other code
    // can call, with no need to see the sheet's or the view models' definitions.
    return projectimportflows::makeSheet(viewModel, codexProjects, parent);
}

BatchProjectAssociationSheet* makeBatchAssociationSheet(AndroidProjectsViewModel& viewModel,
                                                        const QList<CodexProject>& codexProjects, QWidget* parent)
{
    return projectimportflows::makeSheet(viewModel, codexProjects, parent);
}

BatchProjectAssociationSheet* makeBatchAssociationSheet(WebProjectsViewModel& viewModel,
                                                        const QList<CodexProject>& codexProjects, QWidget* parent)
{
    return projectimportflows::makeSheet(viewModel, codexProjects, parent);
}

#pragma once

#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include "core/preferences/AppLanguage.h"
#include "core/preferences/AppPreferences.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/web/WebProjectsViewModel.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "ui/environment/flows/ProjectTabFlows.h"
#include "ui/environment/list/ProjectTabFor.h"
#include "ui/widgets/FolderChooser.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Helpers shared by the add, scan and association tests of the project tabs.
namespace projectflowtest {

// A scripted chooser that also counts the answers it has delivered, so that a test can wait
// until the flow has heard the answer (a cancel leaves nothing else to wait for).
class CountingChooser final : public FolderChooser {
public:
    ScriptedFolderChooser script;
    int delivered = 0;

    void choose(QWidget* parent, const FolderChooserOptions& options, Answer answer) override
    {
        script.choose(parent, options, [this, answer = std::move(answer)](std::optional<QString> chosen) {
            answer(chosen);
            ++delivered;
        });
    }
};

// The three tabs' view models over in-memory repositories and scripted scanners.
struct ScriptedTabs {
    std::shared_ptr<pvmtest::ScriptedXcodeScanner> xcodeScanner = std::make_shared<pvmtest::ScriptedXcodeScanner>();
    std::shared_ptr<pvmtest::ScriptedAndroidScanner> androidScanner =
        std::make_shared<pvmtest::ScriptedAndroidScanner>();
    std::shared_ptr<pvmtest::ScriptedWebScanner> webScanner = std::make_shared<pvmtest::ScriptedWebScanner>();
    std::shared_ptr<InMemoryMacProjectRepository> xcodeRepository = std::make_shared<InMemoryMacProjectRepository>();
    std::shared_ptr<InMemoryAndroidProjectRepository> androidRepository =
        std::make_shared<InMemoryAndroidProjectRepository>();
    std::shared_ptr<InMemoryWebProjectRepository> webRepository = std::make_shared<InMemoryWebProjectRepository>();
    MacProjectsViewModel xcode{xcodeRepository, xcodeScanner, AppLogger(QStringLiteral("ProjectFlowTest"))};
    AndroidProjectsViewModel android{androidRepository, androidScanner, AppLogger(QStringLiteral("ProjectFlowTest"))};
    WebProjectsViewModel web{webRepository, webScanner, AppLogger(QStringLiteral("ProjectFlowTest"))};
};

// The tab's flows as the application makes them, their choosers through `chooser`.
template <class Kind>
ProjectTabFlows<Kind> tabFlows(std::shared_ptr<FolderChooser> chooser);
template <>
inline ProjectTabFlows<MacProjectTabKind> tabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return macProjectTabFlows(std::move(chooser));
}
template <>
inline ProjectTabFlows<AndroidProjectTabKind> tabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return androidProjectTabFlows(std::move(chooser));
}
template <>
inline ProjectTabFlows<WebProjectTabKind> tabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return webProjectTabFlows(std::move(chooser));
}

// A tab of the kind over the view model, shown, its choosers answering through `chooser`.
template <class Kind>
std::unique_ptr<ProjectTabFor<Kind>> shownTab(typename Kind::ViewModel& viewModel, const QList<CodexProject>& codexProjects,
                                              std::shared_ptr<FolderChooser> chooser)
{
    auto tab = std::make_unique<ProjectTabFor<Kind>>(viewModel, codexProjects, tabFlows<Kind>(std::move(chooser)));
    tab->resize(760, 520);
    if (!testsupport::showAndWait(tab.get()))
        ADD_FAILURE() << "the tab did not show";
    return tab;
}

inline void useLanguage(AppLanguage language)
{
    AppPreferences::shared().setLanguage(language);
}

// The dialogs (sheets, alerts) open over `window` now.
inline QList<QDialog*> openDialogs(QWidget& window)
{
    QList<QDialog*> open;
    for (QDialog* dialog : window.findChildren<QDialog*>()) {
        if (dialog->isVisible())
            open << dialog;
    }
    return open;
}

} // namespace projectflowtest

/*
 * Shows the artifact root and the state of its build folders, and passes a newly picked folder to
 * the view model. Control runs in a circle: a press on the path button opens the chooser, its
 * answer goes to chooseArtifactRoot(), and the view model's signals lead back to showRootPath()
 * and showDirectories(), which redraw from its current values. Errors take a separate way, through
 * a flag that the alert's presenter follows.
 */
#include "ui/environment/panes/BasicConfigurationPane.h"

#include "core/text/Localisation.h"
#include "environments/artifacts/BasicConfigurationViewModel.h"
#include "ui/environment/panes/ArtifactRootPathButton.h"
#include "ui/environment/panes/EnvironmentTargetHeading.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/FlagPresenter.h"
#include "ui/widgets/FolderChooser.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace {

QLabel* basicConfigurationSymbol(const QString& symbol, ColorRole role, int side, QWidget* parent)
{
    return new SymbolLabel(symbol, role, side, parent);
}

} // namespace

// The view model is held by reference, so it must outlive the pane. The directories layout is
// built on the directories widget, and members are initialised in the order the class declares
// them, so the widget must stay declared before its layout.
BasicConfigurationPane::BasicConfigurationPane(BasicConfigurationViewModel& viewModel,
                                               std::shared_ptr<FolderChooser> chooser, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_chooser(std::move(chooser)),
      m_pathButton(new ArtifactRootPathButton(this)),
      m_directories(new QWidget(this)),
      m_directoriesLayout(new QVBoxLayout(m_directories))
{
    setObjectName(QStringLiteral("environment.basic"));
    setMaximumWidth(680);

    auto* heading = new EnvironmentTargetHeading(EnvironmentTarget::basic, this);

    auto* pathTitle = plainLabel(localizedString(QStringLiteral("Artifact Root Path")), this);
    pathTitle->setObjectName(QStringLiteral("environment.artifactRootPath.title"));
    setTextColorRole(*pathTitle, ColorRole::secondary);
    m_pathButton->setObjectName(QStringLiteral("environment.artifactRootPath"));
    connect(m_pathButton, &QAbstractButton::clicked, this, &BasicConfigurationPane::chooseRoot);
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(16);
    pathRow->addWidget(pathTitle);
    pathRow->addSpacing(20);
    // The stretch takes the spare width, which keeps the fixed-width path button at the far end of
    // the row.
    pathRow->addStretch(1);
    pathRow->addWidget(m_pathButton);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the WindowText colour, so that is the palette role to change.
    setPaletteColorRole(*divider, QPalette::WindowText, ColorRole::separator);

    m_directories->setObjectName(QStringLiteral("environment.buildDirectories"));
    m_directoriesLayout->setContentsMargins(0, 0, 0, 0);
    m_directoriesLayout->setSpacing(10);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    layout->addWidget(heading);
    layout->addLayout(pathRow);
    layout->addWidget(divider);
    layout->addWidget(m_directories);
    layout->addStretch(1);

    // A new root changes more than the path text: showDirectories() also decides by it between the
    // hint and the folder rows, so both slots listen to this signal.
    connect(&m_viewModel, &BasicConfigurationViewModel::rootPathChanged, this, &BasicConfigurationPane::showRootPath);
    connect(&m_viewModel, &BasicConfigurationViewModel::rootPathChanged, this,
            &BasicConfigurationPane::showDirectories);
    connect(&m_viewModel, &BasicConfigurationViewModel::directoryStatesChanged, this,
            &BasicConfigurationPane::showDirectories);
    // The first showing is done by hand, since the connections above only report later changes.
    showRootPath();
    showDirectories();

    BasicConfigurationViewModel* model = &m_viewModel;
    // The presenter is given the flag's signal, a reader, a writer and a maker for the dialog. The
    // alert is built only when the maker runs, so its texts are looked up then and not when the
    // pane is built.
    m_alert = new FlagPresenter(
        model, &BasicConfigurationViewModel::isShowingErrorChanged, [model] { return model->isShowingError(); },
        [model](bool showing) { model->setShowingError(showing); },
        [this]() -> QDialog* {
            auto* alert = new AlertDialog(
                localizedString(QStringLiteral("Unable to Configure Artifact Path")),
                localizedString(QStringLiteral("The artifact root path must be an existing writable directory.")), this);
            alert->setObjectName(QStringLiteral("environment.artifactRootPath.alert"));
            return alert;
        },
        this);
}

// Leaves the path field alone: the field changes only once the view model reports a new root, so a
// folder it does not accept is not shown as if it were the root.
void BasicConfigurationPane::chooseRoot()
{
    FolderChooserOptions options;
    options.choosesFiles = false;
    options.choosesFolders = true;
    options.canCreateFolders = true;
    options.title = localizedString(QStringLiteral("Select Artifact Root Folder"));
    options.message = localizedString(QStringLiteral("Choose a root folder for all build artifacts."));
    options.prompt = localizedString(QStringLiteral("Select"));
    // The answer belongs to the view model, which outlives any one pane of it.
    QPointer<BasicConfigurationViewModel> model(&m_viewModel);
    // The callback holds the guarded pointer and not the pane, so it does not depend on the pane
    // still being there. A view model that is gone reads as null, and an answer without a folder
    // leaves the root as it was.
    m_chooser->choose(this, options, [model](std::optional<QString> folder) {
        if (model && folder)
            model->chooseArtifactRoot(*folder);
    });
}

void BasicConfigurationPane::showRootPath()
{
    m_pathButton->setPath(m_viewModel.rootPath(), localizedString(QStringLiteral("Select Artifact Root Folder")));
}

// Rebuilds the whole section instead of updating it: first the old contents go, then the heading
// comes, then either the hint or one row per target. Calling it twice in a row therefore costs
// time but adds no second set of rows.
void BasicConfigurationPane::showDirectories()
{
    // takeAt() gives up ownership of the item and returns null once the layout is empty, which
    // ends the loop. A layout item does not own its widget, so the widget is deleted as well, and
    // a row takes its labels with it. Deleting at once means no old row is left beside a new one
    // with the same object name.
    while (QLayoutItem* item = m_directoriesLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item->layout();
        delete item;
    }
    auto* heading = plainLabel(localizedString(QStringLiteral("Build Directories")), m_directories);
    heading->setObjectName(QStringLiteral("environment.buildDirectories.title"));
    heading->setFont(appFont(FontRole::headline, font()));
    m_directoriesLayout->addWidget(heading);

    // Without a root there are no folders to report on, so the hint stands in for the rows and the
    // function ends here.
    if (m_viewModel.rootPath().isEmpty()) {
        auto* hint = plainLabel(localizedString(QStringLiteral("Choose or enter a root path to create build directories.")),
                                m_directories);
        hint->setObjectName(QStringLiteral("environment.buildDirectories.hint"));
        hint->setFont(appFont(FontRole::caption, font()));
        setTextColorRole(*hint, ColorRole::secondary);
        hint->setWordWrap(true);
        m_directoriesLayout->addWidget(hint);
        return;
    }
    // The symbols are as tall as a line of the pane's text, so they follow its font size.
    const int side = fontMetrics().height();
    for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>()) {
        auto* row = new QWidget(m_directories);
        row->setObjectName(QStringLiteral("environment.buildDirectory.") + rawValue(target));
        auto* folder = basicConfigurationSymbol(QStringLiteral("folder"), ColorRole::secondary, side, row);
        auto* name = plainLabel(ArtifactBuild::folderName(target), row);
        // This name and "status" below are the same in every row, so a search for them must start
        // from the row, whose own name carries the target.
        name->setObjectName(QStringLiteral("name"));
        // The answer is read once, as the row is built. The mark changes only when
        // directoryStatesChanged or rootPathChanged has the rows built again.
        const bool exists = m_viewModel.directoryExists(target);
        auto* status = exists ? basicConfigurationSymbol(QStringLiteral("checkmark.circle.fill"),
                                                         ColorRole::green, side, row)
                              : basicConfigurationSymbol(QStringLiteral("circle"),
                                                         ColorRole::secondary, side, row);
        status->setObjectName(QStringLiteral("status"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        rowLayout->addWidget(folder);
        rowLayout->addWidget(name);
        rowLayout->addStretch(1);
        rowLayout->addWidget(status);
        m_directoriesLayout->addWidget(row);
    }
}

#include "ui/environment/EnvironmentScreen.h"

#include "core/async/StartGuarded.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "environments/artifacts/BasicConfigurationViewModel.h"
#include "ui/environment/panes/BasicConfigurationPane.h"
#include "ui/environment/panes/EnvironmentConfigurationForm.h"
#include "ui/environment/panes/EnvironmentTargetHeading.h"
#include "ui/environment/list/ProjectTabFor.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppIcons.h"
#include "ui/main/ScreenHeader.h"
#include "ui/look/TextColorRole.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

constexpr int environmentScreenListWidth = 190;
constexpr int environmentScreenMinimumHeight = 390;
constexpr int environmentScreenGroupMaximumWidth = 820;

int environmentScreenRow(EnvironmentTarget target)
{
    const auto targets = allCases<EnvironmentTarget>();
    return static_cast<int>(std::find(targets.begin(), targets.end(), target) - targets.begin());
}

// A row's symbol in the accent colour, and in the selection's text colour while selected, so it
// stays visible on the highlight.
QIcon environmentScreenListIcon(EnvironmentTarget target, QWidget* list)
{
    return AppIcons::icon(environmentTargetSymbol(target), ColorRole::accent, list);
}

} // namespace

EnvironmentScreen::EnvironmentScreen(WorkspaceViewModel& workspaceViewModel, MacProjectsViewModel& macProjectsViewModel,
                                     AndroidProjectsViewModel& androidProjectsViewModel,
                                     WebProjectsViewModel& webProjectsViewModel,
                                     std::shared_ptr<FolderChooser> folderChooser, QWidget* parent)
    : QWidget(parent),
      m_workspaceViewModel(workspaceViewModel),
      m_macProjectsViewModel(macProjectsViewModel),
      m_androidProjectsViewModel(androidProjectsViewModel),
      m_webProjectsViewModel(webProjectsViewModel),
      m_folderChooser(std::move(folderChooser)),
      m_configurations(initialConfigurations()),
      m_basicConfigurationViewModel(new BasicConfigurationViewModel(AppPreferences::shared(), this)),
      m_header(new ScreenHeader(QString(), this)),
      m_group(new QGroupBox(this)),
      m_list(new QListWidget(m_group))
{
    setObjectName(QStringLiteral("environment.content"));

    m_header->titleLabel()->setObjectName(QStringLiteral("environment.title"));

    // The list draws no background of its own: the group box shows through.
    m_list->setObjectName(QStringLiteral("environment.list"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFixedWidth(environmentScreenListWidth);
    m_list->setMinimumHeight(environmentScreenMinimumHeight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setIconSize(QSize(18, 18));
    m_list->setSpacing(2);
    m_list->viewport()->setAutoFillBackground(false);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(listPalette);
    for (const EnvironmentTarget target : allCases<EnvironmentTarget>()) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, rawValue(target));
    }
    drawListIcons();

    auto* divider = new QFrame(m_group);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setMinimumHeight(environmentScreenMinimumHeight);
    setPaletteColorRole(*divider, QPalette::WindowText, ColorRole::separator);

    auto* paneHost = new QWidget(m_group);
    paneHost->setObjectName(QStringLiteral("environment.paneHost"));
    // A pane takes the width left, up to its own maximum, kept at the leading edge.
    m_paneLayout = new QHBoxLayout(paneHost);
    m_paneLayout->setContentsMargins(24, 24, 24, 24);
    m_paneLayout->setSpacing(0);
    m_paneLayout->addStretch(0);

    auto* groupLayout = new QHBoxLayout(m_group);
    groupLayout->setSpacing(0);
    // The list and the pane bring their own insets; the box adds only a little at its sides.
    const QMargins groupMargins = groupLayout->contentsMargins();
    groupLayout->setContentsMargins(4, groupMargins.top(), 4, groupMargins.bottom());
    groupLayout->addWidget(m_list, 0, Qt::AlignTop);
    groupLayout->addWidget(divider);
    groupLayout->addWidget(paneHost, 1);
    m_group->setObjectName(QStringLiteral("environment.group"));
    m_group->setMaximumWidth(environmentScreenGroupMaximumWidth);
    m_group->installEventFilter(this);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("environment.scrollContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(32, 32, 32, 32);
    contentLayout->setSpacing(0);
    // As wide as there is room for, up to its maximum, kept at the leading edge.
    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(m_group, 1);
    groupRow->addStretch(0);
    contentLayout->addLayout(groupRow);
    contentLayout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("environment.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(scroll, 1);

    m_list->setCurrentRow(environmentScreenRow(m_selected));
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EnvironmentScreen::followListSelection);
    retranslate();
}

EnvironmentScreen::~EnvironmentScreen() = default;

QList<EnvironmentConfiguration> EnvironmentScreen::initialConfigurations()
{
    // Shown as they are: they are sample values, not texts of the application.
    return {
        {EnvironmentTarget::weixin, QStringLiteral("Not configured"), QStringLiteral("Not configured"),
         QStringLiteral("Production")},
        {EnvironmentTarget::windows, QStringLiteral("com.ostrel.windows"), QStringLiteral("Not configured"),
         QStringLiteral("x64")},
    };
}

void EnvironmentScreen::selectTarget(EnvironmentTarget target)
{
    m_list->setCurrentRow(environmentScreenRow(target));
}

void EnvironmentScreen::followListSelection()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        // A Ctrl-click or Ctrl-Space took the selection away: there is always one target.
        m_list->setCurrentRow(environmentScreenRow(m_selected), QItemSelectionModel::ClearAndSelect);
        return;
    }
    const std::optional<EnvironmentTarget> target =
        fromRawValue<EnvironmentTarget>(selected.first()->data(Qt::UserRole).toString());
    if (!target || *target == m_selected)
        return;
    m_selected = *target;
    showPane();
}

void EnvironmentScreen::retranslate()
{
    m_header->setTitle(localizedString(QStringLiteral("Environment")));
    m_group->setTitle(localizedString(QStringLiteral("Environment Settings")));
    const auto targets = allCases<EnvironmentTarget>();
    for (int row = 0; row < m_list->count(); ++row)
        m_list->item(row)->setText(environmentTargetTitle(targets[static_cast<std::size_t>(row)]));
    showPane();
}

void EnvironmentScreen::showPane()
{
    if (m_pane) {
        m_pane->hide();
        m_paneLayout->removeWidget(m_pane);
        m_pane->deleteLater();
    }
    m_pane = makeTargetPane(m_selected);
    m_paneLayout->insertWidget(0, m_pane, 1);
    m_pane->show();
    fitGroupToPane();
}

// The group keeps to its usual width unless the pane's project list would leave its flexible
// column (the Web list's build commands) too narrow to read there: the fixed columns take most of
// the usual width. Then the group takes the whole width the window gives it, as a list's last
// column takes whatever is left inside the group, so a wide window shows the summaries, while a
// window at its default or least size keeps its width and the summaries their tooltips. Asked
// again whenever the group's layout changes, since a tab's rows arrive after its pane is shown.
void EnvironmentScreen::fitGroupToPane()
{
    int width = environmentScreenGroupMaximumWidth;
    if (auto* tab = qobject_cast<ProjectTab*>(m_pane); tab && tab->readableListWidth() > 0) {
        // What the group adds around its pane: the target list, the divider, the margins.
        const int around = m_group->minimumSizeHint().width() - tab->minimumSizeHint().width();
        if (around + tab->readableListWidth() > width)
            width = QWIDGETSIZE_MAX;
    } else if (m_group->minimumSizeHint().width() > width) {
        width = QWIDGETSIZE_MAX;
    }
    if (m_group->maximumWidth() != width)
        m_group->setMaximumWidth(width);
}

bool EnvironmentScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_group && event->type() == QEvent::LayoutRequest)
        fitGroupToPane();
    return QWidget::eventFilter(watched, event);
}

QWidget* EnvironmentScreen::makeTargetPane(EnvironmentTarget target)
{
    switch (target) {
    case EnvironmentTarget::basic:
        return new BasicConfigurationPane(*m_basicConfigurationViewModel, m_folderChooser, this);
    case EnvironmentTarget::xcode:
    case EnvironmentTarget::android:
    case EnvironmentTarget::web: {
        // A project tab gets the Codex projects as they are now, and each new list as the
        // catalogue changes, without waiting for the first load.
        ProjectTab* tab = makeProjectTab(target);
        connect(&m_workspaceViewModel, &WorkspaceViewModel::codexProjectsChanged, tab,
                [this, tab] { tab->setCodexProjects(m_workspaceViewModel.codexProjects()); });
        return tab;
    }
    case EnvironmentTarget::weixin:
    case EnvironmentTarget::windows:
        return new EnvironmentConfigurationForm(target, configuration(target),
                                                [this](const EnvironmentConfiguration& row) { writeConfiguration(row); },
                                                this);
    }
    return new QWidget(this);
}

ProjectTab* EnvironmentScreen::makeProjectTab(EnvironmentTarget target)
{
    const QList<CodexProject> codexProjects = m_workspaceViewModel.codexProjects();
    switch (target) {
    case EnvironmentTarget::android:
        return new AndroidEnvironmentSettingsView(m_androidProjectsViewModel, codexProjects,
                                                  androidProjectTabFlows(m_folderChooser), this);
    case EnvironmentTarget::web:
        return new WebEnvironmentSettingsView(m_webProjectsViewModel, codexProjects, webProjectTabFlows(m_folderChooser),
                                              this);
    default:
        return new MacEnvironmentSettingsView(m_macProjectsViewModel, codexProjects, macProjectTabFlows(m_folderChooser),
                                              this);
    }
}

EnvironmentConfiguration EnvironmentScreen::configuration(EnvironmentTarget target) const
{
    for (const EnvironmentConfiguration& row : m_configurations) {
        if (row.id == target)
            return row;
    }
    return {target, QString(), QString(), QString()};
}

void EnvironmentScreen::writeConfiguration(const EnvironmentConfiguration& configuration)
{
    // Only an existing row is replaced: the list keeps its order and length.
    for (EnvironmentConfiguration& row : m_configurations) {
        if (row.id == configuration.id) {
            row = configuration;
            return;
        }
    }
}

void EnvironmentScreen::drawListIcons()
{
    const auto targets = allCases<EnvironmentTarget>();
    for (int row = 0; row < m_list->count(); ++row)
        m_list->item(row)->setIcon(environmentScreenListIcon(targets[static_cast<std::size_t>(row)], m_list));
}

void EnvironmentScreen::changeEvent(QEvent* event)
{
    // Symbols and role colours follow a new appearance by themselves.
    QWidget::changeEvent(event);
}

void EnvironmentScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One load per showing of the section, which builds this screen: the window shown again
    // after a hide or restored from the dock is the same showing.
    if (event->spontaneous() || m_loadStarted)
        return;
    m_loadStarted = true;
    // After the first drawing, as a task of its own: the panes never wait for the catalogue.
    QMetaObject::invokeMethod(this, &EnvironmentScreen::startFirstLoad, Qt::QueuedConnection);
}

void EnvironmentScreen::startFirstLoad()
{
    if (m_workspaceViewModel.hasLoaded())
        return;
    // The outcome is the view model's to keep; nothing here waits for it.
    startGuarded(this, m_workspaceViewModel.load(), [] {});
}

/*
 * Lays out a project tab as a header with two icon buttons above either an empty-state panel or a
 * list of rows. Button presses go to addProject() and scanProjects(), and a show asked for by the
 * program goes to loadProjects(). Rows come in through showRows(), which drops the old list and
 * builds a new one, so row pointers must not be kept across its calls. rows() and row() take a
 * null m_list to mean that there are no rows. A change of language sets the fixed texts again and
 * has the rows redrawn.
 */
#include "ui/environment/ProjectTab.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/environment/ProjectListHeader.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace {

// A one-pixel line in the separator colour between the list's lines.
QFrame* projectTabDivider(QWidget* parent)
{
    auto* divider = new QFrame(parent);
    divider->setObjectName(QStringLiteral("projectTab.divider"));
    divider->setFixedHeight(1);
    // The line is nothing but its background: without the fill the Window colour set below would
    // not be painted.
    divider->setAutoFillBackground(true);
    setPaletteColorRole(*divider, QPalette::Window, ColorRole::separator);
    return divider;
}

// The button gets a symbol and no text; retranslate() gives it the tooltip and accessible name
// that tell what it does.
QPushButton* projectTabHeaderButton(const QString& objectName, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    setButtonSymbol(*button, symbol);
    return button;
}

} // namespace

// The initialisers read m_texts, not the parameter, which is already moved from by then. Members
// are initialised in the order the class declares them, so m_texts must stay declared ahead of
// m_titleSymbol and m_emptyState.
ProjectTab::ProjectTab(ProjectTabTexts texts, QList<ProjectListColumn> columns, QList<CodexProject> codexProjects,
                       QWidget* parent)
    : QWidget(parent),
      m_texts(std::move(texts)),
      m_columns(std::move(columns)),
      m_codexProjects(std::move(codexProjects)),
      m_titleSymbol(new SymbolLabel(m_texts.titleSymbol, ColorRole::primary,
                                    QFontMetrics(semibold(appFont(FontRole::title2))).height(), this)),
      m_title(plainLabel(QString(), this)),
      m_addButton(projectTabHeaderButton(QStringLiteral("projectTab.add"), QStringLiteral("plus"), this)),
      m_scanButton(projectTabHeaderButton(QStringLiteral("projectTab.scan"), QStringLiteral("viewfinder"), this)),
      m_emptyState(new EmptyStatePanel(m_texts.emptySymbol, QString(), QString(), this)),
      m_content(new QVBoxLayout)
{
    setObjectName(QStringLiteral("environment.") + m_texts.name);
    m_title->setObjectName(QStringLiteral("projectTab.title"));
    m_title->setFont(semibold(appFont(FontRole::title2)));
    m_titleSymbol->setObjectName(QStringLiteral("projectTab.titleSymbol"));
    connect(m_addButton, &QPushButton::clicked, this, [this] { addProject(); });
    connect(m_scanButton, &QPushButton::clicked, this, [this] { scanProjects(); });

    auto* header = new QHBoxLayout;
    header->addWidget(m_titleSymbol, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_addButton, 0, Qt::AlignVCenter);
    header->addWidget(m_scanButton, 0, Qt::AlignVCenter);

    m_emptyState->setObjectName(QStringLiteral("projectTab.empty"));
    m_emptyState->setMinimumPanelHeight(280);
    m_emptyState->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    m_content->addWidget(m_emptyState);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addLayout(header);
    layout->addLayout(m_content);
    // Takes up the height left over, so that a short list stays directly under the header.
    layout->addStretch(1);

    // The preferences object is shared and can outlive the tab; with `this` as the context the
    // connection ends when the tab is destroyed. Changes of other preferences are ignored.
    connect(&AppPreferences::shared(), &AppPreferences::changed, this, [this](const QString& key) {
        if (key == AppPreferences::languageKey) {
            retranslate();
            // The summaries' empty texts and the rows' button names are looked up as rows are
            // built.
            redrawRows();
        }
    });
    // The title and the empty panel were created with empty strings, so this first call is what
    // gives them their words.
    retranslate();
}

ProjectTab::~ProjectTab() = default;

void ProjectTab::setCodexProjects(const QList<CodexProject>& codexProjects)
{
    m_codexProjects = codexProjects;
    // Called after the new list is stored, so whatever reacts to the change already finds it in
    // m_codexProjects.
    codexProjectsChanged();
}

QList<ProjectRow*> ProjectTab::rows() const
{
    if (!m_list)
        return {};
    // Only direct children count, which leaves out anything nested inside a row; the header and
    // the dividers are left out by their type.
    return m_list->findChildren<ProjectRow*>(QString(), Qt::FindDirectChildrenOnly);
}

ProjectRow* ProjectTab::row(const QUuid& projectID) const
{
    if (!m_list)
        return nullptr;
    // Finds the row by the object name showRows() gave it, "projectRow." and the id without
    // braces. Both places must format the id alike, or no row is ever found; an unknown id gives
    // null.
    return m_list->findChild<ProjectRow*>(QStringLiteral("projectRow.") + projectID.toString(QUuid::WithoutBraces),
                                          Qt::FindDirectChildrenOnly);
}

void ProjectTab::showRows(const QList<RowEntry>& entries)
{
    if (m_list) {
        QWidget* old = m_list;
        // Cleared before the old list goes, so that rows() and row() cannot reach widgets that are
        // about to be deleted.
        m_list = nullptr;
        old->hide();
        m_content->removeWidget(old);
        // Deletion waits for the event loop, so a handler still running inside the old list, such
        // as a row's button press, can finish first. Until then the old list is still a child of
        // the tab, which is why it is hidden and taken out of the layout above.
        old->deleteLater();
    }
    m_emptyState->setVisible(entries.isEmpty());
    if (entries.isEmpty())
        return;

    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("projectTab.list"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new ProjectListHeader(m_columns, list));
    layout->addWidget(projectTabDivider(list));
    // Safe to read because an empty list has returned above. Three entries get a divider after the
    // first and the second but none after the third, besides the one under the header; this relies
    // on the ids being distinct.
    const QUuid lastID = entries.last().id;
    for (const RowEntry& entry : entries) {
        auto* row = new ProjectRow(m_columns, entry.cells, entry.actions, list);
        row->setObjectName(QStringLiteral("projectRow.") + entry.id.toString(QUuid::WithoutBraces));
        layout->addWidget(row);
        if (entry.id != lastID)
            layout->addWidget(projectTabDivider(list));
    }
    m_list = list;
    m_content->addWidget(list);
}

void ProjectTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Only a show from within the program, such as a switch to this tab, loads the
    // projects again.
    if (!event->spontaneous())
        loadProjects();
}

void ProjectTab::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void ProjectTab::retranslate()
{
    setPlainText(*m_title, localizedString(m_texts.titleKey));
    for (QPushButton* button : {m_addButton, m_scanButton}) {
        const QString key = button == m_addButton ? QStringLiteral("Add Project") : QStringLiteral("Scan Projects");
        button->setToolTip(localizedString(key));
        button->setAccessibleName(localizedString(key));
    }
    setPlainText(*m_emptyState->titleLabel(), localizedString(m_texts.emptyTitleKey));
    setPlainText(*m_emptyState->descriptionLabel(), localizedString(m_texts.emptyDescriptionKey));
}


/*
 * Shows a tab's title, its add and scan buttons and either an empty-state panel or a list of
 * project rows. Showing the tab calls loadProjects(); showRows() then takes the entries to display
 * and changes the existing list to match them. m_rows finds a row and its divider by project id,
 * while m_order keeps the ids from top to bottom, and the two must name the same projects. A
 * language change throws the list away and builds it again, since its widths depend on translated
 * titles.
 */
#include "ui/environment/list/ProjectTab.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/environment/list/ProjectListHeader.h"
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
#include <QSet>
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
    divider->setAutoFillBackground(true);
    // Given as a colour role, and painted because the background is filled automatically.
    setPaletteColorRole(*divider, QPalette::Window, ColorRole::separator);
    return divider;
}

QPushButton* projectTabHeaderButton(const QString& objectName, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    setButtonSymbol(*button, symbol);
    return button;
}

} // namespace

// The title symbol reads m_texts, not the `texts` parameter, which has been moved from by then.
// Members are initialised in the order the class declares them, so m_texts has to be declared
// before the members that use it.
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
    // Spacing is zero because the rows bring their own vertical padding and the dividers sit
    // directly against them.
    m_content->setSpacing(0);
    m_content->addWidget(m_emptyState);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addLayout(header);
    // m_content was made without a parent; adding it here hands it to the tab's layout, which then
    // owns it.
    layout->addLayout(m_content);
    // Gives a short list somewhere to leave spare height, below it rather than between its rows.
    layout->addStretch(1);

    connect(&AppPreferences::shared(), &AppPreferences::changed, this, [this](const QString& key) {
        if (key == AppPreferences::languageKey) {
            retranslate();
            // The column widths follow the titles' widths in the language, and the summaries'
            // empty texts and the rows' button names are looked up as rows are built: the list
            // is built anew.
            discardList();
            // Has to follow discardList(): while a list exists, showRows() reuses it along with
            // its header and row widths.
            redrawRows();
        }
    });
    // The title and the empty-state panel were created without text and get it here.
    retranslate();
}

ProjectTab::~ProjectTab() = default;

void ProjectTab::setCodexProjects(const QList<CodexProject>& codexProjects)
{
    m_codexProjects = codexProjects;
    codexProjectsChanged();
}

QList<ProjectRow*> ProjectTab::rows() const
{
    // Built from m_order because m_rows is a hash and has no useful order of its own.
    QList<ProjectRow*> shown;
    shown.reserve(m_order.size());
    for (const QUuid& id : m_order)
        shown.append(m_rows.value(id).row);
    return shown;
}

ProjectRow* ProjectTab::row(const QUuid& projectID) const
{
    return m_rows.value(projectID).row;
}

int ProjectTab::readableListWidth() const
{
    // Zero means that no list exists, so the empty state asks for no extra width.
    return m_list ? projectListReadableWidth(m_columns) : 0;
}

// Forgets the rows and removes the list widget, which owns them, the header and the dividers as
// children. Calling it without a list is harmless.
void ProjectTab::discardList()
{
    m_rows.clear();
    m_order.clear();
    m_listLayout = nullptr;
    if (m_list) {
        QWidget* old = m_list;
        m_list = nullptr;
        // deleteLater() destroys the widget only once control is back in the event loop, because a
        // button inside it may be what led here. Until then it must be neither visible nor in the
        // layout.
        old->hide();
        m_content->removeWidget(old);
        old->deleteLater();
    }
}

// Makes the list show `entries` in their order, reusing the rows of projects that stay. Ids must
// be unique within `entries`, as one id stands for one row. An empty list of entries discards the
// list and brings up the empty state.
void ProjectTab::showRows(const QList<RowEntry>& entries)
{
    m_emptyState->setVisible(entries.isEmpty());
    if (entries.isEmpty()) {
        discardList();
        return;
    }
    if (!m_list) {
        auto* list = new QWidget(this);
        list->setObjectName(QStringLiteral("projectTab.list"));
        m_listLayout = new QVBoxLayout(list);
        m_listLayout->setContentsMargins(0, 0, 0, 0);
        m_listLayout->setSpacing(0);
        m_listLayout->addWidget(new ProjectListHeader(m_columns, list));
        m_listLayout->addWidget(projectTabDivider(list));
        m_list = list;
        m_content->addWidget(list);
    }

    // Rows of projects no longer listed go; their buttons may be the ones that asked for this.
    QSet<QUuid> listed;
    listed.reserve(entries.size());
    for (const RowEntry& entry : entries)
        listed.insert(entry.id);
    // Walks the old order rather than m_rows, because take() removes from the hash and would upset
    // an iteration over it.
    for (const QUuid& id : std::as_const(m_order)) {
        if (listed.contains(id))
            continue;
        const RowSlot slot = m_rows.take(id);
        dropRowPart(slot.divider);
        dropRowPart(slot.row);
    }

    // The header and its line come first; then the rows in the list's order, a line between
    // each two (the line above a row belongs to that row).
    constexpr int firstRowIndex = 2;
    QList<QUuid> order;
    order.reserve(entries.size());
    // Works from the top down, so the places before the current one are already final and a row
    // still to be placed can only lie further on. Going from A, B to B, A: B loses its divider and
    // moves to index 2, then A, now at 3, gets a divider inserted at 3 and ends at 4.
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const RowEntry& entry = entries.at(position);
        auto found = m_rows.find(entry.id);
        if (found != m_rows.end()) {
            found->row->update(entry.cells, entry.actions);
        } else {
            auto* row = new ProjectRow(m_columns, entry.cells, entry.actions, m_list);
            row->setObjectName(QStringLiteral("projectRow.") + entry.id.toString(QUuid::WithoutBraces));
            found = m_rows.insert(entry.id, RowSlot{row, nullptr});
        }
        // Valid for this pass only: inserting another row into the hash may move its slots.
        RowSlot& slot = *found;
        if (position == 0 && slot.divider) {
            dropRowPart(slot.divider);
            // Cleared so that a later reorder makes a new divider instead of using one that is
            // waiting to be deleted.
            slot.divider = nullptr;
        } else if (position > 0 && !slot.divider) {
            slot.divider = projectTabDivider(m_list);
        }
        // Rows land at 2, 4, 6 and so on, with dividers at 3, 5 and so on; index 1 is the line
        // under the header.
        const int rowIndex = position == 0 ? firstRowIndex : firstRowIndex + 2 * static_cast<int>(position);
        // indexOf() gives -1 for a divider that was just made, so new and misplaced ones take the
        // same path, and those already in place are left alone.
        if (slot.divider && m_listLayout->indexOf(slot.divider) != rowIndex - 1) {
            m_listLayout->removeWidget(slot.divider);
            m_listLayout->insertWidget(rowIndex - 1, slot.divider);
        }
        if (m_listLayout->indexOf(slot.row) != rowIndex) {
            m_listLayout->removeWidget(slot.row);
            m_listLayout->insertWidget(rowIndex, slot.row);
        }
        order.append(entry.id);
    }
    // Replaced only now, since the removal loop above needed the previous order.
    m_order = std::move(order);
    followRowOrderWithTab();
}

void ProjectTab::followRowOrderWithTab()
{
    // A row joins the focus chain where it was made, so a row kept across a reorder would be
    // reached out of turn: the chain is laid again after the header's buttons, top to bottom.
    QWidget* previous = m_scanButton;
    for (const QUuid& id : std::as_const(m_order)) {
        const ProjectRow* row = m_rows.value(id).row;
        for (QWidget* button : {static_cast<QWidget*>(row->editButton()), static_cast<QWidget*>(row->detailsButton()),
                                static_cast<QWidget*>(row->deleteButton())}) {
            // Each call links one pair, so the chain runs from the scan button through the first
            // row's edit, details and delete to the second row's edit.
            setTabOrder(previous, button);
            previous = button;
        }
    }
}

// Takes a row or divider out of the layout at once, which shifts the indices showRows() counts
// with, and leaves its deletion to the event loop. Null is accepted because the top row has no
// divider.
void ProjectTab::dropRowPart(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    m_listLayout->removeWidget(widget);
    widget->deleteLater();
}

void ProjectTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; these do not load the projects again.
    if (!event->spontaneous())
        loadProjects();
}

void ProjectTab::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

// Renews the texts outside the list. The header and rows are not touched here; the language
// handler rebuilds them.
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


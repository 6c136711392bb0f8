/*
 * Lays out one project as a line of elided cells followed by three icon buttons. Widths, spacing
 * and padding come from the same table and metrics as the header's, which keeps the columns
 * aligned. The buttons are wired once, to members of m_actions rather than to the functions
 * themselves, so update() can swap the actions without reconnecting anything. Cell widths and
 * elide modes are set in the constructor and not touched again; a row that needs other widths has
 * to be built anew.
 */
#include "ui/environment/list/ProjectRow.h"

#include "core/text/Localisation.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/ElidedLabel.h"

#include <QHBoxLayout>
#include <QToolButton>

#include <utility>

ProjectRow::ProjectRow(const QList<ProjectListColumn>& columns, const QList<ProjectRowCell>& cells,
                       ProjectRowActions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    // One line each: centred on the buttons, which stand taller than a line of text here.
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(ProjectListMetrics::spacing);
    layout->setContentsMargins(ProjectListMetrics::sidePadding, ProjectListMetrics::rowVerticalPadding,
                               ProjectListMetrics::sidePadding, ProjectListMetrics::rowVerticalPadding);
    for (qsizetype index = 0; index < columns.size(); ++index) {
        const ProjectListColumn& column = columns.at(index);
        // A row given fewer cells than columns shows empty text in the rest, and cells beyond the
        // last column are ignored.
        const ProjectRowCell cell = index < cells.size() ? cells.at(index) : ProjectRowCell{};
        auto* label = new ElidedLabel(cell.text, cell.elideMode, this);
        label->setObjectName(QStringLiteral("projectRow.cell"));
        if (column.isFlexible()) {
            // Ignored keeps a long summary's size hint from widening the row; the stretch of 1
            // below gives this cell the space the fixed columns leave.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setMinimumWidth(ProjectListMetrics::flexibleMinimumWidth);
            layout->addWidget(label, 1, Qt::AlignVCenter);
        } else {
            // An elided label ignores its text's width; a fixed column is fixed in the layout too.
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            label->setFixedWidth(projectListColumnWidth(column));
            layout->addWidget(label, 0, Qt::AlignVCenter);
        }
        m_cells.append(label);
    }

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("projectRow.buttons"));
    buttons->setFixedWidth(ProjectListMetrics::buttonColumnWidth);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(ProjectListMetrics::buttonSpacing);
    // Together with the stretch after the loop, this centres the three buttons in the fixed button
    // column.
    buttonLayout->addStretch(1);
    m_edit = makeButton(QStringLiteral("projectRow.edit"), QStringLiteral("pencil"), &ProjectRowActions::onEdit);
    m_details = makeButton(QStringLiteral("projectRow.details"), QStringLiteral("info.circle"), &ProjectRowActions::onMore);
    m_delete = makeButton(QStringLiteral("projectRow.delete"), QStringLiteral("trash"), &ProjectRowActions::onDelete);
    for (QToolButton* button : {m_edit, m_details, m_delete}) {
        // makeButton() parents the button to the row; here it moves into the button strip whose
        // layout places it.
        button->setParent(buttons);
        buttonLayout->addWidget(button, 0, Qt::AlignVCenter);
    }
    buttonLayout->addStretch(1);
    layout->addWidget(buttons, 0, Qt::AlignVCenter);
    retranslate();
}

// `action` points to a member of ProjectRowActions, so the click handler reads whichever function
// that member of m_actions holds when the button is pressed. An empty function makes the click do
// nothing.
QToolButton* ProjectRow::makeButton(const QString& objectName, const QString& symbol,
                                    std::function<void()> ProjectRowActions::*action)
{
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    setButtonSymbol(*button, symbol);
    button->setAutoRaise(true);
    // Lets the button take focus by Tab as well as by click; ProjectTab puts these buttons in its
    // tab order.
    button->setFocusPolicy(Qt::StrongFocus);
    // Calls the row's action of now; copied first, since the action may change or remove this
    // row (and with it the action) while it runs.
    connect(button, &QToolButton::clicked, this, [this, action] {
        const std::function<void()> call = m_actions.*action;
        if (call)
            call();
    });
    return button;
}

void ProjectRow::retranslate()
{
    const QList<std::pair<QToolButton*, QString>> names{{m_edit, QStringLiteral("Edit Associated Project")},
                                                        {m_details, QStringLiteral("Details")},
                                                        {m_delete, QStringLiteral("Delete Project")}};
    for (const auto& [button, key] : names) {
        // Each looked up on its own, as the tooltip and the accessible name are separate texts.
        button->setToolTip(localizedString(key));
        button->setAccessibleName(localizedString(key));
    }
}

void ProjectRow::update(const QList<ProjectRowCell>& cells, ProjectRowActions actions)
{
    // Replaced without a comparison, since std::function objects cannot be compared. A click
    // handler that is already running works on its own copy.
    m_actions = std::move(actions);
    for (qsizetype index = 0; index < m_cells.size(); ++index) {
        // A missing cell clears its label, matching the constructor's treatment of short lists.
        const QString text = index < cells.size() ? cells.at(index).text : QString();
        if (m_cells.at(index)->fullText() != text)
            m_cells.at(index)->setFullText(text);
    }
}

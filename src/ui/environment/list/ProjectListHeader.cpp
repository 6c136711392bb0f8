/*
 * Builds the title line of a project list from the same column table as the rows. The constructor
 * makes one label per column, with no text yet, then colours the labels and lets retranslate()
 * fill in the titles. m_titles and m_columns run in parallel, so an index means the same column in
 * both. A palette change applies the secondary colour again.
 */
#include "ui/environment/list/ProjectListHeader.h"

#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <utility>

ProjectListHeader::ProjectListHeader(QList<ProjectListColumn> columns, QWidget* parent)
    : QWidget(parent), m_columns(std::move(columns))
{
    setObjectName(QStringLiteral("projectList.header"));
    // Must be the font projectListColumnWidth() measures with; the title labels inherit it from
    // this widget, and another font could cut off titles in the fixed columns.
    setFont(projectListHeaderFont());
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(ProjectListMetrics::spacing);
    layout->setContentsMargins(ProjectListMetrics::sidePadding, ProjectListMetrics::headerVerticalPadding,
                               ProjectListMetrics::sidePadding, ProjectListMetrics::headerVerticalPadding);
    for (const ProjectListColumn& column : std::as_const(m_columns)) {
        // The flexible column's title narrows with its column, as the cells below it do.
        QLabel* title = column.isFlexible() ? new ElidedLabel(Qt::ElideRight, this) : plainLabel(QString(), this);
        title->setObjectName(QStringLiteral("projectList.header.column"));
        if (column.isFlexible()) {
            title->setMinimumWidth(ProjectListMetrics::flexibleMinimumWidth);
            layout->addWidget(title, 1, Qt::AlignVCenter);
        } else {
            title->setFixedWidth(projectListColumnWidth(column));
            layout->addWidget(title, 0, Qt::AlignVCenter);
        }
        m_titles.append(title);
    }
    // Holds the place of the rows' buttons.
    auto* buttonColumn = new QWidget(this);
    buttonColumn->setObjectName(QStringLiteral("projectList.header.buttonColumn"));
    // One pixel high, so that it takes up the buttons' width without adding to the header's
    // height.
    buttonColumn->setFixedSize(ProjectListMetrics::buttonColumnWidth, 1);
    layout->addWidget(buttonColumn, 0, Qt::AlignVCenter);
    // Both calls walk m_titles, so they have to come after the loop that fills it.
    applySecondaryColour();
    retranslate();
}

void ProjectListHeader::retranslate()
{
    for (qsizetype index = 0; index < m_titles.size(); ++index) {
        const ProjectListColumn& column = m_columns.at(index);
        const QString title = localizedString(column.titleKey);
        // The flexible title is an ElidedLabel, which is given its whole text through
        // setFullText() and shortens it itself; the fixed ones are plain labels.
        if (auto* elided = qobject_cast<ElidedLabel*>(m_titles.at(index)))
            elided->setFullText(title);
        else
            setPlainText(*m_titles.at(index), title);
        // The new title may need more or less room than the old one, so the width is measured
        // again.
        if (!column.isFlexible())
            m_titles.at(index)->setFixedWidth(projectListColumnWidth(column));
    }
}

void ProjectListHeader::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applySecondaryColour();
}

void ProjectListHeader::applySecondaryColour()
{
    for (QLabel* title : std::as_const(m_titles))
        setTextColorRole(*title, ColorRole::secondary);
}

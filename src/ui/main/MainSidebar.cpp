/*
 * Builds a column of title, group headers and section rows, and turns clicks and keys on the rows
 * into sectionChosen. addGroup() appends the rows to m_rows in display order, which is also the
 * order the arrow keys walk. A choice goes out through the signal, and select() then leaves the
 * matching row as the only checked one. An event filter on each row sees the arrow keys and
 * Ctrl+click before the button does.
 */
#include "ui/main/MainSidebar.h"

#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/main/SidebarRow.h"
#include "ui/look/TextColorRole.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

const QString mainSidebarTitleKey = QStringLiteral("Ostrel");

} // namespace

MainSidebar::MainSidebar(QWidget* parent) : QWidget(parent), m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(sidebarMinimumWidth);
    setMaximumWidth(sidebarMaximumWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 14, 8, 14);
    layout->setSpacing(2);
    m_title->setObjectName(QStringLiteral("sidebar.title"));
    m_title->setFont(appFont(FontRole::title3));
    m_title->setContentsMargins(10, 0, 10, 6);
    layout->addWidget(m_title);

    addGroup(QStringLiteral("Home"), {AppSection::overview});
    addGroup(QStringLiteral("Workspace"), {AppSection::workspace, AppSection::artifacts});
    addGroup(QStringLiteral("Application"), {AppSection::connection, AppSection::environment, AppSection::settings});
    layout->addStretch(1);
    // The title and the headers were created without text and get it here, once all of them exist.
    retranslate();
}

void MainSidebar::addGroup(const QString& headerKey, std::initializer_list<AppSection> sections)
{
    auto* header = new QLabel(this);
    // The key stays on the label so that retranslate() can look the text up again without a second
    // list.
    header->setProperty("headerKey", headerKey);
    header->setObjectName(QStringLiteral("sidebar.group.") + headerKey.toLower());
    header->setFont(semibold(appFont(FontRole::caption)));
    header->setContentsMargins(10, 10, 10, 2);
    // On the sidebar's base background a label draws in the base's text colour unless told
    // otherwise, which the secondary colour (given to the window's text) would not reach.
    header->setForegroundRole(QPalette::WindowText);
    setTextColorRole(*header, ColorRole::secondary);
    layout()->addWidget(header);
    m_headers.append(header);
    for (const AppSection section : sections) {
        auto* row = new SidebarRow(section, this);
        row->installEventFilter(this);
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            // A click on the selected row keeps it selected; a button would uncheck it.
            row->setChecked(true);
            emit sectionChosen(row->section());
        });
        layout()->addWidget(row);
        m_rows.append(row);
    }
}

void MainSidebar::select(AppSection section)
{
    // Each row is set, so the previous choice is unchecked in the same pass. setChecked() does not
    // emit clicked, so sectionChosen is not sent from here.
    for (SidebarRow* row : m_rows)
        row->setChecked(row->section() == section);
}

std::optional<AppSection> MainSidebar::selected() const
{
    for (SidebarRow* row : m_rows) {
        if (row->isChecked())
            return row->section();
    }
    return std::nullopt;
}

SidebarRow* MainSidebar::row(AppSection section) const
{
    for (SidebarRow* row : m_rows) {
        if (row->section() == section)
            return row;
    }
    return nullptr;
}

void MainSidebar::retranslate()
{
    m_title->setText(localizedString(mainSidebarTitleKey));
    for (QLabel* header : m_headers)
        header->setText(localizedString(header->property("headerKey").toString()));
    for (SidebarRow* row : m_rows)
        row->retranslate();
}

bool MainSidebar::eventFilter(QObject* watched, QEvent* event)
{
    auto* row = qobject_cast<SidebarRow*>(watched);
    if (!row)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            moveSelection(row, key == Qt::Key_Up ? -1 : 1);
            // Consuming the key keeps the button's own arrow handling from moving the focus a
            // second time. This holds at either end of the list too, where the selection does not
            // move.
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier) && row->isChecked()) {
            // The press is consumed as well, so the button never goes down and the release cannot
            // produce a click that would check the row again.
            row->setChecked(false);
            emit sectionChosen(std::nullopt);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainSidebar::moveSelection(SidebarRow* from, int step)
{
    // From the selected row when there is one, else from the row that has focus.
    qsizetype index = m_rows.indexOf(from);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->isChecked())
            index = i;
    }
    // The rows are numbered across the groups: Down from artifacts (2) gives 3, connection,
    // passing over the header between them. Up from overview gives -1, which is out of range and
    // changes nothing.
    const qsizetype next = index + step;
    if (next < 0 || next >= m_rows.size())
        return;
    SidebarRow* target = m_rows[next];
    target->setFocus(Qt::TabFocusReason);
    // Only the target is checked here. The row selected before stays checked until select() is
    // called in answer to the signal.
    target->setChecked(true);
    emit sectionChosen(target->section());
}

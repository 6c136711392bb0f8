#pragma once

#include "core/preferences/AppSection.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class SidebarRow;

// The main window's sidebar: the title, then the six sections as fixed rows under three group
// headers that cannot be chosen ("Home": overview; "Workspace": workspace, artifacts;
// "Application": connection, environment, settings). It shows a selection and reports what the
// user chooses; the window decides what is selected (it stores the choice and calls select()).
// A click chooses a row, Ctrl+click on the selected row clears the choice, the Up and Down keys
// move it to the row above or below.
class MainSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarMinimumWidth = 190;
    static constexpr int sidebarStartWidth = 220;
    static constexpr int sidebarMaximumWidth = 280;

    explicit MainSidebar(QWidget* parent = nullptr);

    // Highlights the section's row; emits nothing.
    void select(AppSection section);
    std::optional<AppSection> selected() const;
    SidebarRow* row(AppSection section) const;
    // Looks every text up again (after a change of language).
    void retranslate();

signals:
    // The user chose a row, or (none) cleared the choice.
    void sectionChosen(std::optional<AppSection> section);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addGroup(const QString& headerKey, std::initializer_list<AppSection> sections);
    void moveSelection(SidebarRow* from, int step);

    QLabel* m_title;
    QList<QLabel*> m_headers;
    QList<SidebarRow*> m_rows;
};

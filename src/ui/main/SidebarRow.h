#pragma once

#include "core/preferences/AppSection.h"

#include <QAbstractButton>

// One row of the main window's sidebar: a section's symbol and title, drawn highlighted while
// it is the selected one. The row takes keyboard focus, so the arrow keys can move the
// selection from it (MainSidebar does the moving).
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(AppSection section, QWidget* parent = nullptr);

    AppSection section() const { return m_section; }
    // Looks the title up again (after a change of language).
    void retranslate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppSection m_section;
};

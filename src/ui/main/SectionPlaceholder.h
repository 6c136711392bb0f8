#pragma once

#include "core/preferences/AppSection.h"

#include <QWidget>

// The screen shown for a section whose own screen is not part of the window yet: the section's
// title and symbol. Built anew for every showing, like every screen of the detail area.
class SectionPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit SectionPlaceholder(AppSection section, QWidget* parent = nullptr);

    AppSection section() const { return m_section; }

private:
    AppSection m_section;
};

/*
 * Fills a screen with one empty-state panel made from the section's presentation; the title is
 * looked up once, in the constructor, so a change of language needs a new instance.
 */
#include "ui/main/SectionPlaceholder.h"

#include "core/text/Localisation.h"
#include "ui/widgets/EmptyStatePanel.h"

#include <QVBoxLayout>

SectionPlaceholder::SectionPlaceholder(AppSection section, QWidget* parent) : QWidget(parent), m_section(section)
{
    const AppSectionPresentation shown = presentation(section);
    setObjectName(rawValue(section) + QStringLiteral(".screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 32);
    auto* panel = new EmptyStatePanel(shown.symbol, localizedString(shown.titleKey), QString(), this);
    layout->addWidget(panel, 1);
}

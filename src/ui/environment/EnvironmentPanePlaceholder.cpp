#include "ui/environment/EnvironmentPanePlaceholder.h"

#include "ui/environment/EnvironmentTargetHeading.h"
#include "ui/widgets/EmptyStatePanel.h"

#include <QVBoxLayout>

EnvironmentPanePlaceholder::EnvironmentPanePlaceholder(EnvironmentTarget target, QList<CodexProject> codexProjects,
                                                       QWidget* parent)
    : QWidget(parent), m_target(target), m_codexProjects(std::move(codexProjects))
{
    setObjectName(QStringLiteral("environment.") + rawValue(target));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(new EnvironmentTargetHeading(target, this));
    // Only the panel has a stretch factor, so it takes the spare height and the heading stays at
    // the top.
    layout->addWidget(new EmptyStatePanel(environmentTargetSymbol(target), environmentTargetTitle(target), QString(), this), 1);
}

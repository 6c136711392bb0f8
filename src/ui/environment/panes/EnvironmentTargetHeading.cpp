/*
 * Maps an environment target to its title and symbol and builds the pane heading from them. One
 * private switch holds both strings for a target, and the two public lookups each pick one field,
 * so the list rows and the headings cannot drift apart. The heading calls those same lookups while
 * it is constructed, so its title stays in the language that was current then.
 */
#include "ui/environment/panes/EnvironmentTargetHeading.h"

#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/SymbolLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace {

struct EnvironmentTargetLook {
    const char* titleKey;
    const char* symbol;
};

EnvironmentTargetLook environmentTargetLook(EnvironmentTarget target)
{
    switch (target) {
    case EnvironmentTarget::basic:
        return {"Basic Configuration", "slider.horizontal.3"};
    case EnvironmentTarget::xcode:
        return {"Xcode", "hammer"};
    case EnvironmentTarget::android:
        return {"Android", "smartphone"};
    case EnvironmentTarget::web:
        return {"Web", "globe"};
    case EnvironmentTarget::weixin:
        return {"Weixin", "message"};
    case EnvironmentTarget::windows:
        return {"Windows", "desktopcomputer"};
    }
    return {"", ""};
}

} // namespace

QString environmentTargetTitle(EnvironmentTarget target)
{
    // The table holds lookup keys, not display text: `xcode` gives the key "Xcode", which is
    // translated here at call time.
    return localizedString(QString::fromLatin1(environmentTargetLook(target).titleKey));
}

QString environmentTargetSymbol(EnvironmentTarget target)
{
    return QString::fromLatin1(environmentTargetLook(target).symbol);
}

EnvironmentTargetHeading::EnvironmentTargetHeading(EnvironmentTarget target, QWidget* parent)
    : QWidget(parent), m_title(plainLabel(environmentTargetTitle(target), this))
{
    const QFont font = appFont(FontRole::title2, semibold(this->font()));
    m_title->setFont(font);
    m_title->setObjectName(QStringLiteral("heading.title"));
    // The icon is sized from the title font's line height, so a change of the title's font role
    // resizes both together.
    auto* icon = new SymbolLabel(environmentTargetSymbol(target), ColorRole::accent, QFontMetrics(font).height(), this);
    icon->setObjectName(QStringLiteral("heading.icon"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(icon);
    layout->addWidget(m_title);
    layout->addStretch(1);
}

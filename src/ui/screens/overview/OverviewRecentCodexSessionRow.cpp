/*
 * Builds one row of the recent sessions list: the icon on the left, the title over the date beside
 * it. The texts are set once, from the session passed in; the row does not follow later changes to
 * it.
 */
#include "ui/screens/overview/OverviewRecentCodexSessionRow.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OverviewRecentCodexSessionRow::OverviewRecentCodexSessionRow(const CodexSession& session, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_title(new ElidedLabel(session.title, Qt::ElideRight, this)),
      m_date(plainLabel(DisplayFormat::abbreviatedDateTime(session.lastActivityAt, appLocale()), this))
{
    auto* icon = new SymbolLabel(QStringLiteral("terminal"), ColorRole::accent, 16, this);
    icon->setFixedWidth(20);
    // Ignoring the title's own width keeps a long title from widening the row; the label takes the
    // width that is left and elides the text to it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_date->setFont(appFont(FontRole::caption));
    setTextColorRole(*m_date, ColorRole::secondary);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    text->addWidget(m_title);
    text->addWidget(m_date);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(12);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addLayout(text, 1);
}

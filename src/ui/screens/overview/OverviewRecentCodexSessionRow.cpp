#include "ui/screens/overview/OverviewRecentCodexSessionRow.h"

#include "core/text/DisplayFormat.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

OverviewRecentCodexSessionRow::OverviewRecentCodexSessionRow(const CodexSession& session, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_title(new ElidedLabel(session.title, Qt::ElideRight, this)),
      m_date(plainLabel(DisplayFormat::abbreviatedDateTime(session.lastActivityAt, QLocale::system()), this))
{
    auto* icon = new QLabel(this);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(AppIcons::icon(QStringLiteral("terminal"), appColor(ColorRole::accent, palette()))
                        .pixmap(QSize(16, 16), devicePixelRatioF()));
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_date->setFont(appFont(FontRole::caption));
    QPalette datePalette = m_date->palette();
    datePalette.setColor(QPalette::WindowText, appColor(ColorRole::secondary, palette()));
    m_date->setPalette(datePalette);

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

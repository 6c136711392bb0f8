/*
 * Builds the whole row once, from its own copy of the device, and afterwards changes nothing but
 * whether the failure line shows. A press on Revoke goes straight to the callback the owner gave;
 * the row itself neither changes the device nor learns how the attempt ended. The owner reports
 * that back through setRevokeFailed. Since no text is written again later, a device whose name or
 * status has changed needs a new row.
 */
#include "ui/screens/connection/ConnectionDeviceRow.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/look/ButtonStyle.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/SymbolLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Letter case counts: "iOS" or an empty platform gives "ipad".
QString ConnectionDeviceRow::symbol(const QString& platform)
{
    return platform == QLatin1String("ios") ? QStringLiteral("iphone") : QStringLiteral("ipad");
}

// Members are initialised in the order the header declares them, so m_symbol has to stay declared
// before m_icon, which is made from it.
ConnectionDeviceRow::ConnectionDeviceRow(const AgentDevice& device, std::function<void()> onRevoke, QWidget* parent)
    : QWidget(parent),
      m_device(device),
      m_symbol(symbol(device.platform)),
      m_icon(new SymbolLabel(m_symbol, ColorRole::accent, 26, this)),
      m_name(new ElidedLabel(device.name, Qt::ElideRight, this)),
      m_detail(new ElidedLabel(device.platform + QStringLiteral(" \u00B7 ") + rawValue(device.status),
                               Qt::ElideRight, this)),
      m_date(plainLabel(localizedString(QStringLiteral("agent.connection.deviceDate")) + QLatin1Char(' ')
                            + DisplayFormat::yearMonthDay(device.pairedAt, appLocale()),
                        this)),
      m_revoke(new QPushButton(this)),
      m_failure(plainLabel(localizedString(QStringLiteral("agent.connection.revokeFailed")), this))
{
    m_detail->setFont(appFont(FontRole::caption));
    setTextColorRole(*m_detail, ColorRole::secondary);
    m_date->setFont(appFont(FontRole::caption));
    m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColorRole(*m_date, ColorRole::secondary);
    // A destructive action in the small size: its title in red, in the caption's size.
    m_revoke->setObjectName(QStringLiteral("connection.revoke"));
    m_revoke->setFont(appFont(FontRole::caption));
    setButtonText(*m_revoke, localizedString(QStringLiteral("agent.connection.revoke")));
    applyDestructiveStyle(*m_revoke);
    // Called without a test for an empty function, so the owner must pass a callable one.
    connect(m_revoke, &QPushButton::clicked, this, [onRevoke = std::move(onRevoke)] { onRevoke(); });

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    names->addWidget(m_name);
    names->addWidget(m_detail);
    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(5);
    trailing->addWidget(m_date, 0, Qt::AlignRight);
    trailing->addWidget(m_revoke, 0, Qt::AlignRight);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The names take the spare width, so a long name is cut before the date and button lose room.
    line->addLayout(names, 1);
    line->addLayout(trailing);

    // Under the names, clear of the symbol, as wide as the row leaves it.
    m_failure->setObjectName(QStringLiteral("connection.revokeFailed"));
    m_failure->setFont(appFont(FontRole::caption));
    m_failure->setWordWrap(true);
    // Reads the spacing set on the line above, so it has to follow that call. With a symbol 26
    // wide the inset is 26 + 12 = 38.
    m_failure->setContentsMargins(m_icon->sizeHint().width() + line->spacing(), 0, 0, 0);
    setTextColorRole(*m_failure, ColorRole::red);
    // A hidden widget takes no room in its layout, so the row grows only when a failure is shown.
    m_failure->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(6);
    layout->addLayout(line);
    layout->addWidget(m_failure);
}

void ConnectionDeviceRow::setRevokeFailed(bool failed)
{
    m_failure->setVisible(failed);
}

void ConnectionDeviceRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

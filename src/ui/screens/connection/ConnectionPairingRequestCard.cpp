/*
 * Builds a card from its own copy of a pairing request and paints the rounded fill behind it. The
 * texts are written once, in the constructor, and only the failure line is shown or hidden later.
 * A press on Reject runs the owner's callback; the owner then answers through setRejectFailed if
 * the rejection could not be saved. The card has no timer, so it neither counts down nor goes away
 * by itself when the request expires.
 */
#include "ui/screens/connection/ConnectionPairingRequestCard.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/ButtonStyle.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

ConnectionPairingRequestCard::ConnectionPairingRequestCard(const AgentPairingRequest& request,
                                                           std::function<void()> onReject, QWidget* parent)
    : QWidget(parent),
      m_request(request),
      m_name(new ElidedLabel(request.deviceName, Qt::ElideRight, this)),
      m_detail(new ElidedLabel(request.platform + QStringLiteral(" \u00B7 ") + request.appVersion, Qt::ElideRight, this)),
      m_expires(plainLabel(localizedString(QStringLiteral("agent.connection.expires")) + QLatin1Char(' ')
                               + DisplayFormat::timeOfDay(request.expiresAt, appLocale()),
                           this)),
      m_reject(new QPushButton(this)),
      m_failure(plainLabel(localizedString(QStringLiteral("agent.connection.rejectFailed")), this))
{
    // Made from the card's own font, while the other labels start from the caption font.
    m_name->setFont(semibold(font()));
    m_detail->setFont(appFont(FontRole::caption));
    setTextColorRole(*m_detail, ColorRole::secondary);
    // Kept in no member, since nothing changes it after this; the card owns it as its parent.
    auto* codeRequired = plainLabel(localizedString(QStringLiteral("agent.connection.approvalCodeRequired")), this);
    codeRequired->setFont(semibold(appFont(FontRole::caption)));
    setTextColorRole(*codeRequired, ColorRole::secondary);
    m_expires->setFont(appFont(FontRole::caption));
    setTextColorRole(*m_expires, ColorRole::secondary);
    // A destructive action: its title in red.
    m_reject->setObjectName(QStringLiteral("connection.reject"));
    setButtonText(*m_reject, localizedString(QStringLiteral("agent.connection.reject")));
    applyDestructiveStyle(*m_reject);
    // The callback is moved into the connection, which ends with the card. It is called without a
    // test, so it must not be empty.
    connect(m_reject, &QPushButton::clicked, this, [onReject = std::move(onReject)] { onReject(); });

    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(m_name);
    names->addWidget(m_detail);
    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    first->addLayout(names, 1);
    first->addWidget(codeRequired, 0, Qt::AlignTop);
    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    second->addWidget(m_reject);
    // The stretch pushes Reject to the left edge and the expiry time to the right.
    second->addStretch(1);
    second->addWidget(m_expires);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    layout->addLayout(first);
    layout->addLayout(second);

    m_failure->setObjectName(QStringLiteral("connection.rejectFailed"));
    m_failure->setFont(appFont(FontRole::caption));
    m_failure->setWordWrap(true);
    setTextColorRole(*m_failure, ColorRole::red);
    // Starts hidden and so takes no room; setRejectFailed(true) makes the card taller by this
    // line.
    m_failure->hide();
    layout->addWidget(m_failure);
}

void ConnectionPairingRequestCard::setRejectFailed(bool failed)
{
    m_failure->setVisible(failed);
}

// A widget paints before its children, so the fill lies under the labels and the button. The
// colour is looked up in the palette at each paint and needs no refresh of its own when the
// palette changes.
void ConnectionPairingRequestCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    QColor fill = appColor(ColorRole::quaternaryFill, palette());
    // Scales the colour's own opacity instead of replacing it: a fill of alpha 0.2 is drawn at 0.2
    // × 0.45 = 0.09.
    fill.setAlphaF(fill.alphaF() * 0.45);
    painter.fillPath(shape, fill);
}

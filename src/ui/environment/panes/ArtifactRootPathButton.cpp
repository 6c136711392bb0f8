#include "ui/environment/panes/ArtifactRootPathButton.h"

#include "ui/look/AppColor.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/look/TextColorRole.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int artifactRootPathCornerRadius = 6;

} // namespace

ArtifactRootPathButton::ArtifactRootPathButton(QWidget* parent)
    : QAbstractButton(parent), m_label(new ElidedLabel(Qt::ElideMiddle, this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(fieldWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The label only shows: presses and the tooltip belong to the button.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setFocusPolicy(Qt::NoFocus);
    // Inside a button a label would take the button's text colour; it is given its own.
    m_label->setForegroundRole(QPalette::WindowText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    layout->addWidget(m_label, 1);
    applyTextColor();
}

void ArtifactRootPathButton::setPath(const QString& path, const QString& placeholder)
{
    m_showsPlaceholder = path.isEmpty();
    m_label->setFullText(m_showsPlaceholder ? placeholder : path);
    setAccessibleName(m_label->fullText());
    setToolTip(m_showsPlaceholder ? QString() : m_label->toolTip());
    applyTextColor();
}

QSize ArtifactRootPathButton::sizeHint() const
{
    return {fieldWidth, m_label->fontMetrics().height() + 12};
}

QSize ArtifactRootPathButton::minimumSizeHint() const
{
    return sizeHint();
}

void ArtifactRootPathButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, artifactRootPathCornerRadius, artifactRootPathCornerRadius);
    painter.fillPath(outline, appColor(ColorRole::controlBackground, palette()));
    // The faint separator line, not the 3:1 edge of the text fields: this is a path shown on a
    // plain button, which reads as one by its fill and its text (a path, or the prompt to pick
    // one), where an empty text field would be nothing but its edge.
    const bool focused = hasFocus();
    painter.setPen(QPen(focused ? appColor(ColorRole::accent, palette()) : appColor(ColorRole::separator, palette()),
                        focused ? 2 : 1));
    painter.drawPath(outline);
}

void ArtifactRootPathButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTextColor();
}

void ArtifactRootPathButton::applyTextColor()
{
    setTextColorRole(*m_label, m_showsPlaceholder ? ColorRole::secondary : ColorRole::primary);
}

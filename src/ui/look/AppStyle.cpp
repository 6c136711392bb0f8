#include "ui/look/AppStyle.h"

#include "ui/look/AppColor.h"
#include "ui/look/AppIcons.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace {

bool appStyleKeyboardFocus(const QStyleOption& option)
{
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

// Draws over Fusion's outline of a control: in either scheme Fusion's outline (the window a shade
// darker) stands barely apart from the window. A disabled control keeps the faint one, which
// tells it apart.
void appStyleDrawControlEdge(QPainter& painter, const QStyleOption& option, const QRect& rect, qreal radius)
{
    if (!(option.state & QStyle::State_Enabled) || rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, radius > 0);
    painter.setPen(QPen(controlEdgeColor(option.palette), 1.0));
    painter.setBrush(Qt::NoBrush);
    // Where Fusion drew its own: a one-pixel pen on the half pixel, a pixel in from the right
    // and bottom sides.
    const QRectF edge = QRectF(rect.adjusted(0, 0, -1, -1)).translated(0.5, 0.5);
    if (radius > 0)
        painter.drawRoundedRect(edge, radius, radius);
    else
        painter.drawRect(edge);
    painter.restore();
}

// A prominent button's panel, flat in its fill: Fusion lightens and fades a button's colour into a
// gradient, which leaves white text on the accent too faint to read.
void appStyleDrawProminentPanel(QPainter& painter, const QStyleOption& option)
{
    QColor fill = option.palette.color(QPalette::Button);
    if (option.state & (QStyle::State_Sunken | QStyle::State_On))
        fill = fill.darker(120);
    else if (option.state & QStyle::State_MouseOver)
        fill = fill.darker(108);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(fill.darker(115), 1.0));
    painter.setBrush(fill);
    // Where Fusion draws its panel: a one-pixel pen on the half pixel inside the rectangle.
    painter.drawRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
    painter.restore();
}

} // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    QString symbol;
    switch (standardIcon) {
    case SP_ArrowBack:
    case SP_FileDialogBack:
        symbol = QStringLiteral("chevron.left");
        break;
    case SP_ArrowForward:
        symbol = QStringLiteral("chevron.right");
        break;
    case SP_FileDialogToParent:
        symbol = QStringLiteral("arrow.up");
        break;
    case SP_FileDialogNewFolder:
        symbol = QStringLiteral("folder.badge.plus");
        break;
    case SP_FileDialogListView:
        symbol = QStringLiteral("list.bullet");
        break;
    case SP_FileDialogDetailedView:
        symbol = QStringLiteral("list.dash");
        break;
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    const QIcon icon = AppIcons::icon(symbol);
    return icon.isNull() ? QProxyStyle::standardIcon(standardIcon, option, widget) : icon;
}

void AppStyle::drawFocusRing(QPainter& painter, const QRect& rect, const QPalette& palette, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(appColor(ColorRole::accent, palette), 2.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A two-pixel pen centred one pixel inside the edge stays within the control's rectangle.
    painter.drawRoundedRect(QRectF(rect).adjusted(1.0, 1.0, -1.0, -1.0), radius, radius);
    painter.restore();
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    switch (element) {
    case PE_PanelButtonCommand: {
        if (widget && widget->property(prominentButtonProperty).toBool() && (option->state & State_Enabled)) {
            appStyleDrawProminentPanel(*painter, *option);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // A plain button's outline as a field's; the default button keeps the accent's, and a
        // flat one draws no panel unless pressed.
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button || !(button->features & (QStyleOptionButton::DefaultButton | QStyleOptionButton::Flat)))
            appStyleDrawControlEdge(*painter, *option, option->rect, 2.0);
        return;
    }
    case PE_IndicatorCheckBox:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        appStyleDrawControlEdge(*painter, *option, option->rect, 0);
        return;
    case PE_FrameFocusRect:
        // Check boxes, radio buttons and item views ask for this one; push and tool buttons
        // get their ring around the whole button below.
        if (widget && (widget->inherits("QPushButton") || widget->inherits("QToolButton")))
            return;
        if (option->state & State_KeyboardFocusChange)
            drawFocusRing(*painter, option->rect, option->palette, 3.0);
        return;
    case PE_PanelLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // The field inside a spin box or an editable picker has no frame of its own.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option); frame && frame->lineWidth > 0)
            appStyleDrawControlEdge(*painter, *option, option->rect, 2.0);
        if (option->state & State_HasFocus)
            drawFocusRing(*painter, option->rect, option->palette, 3.0);
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButtonBevel && appStyleKeyboardFocus(*option)) {
        drawFocusRing(*painter, option->rect, option->palette);
        // On a button filled with the accent (a prominent one) the ring would not show: a
        // second one inside it, in the button's text colour, does.
        const QPalette& palette = option->palette;
        if (contrastRatio(palette.color(QPalette::Button), appColor(ColorRole::accent, palette)) < 3.0) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(palette.color(QPalette::ButtonText), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(3.25, 3.25, -3.25, -3.25), 2.5, 2.5);
            painter->restore();
        }
    }
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox || control == CC_SpinBox) {
        const auto* frame = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        if ((frame && frame->frame) || (spin && spin->frame))
            appStyleDrawControlEdge(*painter, *option, option->rect, 2.0);
    }
    switch (control) {
    case CC_ComboBox:
    case CC_SpinBox:
    case CC_ToolButton:
        if (appStyleKeyboardFocus(*option))
            drawFocusRing(*painter, option->rect, option->palette);
        break;
    default:
        break;
    }
}

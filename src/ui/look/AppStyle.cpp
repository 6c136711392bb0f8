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
    if (element == CE_PushButtonBevel && appStyleKeyboardFocus(*option))
        drawFocusRing(*painter, option->rect, option->palette);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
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

/*
 * Paints a checkable button as a sidebar row: background, symbol, title and focus frame, all drawn
 * by hand in paintEvent(). The checked state inherited from the button is the selection, and it
 * decides the fill and the colours of symbol and text. The size hint and the painting share the
 * same constants, so a change to one of them moves both.
 */
#include "ui/main/SidebarRow.h"

#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppIcons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

constexpr int sidebarRowHeight = 30;
constexpr int sidebarRowIconSize = 16;
constexpr int sidebarRowPadding = 10;
constexpr int sidebarRowGap = 8;

} // namespace

SidebarRow::SidebarRow(AppSection section, QWidget* parent) : QAbstractButton(parent), m_section(section)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(presentation(section).accessibilityIdentifier);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    retranslate();
}

void SidebarRow::retranslate()
{
    setText(localizedString(presentation(m_section).titleKey));
    setAccessibleName(text());
    // The size hint depends on the title's width, so the layout has to ask for it again after a
    // new text.
    updateGeometry();
    update();
}

QSize SidebarRow::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // A title 60 wide gives 2 * 10 + 16 + 8 + 60 = 104.
    return {sidebarRowPadding * 2 + sidebarRowIconSize + sidebarRowGap + textWidth, sidebarRowHeight};
}

QSize SidebarRow::minimumSizeHint() const
{
    return sizeHint();
}

void SidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(4, 1, -4, -1);
    const bool selected = isChecked();
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(area, 6, 6);
        painter.fillPath(path, palette().color(QPalette::Highlight));
    } else if (underMouse()) {
        QPainterPath path;
        path.addRoundedRect(area, 6, 6);
        painter.fillPath(path, appColor(ColorRole::quaternaryFill, palette()));
    }
    const QColor foreground = selected ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::WindowText);
    const ColorRole iconRole = selected ? ColorRole::selected : ColorRole::accent;
    const int iconTop = (height() - sidebarRowIconSize) / 2;
    const QRect iconRect(sidebarRowPadding, iconTop, sidebarRowIconSize, sidebarRowIconSize);
    AppIcons::icon(presentation(m_section).symbol, iconRole, this).paint(&painter, iconRect);

    // QRect::right() is the last column inside the rectangle, hence the + 1: the symbol covers 10
    // to 25, and the text starts at 25 + 1 + 8 = 34.
    const int textLeft = iconRect.right() + 1 + sidebarRowGap;
    const QRect textRect(textLeft, 0, width() - textLeft - sidebarRowPadding, height());
    painter.setPen(foreground);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));

    // On a selected row the highlight fill already marks the place, so the focus frame is drawn
    // only on a row that has focus without being selected.
    if (hasFocus() && !selected) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = area.toRect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

/*
 * Shows a symbol and a caption side by side on a rounded chip it paints itself. setContent
 * replaces title, symbol and symbol colour in one call, while the caption keeps its secondary
 * colour throughout.
 */
#include "ui/screens/connection/ConnectionStatusBadge.h"

#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

ConnectionStatusBadge::ConnectionStatusBadge(const QString& title, const QString& systemImage, QWidget* parent)
    : QWidget(parent), m_systemImage(systemImage), m_title(plainLabel(title, this))
{
    m_title->setFont(medium(appFont(FontRole::caption)));
    // Made here and not in the initialiser list because its size is the title's text height, which
    // is right only once the title has its font.
    m_icon = new SymbolLabel(m_systemImage, m_symbolColor, m_title->fontMetrics().height(), this);
    setTextColorRole(*m_title, ColorRole::secondary);
    // Inside a button a label would take the button's text colour.
    m_title->setForegroundRole(QPalette::WindowText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(5);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    // Keeps a layout from stretching the chip beyond the size its content asks for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ConnectionStatusBadge::setContent(const QString& title, const QString& systemImage, ColorRole symbolColor)
{
    m_symbolColor = symbolColor;
    setPlainText(*m_title, title);
    m_systemImage = systemImage;
    // Reads m_systemImage and m_symbolColor, so both must be stored before this call.
    drawSymbol();
}

void ConnectionStatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, appColor(ColorRole::controlBackground, palette()));
}

void ConnectionStatusBadge::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void ConnectionStatusBadge::drawSymbol()
{
    m_icon->setSymbol(m_systemImage);
    m_icon->setRole(m_symbolColor);
}

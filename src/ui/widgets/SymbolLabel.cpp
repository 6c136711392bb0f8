/*
 * Paints an icon in a centred square of fixed side; the setters store a new symbol or role and
 * request a repaint, which looks the icon up again.
 */
#include "ui/widgets/SymbolLabel.h"

#include "ui/look/AppIcons.h"

#include <QPainter>

SymbolLabel::SymbolLabel(const QString& symbol, ColorRole role, int side, QWidget* parent)
    : QLabel(parent), m_symbol(symbol), m_role(role), m_side(side)
{
    setProperty("symbol", symbol);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events go to the widget beneath instead.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    // Kept in step with m_symbol, which painting uses.
    setProperty("symbol", symbol);
    update();
}

void SymbolLabel::setRole(ColorRole role)
{
    if (role == m_role)
        return;
    m_role = role;
    update();
}

QSize SymbolLabel::sizeHint() const
{
    return {m_side, m_side};
}

QSize SymbolLabel::minimumSizeHint() const
{
    return sizeHint();
}

void SymbolLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A widget 40 wide with side 16 puts the square at x = 12.
    const QRect square((width() - m_side) / 2, (height() - m_side) / 2, m_side, m_side);
    AppIcons::icon(m_symbol, m_role, this).paint(&painter, square, Qt::AlignCenter,
                                                  isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

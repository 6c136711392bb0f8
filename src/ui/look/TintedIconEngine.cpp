/*
 * Recolours a source icon on demand: each request renders the source's shape, then replaces its
 * colour while keeping its alpha. paint() and pixmap() both end in scaledPixmap() and differ in
 * the scale they pass, the paint device's pixel ratio or 1.
 */
#include "ui/look/TintedIconEngine.h"

#include <QPainter>
#include <QPixmap>

TintedIconEngine::TintedIconEngine(QIcon source, QColor color) : m_source(std::move(source)), m_color(color) {}

void TintedIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
}

QPixmap TintedIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap TintedIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    // At scale 2, a request for 16 by 16 is rendered as 32 by 32 pixels.
    const QSize pixels = size * scale;
    // The Normal shape is taken even for a disabled control, so the fade below is not added to one
    // of the source's own.
    QPixmap shape = m_source.pixmap(pixels, QIcon::Normal, state);
    if (shape.isNull())
        return shape;
    if (shape.size() != pixels)
        shape = shape.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap tinted(shape.size());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, shape);
    // SourceIn keeps the alpha already on the pixmap, so the shape has to be drawn before this
    // fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QColor color = m_color;
    // A disabled control draws its symbol faded, as the style fades its text.
    if (mode == QIcon::Disabled)
        color.setAlphaF(color.alphaF() * 0.4);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    tinted.setDevicePixelRatio(scale);
    return tinted;
}

QSize TintedIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return m_source.actualSize(size, mode, state);
}

QIconEngine* TintedIconEngine::clone() const
{
    return new TintedIconEngine(m_source, m_color);
}

QString TintedIconEngine::key() const
{
    return QStringLiteral("TintedIconEngine");
}
